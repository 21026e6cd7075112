// SPDX-License-Identifier: BSD-3-Clause
#include "json_writer.h"

#include <cstdio>

namespace upnpclient::cli {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of text (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < secondLow || byte(1) > secondHigh)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
    }
    return length;
}

void AppendCodePoint(std::string *out, unsigned code) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out->append(escape);
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            AppendCodePoint(&out, byte);
        } else if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                AppendCodePoint(&out, byte);
            } else {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    out += '"';
    return out;
}

void JsonWriter::BeginElement() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasElements_.empty()) {
        if (hasElements_.back()) out_ << ',';
        hasElements_.back() = true;
    }
}

void JsonWriter::Open(char bracket) {
    BeginElement();
    out_ << bracket;
    hasElements_.push_back(false);
}

void JsonWriter::Close(char bracket) {
    hasElements_.pop_back();
    out_ << bracket;
    // The document ends with its outermost container.
    if (hasElements_.empty()) out_ << '\n';
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
    BeginElement();
    out_ << JsonQuote(key) << ':';
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
    BeginElement();
    out_ << JsonQuote(text);
}

void JsonWriter::Number(long long value) {
    BeginElement();
    out_ << value;
}

void JsonWriter::Bool(bool value) {
    BeginElement();
    out_ << (value ? "true" : "false");
}

}  // namespace upnpclient::cli
