// SPDX-License-Identifier: BSD-3-Clause
// The check that an announced location names the default gateway. Input:
// a first line with the gateway's address as the platform reports it ("-"
// for none known), then the location; without such a line the gateway is
// 192.168.1.1 and the whole input is the location. A location is accepted
// only when, read as a URL, its authority is the gateway's address with at
// most a port's digits; the gateway's own description URL is accepted. The
// URL reader that the test stands on reports only parts of the location
// that give its authority back.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "discovery/gateway_confirm.h"
#include "fake_platform.h"
#include "fuzz_check.h"
#include "http_url.h"

namespace {

// A dotted IPv4 address in the one form that a platform prints.
bool IsCanonicalAddress(const std::string &text) {
    in_addr address;
    char printed[INET_ADDRSTRLEN];
    return inet_pton(AF_INET, text.c_str(), &address) == 1 &&
           inet_ntop(AF_INET, &address, printed, sizeof printed) != nullptr &&
           text == printed;
}

// Whether a text is digits, at least one.
bool IsDigits(const std::string &text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The port that digits name: their number when it is 1 to 65535, else 0.
unsigned PortNamed(const std::string &digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos || digits.size() - first > 5) return 0;
    const unsigned long number = std::stoul(digits.substr(first));
    return number <= 65535 ? static_cast<unsigned>(number) : 0;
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
    return colon == std::string::npos || IsDigits(authority.substr(colon + 1));
}

// What the URL reader reports of the location: a host and a port that are
// the authority again, which ends where the reader says the path begins.
void CheckReading(const std::string &location) {
    upnpclient::HttpUrl url;
    if (!upnpclient::ReadHttpUrl(location.c_str(), &url)) return;
    const char *text = location.c_str();
    FUZZ_CHECK(strncasecmp(text, "http://", 7) == 0);
    const auto pathAt = static_cast<std::size_t>(url.path - text);
    FUZZ_CHECK(pathAt >= 7 && pathAt <= location.size());
    FUZZ_CHECK(pathAt == location.size() ||
               std::strchr("/?#", location[pathAt]) != nullptr);
    const std::string authority = location.substr(7, pathAt - 7);
    FUZZ_CHECK(authority.find_first_of("/?#") == std::string::npos);
    const auto hostAt = static_cast<std::size_t>(url.host - text);
    FUZZ_CHECK(hostAt >= 7 && hostAt + url.hostLength <= pathAt);
    const std::string host = location.substr(hostAt, url.hostLength);
    if (url.bracketed)
        FUZZ_CHECK(!host.empty() && host.find(']') == std::string::npos);
    else
        FUZZ_CHECK(host.find_first_of(":[]") == std::string::npos);
    const std::string named = url.bracketed ? "[" + host + "]" : host;
    FUZZ_CHECK(authority.compare(0, named.size(), named) == 0);
    if (!url.portGiven) {
        FUZZ_CHECK(authority == named && url.port == 80);
        return;
    }
    const std::string digits = authority.substr(named.size());
    FUZZ_CHECK(digits[0] == ':' && IsDigits(digits.substr(1)));
    FUZZ_CHECK(PortNamed(digits.substr(1)) == url.port);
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
    CheckReading(location);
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
