// SPDX-License-Identifier: BSD-3-Clause
// The reader of answers to the unicast search. Input: one byte that picks
// the sender (even: the gateway 192.168.1.1 on port 1900; 1 mod 4: another
// address; 3 mod 4: the gateway on another port), then the datagram. An
// answer is taken only from the gateway's address, on any port, and what it
// gives is plain text that stands whole in the datagram, of a size that
// fits the library's buffers.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/unicast_search.h"
#include "fuzz_check.h"

namespace {

constexpr const char *kSearchTargets[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

bool IsPlainText(const char *text) {
    for (const char *c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) <= 0x20 ||
            static_cast<unsigned char>(*c) >= 0x7f)
            return false;
    return *text != '\0';
}

bool IsSearchTarget(const char *text) {
    for (const char *target : kSearchTargets)
        if (std::strcmp(text, target) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    in_addr gateway;
    inet_pton(AF_INET, "192.168.1.1", &gateway);
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr = gateway;
    sender.sin_port = htons(1900);
    const bool fromGateway = (data[0] & 3) != 1;
    if ((data[0] & 3) == 1) inet_pton(AF_INET, "192.168.1.2", &sender.sin_addr);
    if ((data[0] & 3) == 3) sender.sin_port = htons(1901);

    const std::string datagram(reinterpret_cast<const char *>(data) + 1,
                               size - 1);
    upnpclient::GatewayAnswer answer;
    std::memset(&answer, 'x', sizeof answer);
    const bool accepted = upnpclient::ReadGatewayAnswer(
        datagram.data(), datagram.size(), sender, gateway, &answer);
    if (!accepted) return 0;

    FUZZ_CHECK(fromGateway);
    FUZZ_CHECK(datagram.size() <= 2048);
    FUZZ_CHECK(datagram.compare(0, 12, "HTTP/1.1 200") == 0);
    FUZZ_CHECK(datagram.size() >= 4 &&
               datagram.compare(datagram.size() - 4, 4, "\r\n\r\n") == 0);
    FUZZ_CHECK(fuzz::Terminated(answer.location));
    FUZZ_CHECK(fuzz::Terminated(answer.serviceType));
    FUZZ_CHECK(IsPlainText(answer.location));
    FUZZ_CHECK(IsSearchTarget(answer.serviceType));
    FUZZ_CHECK(datagram.find(answer.location) != std::string::npos);
    return 0;
}
