// SPDX-License-Identifier: BSD-3-Clause
// One JSON writer for every command's --json output.
#ifndef UPNPCLIENT_CLI_JSON_WRITER_H
#define UPNPCLIENT_CLI_JSON_WRITER_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace upnpclient::cli {

// The JSON string literal of text. Quotes, backslashes and control
// characters are escaped; a byte that does not belong to a well-formed
// UTF-8 sequence is read as Latin-1, since gateways' texts need not be
// UTF-8 and a script must still be able to parse the document.
std::string JsonQuote(std::string_view text);

// Writes one compact JSON document to a stream. The caller gives keys and
// values in an order that makes a valid document; the writer places the
// commas and colons.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream &out) : out_(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view text);
    void Number(long long value);
    void Bool(bool value);

private:
    // Writes the comma that goes before every element but the first of
    // its container; a value that follows a key needs none.
    void BeginElement();
    void Open(char bracket);
    void Close(char bracket);

    std::ostream &out_;
    // One entry per open container: whether it has an element yet.
    std::vector<bool> hasElements_;
    bool afterKey_ = false;
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_JSON_WRITER_H
