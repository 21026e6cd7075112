/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The allocation counter (alloc_count.c, preloaded with LD_PRELOAD): every
 * heap allocation is counted on the thread that makes it, by the origin of
 * the call, the first shared object on the call stack that is not the C or
 * C++ runtime.
 */
#ifndef UPNPCLIENT_BENCH_ALLOC_COUNT_H
#define UPNPCLIENT_BENCH_ALLOC_COUNT_H

enum upc_origin {
    UPC_ORIGIN_LIBRARY,   /* libupnpclient */
    UPC_ORIGIN_PLATFORM,  /* libupnpclient-platform */
    UPC_ORIGIN_STACK,     /* libupnp, libixml */
    UPC_ORIGIN_MINIUPNPC, /* libminiupnpc */
    UPC_ORIGIN_PROGRAM,   /* the benchmark program itself */
    UPC_ORIGIN_RUNTIME,   /* the runtime alone, with no caller above it */
    UPC_ORIGINS
};

static const char *const upc_origin_names[UPC_ORIGINS] = {
    "library", "platform", "stack", "miniupnpc", "program", "runtime"};

struct upc_alloc_counts {
    unsigned long calls[UPC_ORIGINS];
};

/* The name under which the counter exports its snapshot function,
 * void (struct upc_alloc_counts *): the calling thread's counts so far. */
#define UPC_ALLOC_SNAPSHOT "upc_alloc_snapshot"

#endif
