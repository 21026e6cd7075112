// SPDX-License-Identifier: BSD-3-Clause
// The readers of the router's answers to the IPv6 firewall's actions: the
// fuzzer's bytes are the response document that the stack hands back with
// the result 0. Whatever the answer, an add that succeeds gives a 16-bit
// identifier that the answer's UniqueID element spells in decimal digits
// alone, and a failed one leaves the record's identifier as it was; a
// status or a check that succeeds gives 0 or 1 for each value; a fault
// (the UPnPError element that the stack hands back for an errorCode that
// reads as 0) is never taken for an answer; and the record's texts stay
// terminated.
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_stack.h"
#include "fuzz_check.h"
#include "fuzz_gateway.h"
#include "fuzz_xml.h"
#include "pinhole_fixture.h"
#include "upnpclient-pinhole.h"
#include "xml/dom.h"

namespace {

constexpr int kUntouched = -7;

bool IsFault(IXML_Document *document) {
    return upnpclient::FindElement(
               document,
               [](IXML_Node *element) {
                   const char *name = ixmlNode_getLocalName(element);
                   return name != nullptr &&
                          (std::strcmp(name, "UPnPError") == 0 ||
                           std::strcmp(name, "Fault") == 0);
               }) != nullptr &&
           upnpclient::FindElement(document, [](IXML_Node *element) {
               const char *name = ixmlNode_getLocalName(element);
               return name != nullptr &&
                      std::strstr(name, "Response") != nullptr;
           }) == nullptr;
}

QUVO_UPNP_PINHOLE Pinhole() { return fake::SamplePinhole(kUntouched); }

void CheckTexts(const QUVO_UPNP_PINHOLE &pinhole) {
    FUZZ_CHECK(fuzz::Terminated(pinhole.szRemoteHost));
    FUZZ_CHECK(fuzz::Terminated(pinhole.szInternalClient));
    FUZZ_CHECK(fuzz::Terminated(pinhole.szSourceIP));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string document(reinterpret_cast<const char *>(data), size);
    fuzz::AnswerEveryAction(document);
    IXML_Document *parsed = fake::Parse(document);
    const bool fault = parsed != nullptr && IsFault(parsed);
    if (parsed != nullptr) ixmlDocument_free(parsed);

    QUVO_UPNP record = fake::ReadyRecord();
    fake::OfferFirewall(record.szIPActionURL,
                        "http://192.168.1.1:5000/ctl/IP6FCtl");

    QUVO_UPNP_PINHOLE added = Pinhole();
    const int addResult = QUVOUpnpPinholeAdd(&added, &record);
    FUZZ_CHECK(addResult == 0 || addResult == -1);
    CheckTexts(added);
    if (addResult == 0) {
        FUZZ_CHECK(!fault);
        FUZZ_CHECK(added.uniqueID >= 0 && added.uniqueID <= 65535);
        FUZZ_CHECK(added.upnpErrno == 0);
    } else {
        FUZZ_CHECK(added.uniqueID == kUntouched);
        FUZZ_CHECK(added.upnpErrno != 0);
    }

    QUVO_UPNP_PINHOLE checked = Pinhole();
    checked.uniqueID = 1;
    const int working = QUVOUpnpPinholeCheck(&checked, &record);
    FUZZ_CHECK(working == 0 || working == 1 || working == -1);
    if (working >= 0) FUZZ_CHECK(!fault);
    CheckTexts(checked);

    QUVO_UPNP_FIREWALL status;
    std::memset(&status, 0x55, sizeof status);
    const int statusResult = QUVOUpnpFirewallStatusGet(&record, &status);
    FUZZ_CHECK(statusResult == 0 || statusResult == -1);
    if (statusResult == 0) {
        FUZZ_CHECK(!fault);
        FUZZ_CHECK(status.isEnabled == 0 || status.isEnabled == 1);
        FUZZ_CHECK(status.isInboundPinholeAllowed == 0 ||
                   status.isInboundPinholeAllowed == 1);
    } else {
        FUZZ_CHECK(status.isEnabled == 0 &&
                   status.isInboundPinholeAllowed == 0);
    }

    QUVO_UPNP_PINHOLE updated = Pinhole();
    updated.uniqueID = 1;
    const int updateResult = QUVOUpnpPinholeUpdate(&updated, &record);
    FUZZ_CHECK(updateResult == 0 || updateResult == -1);
    if (updateResult == 0) FUZZ_CHECK(!fault);
    return 0;
}
