// SPDX-License-Identifier: BSD-3-Clause
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>

#include "utf8.h"

namespace upnpclient::cli {

namespace {

// A value as text on one line; empty for one that is not known.
std::string Text(const Value &value) {
    if (const auto *number = std::get_if<long long>(&value))
        return std::to_string(*number);
    if (const auto *flag = std::get_if<bool>(&value))
        return *flag ? "yes" : "no";
    if (const auto *address = std::get_if<ExternalAddress>(&value))
        return Printable(address->address.value_or(""));
    if (std::holds_alternative<std::nullptr_t>(value)) return "";
    return Printable(std::get<std::string>(value));
}

// Text leaves out what is not known; JSON says null.
bool Known(const Value &value) {
    if (const auto *address = std::get_if<ExternalAddress>(&value))
        return address->address.has_value();
    return !std::holds_alternative<std::nullptr_t>(value);
}

Json OrNull(const std::optional<std::string> &text) {
    return text ? Json(*text) : Json(nullptr);
}

void AddFields(Json &object, const std::vector<Field> &fields) {
    for (const Field &field : fields)
        object[std::string(field.name)] = ToJson(field.value);
}

// Cells padded to their column's width, the last one not padded.
void WriteAligned(std::ostream &out, const std::vector<std::string> &cells,
                  const std::vector<std::size_t> &widths) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 == cells.size()) {
            out << cells[i] << '\n';
        } else {
            out << std::left << std::setw(static_cast<int>(widths[i] + 2))
                << cells[i];
        }
    }
}

}  // namespace

Json ToJson(const Value &value) {
    if (const auto *address = std::get_if<ExternalAddress>(&value))
        return {{"address", OrNull(address->address)},
                {"kind", OrNull(address->kind)},
                {"public", address->kind ? Json(*address->kind == "public")
                                         : Json(nullptr)}};
    if (std::holds_alternative<std::nullptr_t>(value)) return nullptr;
    if (const auto *number = std::get_if<long long>(&value)) return *number;
    if (const auto *flag = std::get_if<bool>(&value)) return *flag;
    return std::get<std::string>(value);
}

void WriteJson(std::ostream &out, const Json &document) {
    const std::string dumped =
        document.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dump escapes C0 alone; DEL and C1 (U+0080 to U+009F, two bytes
    // from 0xC2) are escaped too, so that a document on a terminal sends it
    // no control. They can only be inside strings, and the dump is UTF-8.
    std::string escaped;
    escaped.reserve(dumped.size());
    char code[8];
    for (std::size_t at = 0; at < dumped.size(); ++at) {
        const auto byte = static_cast<unsigned char>(dumped[at]);
        const auto next = at + 1 < dumped.size()
                              ? static_cast<unsigned char>(dumped[at + 1])
                              : 0;
        if (byte == 0x7F) {
            escaped += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04x", next);
            escaped += code;
            ++at;
        } else {
            escaped += dumped[at];
        }
    }
    out << escaped << '\n';
}

std::string Printable(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        unsigned long character = 0;
        const std::size_t size =
            utf8::CharacterAt(bytes + at, text.size() - at, &character);
        if (size == 0 || utf8::IsControl(character)) {
            // A byte that is no UTF-8 might be one of C1 in the terminal's
            // eight-bit code (0x9B, the one-byte escape).
            printable += '?';
            at += size == 0 ? 1 : size;
        } else {
            printable.append(text.substr(at, size));
            at += size;
        }
    }
    return printable;
}

std::string LocalTimeText(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

std::vector<Field> Printer::WithVia(const std::vector<Field> &given) const {
    std::vector<Field> fields = given;
    if (!via_.empty()) fields.push_back({"via", via_});
    return fields;
}

void Printer::Single(const Field &field) {
    if (!json_) {
        out_ << Text(field.value) << '\n';
        return;
    }
    Fields({field});
}

void Printer::Fields(const std::vector<Field> &given) {
    const std::vector<Field> fields = WithVia(given);
    if (json_) {
        Json object = Json::object();
        AddFields(object, fields);
        WriteJson(out_, object);
        return;
    }
    std::size_t width = 0;
    for (const Field &field : fields)
        width = std::max(width, field.name.size());
    for (const Field &field : fields) {
        if (!Known(field.value)) continue;
        out_ << std::left << std::setw(static_cast<int>(width + 2))
             << (std::string(field.name) + ':') << Text(field.value) << '\n';
    }
}

void Printer::Table(std::string_view name,
                    const std::vector<std::string_view> &columns,
                    const std::vector<std::vector<Value>> &rows) {
    if (json_) {
        Json entries = Json::array();
        for (const std::vector<Value> &row : rows) {
            Json &entry = entries.emplace_back(Json::object());
            for (std::size_t i = 0; i < columns.size(); ++i)
                entry[std::string(columns[i])] = ToJson(row[i]);
        }
        WriteJson(out_, Json{{std::string(name), entries}});
        return;
    }
    std::vector<std::vector<std::string>> lines;
    lines.emplace_back(columns.begin(), columns.end());
    for (const std::vector<Value> &row : rows) {
        std::vector<std::string> &line = lines.emplace_back();
        for (const Value &value : row) line.push_back(Text(value));
    }
    std::vector<std::size_t> widths(columns.size());
    for (const auto &line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    for (const auto &line : lines) WriteAligned(out_, line, widths);
}

void Printer::Step(std::string_view mark, std::string_view step,
                   std::string_view text) {
    if (json_) return;
    out_ << std::left << std::setw(6) << mark << step << ": " << Printable(text)
         << std::endl;
}

void Printer::Detail(std::string_view text) {
    if (!json_) out_ << "        " << Printable(text) << '\n';
}

void Printer::Line(std::string_view text) {
    if (!json_) out_ << Printable(text) << '\n';
}

void Printer::Document(const Json &document) {
    if (json_) WriteJson(out_, document);
}

void Printer::Event(std::time_t when, std::string_view event,
                    const Subject &subject, std::string_view text,
                    const Json &details) {
    if (json_) {
        Json line = {{"time", LocalTimeText(when)}, {"event", event}};
        AddFields(line, WithVia(subject.fields));
        line.update(details);
        WriteJson(out_, line);
    } else {
        out_ << LocalTimeText(when) << ' ' << event << ' ' << subject.name
             << Printable(text) << '\n';
    }
    out_.flush();
}

}  // namespace upnpclient::cli
