/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * A cold process's first mapping through the mapping service: starts the
 * service over VIA, asks it for one TCP port (internal and external PORT)
 * and waits for the mapping's first event; then stops the mapping, which
 * deletes it, and the service. Prints one JSON line: the first event and
 * the protocol it came over, its time since SPAWNED (the parent's
 * CLOCK_MONOTONIC seconds just before it started this program, so that the
 * process's own start counts) and since main(), and when the stop ended.
 *
 *   mapping_bench auto|upnp|pcp|natpmp PORT SPAWNED
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <upnpclient-mapping.h>

/* Far above the service's own bound on the search (6 s), so that only a
 * service that never says anything ends the wait. */
#define FIRST_EVENT_LIMIT_S 60

struct first_event {
    pthread_mutex_t lock;
    pthread_cond_t came;
    int type;
    int via;
    double at;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void on_event(const QUVO_MAPPING_EVENT *event, void *cookie) {
    struct first_event *first = cookie;
    const double at = now();
    pthread_mutex_lock(&first->lock);
    if (first->type == 0) {
        first->type = event->type;
        first->via = event->via;
        first->at = at;
        pthread_cond_signal(&first->came);
    }
    pthread_mutex_unlock(&first->lock);
}

static int via_of(const char *name) {
    static const char *const names[] = {"auto", "upnp", "pcp", "natpmp"};
    static const int vias[] = {QUVO_MAPPING_VIA_AUTO, QUVO_MAPPING_VIA_UPNP,
                               QUVO_MAPPING_VIA_PCP, QUVO_MAPPING_VIA_NATPMP};
    for (size_t i = 0; i < sizeof vias / sizeof vias[0]; ++i)
        if (strcmp(name, names[i]) == 0) return vias[i];
    return -1;
}

int main(int argc, char **argv) {
    const double started = now();
    static QUVO_MAPPING_SERVICE service;
    static QUVO_MAPPING mapping;
    static struct first_event first = {PTHREAD_MUTEX_INITIALIZER,
                                       PTHREAD_COND_INITIALIZER, 0, 0, 0};
    QUVO_MAPPING_SETTINGS settings = {0};
    QUVO_MAPPING_REQUEST request = {0};
    pthread_condattr_t monotonic;
    struct timespec deadline;
    double spawned, stopped;
    int waited = 0;

    if (argc != 4 || via_of(argv[1]) < 0) {
        fprintf(stderr,
                "usage: mapping_bench auto|upnp|pcp|natpmp PORT SPAWNED\n");
        return 2;
    }
    spawned = atof(argv[3]);
    settings.via = via_of(argv[1]);
    settings.callback = on_event;
    settings.pCookie = &first;
    request.protocol = QUVO_MAPPING_PROTOCOL_TCP;
    request.internalPort = atoi(argv[2]);
    request.externalPort = request.internalPort;

    /* The wait for the first event is bounded on the monotonic clock. */
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&first.came, &monotonic);
    if (QUVOMappingServiceStart(&settings, &service) != 0 ||
        QUVOMappingStart(&request, &mapping, &service) != 0) {
        fprintf(stderr, "mapping_bench: the service did not start\n");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += FIRST_EVENT_LIMIT_S;
    pthread_mutex_lock(&first.lock);
    while (first.type == 0 && waited == 0)
        waited = pthread_cond_timedwait(&first.came, &first.lock, &deadline);
    pthread_mutex_unlock(&first.lock);
    QUVOMappingStop(&mapping, &service);
    QUVOMappingServiceStop(&service);
    stopped = now();

    pthread_mutex_lock(&first.lock);
    printf(
        "{\"asked\":\"%s\",\"event\":\"%s\",\"via\":\"%s\","
        "\"first_event_s\":%.6f,\"since_main_s\":%.6f,\"stopped_s\":%.6f}\n",
        argv[1], first.type ? QUVOMappingEventName(first.type) : "none",
        QUVOMappingViaName(first.via), first.type ? first.at - spawned : -1.0,
        first.type ? first.at - started : -1.0, stopped - spawned);
    pthread_mutex_unlock(&first.lock);
    return first.type == QUVO_MAPPING_EVENT_MAPPED ||
                   first.type == QUVO_MAPPING_EVENT_PRESENT
               ? 0
               : 1;
}
