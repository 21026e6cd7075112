// SPDX-License-Identifier: BSD-3-Clause
// The description parser on any document: the fuzzer's bytes are what the
// default gateway's description download yields, parsed by the real ixml.
// A refusal must leave the client record as it was; a delivery must leave
// terminated, trimmed texts, the flag of the service whose action URL it
// stored, and an action URL made of a whole control URL of the document.
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/session.h"
#include "fake_platform.h"
#include "fake_stack.h"
#include "fuzz_check.h"
#include "fuzz_description.h"
#include "fuzz_xml.h"
#include "internal.h"
#include "upnp_record.h"

namespace {

constexpr const char kIPService[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";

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

    const fake::Discovery discovery(kIPService, fuzz::kLocation);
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
    FUZZ_CHECK(record.isGatewayFound == 1);
    fuzz::CheckReadRecord(record, description);
    ixmlDocument_free(description);
    // The version 2 identity of the delivered gateway, read by the same
    // rule: terminated and trimmed.
    QUVO_UPNP_IDENTITY identity;
    FUZZ_CHECK(QUVOUpnpGatewayV2IdentityGet(&record, &identity) == 0);
    fuzz::CheckIdentity(identity);

    // The first delivery wins: a second one copies nothing.
    before = record;
    FUZZ_CHECK(QUVOUpnpIDescriptionParse(discovery.get(), &record) == 0);
    FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    return 0;
}
