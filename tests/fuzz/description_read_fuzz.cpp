// SPDX-License-Identifier: BSD-3-Clause
// The description reader alone, on any document that the real ixml makes
// of the fuzzer's bytes: no download, no hand-over. It must tell the same
// twice, whatever its output held before, and leave the process as it
// was; a document read whole must give what a delivery gives, a failure
// nothing that only a whole read composes.
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/description_read.h"
#include "discovery/session.h"
#include "fake_platform.h"
#include "fake_stack.h"
#include "fuzz_check.h"
#include "fuzz_description.h"

using upnpclient::DescriptionReading;
using upnpclient::DescriptionRecord;

namespace {

// Reads into an output that holds garbage, so that what the reader leaves
// unwritten shows.
DescriptionReading Read(IXML_Document *document, DescriptionRecord *out) {
    std::memset(out, 0xA5, sizeof *out);
    return upnpclient::ReadDescription(document, fuzz::kLocation, out);
}

// The fields that only the hand-over and initialisation write.
void CheckNotHandedOver(const QUVO_UPNP &record) {
    FUZZ_CHECK(record.isInit == 0 && record.isGatewayFound == 0 &&
               record.upnpErrno == 0 && record.clientHandle == 0);
}

void CheckWholeRead(const DescriptionRecord &read, IXML_Document *document) {
    fuzz::CheckReadRecord(read.record, document);
    fuzz::CheckIdentity(read.facts.version2Identity);
    // The IP service's version is known only from a control URL taken.
    FUZZ_CHECK(read.facts.ipServiceVersion == 0 ||
               read.record.szIPActionURL[0] != '\0');
    FUZZ_CHECK(fuzz::Terminated(read.facts.firewallControlURL));
    FUZZ_CHECK(
        read.facts.firewallControlURL[0] == '\0' ||
        fuzz::IsWholeControlURL(read.facts.firewallControlURL, document));
}

void CheckFailedRead(DescriptionReading reading,
                     const DescriptionRecord &read) {
    FUZZ_CHECK(read.record.szIPActionURL[0] == '\0' &&
               read.record.szPPPActionURL[0] == '\0');
    FUZZ_CHECK(read.facts.firewallControlURL[0] == '\0');
    FUZZ_CHECK(fuzz::Terminated(read.record.szManufacturer) &&
               fuzz::Terminated(read.record.szModelName) &&
               fuzz::Terminated(read.record.szModelNumber));
    // Services are looked at only once make and model were read.
    if (reading == DescriptionReading::kIdentityFailed)
        FUZZ_CHECK(read.record.isIPService == 0 &&
                   read.record.isPPPService == 0 &&
                   read.facts.ipServiceVersion == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    IXML_Document *document =
        fake::Parse(std::string(reinterpret_cast<const char *>(data), size));
    if (document == nullptr) return 0;
    fake::ResetPlatform();
    upnpclient::ResetDiscoverySession();

    DescriptionRecord first;
    const DescriptionReading reading = Read(document, &first);
    FUZZ_CHECK(reading == DescriptionReading::kRead ||
               reading == DescriptionReading::kIdentityFailed ||
               reading == DescriptionReading::kNoControlURL);
    CheckNotHandedOver(first.record);
    if (reading == DescriptionReading::kRead)
        CheckWholeRead(first, document);
    else
        CheckFailedRead(reading, first);

    DescriptionRecord second;
    FUZZ_CHECK(Read(document, &second) == reading);
    FUZZ_CHECK(std::memcmp(&first, &second, sizeof first) == 0);
    ixmlDocument_free(document);

    // Nothing of the read reached the process's discovery state.
    upnpclient::ServiceFacts remembered;
    FUZZ_CHECK(!upnpclient::RememberedFacts(upnpclient::FactsKey(&first.record),
                                            &remembered));
    FUZZ_CHECK(!upnpclient::DiscoveryWindowClosed());
    return 0;
}
