/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * A fast test gateway for the benchmarks: it answers SSDP searches at once
 * and serves a device description and canned SOAP answers from a table of
 * port mappings held in memory, so that what a client spends on an action
 * is its own cost and not the gateway's.
 *
 *   fastgw --addr IP [--port PORT] [--entries N] [--client IP]
 *          [--external IP]
 *
 * The table starts with N TCP mappings of external ports 20000, 20001, ...
 * to --client (another LAN device); AddPortMapping and DeletePortMapping
 * change it. GET /stats gives the number of SOAP requests by action.
 * One connection at a time, each closed after its answer.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define SSDP_GROUP "239.255.255.250"
#define SSDP_PORT 1900
#define DESC_PATH "/rootDesc.xml"
#define IGD_1 "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
#define IP_CONN_1 "urn:schemas-upnp-org:service:WANIPConnection:1"
#define COMMON_IFC_1 "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
#define UUID "5b0f7c3e-2d1a-4e8b-9f6c-3a7d1e2b4c50"
#define MAX_ENTRIES 4096
#define MAX_REQUEST 65536
#define MAX_ANSWER 8192
#define FIRST_PORT 20000

struct entry {
    char protocol[4];
    int externalPort;
    char client[16];
    int internalPort;
    int enabled;
    char description[64];
    int lease;
};

static struct entry table[MAX_ENTRIES];
static int tableSize; /* entries in use are table[0 .. tableSize-1] */
static char externalIP[16] = "1.2.3.4";
static char location[128];

/* SOAP requests by action, for GET /stats. */
static const char *const countedActions[] = {"GetGenericPortMappingEntry",
                                             "GetSpecificPortMappingEntry",
                                             "AddPortMapping",
                                             "DeletePortMapping",
                                             "GetExternalIPAddress",
                                             "GetStatusInfo",
                                             "GetConnectionTypeInfo",
                                             "other"};
#define COUNTED (sizeof countedActions / sizeof countedActions[0])
static unsigned long requestCounts[COUNTED];

static void die(const char *what) {
    perror(what);
    exit(1);
}

/* Appends to a bounded buffer; a text that does not fit is cut. */
struct text {
    char *data;
    size_t size, length;
};

static void append(struct text *t, const char *format, ...) {
    va_list args;
    int n;
    if (t->length + 1 >= t->size) return;
    va_start(args, format);
    n = vsnprintf(t->data + t->length, t->size - t->length, format, args);
    va_end(args);
    if (n < 0) return;
    t->length += (size_t)n;
    if (t->length >= t->size) t->length = t->size - 1;
}

static void description(struct text *t) {
    append(
        t,
        "<?xml version=\"1.0\"?>\r\n"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion>"
        "<device><deviceType>" IGD_1
        "</deviceType>"
        "<friendlyName>Bench Gateway</friendlyName>"
        "<manufacturer>UPC Bench</manufacturer>"
        "<modelName>Fast Gateway</modelName>"
        "<modelNumber>1</modelNumber>"
        "<UDN>uuid:" UUID
        "</UDN>"
        "<deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
        "<UDN>uuid:" UUID
        "1</UDN>"
        "<serviceList><service><serviceType>" COMMON_IFC_1
        "</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
        "<SCPDURL>/WANCfg.xml</SCPDURL><controlURL>/ctl/CmnIfCfg</controlURL>"
        "<eventSubURL>/evt/CmnIfCfg</eventSubURL></service></serviceList>"
        "<deviceList><device><deviceType>"
        "urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "<UDN>uuid:" UUID
        "2</UDN>"
        "<serviceList><service><serviceType>" IP_CONN_1
        "</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
        "<SCPDURL>/IPConn.xml</SCPDURL><controlURL>/ctl/IPConn</controlURL>"
        "<eventSubURL>/evt/IPConn</eventSubURL></service></serviceList>"
        "</device></deviceList></device></deviceList></device></root>\r\n");
}

/* ---- SSDP ------------------------------------------------------------ */

static int ssdpSocket(const char *addr) {
    int s = socket(AF_INET, SOCK_DGRAM, 0), on = 1;
    struct sockaddr_in bound;
    struct ip_mreq group;
    struct in_addr interface;
    if (s < 0) die("socket");
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    memset(&bound, 0, sizeof bound);
    bound.sin_family = AF_INET;
    bound.sin_port = htons(SSDP_PORT);
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (struct sockaddr *)&bound, sizeof bound) != 0) die("bind ssdp");
    inet_pton(AF_INET, SSDP_GROUP, &group.imr_multiaddr);
    inet_pton(AF_INET, addr, &group.imr_interface);
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        die("join ssdp group");
    interface = group.imr_interface;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    return s;
}

