// SPDX-License-Identifier: BSD-3-Clause
// Where UPnP results are to be uploaded.
#include <string>

#include "gateway_script.h"
#include "library_test.h"

namespace {

constexpr const char kFile[] = "/etc.defaults/quvoinfo.conf";
constexpr const char kKey[] = "upnpresultserver";
const std::string kDefault =
    "http://" UPNPCLIENT_REPORT_SERVER_HOST "/upload.php";

class ReportServerTest : public LibraryTest {
protected:
    static void Setting(const std::string &file, const std::string &key,
                        const std::string &value) {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().files[file][key] = value;
    }
};

TEST_F(ReportServerTest, TheSettingOrTheBuiltInDefault) {
    const struct {
        const char *label;
        const char *file;  // nullptr: no configuration file at all
        const char *key;
        std::string value;
        std::string expected;
    } cases[] = {
        {"set", kFile, kKey, "https://reports.example/up?id=1 x",
         "https://reports.example/up?id=1 x"},
        {"present but empty", kFile, kKey, "", kDefault},
        {"absent from the file", kFile, "otherkey", "http://other/", kDefault},
        {"key in another letter case", kFile, "UpnpResultServer",
         "http://other/", kDefault},
        {"set in another file", "/etc/quvoinfo.conf", kKey, "http://other/",
         kDefault},
        {"no file", nullptr, nullptr, "", kDefault},
        {"longer than the buffer", kFile, kKey, std::string(5000, 'u'),
         std::string(4095, 'u')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::ResetPlatform();
        if (c.file != nullptr) Setting(c.file, c.key, c.value);
        const char *url = GetUPnPReportServer();
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(url, c.expected);
        EXPECT_TRUE(script::Log().empty());
    }
}

TEST_F(ReportServerTest, EveryCallRefillsTheSameBuffer) {
    Setting(kFile, kKey, "http://first.example/upload");
    const char *first = GetUPnPReportServer();
    ASSERT_STREQ(first, "http://first.example/upload");

    Setting(kFile, kKey, "http://second.example/u");
    const char *second = GetUPnPReportServer();
    EXPECT_STREQ(second, "http://second.example/u");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "http://second.example/u");

    // A call that falls back to the default still clears the buffer, also
    // when the lookup fails without writing.
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().files.clear();
    }
    EXPECT_EQ(GetUPnPReportServer(), kDefault);
    EXPECT_STREQ(first, "");
}

}  // namespace
