// SPDX-License-Identifier: BSD-3-Clause
// The tool's two output forms.
#include "output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>

namespace {

using upnpclient::cli::Field;
using upnpclient::cli::Json;
using upnpclient::cli::Printer;
using upnpclient::cli::Subject;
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
        // DEL and C1 controls, U+009B among them, are escaped as well.
        {"del\x7f", R"("del\u007f")"},
        {"csi\xc2\x9b"
         "2J \xc2\x80\xc2\x9f \xc2\xa0",
         "\"csi\\u009b2J \\u0080\\u009f \xc2\xa0\""},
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

// Each form, printed once as text and once as JSON, after SetVia() of the
// row's via when it names one.
TEST(Printer, WritesEachFormAsTextOrJson) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // 2026-12-23T12:00:00Z.
    constexpr std::time_t kWhen = 1798027200;
    const std::vector<Field> fields = {
        {"model_name", std::string("Box \x1b[2J")},
        {"lease", Value(0LL)},
        {"enabled", Value(true)}};
    const std::vector<std::string_view> columns = {"protocol", "external_port"};
    const Subject mapping{
        "UDP port 5000",
        {{"protocol", std::string("UDP")}, {"external_port", Value(5000LL)}}};
    const struct {
        const char *name;
        std::string via;
        std::function<void(Printer &)> print;
        std::string_view text;
        std::string_view json;
    } kCases[] = {
        // A gateway's control characters never reach the terminal.
        {"fields", "", [&](Printer &printer) { printer.Fields(fields); },
         "model_name: Box ?[2J\n"
         "lease:      0\n"
         "enabled:    yes\n",
         "{\"model_name\":\"Box \\u001b[2J\",\"lease\":0,\"enabled\":true}\n"},
        {"fields with via, aligned with the others", "PCP",
         [&](Printer &printer) { printer.Fields(fields); },
         "model_name: Box ?[2J\n"
         "lease:      0\n"
         "enabled:    yes\n"
         "via:        PCP\n",
         "{\"model_name\":\"Box \\u001b[2J\",\"lease\":0,\"enabled\":true,"
         "\"via\":\"PCP\"}\n"},
        {"a single value", "",
         [](Printer &printer) {
             printer.Single({"external_ip", std::string("1.2.3.4")});
         },
         "1.2.3.4\n", "{\"external_ip\":\"1.2.3.4\"}\n"},
        {"a single value with via: the text stays the value alone, for $(...)",
         "NAT-PMP",
         [](Printer &printer) {
             printer.Single({"external_ip", std::string("1.2.3.4")});
         },
         "1.2.3.4\n", "{\"external_ip\":\"1.2.3.4\",\"via\":\"NAT-PMP\"}\n"},
        {"a table, its columns aligned", "",
         [&](Printer &printer) {
             printer.Table("ports", columns,
                           {{std::string("TCP"), Value(80LL)},
                            {std::string("UDP"), Value(40001LL)}});
         },
         "protocol  external_port\n"
         "TCP       80\n"
         "UDP       40001\n",
         "{\"ports\":[{\"protocol\":\"TCP\",\"external_port\":80},"
         "{\"protocol\":\"UDP\",\"external_port\":40001}]}\n"},
        {"an empty table keeps its header", "",
         [&](Printer &printer) { printer.Table("ports", columns, {}); },
         "protocol  external_port\n", "{\"ports\":[]}\n"},
        {"an event", "",
         [&](Printer &printer) {
             printer.Event(kWhen, "deleted", mapping, "", Json::object());
         },
         "2026-12-23T12:00:00+0000 deleted UDP port 5000\n",
         "{\"time\":\"2026-12-23T12:00:00+0000\",\"event\":\"deleted\","
         "\"protocol\":\"UDP\",\"external_port\":5000}\n"},
        {"an event with via and details, after the subject's fields", "PCP",
         [&](Printer &printer) {
             printer.Event(kWhen, "failed", mapping, ": no\x1b[2J answer",
                           {{"error", "no\x1b[2J answer"}, {"lease", 0}});
         },
         "2026-12-23T12:00:00+0000 failed UDP port 5000: no?[2J answer\n",
         "{\"time\":\"2026-12-23T12:00:00+0000\",\"event\":\"failed\","
         "\"protocol\":\"UDP\",\"external_port\":5000,\"via\":\"PCP\","
         "\"error\":\"no\\u001b[2J answer\",\"lease\":0}\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        for (const bool json : {false, true}) {
            std::ostringstream out;
            Printer printer(out, json);
            if (!c.via.empty()) printer.SetVia(c.via);
            c.print(printer);
            EXPECT_EQ(out.str(), json ? c.json : c.text);
        }
    }
}

}  // namespace
