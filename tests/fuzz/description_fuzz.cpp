// SPDX-License-Identifier: BSD-3-Clause
// The description parser on any document: the fuzzer's bytes are what the
// default gateway's description download yields, parsed by the real ixml.
// A refusal must leave the client record as it was; a delivery must leave
// terminated, trimmed texts, the flag of the service whose action URL it
// stored, and an action URL made of a whole control URL of the document.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/session.h"
#include "fake_platform.h"
#include "fake_stack.h"
#include "fuzz_check.h"
#include "fuzz_xml.h"
#include "internal.h"
#include "upnp_record.h"

namespace {

constexpr const char kLocation[] = "http://192.168.1.1:5000/rootDesc.xml";
constexpr const char kLocationBase[] = "http://192.168.1.1:5000";
constexpr const char kIPService[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";

bool IsTrimmed(const char *text) {
    const std::size_t length = std::strlen(text);
    return length == 0 ||
           (!fuzz::IsCSpace(text[0]) && !fuzz::IsCSpace(text[length - 1]));
}

// What RFC 3986 lets a URL hold: the stack would end a URL at anything else.
bool IsURLText(const std::string &text) {
    static const std::string kSigns = "-._~:/?#[]@!$&'()*+,;=%";
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) ||
            static_cast<unsigned char>(c) >= 0x80)
            if (kSigns.find(c) == std::string::npos) return false;
    return true;
}

// An action URL is a whole control URL of the document, one that holds
// only URL characters: taken as it is when it names "http://", else behind
// the URL base (the first URLBase text, or the location's scheme, host and
// port).
bool IsWholeControlURL(const char *actionURL, IXML_Document *description) {
    const auto bases = fuzz::TextsOf(description, "URLBase");
    const std::string base = !bases.empty() && bases.front()
                                 ? *bases.front()
                                 : std::string(kLocationBase);
    for (const auto &controlURL : fuzz::TextsOf(description, "controlURL")) {
        if (!controlURL || !IsURLText(*controlURL)) continue;
        const std::string expected =
            controlURL->find("http://") != std::string::npos
                ? *controlURL
                : base + *controlURL;
        if (expected == actionURL) return true;
    }
    return false;
}

void CheckDelivery(const QUVO_UPNP &record, IXML_Document *description) {
    FUZZ_CHECK(record.isGatewayFound == 1);
    FUZZ_CHECK(fuzz::Terminated(record.szIPActionURL));
    FUZZ_CHECK(fuzz::Terminated(record.szPPPActionURL));
    FUZZ_CHECK(fuzz::Terminated(record.szManufacturer));
    FUZZ_CHECK(fuzz::Terminated(record.szModelName));
    FUZZ_CHECK(fuzz::Terminated(record.szModelNumber));
    FUZZ_CHECK(record.isIPService == 0 || record.isIPService == 1);
    FUZZ_CHECK(record.isPPPService == 0 || record.isPPPService == 1);
    // One action URL: the IP service's when there is one.
    const bool ip = record.szIPActionURL[0] != '\0';
    const bool ppp = record.szPPPActionURL[0] != '\0';
    FUZZ_CHECK(ip != ppp);
    FUZZ_CHECK(!ip || record.isIPService == 1);
    FUZZ_CHECK(!ppp || record.isPPPService == 1);
    FUZZ_CHECK(description != nullptr);
    FUZZ_CHECK(IsWholeControlURL(
        ip ? record.szIPActionURL : record.szPPPActionURL, description));
    FUZZ_CHECK(IsTrimmed(record.szManufacturer));
    FUZZ_CHECK(IsTrimmed(record.szModelName));
    FUZZ_CHECK(IsTrimmed(record.szModelNumber));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char *>(data), size);
    fake::Reset();
    fake::ResetPlatform();
    fake::stack().descriptionXml = xml;
    upnpclient::ResetDiscoverySession();

    // Fields that the parser never writes, set to tell them from zero.
    QUVO_UPNP record = {};
    record.upnpErrno = 714;
    record.clientHandle = 42;
    QUVO_UPNP before = record;

    const fake::Discovery discovery(kIPService, kLocation);
    const int result = QUVOUpnpIDescriptionParse(discovery.get(), &record);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(fake::stack().downloads.size() == 1);
    FUZZ_CHECK(record.upnpErrno == 714 && record.clientHandle == 42 &&
               record.isInit == 0);
    if (result != 0) {
        FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
        return 0;
    }
    // A description that ixml refuses as it stands was read as ISO-8859-1,
    // either without a UTF-8 byte-order mark in front.
    const std::string text =
        xml.rfind("\xEF\xBB\xBF", 0) == 0 ? xml.substr(3) : xml;
    IXML_Document *description = fake::Parse(text);
    if (description == nullptr)
        description = fake::Parse(fuzz::Latin1AsUtf8(text));
    CheckDelivery(record, description);
    ixmlDocument_free(description);
    // The version 2 identity of the delivered gateway, read by the same
    // rule: terminated and trimmed.
    QUVO_UPNP_IDENTITY identity;
    FUZZ_CHECK(QUVOUpnpGatewayV2IdentityGet(&record, &identity) == 0);
    FUZZ_CHECK(fuzz::Terminated(identity.szManufacturer) &&
               fuzz::Terminated(identity.szModelName) &&
               fuzz::Terminated(identity.szModelNumber));
    FUZZ_CHECK(IsTrimmed(identity.szManufacturer) &&
               IsTrimmed(identity.szModelName) &&
               IsTrimmed(identity.szModelNumber));

    // The first delivery wins: a second one copies nothing.
    before = record;
    FUZZ_CHECK(QUVOUpnpIDescriptionParse(discovery.get(), &record) == 0);
    FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    return 0;
}
