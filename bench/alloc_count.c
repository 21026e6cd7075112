/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * A heap allocation counter to preload (LD_PRELOAD=libupc_alloc_count.so):
 * counts malloc, calloc, realloc and the aligned allocations on the thread
 * that makes them, each by its origin (alloc_count.h), and passes every
 * call on to the C library's allocator. operator new reaches malloc, so
 * the C++ runtime's allocations count for whoever called operator new.
 */
#define _GNU_SOURCE
#include "alloc_count.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stddef.h>
#include <string.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

#define MAX_FRAMES 48

static __thread struct upc_alloc_counts counts
    __attribute__((tls_model("initial-exec")));
/* Set while the counter itself runs: the unwinder may allocate. */
static __thread int counting __attribute__((tls_model("initial-exec")));

/* The origin of a shared object's file name, or -1 for the runtime. */
static int originOf(const char *path) {
    const char *name = strrchr(path, '/');
    name = name != NULL ? name + 1 : path;
    if (strncmp(name, "libupnpclient-platform", 22) == 0)
        return UPC_ORIGIN_PLATFORM;
    if (strncmp(name, "libupnpclient", 13) == 0) return UPC_ORIGIN_LIBRARY;
    if (strncmp(name, "libupnp", 7) == 0 || strncmp(name, "libixml", 7) == 0)
        return UPC_ORIGIN_STACK;
    if (strncmp(name, "libminiupnpc", 12) == 0) return UPC_ORIGIN_MINIUPNPC;
    if (strncmp(name, "libc.", 5) == 0 || strncmp(name, "libc-", 5) == 0 ||
        strncmp(name, "libstdc++", 9) == 0 ||
        strncmp(name, "libgcc_s", 8) == 0 ||
        strncmp(name, "libupc_alloc_count", 18) == 0 ||
        strncmp(name, "ld-linux", 8) == 0)
        return -1;
    return UPC_ORIGIN_PROGRAM;
}

static void count(void) {
    void *frames[MAX_FRAMES];
    int depth, i, origin = UPC_ORIGIN_RUNTIME;
    if (counting) return;
    counting = 1;
    depth = backtrace(frames, MAX_FRAMES);
    for (i = 1; i < depth; ++i) {
        Dl_info info;
        int found;
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == NULL) continue;
        found = originOf(info.dli_fname);
        if (found >= 0) {
            origin = found;
            break;
        }
    }
    ++counts.calls[origin];
    counting = 0;
}

void upc_alloc_snapshot(struct upc_alloc_counts *out) { *out = counts; }

void *malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void *calloc(size_t count_, size_t size) {
    count();
    return __libc_calloc(count_, size);
}

void *realloc(void *old, size_t size) {
    count();
    return __libc_realloc(old, size);
}

void free(void *block) { __libc_free(block); }

void *memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *block = memalign(alignment, size);
    if (block == NULL) return ENOMEM;
    *out = block;
    return 0;
}
