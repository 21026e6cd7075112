// SPDX-License-Identifier: BSD-3-Clause
// White-space trimming, the key=value file reader and the last-error record.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"
#include "upnpclient-platform-standin.h"

namespace {

using platform_test::ClearLastError;
using platform_test::ExpectLastError;
using platform_test::TempFile;

struct TrimCase {
    const char *text;
    const char *expected;
};

TEST(StrTrimSpaceTest, RemovesWhiteSpaceAtBothEndsOnly) {
    const TrimCase cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \t\n\v\f\r", "x"},
        {"abc", "abc"},
        {"", ""},
        {" \t\r\n ", ""},
        {"\r\nGateway Maker\r\n", "Gateway Maker"},
        // Bytes above 0x7F are not white space, whatever the locale.
        {"\xa0model\x85", "\xa0model\x85"},
    };
    for (const TrimCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::string buffer = c.text;
        EXPECT_EQ(0, QLIBCStrTrimSpace(buffer.data(), 0));
        EXPECT_STREQ(c.expected, buffer.c_str());
    }
}

TEST(StrTrimSpaceTest, RefusesNullTextAndFlags) {
    ClearLastError();
    EXPECT_EQ(-1, QLIBCStrTrimSpace(nullptr, 0));
    ExpectLastError(QUVO_ERR_BAD_PARAMETERS, "core.cpp");

    char text[] = " kept ";
    ClearLastError();
    EXPECT_EQ(-1, QLIBCStrTrimSpace(text, 1));
    ExpectLastError(QUVO_ERR_BAD_PARAMETERS, "core.cpp");
    EXPECT_STREQ(" kept ", text);
}

struct KeyValueCase {
    const char *name;
    std::string content;
    const char *key;
    int size;
    std::string expected;
};

TEST(FileGetKeyValueTest, ReadsTheValueOfTheKey) {
    const std::string longValue(20000, 'v');
    const KeyValueCase cases[] = {
        {"plain", "a=1\nkey=value\nb=2\n", "key", 64, "value"},
        {"spaces around key and value", "  key \t=  two words \t\n", "key", 64,
         "two words"},
        {"double quotes", "key=\"quoted value\"\n", "key", 64, "quoted value"},
        {"single quotes", "key='quoted value'\n", "key", 64, "quoted value"},
        {"quotes keep inner spaces", "key = \" x \" \n", "key", 64, " x "},
        {"mismatched quotes stay", "key=\"abc'\n", "key", 64, "\"abc'"},
        {"lone quote stays", "key=\"\n", "key", 64, "\""},
        {"comments and blank lines", "#key=1\n  ; key=2\n\n  \nkey=3\n", "key",
         64, "3"},
        {"first line wins", "key=first\nkey=second\n", "key", 64, "first"},
        {"whole key only", "keyx=1\nxkey=2\nkey\nkey=3\n", "key", 64, "3"},
        {"key case matters", "KEY=1\n", "key", 64, ""},
        {"absent key", "a=1\n", "key", 64, ""},
        {"empty file", "", "key", 64, ""},
        {"empty value", "key=\nkey=later\n", "key", 64, ""},
        {"value with equals and hash", "key=http://h/u.php?a=b#f\n", "key", 64,
         "http://h/u.php?a=b#f"},
        {"CRLF lines", "a=1\r\nkey=value\r\n", "key", 64, "value"},
        {"no final line feed", "key=value", "key", 64, "value"},
        // A NUL byte ends the line's text, not the line.
        {"line with a NUL byte", std::string("junk\0=x\nkey=value\n", 18),
         "key", 64, "value"},
        {"NUL byte in the value", std::string("key=ab\0cd\n", 10), "key", 64,
         "ab"},
        // Nor does it start one: what follows it on the line is no key.
        {"a NUL byte starts no line", std::string("a=1\0key=evil\n", 13), "key",
         64, ""},
        {"a NUL byte starts no line, the key later",
         std::string("a=1\0key=evil\nkey=good\n", 22), "key", 64, "good"},
        {"value cut to size - 1", "key=abcdefghij\n", "key", 5, "abcd"},
        {"long value cut", "key=" + longValue + "\n", "key", 4096,
         longValue.substr(0, 4095)},
        // Read in pieces, the end of these lines would parse as the key.
        {"rest of a long line is not a line",
         "other=x" + std::string(20000, ' ') + "key=wrong\n#" +
             std::string(20000, ' ') + "key=wrong\nkey=right\n",
         "key", 64, "right"},
    };
    for (const KeyValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        file.Write(c.content);
        std::vector<char> value(static_cast<std::size_t>(c.size), 'z');
        EXPECT_EQ(0, QLIBCFileGetKeyValue(file.path(), c.key, value.data(),
                                          c.size, 0));
        EXPECT_EQ(c.expected, value.data());
    }
}

