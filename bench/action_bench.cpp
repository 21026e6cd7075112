// SPDX-License-Identifier: BSD-3-Clause
// The cost of each action of the library, and of the same exchanges made
// with the bare UPnP stack (UpnpMakeAction + UpnpSendAction, nothing read
// back), against the gateway of the network it runs in; and the walk of
// the other devices' ports.
//
//   action_bench library HOST_IP CALLS     one JSON line per action
//   action_bench bare HOST_IP CONTROL_URL CALLS
//   action_bench walk HOST_IP              one JSON line: the walk
//   action_bench table HOST_IP             one JSON line: the whole table
//                                          read both ways, and whether they
//                                          agree entry for entry
#include <upnp/upnp.h>
#include <upnp/upnptools.h>
#include <upnpclient.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "bench_util.h"

namespace {

constexpr char kServiceType[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";
// A mapping of another device that the fast gateway's table starts with,
// and the first of the free ports that adding and deleting use.
constexpr int kFoundPort = 20000;
constexpr int kFreePort = 40000;
constexpr int kMaxPorts = 8192;

struct Library {
    QUVO_UPNP record;
    const char *hostIp;
};

int FreePort(int i) { return kFreePort + (i < 0 ? 1000 - i : i); }

const bench_action kLibraryActions[] = {
    {"external-ip",
     [](void *c, int) {
         char external[32];
         return QUVOUpnpGatewayExternalIPGet(
             external, sizeof external, &static_cast<Library *>(c)->record);
     }},
    {"get",
     [](void *c, int) {
         QUVO_UPNP_PORTMAP entry;
         return QUVOUpnpPortMappingGet(0, &static_cast<Library *>(c)->record,
                                       &entry);
     }},
    {"find",
     [](void *c, int) {
         QUVO_UPNP_PORTMAP entry;
         return QUVOUpnpPortMappingFind(
             kFoundPort, "TCP", &static_cast<Library *>(c)->record, &entry);
     }},
    {"add",
     [](void *c, int i) {
         Library *library = static_cast<Library *>(c);
         return QUVOUpnpPortMappingAdd(library->hostIp, FreePort(i),
                                       FreePort(i), "TCP", &library->record);
     }},
    {"delete",
     [](void *c, int i) {
         Library *library = static_cast<Library *>(c);
         return QUVOUpnpPortMappingDelete(library->hostIp, FreePort(i), "TCP",
                                          &library->record);
     }},
};

struct Bare {
    UpnpClient_Handle handle;
    const char *hostIp;
    const char *controlURL;
};

int IgnoreEvents(Upnp_EventType, const void *, void *) { return 0; }

// One exchange: build, send, free; what the answer says is not read.
int Send(const Bare *bare, IXML_Document *action) {
    if (action == nullptr) return -1;
    IXML_Document *response = nullptr;
    const int result = UpnpSendAction(bare->handle, bare->controlURL,
                                      kServiceType, nullptr, action, &response);
    if (response != nullptr) ixmlDocument_free(response);
    ixmlDocument_free(action);
    return result;
}

int SendSpecific(const Bare *bare, const char *port) {
    return Send(bare,
                UpnpMakeAction("GetSpecificPortMappingEntry", kServiceType, 3,
                               "NewRemoteHost", "", "NewExternalPort", port,
                               "NewProtocol", "TCP"));
}

struct PortText {
    char text[12];
    explicit PortText(int port) {
        std::snprintf(text, sizeof text, "%d", port);
    }
};

// As the library does: an ownership test before adding or deleting.
const bench_action kBareActions[] = {
    {"external-ip",
     [](void *c, int) {
         return Send(
             static_cast<Bare *>(c),
             UpnpMakeAction("GetExternalIPAddress", kServiceType, 0, nullptr));
     }},
    {"get",
     [](void *c, int) {
         return Send(static_cast<Bare *>(c),
                     UpnpMakeAction("GetGenericPortMappingEntry", kServiceType,
                                    1, "NewPortMappingIndex", "0"));
     }},
    {"find",
     [](void *c, int) {
         return SendSpecific(static_cast<Bare *>(c), PortText(kFoundPort).text);
     }},
    {"add",
     [](void *c, int i) {
         const Bare *bare = static_cast<Bare *>(c);
         const PortText port(FreePort(i));
         // 714: the port is free.
         if (SendSpecific(bare, port.text) != 714) return -1;
         return Send(
             bare,
             UpnpMakeAction("AddPortMapping", kServiceType, 8, "NewRemoteHost",
                            "", "NewExternalPort", port.text, "NewProtocol",
                            "TCP", "NewInternalPort", port.text,
                            "NewInternalClient", bare->hostIp, "NewEnabled",
                            "1", "NewPortMappingDescription", "bench",
                            "NewLeaseDuration", "0"));
     }},
    {"delete",
     [](void *c, int i) {
         const Bare *bare = static_cast<Bare *>(c);
         const PortText port(FreePort(i));
         if (SendSpecific(bare, port.text) != 0) return -1;
         return Send(bare,
                     UpnpMakeAction("DeletePortMapping", kServiceType, 3,
                                    "NewRemoteHost", "", "NewExternalPort",
                                    port.text, "NewProtocol", "TCP"));
     }},
};

constexpr int kActionCount = sizeof kLibraryActions / sizeof kLibraryActions[0];
static_assert(kActionCount == sizeof kBareActions / sizeof kBareActions[0],
              "both clients run the same actions");
constexpr int kWarmups = 3;

// Says why the run ends before any action.
int InitFailed(const char *what) {
    std::fprintf(stderr, "action_bench: %s failed\n", what);
    return 1;
}

int RunLibrary(const char *hostIp, int calls) {
    static Library library;
    library.hostIp = hostIp;
    if (QUVOUpnpInit(0, hostIp, &library.record) != 0)
        return InitFailed("QUVOUpnpInit");
    const int failed = bench_run_actions(
        "library", kLibraryActions, kActionCount, &library, calls, kWarmups);
    // The warm-up adds are deleted again by their own warm-up deletes.
    QUVOUpnpCleanup(&library.record);
    return failed;
}

int RunBare(const char *hostIp, const char *controlURL, int calls) {
    Bare bare = {0, hostIp, controlURL};
    if (UpnpInit(hostIp, 0) != UPNP_E_SUCCESS) return InitFailed("UpnpInit");
    if (UpnpRegisterClient(IgnoreEvents, nullptr, &bare.handle) !=
        UPNP_E_SUCCESS) {
        UpnpFinish();
        return InitFailed("UpnpRegisterClient");
    }
    const int failed = bench_run_actions("bare", kBareActions, kActionCount,
                                         &bare, calls, kWarmups);
    UpnpUnRegisterClient(bare.handle);
    UpnpFinish();
    return failed;
}

int RunWalk(const char *hostIp) {
    static QUVO_UPNP record;
    static int ports[kMaxPorts];
    if (QUVOUpnpInit(0, hostIp, &record) != 0)
        return InitFailed("QUVOUpnpInit");
    // The first exchange after initialisation costs more; the walk is timed
    // as a program that has used the gateway before would make it.
    char external[32];
    QUVOUpnpGatewayExternalIPGet(external, sizeof external, &record);
    const double start = bench_now();
    const int found =
        QUVOUpnpGetOtherDeviceUsedPorts(&record, ports, kMaxPorts);
    const double seconds = bench_now() - start;
    std::printf(
        "{\"client\": \"library\", \"action\": \"walk\", "
        "\"ports\": %d, \"seconds\": %.6f}\n",
        found, seconds);
    QUVOUpnpCleanup(&record);
    return found < 0;
}

// The entries of both readings that agree in every field; leases run down
// while the table is read, so theirs may differ by up to leaseSlack seconds.
int Agreeing(std::vector<QUVO_UPNP_PORTMAP> a, std::vector<QUVO_UPNP_PORTMAP> b,
             int leaseSlack) {
    const auto order = [](const QUVO_UPNP_PORTMAP &x,
                          const QUVO_UPNP_PORTMAP &y) {
        const int protocol = std::strcmp(x.protocol, y.protocol);
        return protocol != 0 ? protocol < 0 : x.externalPort < y.externalPort;
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    if (a.size() != b.size()) return -1;
    int agreeing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const QUVO_UPNP_PORTMAP &x = a[i], &y = b[i];
        agreeing += x.externalPort == y.externalPort &&
                    std::strcmp(x.protocol, y.protocol) == 0 &&
                    std::strcmp(x.internalClient, y.internalClient) == 0 &&
                    x.internalPort == y.internalPort &&
                    x.enabled == y.enabled &&
                    std::strcmp(x.description, y.description) == 0 &&
                    std::abs(x.leaseDuration - y.leaseDuration) <= leaseSlack;
    }
    return agreeing;
}

// The table with QUVOUpnpPortMappingTableGet() and by position with
// QUVOUpnpPortMappingGet() (as the tool read it before), in one process
// after one initialisation.
int RunTable(const char *hostIp) {
    static QUVO_UPNP record;
    static QUVO_UPNP_PORTMAP entries[kMaxPorts];
    if (QUVOUpnpInit(0, hostIp, &record) != 0)
        return InitFailed("QUVOUpnpInit");
    char external[32];
    QUVOUpnpGatewayExternalIPGet(external, sizeof external, &record);

    double start = bench_now();
    const int listed = QUVOUpnpPortMappingTableGet(&record, entries, kMaxPorts);
    const double listedSeconds = bench_now() - start;
    std::vector<QUVO_UPNP_PORTMAP> table(
        entries, entries + std::clamp(listed, 0, kMaxPorts));

    std::vector<QUVO_UPNP_PORTMAP> walked;
    start = bench_now();
    QUVO_UPNP_PORTMAP entry;
    for (int index = 0;
         index < 65536 && QUVOUpnpPortMappingGet(index, &record, &entry) == 0;
         ++index)
        walked.push_back(entry);
    const double walkedSeconds = bench_now() - start;

    std::printf(
        "{\"client\": \"library\", \"action\": \"table\", "
        "\"listed\": %d, \"listed_s\": %.6f, \"walked\": %zu, "
        "\"walked_s\": %.6f, \"agreeing\": %d}\n",
        listed, listedSeconds, walked.size(), walkedSeconds,
        Agreeing(table, walked,
                 static_cast<int>(listedSeconds + walkedSeconds) + 2));
    QUVOUpnpCleanup(&record);
    return listed < 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: action_bench library HOST_IP CALLS\n"
                 "       action_bench bare HOST_IP CONTROL_URL CALLS\n"
                 "       action_bench walk HOST_IP\n"
                 "       action_bench table HOST_IP\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "library") == 0)
        return RunLibrary(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "bare") == 0)
        return RunBare(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "walk") == 0) return RunWalk(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "table") == 0)
        return RunTable(argv[2]);
    return Usage();
}
