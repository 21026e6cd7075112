/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The host platform contract: the functions that libupnpclient calls and a
 * platform library must provide, under these plain C names, in a shared
 * library with the soname libupnpclient-platform.so.1. The project ships a
 * stand-in (see upnpclient-platform-standin.h for its own additions); a
 * host with functions of its own builds them against this header and
 * installs its library in the stand-in's place.
 *
 * What every function must do:
 * - be safe to call from several threads at once: the library calls the
 *   log function, QUVONetDefaultGatewayGet() and QLIBCStrTrimSpace() from
 *   the UPnP stack's threads as well as from the caller's, several at a
 *   time while discovery runs;
 * - return; none may block for long, wait for the library or call back
 *   into it (the library calls QUVOPFDLog() with its discovery lock held);
 * - write only within the sizes it is given, and leave text terminated.
 *
 * The library allocates nothing of its own, so every buffer below belongs
 * to the caller and lives only for the call: a function that keeps a text
 * must copy it.
 *
 * A platform library built with hidden visibility defines
 * UPNPCLIENT_PLATFORM_BUILDING while compiling, so that QUVO_PLATFORM_API
 * exports these functions.
 */
#ifndef UPNPCLIENT_PLATFORM_H
#define UPNPCLIENT_PLATFORM_H

#include <stdint.h>

#if defined(UPNPCLIENT_PLATFORM_BUILDING)
#define QUVO_PLATFORM_API __attribute__((visibility("default")))
#else
#define QUVO_PLATFORM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ---------------------------------------------------------- */

/* The two syslog-style priorities that the library logs at. */
#define QUVO_LOG_ERR 3  /* errors */
#define QUVO_LOG_INFO 6 /* progress ("[Flow] ...") and information */

/* One log line. Given: the priority (QUVO_LOG_ERR or QUVO_LOG_INFO), a
 * printf format, the module name "libupnpclient", the source line of the
 * call, then the format's arguments. A fixed message comes as the argument
 * of the format "%s"; some messages end in a line feed, which comes with
 * them. All texts are terminated and live only for the call.
 * Returns: anything; the library ignores the result and relies only on the
 * call returning. The library holds its discovery lock during some calls,
 * so the function must not call back into the library. */
QUVO_PLATFORM_API int QUVOPFDLog(int level, const char *format,
                                 const char *module, int line, ...)
    __attribute__((format(printf, 2, 5)));

/* ---- Network facts ---------------------------------------------------- */

/* The default gateway's IPv4 address. Given: a zero-filled buffer of
 * bufSize (20) bytes. Returns: a negative value when no default gateway is
 * known; otherwise any other value, with the address as terminated dotted
 * text in szGateway ("192.168.1.1"). The library compares that text byte
 * for byte with the host of each announcing device's description URL: only
 * a device at exactly this address can become the gateway. */
QUVO_PLATFORM_API int QUVONetDefaultGatewayGet(char *szGateway, int bufSize);

/* What QUVONetIFGetInfoEx() reports about an interface: 72 bytes, of which
 * the library reads only szAddress at byte offset 30. The other fields are
 * the platform's own. */
typedef struct QUVO_NET_IFINFO {
    char szIfName[16];
    int32_t ifIndex;
    uint8_t hwAddr[6];
    uint8_t reserved[4];
    char szAddress[16]; /* IPv4 address as dotted text, byte offset 30 */
    char szNetmask[16];
    uint8_t padding[10];
} QUVO_NET_IFINFO;

/* An interface's facts. Given: the interface's name (terminated, at most 15
 * characters, from the routing table), flags 0, and a zero-filled record.
 * Returns: a negative value on failure; otherwise any other value, with the
 * interface's IPv4 address as terminated text in pInfo->szAddress. */
QUVO_PLATFORM_API int QUVONetIFGetInfoEx(const char *szIfName, int flags,
                                         QUVO_NET_IFINFO *pInfo);

/* Whether an address may stand as the gateway's external (public) address.
 * Given: the terminated text that the gateway answered, as it came.
 * Returns: non-zero when it may, 0 when it may not (the library then
 * reports that the gateway has no valid external address). */
QUVO_PLATFORM_API int QUVOIsExternalIP(const char *szIP);

/* ---- Core utilities --------------------------------------------------- */

/* Removes leading and trailing white space in place. Given: a terminated
 * text in a buffer of the library's (512 bytes) and flags 0. The library
 * ignores the result and relies on the same buffer holding the trimmed,
 * terminated text afterwards. */
QUVO_PLATFORM_API int QLIBCStrTrimSpace(char *szText, int flags);

/* A configuration value. Given: a file path, a key, a value buffer, its
 * size in bytes (4096) and flags 0. Returns: a negative value on failure;
 * otherwise any other value, with the key's value as terminated text in
 * szValue, empty when the key is absent. The file's syntax, and how a value
 * longer than the buffer is cut, are the platform's. */
QUVO_PLATFORM_API int QLIBCFileGetKeyValue(const char *szPath,
                                           const char *szKey, char *szValue,
                                           int valueSize, int flags);

/* ---- Last-error record ------------------------------------------------ */

/* The one error code that the library records itself: an argument that a
 * platform-style function refuses (the library's entry classification). */
#define QUVO_ERR_BAD_PARAMETERS 0x0D00

/* Records a last error. Given: the code, a terminated source file or
 * module text (which lives only for the call: copy it) and a line. The
 * library ignores the result. */
QUVO_PLATFORM_API int QLIBCErrSetEx(int code, const char *szFile, int line);

/* The last error that QLIBCErrSetEx() or a failing platform function
 * recorded: its code (the library logs it as four hexadecimal digits), its
 * file text (terminated; valid at least until the next platform call on
 * the same thread) and its line. The library reads them after
 * QUVONetIFGetInfoEx() or the routing table fails, to log why. How the
 * record is kept (per thread, per process) is the platform's choice. */
QUVO_PLATFORM_API int QLIBCErrGet(void);
QUVO_PLATFORM_API const char *QLIBCErrorGetFile(void);
QUVO_PLATFORM_API int QLIBCErrorGetLine(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(QUVO_NET_IFINFO) == 72, "interface record is 72 bytes");
static_assert(__builtin_offsetof(QUVO_NET_IFINFO, szAddress) == 30,
              "address text at byte offset 30");
#endif

#endif /* UPNPCLIENT_PLATFORM_H */