TEST(FileGetKeyValueTest, FailsOnAFileThatCannotBeRead) {
    const std::string missing =
        testing::TempDir() + "upnpclient_platform_no_such_file.conf";
    // A folder opens but cannot be read.
    const std::string folder = testing::TempDir();
    for (const std::string &path : {missing, folder}) {
        SCOPED_TRACE(path);
        char value[16] = "stale";
        ClearLastError();
        EXPECT_EQ(-1, QLIBCFileGetKeyValue(path.c_str(), "key", value,
                                           sizeof value, 0));
        ExpectLastError(QUVO_ERR_FILE_UNREADABLE, "core.cpp");
        EXPECT_STREQ("", value);
    }
}

TEST(FileGetKeyValueTest, RefusesWrongArguments) {
    TempFile file;
    file.Write("key=value\n");
    char value[16];
    struct {
        const char *path;
        const char *key;
        char *value;
        int size;
        int flags;
    } const cases[] = {
        {nullptr, "key", value, sizeof value, 0},
        {file.path(), nullptr, value, sizeof value, 0},
        {file.path(), "", value, sizeof value, 0},
        {file.path(), "key", nullptr, sizeof value, 0},
        {file.path(), "key", value, 0, 0},
        {file.path(), "key", value, -1, 0},
        {file.path(), "key", value, sizeof value, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        ClearLastError();
        EXPECT_EQ(
            -1, QLIBCFileGetKeyValue(c.path, c.key, c.value, c.size, c.flags));
        ExpectLastError(QUVO_ERR_BAD_PARAMETERS, "core.cpp");
    }
}

TEST(LastErrorTest, KeepsCodeFileAndLine) {
    EXPECT_EQ(0, QLIBCErrSetEx(0x0D00, "libupnpclient", 321));
    EXPECT_EQ(0x0D00, QLIBCErrGet());
    EXPECT_STREQ("libupnpclient", QLIBCErrorGetFile());
    EXPECT_EQ(321, QLIBCErrorGetLine());

    // The text is copied: the caller's buffer may go away.
    std::string file(300, 'f');
    QLIBCErrSetEx(7, file.c_str(), 8);
    file.assign(300, 'g');
    EXPECT_EQ(std::string(127, 'f'), QLIBCErrorGetFile());

    QLIBCErrSetEx(7, nullptr, 8);
    EXPECT_STREQ("", QLIBCErrorGetFile());
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
    QLIBCErrSetEx(0x0D01, "main.cpp", 10);
    std::thread other([] {
        EXPECT_EQ(0, QLIBCErrGet());
        EXPECT_STREQ("", QLIBCErrorGetFile());
        EXPECT_EQ(0, QLIBCErrorGetLine());
        QLIBCErrSetEx(0x0D02, "other.cpp", 20);
        EXPECT_EQ(0x0D02, QLIBCErrGet());
    });
    other.join();
    EXPECT_EQ(0x0D01, QLIBCErrGet());
    EXPECT_STREQ("main.cpp", QLIBCErrorGetFile());
    EXPECT_EQ(10, QLIBCErrorGetLine());
}

}  // namespace
