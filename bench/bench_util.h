/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * What the benchmark programs share: the monotonic clock, the process's
 * memory and threads, the allocation counter's figures when it is preloaded
 * (alloc_count.c), and one runner that times batches of an action and
 * prints one JSON line per action. Written as C so that the C peer's
 * program uses the same runner.
 */
#ifndef UPNPCLIENT_BENCH_UTIL_H
#define UPNPCLIENT_BENCH_UTIL_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include "alloc_count.h"

static inline double bench_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* A number field of /proc/self/status ("VmRSS", "Threads"), or -1. */
static inline long bench_status_field(const char *name) {
    char line[256];
    long value = -1;
    size_t length = strlen(name);
    FILE *status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, NULL, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

/* The calling thread's allocations so far, all zero without the counter. */
static inline void bench_allocations(struct upc_alloc_counts *counts) {
    typedef void (*snapshot_fn)(struct upc_alloc_counts *);
    static snapshot_fn snapshot;
    static int looked;
    if (!looked) {
        *(void **)&snapshot = dlsym(RTLD_DEFAULT, UPC_ALLOC_SNAPSHOT);
        looked = 1;
    }
    memset(counts, 0, sizeof *counts);
    if (snapshot != NULL) snapshot(counts);
}

/* One action of a client: call i of a batch; 0 when it did its job. */
struct bench_action {
    const char *name;
    int (*run)(void *context, int i);
};

static int bench_compare(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/*
 * Runs each action `calls` times after `warmups` untimed calls, timing
 * every call; prints the median and extremes, the failed calls and the
 * calling thread's allocations per call by origin. Under callgrind each
 * batch is dumped on its own, named after the client and the action.
 */
static inline int bench_run_actions(const char *client,
                                    const struct bench_action *actions,
                                    int count, void *context, int calls,
                                    int warmups) {
    double *times = (double *)calloc((size_t)calls, sizeof *times);
    int a, i, failed_total = 0;
    if (times == NULL) return 1;
    for (a = 0; a < count; ++a) {
        struct upc_alloc_counts before, after;
        char dump[128];
        int failed = 0, origin;
        for (i = 0; i < warmups; ++i) actions[a].run(context, -1 - i);
        bench_allocations(&before);
        CALLGRIND_ZERO_STATS;
        for (i = 0; i < calls; ++i) {
            const double start = bench_now();
            if (actions[a].run(context, i) != 0) ++failed;
            times[i] = bench_now() - start;
        }
        snprintf(dump, sizeof dump, "%s/%s", client, actions[a].name);
        CALLGRIND_DUMP_STATS_AT(dump);
        bench_allocations(&after);
        qsort(times, (size_t)calls, sizeof *times, bench_compare);
        printf(
            "{\"client\": \"%s\", \"action\": \"%s\", \"calls\": %d, "
            "\"failed\": %d, \"median_us\": %.2f, \"min_us\": %.2f, "
            "\"max_us\": %.2f, \"allocs_per_call\": {",
            client, actions[a].name, calls, failed, times[calls / 2] * 1e6,
            times[0] * 1e6, times[calls - 1] * 1e6);
        for (origin = 0; origin < UPC_ORIGINS; ++origin)
            printf(
                "%s\"%s\": %.2f", origin ? ", " : "", upc_origin_names[origin],
                (double)(after.calls[origin] - before.calls[origin]) / calls);
        printf("}}\n");
        fflush(stdout);
        failed_total += failed;
    }
    free(times);
    return failed_total != 0;
}

/* The process's memory and threads, as a JSON fragment. */
static inline void bench_print_process(void) {
    printf("\"rss_kb\": %ld, \"threads\": %ld", bench_status_field("VmRSS"),
           bench_status_field("Threads"));
}

#endif
