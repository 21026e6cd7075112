/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The peer client, miniupnpc, doing the benchmarks' jobs: finding the
 * gateway (discovery with a given wait, then the choice of a valid IGD),
 * and the same actions as action_bench, against the gateway of the network
 * it runs in.
 *
 *   miniupnpc_bench ready DELAY_MS               one JSON line
 *   miniupnpc_bench actions DESC_URL HOST_IP CALLS  one JSON line per action
 */
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_util.h"

#define FOUND_PORT "20000"
#define FREE_PORT 40000

struct peer {
    struct UPNPUrls urls;
    struct IGDdatas data;
    const char *hostIp;
};

static int freePort(int i) { return FREE_PORT + (i < 0 ? 1000 - i : i); }

static int ready(int delay) {
    struct UPNPUrls urls;
    struct IGDdatas data;
    char lan[64] = "";
    int error = 0, valid = 0;
    const double start = bench_now();
    struct UPNPDev *devices = upnpDiscover(delay, NULL, NULL, 0, 0, 2, &error);
    double seconds;
    memset(&urls, 0, sizeof urls);
    if (devices != NULL)
        valid = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
    seconds = bench_now() - start;
    printf(
        "{\"client\": \"miniupnpc\", \"delay_ms\": %d, \"result\": %d, "
        "\"ready_s\": %.6f, \"igd\": \"%s\", ",
        delay, valid, seconds, valid ? urls.rootdescURL : "");
    bench_print_process();
    printf("}\n");
    if (valid) FreeUPNPUrls(&urls);
    freeUPNPDevlist(devices);
    return valid == 1 ? 0 : 1;
}

static int externalIP(void *context, int i) {
    struct peer *p = context;
    char external[40];
    (void)i;
    return UPNP_GetExternalIPAddress(p->urls.controlURL,
                                     p->data.first.servicetype, external);
}

static int get(void *context, int i) {
    struct peer *p = context;
    char port[6], client[16], internal[6], protocol[4], description[80],
        enabled[4], remote[64], duration[16];
    (void)i;
    return UPNP_GetGenericPortMappingEntry(
        p->urls.controlURL, p->data.first.servicetype, "0", port, client,
        internal, protocol, description, enabled, remote, duration);
}

static int specific(const struct peer *p, const char *port) {
    char client[16], internal[6], description[80], enabled[4], duration[16];
    return UPNP_GetSpecificPortMappingEntry(
        p->urls.controlURL, p->data.first.servicetype, port, "TCP", NULL,
        client, internal, description, enabled, duration);
}

static int find(void *context, int i) {
    (void)i;
    return specific(context, FOUND_PORT);
}

/* As the library does: an ownership test before adding or deleting. */
static int add(void *context, int i) {
    struct peer *p = context;
    char port[12];
    snprintf(port, sizeof port, "%d", freePort(i));
    if (specific(p, port) != 714) return -1;
    return UPNP_AddPortMapping(p->urls.controlURL, p->data.first.servicetype,
                               port, port, p->hostIp, "bench", "TCP", NULL,
                               "0");
}

static int delete_(void *context, int i) {
    struct peer *p = context;
    char port[12];
    snprintf(port, sizeof port, "%d", freePort(i));
    if (specific(p, port) != 0) return -1;
    return UPNP_DeletePortMapping(p->urls.controlURL, p->data.first.servicetype,
                                  port, "TCP", NULL);
}

static const struct bench_action actions[] = {{"external-ip", externalIP},
                                              {"get", get},
                                              {"find", find},
                                              {"add", add},
                                              {"delete", delete_}};

static int runActions(const char *descURL, const char *hostIp, int calls) {
    static struct peer p;
    char lan[64];
    int failed;
    p.hostIp = hostIp;
    if (UPNP_GetIGDFromUrl(descURL, &p.urls, &p.data, lan, sizeof lan) == 0)
        return 1;
    failed = bench_run_actions(
        "miniupnpc", actions, sizeof actions / sizeof actions[0], &p, calls, 3);
    FreeUPNPUrls(&p.urls);
    return failed;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "ready") == 0) return ready(atoi(argv[2]));
    if (argc == 5 && strcmp(argv[1], "actions") == 0)
        return runActions(argv[2], argv[3], atoi(argv[4]));
    fprintf(stderr,
            "usage: miniupnpc_bench ready DELAY_MS\n"
            "       miniupnpc_bench actions DESC_URL HOST_IP CALLS\n");
    return 2;
}
