// SPDX-License-Identifier: BSD-3-Clause
#include "output.h"

#include <algorithm>
#include <iomanip>

#include "json_writer.h"

namespace upnpclient::cli {

namespace {

// A value as text on one line. Control characters in the gateway's texts
// become '?', so that a hostile device cannot break lines or send escape
// sequences to the terminal.
std::string Text(const Value &value) {
    if (const auto *number = std::get_if<long long>(&value))
        return std::to_string(*number);
    if (const auto *flag = std::get_if<bool>(&value))
        return *flag ? "yes" : "no";
    std::string text = std::get<std::string>(value);
    std::replace_if(
        text.begin(), text.end(),
        [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        },
        '?');
    return text;
}

void Write(JsonWriter *json, const Value &value) {
    if (const auto *number = std::get_if<long long>(&value)) {
        json->Number(*number);
    } else if (const auto *flag = std::get_if<bool>(&value)) {
        json->Bool(*flag);
    } else {
        json->String(std::get<std::string>(value));
    }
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

void Printer::Single(const Field &field) {
    if (!json_) {
        out_ << Text(field.value) << '\n';
        return;
    }
    Fields({field});
}

void Printer::Fields(const std::vector<Field> &fields) {
    if (json_) {
        JsonWriter json(out_);
        json.BeginObject();
        for (const Field &field : fields) {
            json.Key(field.name);
            Write(&json, field.value);
        }
        json.EndObject();
        return;
    }
    std::size_t width = 0;
    for (const Field &field : fields)
        width = std::max(width, field.name.size());
    for (const Field &field : fields) {
        out_ << std::left << std::setw(static_cast<int>(width + 2))
             << (std::string(field.name) + ':') << Text(field.value) << '\n';
    }
}

void Printer::Table(std::string_view name,
                    const std::vector<std::string_view> &columns,
                    const std::vector<std::vector<Value>> &rows) {
    if (json_) {
        JsonWriter json(out_);
        json.BeginObject();
        json.Key(name);
        json.BeginArray();
        for (const std::vector<Value> &row : rows) {
            json.BeginObject();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                json.Key(columns[i]);
                Write(&json, row[i]);
            }
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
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

}  // namespace upnpclient::cli
