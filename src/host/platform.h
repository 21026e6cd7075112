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
 * then the format's arguments. */
QUVO_PLATFORM_API int QUVOPFDLog(int level, const char *format,
                                 const char *module, int line, ...)
    __attribute__((format(printf, 2, 5)));

/* Where QUVOPFDLog() writes: syslog (the default) or standard error. */
#define QUVO_LOG_TO_SYSLOG 0
#define QUVO_LOG_TO_STDERR 1
QUVO_PLATFORM_API void QUVOPFDLogSetOutput(int output);
/* Lines of a higher (less urgent) priority than maxLevel are dropped. */
QUVO_PLATFORM_API void QUVOPFDLogSetLevel(int maxLevel);

/* The default gateway's IPv4 address as dotted text; -1 when unknown. */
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

/* Fills *pInfo for the interface; flags must be 0. -1 on failure. */
QUVO_PLATFORM_API int QUVONetIFGetInfoEx(const char *szIfName, int flags,
                                         QUVO_NET_IFINFO *pInfo);

/* Non-zero when szIP is a dotted IPv4 address that is globally routable. */
QUVO_PLATFORM_API int QUVOIsExternalIP(const char *szIP);

/* Removes leading and trailing white space in place; flags must be 0. */
QUVO_PLATFORM_API int QLIBCStrTrimSpace(char *szText, int flags);

/* Reads key's value from a "key=value" file into szValue (empty when the
 * key is absent); flags must be 0. -1 when the file cannot be read. */
QUVO_PLATFORM_API int QLIBCFileGetKeyValue(const char *szPath,
                                           const char *szKey, char *szValue,
                                           int valueSize, int flags);

/* The calling thread's last error. */
#define QUVO_ERR_BAD_PARAMETERS 0x0D00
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
static_assert(offsetof(QUVO_NET_IFINFO, szAddress) == 30,
              "address text at byte offset 30");
#endif

#endif /* UPNPCLIENT_HOST_PLATFORM_H */
