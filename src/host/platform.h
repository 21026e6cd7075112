/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The host platform's services that the library calls: logging, network
 * facts and a few core utilities. They live in a separate shared library so
 * that an embedding host can supply its own functions of the same names.
 * Every function must be safe to call from several threads at once.
 */
#ifndef UPNPCLIENT_HOST_PLATFORM_H
#define UPNPCLIENT_HOST_PLATFORM_H

#include <stdint.h>

#if defined(UPNPCLIENT_PLATFORM_BUILDING)
#define QUVO_PLATFORM_API __attribute__((visibility("default")))
#else
#define QUVO_PLATFORM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* syslog-style priorities that the library uses */
#define QUVO_LOG_ERR 3
#define QUVO_LOG_INFO 6

/* One log line: level, printf format, source module name, source line,
 * then the format's arguments. The line reads "module:line: message"; one
 * line feed at the end of the message is dropped, and a line longer than
 * 1022 characters is cut. Each call writes its line whole, never mixed with
 * another thread's. Returns 0, or -1 for a null format (nothing written).
 * It takes no lock of the caller's and calls nothing back, so it may be
 * called with any lock held; errno is left as it was. */
QUVO_PLATFORM_API int QUVOPFDLog(int level, const char *format,
                                 const char *module, int line, ...)
    __attribute__((format(printf, 2, 5)));

/* Where QUVOPFDLog() writes: syslog (the default), with the level as the
 * priority and the facility and identity that the process chose with
 * openlog(), or standard error. Until QUVOPFDLogSetOutput() is called, the
 * environment variable UPNPCLIENT_LOG decides at the first line: "stderr"
 * selects standard error, anything else syslog. QUVOPFDLogSetOutput()
 * ignores values other than these two. */
#define QUVO_LOG_TO_SYSLOG 0
#define QUVO_LOG_TO_STDERR 1
QUVO_PLATFORM_API void QUVOPFDLogSetOutput(int output);
/* Lines of a higher (less urgent) priority than maxLevel are dropped; the
 * default 7 (debug) lets every line through. */
QUVO_PLATFORM_API void QUVOPFDLogSetLevel(int maxLevel);

/* The default gateway's IPv4 address as dotted text, from the first route
 * in /proc/net/route that is up, goes through a gateway and has destination
 * and mask 0; -1 when there is none, the table cannot be read or the text
 * does not fit. On failure the buffer is not written. */
QUVO_PLATFORM_API int QUVONetDefaultGatewayGet(char *szGateway, int bufSize);

/* What QUVONetIFGetInfoEx() reports about an interface (72 bytes). */
typedef struct QUVO_NET_IFINFO {
    char szIfName[16];
    int32_t ifIndex;
    uint8_t hwAddr[6];
    uint8_t reserved[4];
    char szAddress[16]; /* IPv4 address, byte offset 30 */
    char szNetmask[16];
    uint8_t padding[10];
} QUVO_NET_IFINFO;

/* Fills *pInfo for the interface: name, index, hardware address, IPv4
 * address and netmask as dotted text; flags must be 0. -1 when the name is
 * empty or longer than 15 characters, or the interface is unknown or has no
 * IPv4 address; then *pInfo is not written. */
QUVO_PLATFORM_API int QUVONetIFGetInfoEx(const char *szIfName, int flags,
                                         QUVO_NET_IFINFO *pInfo);

/* Non-zero when szIP is exactly a dotted IPv4 address (four decimal parts
 * without leading zeros, nothing around them) outside the special-purpose
 * blocks: 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
 * 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4 and
 * 240/4. 0 for a null szIP. */
QUVO_PLATFORM_API int QUVOIsExternalIP(const char *szIP);

/* Removes leading and trailing white space (space, \t, \n, \v, \f, \r,
 * whatever the locale) in place; flags must be 0. 0, or -1 for a null
 * szText or non-zero flags. */
QUVO_PLATFORM_API int QLIBCStrTrimSpace(char *szText, int flags);

/* Reads key's value from a "key=value" file into szValue (empty when the
 * key is absent); flags must be 0. -1 when the file cannot be read or an
 * argument is wrong; szValue is then empty if it can be written.
 * Lines whose first character that is not white space is '#' or ';' are
 * comments; lines without '=' are skipped. White space around the key and
 * the value is dropped, then one pair of matching double or single quotes
 * around the value. The first line with the key wins. A value is cut to
 * valueSize - 1 characters, and only the first 8191 characters of a line
 * are read. */
QUVO_PLATFORM_API int QLIBCFileGetKeyValue(const char *szPath,
                                           const char *szKey, char *szValue,
                                           int valueSize, int flags);

/* The calling thread's last error: code, source file text (a copy cut to
 * 127 characters) and line. The functions above set it when they fail and
 * leave it alone when they succeed; before the first error the code and
 * line are 0 and the file text is empty. */
#define QUVO_ERR_BAD_PARAMETERS 0x0D00     /* null, empty or wrong argument */
#define QUVO_ERR_NO_DEFAULT_GATEWAY 0x0D01 /* no default route */
#define QUVO_ERR_FILE_UNREADABLE 0x0D02    /* a file cannot be opened or read */
#define QUVO_ERR_BUFFER_TOO_SMALL 0x0D03   /* the result does not fit */
#define QUVO_ERR_NO_SUCH_INTERFACE 0x0D04  /* unknown, or without IPv4 */
#define QUVO_ERR_SYSTEM 0x0D05             /* a system call failed */
QUVO_PLATFORM_API int QLIBCErrSetEx(int code, const char *szFile, int line);
QUVO_PLATFORM_API int QLIBCErrGet(void);
QUVO_PLATFORM_API const char *QLIBCErrorGetFile(void);
QUVO_PLATFORM_API int QLIBCErrorGetLine(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QUVO_NET_IFINFO) == 72, "interface record is 72 bytes");
static_assert(__builtin_offsetof(QUVO_NET_IFINFO, szAddress) == 30,
              "address text at byte offset 30");
#endif

#endif /* UPNPCLIENT_HOST_PLATFORM_H */
