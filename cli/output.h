// SPDX-License-Identifier: BSD-3-Clause
// What commands print: the same fields as plain text or as JSON.
#ifndef UPNPCLIENT_CLI_OUTPUT_H
#define UPNPCLIENT_CLI_OUTPUT_H

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace upnpclient::cli {

// An external address, the same in every output: in JSON an object
// {"address", "kind", "public"} whose members are null when not known; in
// text the address alone.
struct ExternalAddress {
    std::optional<std::string> address;
    // "public", "none", "carrier-grade-nat" or "private"
    std::optional<std::string> kind;
};

// nullptr: not known, or not given; JSON's null, left out of text.
using Value =
    std::variant<std::string, long long, bool, std::nullptr_t, ExternalAddress>;

struct Field {
    std::string_view name;  // the JSON key, and the label in text
    Value value;
};

// Keys stay in the order they were given.
using Json = nlohmann::ordered_json;

// A number as a value: every integer of the outputs fits.
inline Value Number(long long value) { return value; }

// A value as JSON: what every output writes for it.
Json ToJson(const Value &value);

// One compact JSON document and a line feed. Bytes of a gateway's texts
// that are not UTF-8 become U+FFFD, so that the document always parses.
void WriteJson(std::ostream &out, const Json &document);

// A text from the network for the terminal, on one line: every C0 control,
// DEL and C1 control (U+0080 to U+009F), and every byte that is not UTF-8,
// becomes '?', so that a hostile device cannot break lines or send escape
// sequences. Every text of the tool's text output passes through it.
std::string Printable(std::string_view text);

// The local time as ISO 8601, "2026-01-01T12:00:00+0100".
std::string LocalTimeText(std::time_t time);

// What the lines of an event log are about: named in text ("TCP port
// 8080"), as fields in JSON.
struct Subject {
    std::string name;
    std::vector<Field> fields;
};

// Prints each command's result in one of two forms. The names are the
// same in both, so a script can switch between them without surprises.
class Printer {
public:
    Printer(std::ostream &out, bool json) : out_(out), json_(json) {}

    // The protocol that served the command ("UPnP", "PCP", "NAT-PMP"):
    // named as "via" after the fields of Fields() and, in JSON, of
    // Single() and Event(). Text of Single() stays the value alone, for
    // $(...).
    void SetVia(std::string via) { via_ = std::move(via); }

    // Text: the value alone on its line, for $(...). JSON: {"name": value}.
    void Single(const Field &field);
    // Text: "name: value" lines, values aligned. JSON: one object.
    void Fields(const std::vector<Field> &given);
    // Text: a line of column names, then one line per row, aligned.
    // JSON: {"name": [{column: value, ...}, ...]}.
    void Table(std::string_view name,
               const std::vector<std::string_view> &columns,
               const std::vector<std::vector<Value>> &rows);

    // A report of steps, as doctor gives it. Text: a step's line ("ok    "
    // and the like, the step, what it found), flushed at once so that a
    // slow step shows what went before; a detail under it; a closing line.
    // JSON: nothing of these, the whole report as one Document().
    void Step(std::string_view mark, std::string_view step,
              std::string_view text);
    void Detail(std::string_view text);
    void Line(std::string_view text);
    void Document(const Json &document);

    // One line of an event log, as keep gives them, flushed at once so
    // that a reader sees each event when it happens. Text: "TIME EVENT
    // SUBJECT TEXT", text starting with its own separator. JSON: one
    // object: "time", "event", the subject's fields, "via", then details.
    void Event(std::time_t when, std::string_view event, const Subject &subject,
               std::string_view text, const Json &details);

private:
    // Each field, then "via" when named.
    std::vector<Field> WithVia(const std::vector<Field> &given) const;

    std::ostream &out_;
    bool json_;
    std::string via_;
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_OUTPUT_H
