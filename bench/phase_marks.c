/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The phases of a whole program's run, to preload
 * (LD_PRELOAD=libupc_phase_marks.so UPC_PHASE_MARKS=FILE): it stands in
 * front of the stack's start, search, action and stop calls and of the
 * platform's log function, notes the monotonic time of each phase's first
 * mark, passes every call on, and when the program ends appends one JSON
 * line of the marks (seconds on CLOCK_MONOTONIC, which the caller's clock
 * shares) to FILE. Nothing else changes: the program behaves as without it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <upnp/upnp.h>

enum {
    LOADED,
    STACK_START_CALLED,
    STACK_STARTED,
    UNICAST_SENT,
    UNICAST_ANSWER,
    HANDOVER,
    INIT_END,
    SEARCH_CALLED,
    SEARCH_RETURNED,
    ACTION_SENT,
    ACTION_ANSWERED,
    CLEANUP_START,
    UNREGISTERED,
    FINISH_CALLED,
    FINISH_RETURNED,
    ENDED,
    MARKS
};

static const char *const kNames[MARKS] = {
    "loaded",          "stack_start_called", "stack_started",   "unicast_sent",
    "unicast_answer",  "handover",           "init_end",        "search_called",
    "search_returned", "action_sent",        "action_answered", "cleanup_start",
    "unregistered",    "finish_called",      "finish_returned", "ended"};

/* The library's log lines that mark a phase, by their beginning. */
static const struct {
    const char *prefix;
    int mark;
} kLines[] = {
    {"[Flow] asked gateway ", UNICAST_SENT},
    {"[Flow] gateway answered the unicast search", UNICAST_ANSWER},
    {"[Flow] Copy Parse Result:", HANDOVER},
    {"[Flow] QUVOUpnpInit End", INIT_END},
    {"[Flow] QUVOUpnpCleanup start", CLEANUP_START},
    {"[Flow] QUVOUpnpCleanup finish", UNREGISTERED},
};

static _Atomic double marks[MARKS];

static double now(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec * 1e-9;
}

/* Only the first time of each mark counts. */
static void mark(int which) {
    double unset = 0.0;
    atomic_compare_exchange_strong(&marks[which], &unset, now());
}

__attribute__((constructor)) static void loaded(void) { mark(LOADED); }

__attribute__((destructor)) static void ended(void) {
    char line[2048];
    size_t length = 0;
    int fd;
    const char *path = getenv("UPC_PHASE_MARKS");
    int i;
    mark(ENDED);
    if (path == NULL) return;
    length += (size_t)snprintf(line, sizeof line, "{");
    for (i = 0; i < MARKS && length < sizeof line; ++i)
        length += (size_t)snprintf(line + length, sizeof line - length,
                                   "%s\"%s\": %.6f", i == 0 ? "" : ", ",
                                   kNames[i], atomic_load(&marks[i]));
    if (length >= sizeof line - 2) return;
    length += (size_t)snprintf(line + length, sizeof line - length, "}\n");
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
              0600);
    if (fd < 0) return;
    if (write(fd, line, length) < 0) { /* the run then has no marks */
    }
    close(fd);
}

#define NEXT(name) dlsym(RTLD_NEXT, name)

__attribute__((visibility("default"))) int UpnpInit(const char *hostIp,
                                                    unsigned short port) {
    int (*next)(const char *, unsigned short) = NEXT("UpnpInit");
    int result;
    mark(STACK_START_CALLED);
    result = next(hostIp, port);
    if (result == UPNP_E_SUCCESS) mark(STACK_STARTED);
    return result;
}

__attribute__((visibility("default"))) int UpnpSearchAsync(
    UpnpClient_Handle handle, int maxWait, const char *target,
    const void *cookie) {
    int (*next)(UpnpClient_Handle, int, const char *, const void *) =
        NEXT("UpnpSearchAsync");
    int result;
    mark(SEARCH_CALLED);
    result = next(handle, maxWait, target, cookie);
    mark(SEARCH_RETURNED);
    return result;
}

__attribute__((visibility("default"))) int UpnpSendAction(
    UpnpClient_Handle handle, const char *actionUrl, const char *serviceType,
    const char *devUdn, IXML_Document *action, IXML_Document **response) {
    int (*next)(UpnpClient_Handle, const char *, const char *, const char *,
                IXML_Document *, IXML_Document **) = NEXT("UpnpSendAction");
    int result;
    mark(ACTION_SENT);
    result = next(handle, actionUrl, serviceType, devUdn, action, response);
    mark(ACTION_ANSWERED);
    return result;
}

__attribute__((visibility("default"))) int UpnpFinish(void) {
    int (*next)(void) = NEXT("UpnpFinish");
    int result;
    mark(FINISH_CALLED);
    result = next();
    mark(FINISH_RETURNED);
    return result;
}

__attribute__((visibility("default"))) int QUVOPFDLog(int level,
                                                      const char *format,
                                                      const char *module,
                                                      int line, ...) {
    int (*next)(int, const char *, const char *, int, ...) = NEXT("QUVOPFDLog");
    char text[1024];
    va_list args;
    size_t i;
    if (format == NULL || next == NULL) return -1;
    va_start(args, line);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (i = 0; i < sizeof kLines / sizeof kLines[0]; ++i)
        if (strncmp(text, kLines[i].prefix, strlen(kLines[i].prefix)) == 0)
            mark(kLines[i].mark);
    return next(level, "%s", module, line, text);
}
