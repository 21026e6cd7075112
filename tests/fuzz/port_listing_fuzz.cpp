// SPDX-License-Identifier: BSD-3-Clause
// The reader of GetListOfPortMappings answers: the fuzzer's bytes are the
// text of NewPortListing, the listing document as the gateway wrote it.
// Whatever it holds, a page is either given up or yields at most as many
// entries as asked for, each of the protocol and range asked for, each
// port once, every text terminated inside its field, and nothing written
// beyond the room.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "portmap/port_listing.h"

namespace {

constexpr int kRoom = 3;

// The answer document that the stack would hand over, with the listing as
// the text of its argument.
IXML_Document *AnswerWithListing(const std::string &listing) {
    IXML_Document *answer = nullptr;
    if (ixmlParseBufferEx("<u:GetListOfPortMappingsResponse xmlns:u=\"urn:"
                          "schemas-upnp-org:service:WANIPConnection:2\">"
                          "<NewPortListing/></u:GetListOfPortMappingsResponse>",
                          &answer) != IXML_SUCCESS)
        return nullptr;
    IXML_NodeList *arguments =
        ixmlDocument_getElementsByTagName(answer, "NewPortListing");
    IXML_Node *argument = ixmlNodeList_item(arguments, 0);
    ixmlNodeList_free(arguments);
    IXML_Node *text = reinterpret_cast<IXML_Node *>(
        ixmlDocument_createTextNode(answer, listing.c_str()));
    if (argument == nullptr || text == nullptr ||
        ixmlNode_appendChild(argument, text) != IXML_SUCCESS) {
        if (text != nullptr) ixmlNode_free(text);
        ixmlDocument_free(answer);
        return nullptr;
    }
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the page; the rest is the listing.
    const bool udp = (data[0] & 1) != 0;
    const int pageSize = 1 + (data[0] >> 1) % 6;
    const upnpclient::ListingPage page = {udp ? "UDP" : "TCP", 1000, 50000,
                                          pageSize};
    const std::string listing(
        reinterpret_cast<const char *>(data + 1),
        strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    IXML_Document *answer = AnswerWithListing(listing);
    if (answer == nullptr) return 0;

    QUVO_UPNP_PORTMAP entries[kRoom + 1];
    std::memset(entries, 'x', sizeof entries);
    QUVO_UPNP_PORTMAP untouched;
    std::memset(&untouched, 'x', sizeof untouched);
    int count = -1;
    const upnpclient::PageOutcome outcome =
        upnpclient::ReadPortListing(answer, page, entries, kRoom, &count);
    ixmlDocument_free(answer);

    FUZZ_CHECK(std::memcmp(&entries[kRoom], &untouched, sizeof untouched) == 0);
    if (outcome == upnpclient::PageOutcome::kUnusable) return 0;
    FUZZ_CHECK(count >= 0 && count <= pageSize);
    FUZZ_CHECK((outcome == upnpclient::PageOutcome::kComplete) ==
               (count < pageSize));
    std::set<int> ports;
    for (int i = 0; i < count && i < kRoom; ++i) {
        const QUVO_UPNP_PORTMAP &entry = entries[i];
        FUZZ_CHECK(fuzz::Terminated(entry.protocol));
        FUZZ_CHECK(fuzz::Terminated(entry.internalClient));
        FUZZ_CHECK(fuzz::Terminated(entry.description));
        FUZZ_CHECK(strcasecmp(entry.protocol, page.protocol) == 0);
        FUZZ_CHECK(entry.externalPort >= page.startPort &&
                   entry.externalPort <= page.endPort);
        FUZZ_CHECK(ports.insert(entry.externalPort).second);
    }
    for (int i = count; i < kRoom; ++i)
        FUZZ_CHECK(std::memcmp(&entries[i], &untouched, sizeof untouched) == 0);
    return 0;
}