/* The value of header name (case-insensitive) in a message, or "". */
static void headerValue(const char *message, const char *name, char *value,
                        size_t size) {
    size_t nameLength = strlen(name);
    const char *line = message;
    value[0] = '\0';
    while (line != NULL && *line != '\0') {
        if (strncasecmp(line, name, nameLength) == 0 &&
            line[nameLength] == ':') {
            const char *start = line + nameLength + 1;
            size_t length;
            while (*start == ' ' || *start == '\t') ++start;
            length = strcspn(start, "\r\n");
            if (length >= size) length = size - 1;
            memcpy(value, start, length);
            value[length] = '\0';
            return;
        }
        line = strchr(line, '\n');
        if (line != NULL) ++line;
    }
}

static void answerSearch(int s, const char *request,
                         const struct sockaddr_in *peer) {
    static const char *const targets[] = {IGD_1, IP_CONN_1, "upnp:rootdevice"};
    char st[256], reply[1024];
    size_t i;
    if (strncmp(request, "M-SEARCH", 8) != 0) return;
    headerValue(request, "ST", st, sizeof st);
    for (i = 0; i < sizeof targets / sizeof targets[0]; ++i) {
        int all = strcmp(st, "ssdp:all") == 0;
        int n;
        /* ssdp:all gets the gateway and its connection service. */
        if (all ? i == 2 : strcmp(st, targets[i]) != 0) continue;
        n = snprintf(reply, sizeof reply,
                     "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                     "ST: %s\r\nUSN: uuid:" UUID
                     "::%s\r\nLOCATION: %s\r\n"
                     "SERVER: Linux UPnP/1.1 fastgw/1.0\r\nEXT:\r\n\r\n",
                     targets[i], targets[i], location);
        if (n > 0 && (size_t)n < sizeof reply)
            sendto(s, reply, (size_t)n, 0, (const struct sockaddr *)peer,
                   sizeof *peer);
    }
}

/* ---- SOAP ------------------------------------------------------------ */

/* The text of the first <name> element of body, or "" without one. */
static void argument(const char *body, const char *name, char *value,
                     size_t size) {
    char open[64];
    const char *start;
    size_t length;
    value[0] = '\0';
    snprintf(open, sizeof open, "<%s>", name);
    start = strstr(body, open);
    if (start == NULL) return;
    start += strlen(open);
    length = strcspn(start, "<");
    if (length >= size) length = size - 1;
    memcpy(value, start, length);
    value[length] = '\0';
}

static int argumentNumber(const char *body, const char *name) {
    char value[16];
    argument(body, name, value, sizeof value);
    return atoi(value);
}

static struct entry *find(int externalPort, const char *protocol) {
    int i;
    for (i = 0; i < tableSize; ++i)
        if (table[i].externalPort == externalPort &&
            strcasecmp(table[i].protocol, protocol) == 0)
            return &table[i];
    return NULL;
}

static void entryElements(struct text *t, const struct entry *e, int whole) {
    if (whole)
        append(t,
               "<NewRemoteHost></NewRemoteHost><NewExternalPort>%d"
               "</NewExternalPort><NewProtocol>%s</NewProtocol>",
               e->externalPort, e->protocol);
    append(t,
           "<NewInternalPort>%d</NewInternalPort><NewInternalClient>%s"
           "</NewInternalClient><NewEnabled>%d</NewEnabled>"
           "<NewPortMappingDescription>%s</NewPortMappingDescription>"
           "<NewLeaseDuration>%d</NewLeaseDuration>",
           e->internalPort, e->client, e->enabled, e->description, e->lease);
}

