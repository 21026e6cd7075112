/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The project's stand-in platform library: how it keeps the contract of
 * upnpclient-platform.h, and what it offers beyond it. The additions are
 * the stand-in's alone: a program that calls them works with the stand-in,
 * not with a host's own platform library in its place.
 */
#ifndef UPNPCLIENT_PLATFORM_STANDIN_H
#define UPNPCLIENT_PLATFORM_STANDIN_H

#include "upnpclient-platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * How the stand-in keeps the contract:
 *
 * QUVOPFDLog() writes one line, "module:line: message": one line feed at
 * the end of the message is dropped, and a line longer than 1022
 * characters is cut. Each call writes its line whole, never mixed with
 * another thread's. It returns 0, or -1 for a null format (nothing
 * written), and leaves errno as it was.
 *
 * QUVONetDefaultGatewayGet() reads the first route in /proc/net/route that
 * is up, goes through a gateway and has destination and mask 0; -1 when
 * there is none, the table cannot be read or the text does not fit. On
 * failure the buffer is not written.
 *
 * QUVONetIFGetInfoEx() fills name, index, hardware address, IPv4 address
 * and netmask; -1 when the name is empty or longer than 15 characters,
 * flags are not 0, or the interface is unknown or has no IPv4 address;
 * then *pInfo is not written.
 *
 * QUVOIsExternalIP() is non-zero when szIP is exactly a dotted IPv4
 * address (four decimal parts without leading zeros, nothing around them)
 * outside the special-purpose blocks: 0/8, 10/8, 100.64/10, 127/8,
 * 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24, 192.168/16, 198.18/15,
 * 198.51.100/24, 203.0.113/24, 224/4 and 240/4; 0 for a null szIP.
 *
 * QLIBCStrTrimSpace() removes space, \t, \n, \v, \f and \r, whatever the
 * locale; 0, or -1 for a null szText or non-zero flags.
 *
 * QLIBCFileGetKeyValue() reads "key=value" lines. Lines whose first
 * character that is not white space is '#' or ';' are comments; lines
 * without '=' are skipped. White space around the key and the value is
 * dropped, then one pair of matching double or single quotes around the
 * value. The first line with the key wins. A value is cut to
 * valueSize - 1 characters, and only the first 8191 characters of a line
 * are read. -1 when the file cannot be read or an argument is wrong;
 * szValue is then empty if it can be written.
 *
 * The last-error record is the calling thread's own, like errno; the file
 * text is a copy cut to 127 characters. The functions above set it when
 * they fail and leave it alone when they succeed; before the first error
 * the code and line are 0 and the file text is empty.
 */

/* The stand-in's error codes beside QUVO_ERR_BAD_PARAMETERS (0x0D00: a
 * null, empty or wrong argument). */
#define QUVO_ERR_NO_DEFAULT_GATEWAY 0x0D01 /* no default route */
#define QUVO_ERR_FILE_UNREADABLE 0x0D02    /* a file cannot be opened or read */
#define QUVO_ERR_BUFFER_TOO_SMALL 0x0D03   /* the result does not fit */
#define QUVO_ERR_NO_SUCH_INTERFACE 0x0D04  /* unknown, or without IPv4 */
#define QUVO_ERR_SYSTEM 0x0D05             /* a system call failed */

/* Where QUVOPFDLog() writes: syslog (the default), with the level as the
 * priority and the facility and identity that the process chose with
 * openlog(), or standard error, where every control byte (C0, DEL, C1 in
 * UTF-8) and every byte that is not UTF-8 is written as "\xHH", since lines
 * carry texts from the network. Until QUVOPFDLogSetOutput() is called, the
 * environment variable UPNPCLIENT_LOG decides at the first line: "stderr"
 * selects standard error, anything else syslog. QUVOPFDLogSetOutput()
 * ignores values other than these two. */
#define QUVO_LOG_TO_SYSLOG 0
#define QUVO_LOG_TO_STDERR 1
QUVO_PLATFORM_API void QUVOPFDLogSetOutput(int output);

/* Lines of a higher (less urgent) priority than maxLevel are dropped, for
 * every output and the sink; the default 7 (debug) lets every line
 * through. */
QUVO_PLATFORM_API void QUVOPFDLogSetLevel(int maxLevel);

/* A program's own reader of the log lines, called for every line that
 * passes the level filter, beside the output: with the cookie, the level,
 * the module name, the source line and the formatted message (terminated,
 * without its closing line feed, cut like the line; valid only for the
 * call). It is called on whatever thread logs, the UPnP stack's included,
 * but never for two lines at once. It must not log, call back into the
 * library or install a sink. */
typedef void (*QUVO_LOG_SINK)(void *cookie, int level, const char *module,
                              int line, const char *message);

/* Installs sink with its cookie, replacing any earlier one; a null sink
 * removes it. Safe to call while other threads log: once it has returned,
 * the earlier sink is not running and will not be called again. */
QUVO_PLATFORM_API void QUVOPFDLogSetSink(QUVO_LOG_SINK sink, void *cookie);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_PLATFORM_STANDIN_H */
