// SPDX-License-Identifier: BSD-3-Clause
// The check that an announced location names the default gateway. Input:
// a first line with the gateway's address as the platform reports it ("-"
// for none known), then the location; without such a line the gateway is
// 192.168.1.1 and the whole input is the location. A location is accepted
// only when, read as a URL, its authority is the gateway's address with at
// most a numeric port; the gateway's own description URL is accepted.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/gateway_confirm.h"
#include "fake_platform.h"
#include "fuzz_check.h"

namespace {

// A dotted IPv4 address in the one form that a platform prints.
bool IsCanonicalAddress(const std::string &text) {
    in_addr address;
    char printed[INET_ADDRSTRLEN];
    return inet_pton(AF_INET, text.c_str(), &address) == 1 &&
           inet_ntop(AF_INET, &address, printed, sizeof printed) != nullptr &&
           text == printed;
}

// Whether the location's authority (RFC 3986: behind "//", up to the first
// "/", "?" or "#"; a userinfo ends at its last "@") is exactly host, with
// an optional port of digits.
bool AuthorityIsHost(const std::string &location, const std::string &host) {
    constexpr const char kScheme[] = "http://";
    constexpr std::size_t kSchemeLength = sizeof kScheme - 1;
    if (strncasecmp(location.c_str(), kScheme, kSchemeLength) != 0)
        return false;
    const std::size_t end = location.find_first_of("/?#", kSchemeLength);
    std::string authority = location.substr(
        kSchemeLength,
        end == std::string::npos ? std::string::npos : end - kSchemeLength);
    const std::size_t userinfo = authority.rfind('@');
    if (userinfo != std::string::npos) authority.erase(0, userinfo + 1);
    const std::size_t colon = authority.find(':');
    if (authority.substr(0, colon) != host) return false;
    if (colon == std::string::npos) return true;
    return authority.find_first_not_of("0123456789", colon + 1) ==
           std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // The location is a C text: it ends at the first NUL.
    const std::string input(
        reinterpret_cast<const char *>(data),
        strnlen(reinterpret_cast<const char *>(data), size));
    std::optional<std::string> gateway = std::string("192.168.1.1");
    std::string location = input;
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd != std::string::npos) {
        const std::string first = input.substr(0, lineEnd);
        if (first == "-" || IsCanonicalAddress(first)) {
            gateway = first == "-" ? std::nullopt : std::optional(first);
            location = input.substr(lineEnd + 1);
        }
    }
    fake::ResetPlatform();
    fake::platform().defaultGateway = gateway;

    using upnpclient::LocationVerdict;
    using upnpclient::TestLocation;
    const LocationVerdict verdict = TestLocation(location.c_str(), true);
    const bool accepted = verdict == LocationVerdict::kDefaultGateway;
    FUZZ_CHECK(!accepted || (gateway && AuthorityIsHost(location, *gateway)));
    // Late announcements are judged without logging, by the same test.
    FUZZ_CHECK(TestLocation(location.c_str(), false) == verdict);

    if (gateway) {
        for (const char *scheme : {"http://", "HTTP://"}) {
            const std::string own = scheme + *gateway + ":5000/rootDesc.xml";
            FUZZ_CHECK(TestLocation(own.c_str(), true) ==
                       LocationVerdict::kDefaultGateway);
        }
    }
    return 0;
}