/* Fills t with the response elements; returns 0 or a UPnP error code. */
static int act(const char *action, const char *body, struct text *t) {
    char protocol[8];
    struct entry *e;
    argument(body, "NewProtocol", protocol, sizeof protocol);
    if (strcmp(action, "GetGenericPortMappingEntry") == 0) {
        char index[16];
        int i;
        argument(body, "NewPortMappingIndex", index, sizeof index);
        i = atoi(index);
        if (index[0] < '0' || index[0] > '9' || i >= tableSize) return 713;
        entryElements(t, &table[i], 1);
    } else if (strcmp(action, "GetSpecificPortMappingEntry") == 0) {
        e = find(argumentNumber(body, "NewExternalPort"), protocol);
        if (e == NULL) return 714;
        entryElements(t, e, 0);
    } else if (strcmp(action, "AddPortMapping") == 0) {
        char client[16];
        int port = argumentNumber(body, "NewExternalPort");
        argument(body, "NewInternalClient", client, sizeof client);
        e = find(port, protocol);
        if (e != NULL && strcmp(e->client, client) != 0) return 718;
        if (e == NULL) {
            if (tableSize == MAX_ENTRIES) return 728;
            e = &table[tableSize++];
        }
        memset(e, 0, sizeof *e);
        snprintf(e->protocol, sizeof e->protocol, "%s",
                 strcasecmp(protocol, "TCP") == 0 ? "TCP" : "UDP");
        e->externalPort = port;
        snprintf(e->client, sizeof e->client, "%s", client);
        e->internalPort = argumentNumber(body, "NewInternalPort");
        e->enabled = argumentNumber(body, "NewEnabled");
        argument(body, "NewPortMappingDescription", e->description,
                 sizeof e->description);
        e->lease = argumentNumber(body, "NewLeaseDuration");
    } else if (strcmp(action, "DeletePortMapping") == 0) {
        e = find(argumentNumber(body, "NewExternalPort"), protocol);
        if (e == NULL) return 714;
        /* Keeps the order of the others, as a table walk expects. */
        memmove(e, e + 1, (size_t)(&table[tableSize] - (e + 1)) * sizeof *e);
        --tableSize;
    } else if (strcmp(action, "GetExternalIPAddress") == 0) {
        append(t, "<NewExternalIPAddress>%s</NewExternalIPAddress>",
               externalIP);
    } else if (strcmp(action, "GetStatusInfo") == 0) {
        append(t,
               "<NewConnectionStatus>Connected</NewConnectionStatus>"
               "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
               "<NewUptime>1000</NewUptime>");
    } else if (strcmp(action, "GetConnectionTypeInfo") == 0) {
        append(t,
               "<NewConnectionType>IP_Routed</NewConnectionType>"
               "<NewPossibleConnectionTypes>IP_Routed"
               "</NewPossibleConnectionTypes>");
    } else {
        return 401;
    }
    return 0;
}

static void count(const char *action) {
    size_t i;
    for (i = 0; i + 1 < COUNTED; ++i)
        if (strcmp(action, countedActions[i]) == 0) break;
    ++requestCounts[i];
}

/* ---- HTTP ------------------------------------------------------------ */

static void sendAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= (size_t)n;
    }
}

static void reply(int fd, const char *status, const char *body, size_t length) {
    char head[256];
    int n = snprintf(head, sizeof head,
                     "HTTP/1.1 %s\r\nContent-Type: text/xml; charset=\"utf-8\""
                     "\r\nContent-Length: %zu\r\nConnection: close\r\n"
                     "Server: Linux UPnP/1.1 fastgw/1.0\r\nEXT:\r\n\r\n",
                     status, length);
    sendAll(fd, head, (size_t)n);
    sendAll(fd, body, length);
}

