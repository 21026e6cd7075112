// SPDX-License-Identifier: BSD-3-Clause
// The readers of the gateway's answers, driven through the exported
// queries and the external address: the fuzzer's bytes are the response
// document that the stack hands back with the result 0. Whatever the
// answer, every text out of a reader ends inside its buffer and nothing is
// written past it; a client text marked as cut is another device's; Find
// reports only the entry it asked for; and a fault (the UPnPError element that
// the stack hands back for an errorCode that reads as 0) is never taken for an
// answer.
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "fake_stack.h"
#include "fuzz_check.h"
#include "fuzz_gateway.h"
#include "fuzz_xml.h"
#include "upnpclient.h"

namespace {

constexpr int kFindPort = 8080;

// How the stack hands back a SOAP fault whose errorCode is at most 400:
// the UPnPError element, with a readable errorCode, as the whole document.
bool IsFault(const std::string &text) {
    IXML_Document *document = fake::Parse(text);
    if (document == nullptr) return false;
    bool fault = false;
    IXML_Node *root =
        ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(document));
    for (; root != nullptr; root = ixmlNode_getNextSibling(root))
        if (ixmlNode_getNodeType(root) == eELEMENT_NODE) break;
    const char *name = root == nullptr ? nullptr : ixmlNode_getLocalName(root);
    if (name != nullptr && std::strcmp(name, "UPnPError") == 0) {
        for (IXML_Node *child = ixmlNode_getFirstChild(root); child != nullptr;
             child = ixmlNode_getNextSibling(child)) {
            const char *childName = ixmlNode_getLocalName(child);
            if (ixmlNode_getNodeType(child) == eELEMENT_NODE &&
                childName != nullptr &&
                std::strcmp(childName, "errorCode") == 0 && fuzz::TextOf(child))
                fault = true;
        }
    }
    ixmlDocument_free(document);
    return fault;
}

void CheckEntryTexts(const QUVO_UPNP_PORTMAP &entry) {
    FUZZ_CHECK(fuzz::Terminated(entry.protocol));
    FUZZ_CHECK(fuzz::Terminated(entry.internalClient));
    FUZZ_CHECK(fuzz::Terminated(entry.description));
    // A client text that had to be cut carries the mark "~", and an entry
    // with the mark is never this host's, even for a local address that
    // is the cut text itself.
    if (std::strchr(entry.internalClient, '~') != nullptr && entry.enabled) {
        int status = 0;
        FUZZ_CHECK(QUVOUpnpPortMappingStatusParse(entry.internalClient, &entry,
                                                  &status) == 0);
        FUZZ_CHECK(status == QUVO_UPNP_STATUS_OTHER_HOST);
    }
}

void CheckGet(QUVO_UPNP *record, bool fault) {
    QUVO_UPNP_PORTMAP entry;
    std::memset(&entry, 'x', sizeof entry);
    const int result = QUVOUpnpPortMappingGet(0, record, &entry);
    FUZZ_CHECK(result == 0 || result == -1);
    CheckEntryTexts(entry);
    if (result != 0) return;
    FUZZ_CHECK(!fault);
}

void CheckFind(QUVO_UPNP *record, bool fault) {
    QUVO_UPNP_PORTMAP entry;
    std::memset(&entry, 'x', sizeof entry);
    const int result =
        QUVOUpnpPortMappingFind(kFindPort, "tcp", record, &entry);
    FUZZ_CHECK(result == 0 || result == -1);
    CheckEntryTexts(entry);
    if (result != 0) return;
    FUZZ_CHECK(!fault);
    FUZZ_CHECK(entry.externalPort == kFindPort);
    FUZZ_CHECK(std::strcmp(entry.protocol, "TCP") == 0);
}

// The address into a buffer of bufSize bytes inside a larger one whose
// rest must stay as it was.
void CheckExternalIP(QUVO_UPNP *record, bool fault, int bufSize) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    fake::platform().externalIPChecks.clear();
    const int result = QUVOUpnpGatewayExternalIPGet(buffer, bufSize, record);
    FUZZ_CHECK(result == 0 || result == -1);
    for (std::size_t i = static_cast<std::size_t>(bufSize); i < sizeof buffer;
         ++i)
        FUZZ_CHECK(buffer[i] == 'x');
    if (result != 0) return;
    FUZZ_CHECK(!fault);
    FUZZ_CHECK(std::memchr(buffer, '\0', static_cast<std::size_t>(bufSize)) !=
               nullptr);
    // What is handed over is what the platform judged.
    FUZZ_CHECK(fake::platform().externalIPChecks.size() == 1);
    FUZZ_CHECK(fake::platform().externalIPChecks.front() == buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string document(reinterpret_cast<const char *>(data), size);
    // The bytes are the whole response document (an empty text: the
    // usual response element with nothing in it).
    fuzz::AnswerEveryAction(document);
    const bool fault = IsFault(document);

    QUVO_UPNP record = fake::ReadyRecord();

    CheckGet(&record, fault);
    CheckFind(&record, fault);
    CheckExternalIP(&record, fault, 32);
    CheckExternalIP(&record, fault, 8);
    return 0;
}
