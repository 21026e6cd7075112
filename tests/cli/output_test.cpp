// SPDX-License-Identifier: BSD-3-Clause
// The tool's two output forms.
#include "output.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using upnpclient::cli::Field;
using upnpclient::cli::Json;
using upnpclient::cli::Printer;
using upnpclient::cli::Value;

std::string JsonOf(std::string_view text) {
    std::ostringstream out;
    Printer(out, true).Single({"t", std::string(text)});
    return out.str();
}

TEST(Printer, EscapesWhatJsonRequiresAndReplacesBytesThatAreNotUtf8) {
    const struct {
        std::string_view text;
        std::string_view literal;
    } kCases[] = {
        {"UPC Lab", R"("UPC Lab")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\path", R"("C:\\path")"},
        {"two\nlines\ttab", R"("two\nlines\ttab")"},
        {std::string_view("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
        {"\x1b[31m", R"("\u001b[31m")"},
        {"del\x7f", "\"del\x7f\""},
        // Well-formed UTF-8 of two, three and four bytes stays as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1\""},
        // Latin-1 "cafe", an overlong '/', a surrogate, a cut sequence, a
        // lead byte beyond U+10FFFF, a lone continuation byte: each byte
        // that starts no valid sequence becomes U+FFFD.
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},
        {"\xc0\xafx", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
        {"\x80x", "\"\xef\xbf\xbdx\""},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(JsonOf(c.text), "{\"t\":" + std::string(c.literal) + "}\n")
            << c.text;
}

// Every text from the network reaches the terminal through Printable():
// C0, DEL and C1 controls, and bytes that are not UTF-8, become '?'.
TEST(Printable, ShowsControlsAndBytesThatAreNotUtf8AsQuestionMarks) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } kCases[] = {
        {"UPC Lab", "UPC Lab"},
        {"", ""},
        {std::string_view("nul\0bell\x07", 9), "nul?bell?"},
        {"\x1b[2J\r\n\t", "?[2J???"},
        {"del\x7f", "del?"},
        // U+009B, the one-character escape, and the other ends of C1.
        {"\xc2\x9b"
         "31m",
         "?31m"},
        {"\xc2\x80\xc2\x9f", "??"},
        // The first characters after C1 stay.
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},
        // 0x9B alone is the escape in a terminal's eight-bit code; no byte
        // that is not UTF-8 passes.
        {"\x9b"
         "31m",
         "?31m"},
        {"caf\xe9", "caf?"},
        {"\xc0\xafx", "??x"},
        {"\xe2\x82", "??"},
        {"\xed\xa0\x80", "???"},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(upnpclient::cli::Printable(c.text), c.shown) << c.text;
}

TEST(WriteJson, NestsContainersInTheOrderGiven) {
    std::ostringstream out;
    upnpclient::cli::WriteJson(
        out,
        Json{{"n", -5},
             {"list", Json::array({true, "x", Json::object(), Json::array()})},
             {"last", false}});
    EXPECT_EQ(out.str(),
              "{\"n\":-5,\"list\":[true,\"x\",{},[]],\"last\":false}\n");
}

TEST(Printer, WritesTheSameFieldsAsTextOrJson) {
    const std::vector<Field> fields = {
        {"model_name", std::string("Box \x1b[2J")},
        {"lease", Value(0LL)},
        {"enabled", Value(true)}};
    std::ostringstream text;
    Printer(text, false).Fields(fields);
    // A gateway's control characters never reach the terminal.
    EXPECT_EQ(text.str(),
              "model_name: Box ?[2J\n"
              "lease:      0\n"
              "enabled:    yes\n");
    std::ostringstream json;
    Printer(json, true).Fields(fields);
    EXPECT_EQ(
        json.str(),
        "{\"model_name\":\"Box \\u001b[2J\",\"lease\":0,\"enabled\":true}\n");
}

TEST(Printer, AlignsTableColumnsAndKeepsTheHeaderOfAnEmptyTable) {
    const std::vector<std::string_view> columns = {"protocol", "external_port"};
    std::ostringstream text;
    Printer(text, false)
        .Table("ports", columns,
               {{std::string("TCP"), Value(80LL)},
                {std::string("UDP"), Value(40001LL)}});
    EXPECT_EQ(text.str(),
              "protocol  external_port\n"
              "TCP       80\n"
              "UDP       40001\n");
    std::ostringstream empty;
    Printer(empty, false).Table("ports", columns, {});
    EXPECT_EQ(empty.str(), "protocol  external_port\n");
    std::ostringstream json;
    Printer(json, true)
        .Table("ports", columns, {{std::string("UDP"), Value(5000LL)}});
    EXPECT_EQ(json.str(),
              "{\"ports\":[{\"protocol\":\"UDP\",\"external_port\":5000}]}\n");
}

TEST(Printer, PrintsASingleValueAloneOrAsAnObject) {
    std::ostringstream text;
    Printer(text, false).Single({"external_ip", std::string("1.2.3.4")});
    EXPECT_EQ(text.str(), "1.2.3.4\n");
    std::ostringstream json;
    Printer(json, true).Single({"external_ip", std::string("1.2.3.4")});
    EXPECT_EQ(json.str(), "{\"external_ip\":\"1.2.3.4\"}\n");
}

}  // namespace
