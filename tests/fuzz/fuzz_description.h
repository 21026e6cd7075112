// SPDX-License-Identifier: BSD-3-Clause
// How the description targets judge a record read from a document: by the
// document's own elements, read apart from the library's reader.
#ifndef UPNPCLIENT_TESTS_FUZZ_DESCRIPTION_H
#define UPNPCLIENT_TESTS_FUZZ_DESCRIPTION_H

#include <upnp/ixml.h>

#include <cctype>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_xml.h"
#include "upnpclient.h"

namespace fuzz {

// The location that the targets announce, and its scheme, host and port:
// the URL base of a description without one.
constexpr const char kLocation[] = "http://192.168.1.1:5000/rootDesc.xml";
constexpr const char kLocationBase[] = "http://192.168.1.1:5000";

inline bool IsTrimmed(const char *text) {
    const std::size_t length = std::strlen(text);
    return length == 0 || (!IsCSpace(text[0]) && !IsCSpace(text[length - 1]));
}

// What RFC 3986 lets a URL hold: the stack would end a URL at anything else.
inline bool IsURLText(const std::string &text) {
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
inline bool IsWholeControlURL(const char *actionURL,
                              IXML_Document *description) {
    const auto bases = TextsOf(description, "URLBase");
    const std::string base = !bases.empty() && bases.front()
                                 ? *bases.front()
                                 : std::string(kLocationBase);
    for (const auto &controlURL : TextsOf(description, "controlURL")) {
        if (!controlURL || !IsURLText(*controlURL)) continue;
        const std::string expected =
            controlURL->find("http://") != std::string::npos
                ? *controlURL
                : base + *controlURL;
        if (expected == actionURL) return true;
    }
    return false;
}

// What a record read whole from the description holds: terminated texts,
// trimmed make and model, and one action URL, the IP service's when there
// is one, with the flag of its service.
inline void CheckReadRecord(const QUVO_UPNP &record,
                            IXML_Document *description) {
    FUZZ_CHECK(Terminated(record.szIPActionURL));
    FUZZ_CHECK(Terminated(record.szPPPActionURL));
    FUZZ_CHECK(Terminated(record.szManufacturer));
    FUZZ_CHECK(Terminated(record.szModelName));
    FUZZ_CHECK(Terminated(record.szModelNumber));
    FUZZ_CHECK(record.isIPService == 0 || record.isIPService == 1);
    FUZZ_CHECK(record.isPPPService == 0 || record.isPPPService == 1);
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

// The same for an identity.
inline void CheckIdentity(const QUVO_UPNP_IDENTITY &identity) {
    FUZZ_CHECK(Terminated(identity.szManufacturer) &&
               Terminated(identity.szModelName) &&
               Terminated(identity.szModelNumber));
    FUZZ_CHECK(IsTrimmed(identity.szManufacturer) &&
               IsTrimmed(identity.szModelName) &&
               IsTrimmed(identity.szModelNumber));
}

}  // namespace fuzz

#endif
