/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Keeps one port open on the router over whatever protocol it speaks
 * (UPnP IGD, PCP or NAT-PMP) until SIGINT or SIGTERM, printing each event;
 * the stop deletes the mapping again. With -6 it keeps this host's global
 * IPv6 address open at the port instead: a pinhole through the router's
 * IPv6 firewall over UPnP, or a PCP mapping asked of the IPv6 router.
 *
 *   keep_port [-6] [PORT [tcp|udp [INTERVAL_SECONDS]]] (default 8080 tcp 60)
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <upnpclient-mapping.h>

/* An address and a port; an IPv6 address in brackets. */
static void print_endpoint(const char *address, int port) {
    printf(strchr(address, ':') != NULL ? "[%s]:%d" : "%s:%d", address, port);
}

static void on_event(const QUVO_MAPPING_EVENT *event, void *cookie) {
    (void)cookie;
    printf("%s via %s: ", QUVOMappingEventName(event->type),
           QUVOMappingViaName(event->via));
    print_endpoint(event->szExternalIP, event->externalPort);
    printf(" -> ");
    print_endpoint(event->szInternalIP, event->internalPort);
    if (event->type == QUVO_MAPPING_EVENT_FAILED)
        printf(" (%s, %d)", QUVOMappingErrorName(event->code), event->detail);
    if (event->type == QUVO_MAPPING_EVENT_STOPPED)
        printf(event->isLeftOnRouter ? " (left on the router)"
                                     : " (nothing left on the router)");
    printf("\n");
    fflush(stdout);
}

int main(int argc, char **argv) {
    QUVO_MAPPING_SETTINGS settings = {0};
    QUVO_MAPPING_REQUEST request = {0};
    static QUVO_MAPPING_SERVICE service;
    static QUVO_MAPPING mapping;
    sigset_t stop;
    int signal_number;

    if (argc > 1 && strcmp(argv[1], "-6") == 0) {
        request.family = QUVO_MAPPING_FAMILY_IPV6;
        --argc;
        ++argv;
    }
    request.internalPort = argc > 1 ? atoi(argv[1]) : 8080;
    request.externalPort = request.internalPort;
    request.protocol = argc > 2 && strcmp(argv[2], "udp") == 0
                           ? QUVO_MAPPING_PROTOCOL_UDP
                           : QUVO_MAPPING_PROTOCOL_TCP;
    settings.intervalSeconds = argc > 3 ? (uint32_t)atoi(argv[3]) : 0;
    settings.callback = on_event;

    /* Blocked before the service's thread starts, so that it inherits the
     * mask and the signals wait for sigwait() below. */
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, NULL);

    if (QUVOMappingServiceStart(&settings, &service) != 0 ||
        QUVOMappingStart(&request, &mapping, &service) != 0) {
        fprintf(stderr, "keep_port: could not start\n");
        return 1;
    }
    sigwait(&stop, &signal_number);
    /* Deletes the mapping; its STOPPED event comes before this returns. */
    QUVOMappingServiceStop(&service);
    return 0;
}