/* Reads one request: headers and a body of Content-Length bytes. */
static int readRequest(int fd, char *request, size_t size, char **body) {
    size_t have = 0, need = 0;
    char *end = NULL;
    while (have + 1 < size) {
        ssize_t n = recv(fd, request + have, size - 1 - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        have += (size_t)n;
        request[have] = '\0';
        if (end == NULL && (end = strstr(request, "\r\n\r\n")) != NULL) {
            char length[16];
            headerValue(request, "Content-Length", length, sizeof length);
            need = (size_t)(end + 4 - request) + (size_t)atol(length);
        }
        if (end != NULL && have >= need) break;
    }
    if (end == NULL) return -1;
    *body = end + 4;
    return 0;
}

static void serve(int fd) {
    static char request[MAX_REQUEST];
    char answer[MAX_ANSWER], elements[MAX_ANSWER], soapAction[256];
    char *body, *hash, action[64] = "";
    struct text t = {answer, sizeof answer, 0};
    struct text e = {elements, sizeof elements, 0};
    int code;

    if (readRequest(fd, request, sizeof request, &body) != 0) return;
    if (strncmp(request, "GET " DESC_PATH " ", sizeof DESC_PATH + 4) == 0) {
        description(&t);
        reply(fd, "200 OK", answer, t.length);
        return;
    }
    if (strncmp(request, "GET /stats ", 11) == 0) {
        size_t i;
        for (i = 0; i < COUNTED; ++i)
            append(&t, "%s %lu\n", countedActions[i], requestCounts[i]);
        reply(fd, "200 OK", answer, t.length);
        return;
    }
    if (strncmp(request, "POST ", 5) != 0) {
        reply(fd, "404 Not Found", "", 0);
        return;
    }
    headerValue(request, "SOAPACTION", soapAction, sizeof soapAction);
    hash = strchr(soapAction, '#');
    if (hash != NULL) {
        size_t length = strcspn(hash + 1, "\"");
        if (length >= sizeof action) length = sizeof action - 1;
        memcpy(action, hash + 1, length);
        action[length] = '\0';
    }
    count(action);
    code = act(action, body, &e);
    append(&t,
           "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://"
           "schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"http://"
           "schemas.xmlsoap.org/soap/encoding/\"><s:Body>");
    if (code == 0) {
        append(&t, "<u:%sResponse xmlns:u=\"%s\">%s</u:%sResponse>", action,
               strstr(request, "CmnIfCfg") != NULL ? COMMON_IFC_1 : IP_CONN_1,
               elements, action);
    } else {
        append(&t,
               "<s:Fault><faultcode>s:Client</faultcode><faultstring>"
               "UPnPError</faultstring><detail><UPnPError xmlns=\"urn:"
               "schemas-upnp-org:control-1-0\"><errorCode>%d</errorCode>"
               "<errorDescription>Error</errorDescription></UPnPError>"
               "</detail></s:Fault>",
               code);
    }
    append(&t, "</s:Body></s:Envelope>\r\n");
    reply(fd, code == 0 ? "200 OK" : "500 Internal Server Error", answer,
          t.length);
}

static int listenSocket(const char *addr, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0), on = 1;
    struct sockaddr_in bound;
    if (s < 0) die("socket");
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    memset(&bound, 0, sizeof bound);
    bound.sin_family = AF_INET;
    bound.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, addr, &bound.sin_addr) != 1) {
        fprintf(stderr, "fastgw: not an IPv4 address: %s\n", addr);
        exit(2);
    }
    if (bind(s, (struct sockaddr *)&bound, sizeof bound) != 0) die("bind");
    if (listen(s, 64) != 0) die("listen");
    return s;
}

static void fillTable(int entries, const char *client) {
    int i;
    if (entries > MAX_ENTRIES) entries = MAX_ENTRIES;
    for (i = 0; i < entries; ++i) {
        struct entry *e = &table[i];
        snprintf(e->protocol, sizeof e->protocol, "TCP");
        e->externalPort = FIRST_PORT + i;
        snprintf(e->client, sizeof e->client, "%s", client);
        e->internalPort = FIRST_PORT + i;
        e->enabled = 1;
        snprintf(e->description, sizeof e->description, "bench:%d", i);
    }
    tableSize = entries;
}

static void onTerm(int signal) {
    (void)signal;
    _exit(0);
}

int main(int argc, char **argv) {
    const char *addr = NULL, *client = "10.231.77.20";
    int port = 5000, entries = 0, i, ssdp, web;
    struct pollfd fds[2];

    for (i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--addr") == 0)
            addr = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--entries") == 0)
            entries = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--client") == 0)
            client = argv[i + 1];
        else if (strcmp(argv[i], "--external") == 0)
            snprintf(externalIP, sizeof externalIP, "%s", argv[i + 1]);
        else
            break;
    }
    if (addr == NULL || i != argc) {
        fprintf(stderr,
                "usage: fastgw --addr IP [--port PORT] [--entries N] "
                "[--client IP] [--external IP]\n");
        return 2;
    }
    signal(SIGTERM, onTerm);
    signal(SIGINT, onTerm);
    fillTable(entries, client);
    snprintf(location, sizeof location, "http://%s:%d" DESC_PATH, addr, port);
    ssdp = ssdpSocket(addr);
    web = listenSocket(addr, port);
    fprintf(stderr, "fastgw: %s, %d entries\n", location, tableSize);

    fds[0].fd = ssdp;
    fds[0].events = POLLIN;
    fds[1].fd = web;
    fds[1].events = POLLIN;
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        if (fds[0].revents & POLLIN) {
            char request[2048];
            struct sockaddr_in peer;
            socklen_t peerLength = sizeof peer;
            ssize_t n = recvfrom(ssdp, request, sizeof request - 1, 0,
                                 (struct sockaddr *)&peer, &peerLength);
            if (n > 0) {
                request[n] = '\0';
                answerSearch(ssdp, request, &peer);
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept(web, NULL, NULL);
            if (fd >= 0) {
                /* A client that stalls cannot hold the gateway for long. */
                struct timeval limit = {2, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                serve(fd);
                close(fd);
            }
        }
    }
}
