// SPDX-License-Identifier: BSD-3-Clause
// The tool's saved PCP mappings: the file's text both ways, texts that must
// not pass for a saved mapping, and what a record is taken from: only a
// file of the tool's own, in a folder that no one else can write.
#include "pcp_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace upnpclient::cli;
using State = MappingRecord::State;
namespace fs = std::filesystem;

constexpr upnpclient::Protocol kUdp = upnpclient::Protocol::kUdp;
constexpr const char kRecord[] =
    "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080\n";
// Someone who is not the user under test.
constexpr uid_t kOtherUser = 65534;

TEST(PcpState, AMappingReadsBackAsItWasWritten) {
    SavedMapping saved{};
    for (int i = 0; i < 12; ++i)
        saved.nonce[i] = static_cast<std::uint8_t>(i * 21);
    saved.internalPort = 8080;
    const std::string text = FormatSavedMapping(saved);
    EXPECT_EQ(text, kRecord);
    const auto read = ParseSavedMapping(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::memcmp(read->nonce, saved.nonce, 12), 0);
    EXPECT_EQ(read->internalPort, 8080);
}

TEST(PcpState, TextsThatAreNoSavedMappingAreRefused) {
    const char *texts[] = {
        "",
        "nonce 00152a3f54697e93a8bdd2e\ninternal_port 8080\n",   // short
        "nonce 00152a3f54697e93a8bdd2eZ\ninternal_port 8080\n",  // not hex
        "nonce 00152A3F54697E93A8BDD2E7\ninternal_port 8080\n",  // upper case
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 0\n",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 65536\n",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080",  // no end
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080\nx",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 0008080\n",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 08080\n",
        "nonce 00152a3f54697e93a8bdd2e7\r\ninternal_port 8080\n",
    };
    for (const char *text : texts)
        EXPECT_FALSE(ParseSavedMapping(text)) << text;
}

// A state folder of its own under the test's temporary folder.
class PcpStateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(base);
        fs::create_directories(folder);
        fs::permissions(base, fs::perms::owner_all);
        fs::permissions(folder, fs::perms::owner_all);
        setenv("UPNPCLIENT_STATE_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("UPNPCLIENT_STATE_DIR");
        fs::remove_all(base);
    }

    static void Write(const fs::path &path, const std::string &text,
                      mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
    }

    static MappingRecord Load() { return LoadMapping("10.0.0.1", kUdp, 5062); }

    static upnpclient::pcp::Mapping Made() {
        upnpclient::pcp::Mapping mapping =
            upnpclient::pcp::MakeMapping(kUdp, 5060, 5062, 60);
        mapping.nonce[0] = 0xab;
        return mapping;
    }

    // Of this test's own: ctest runs the tests at once.
    const std::string base =
        ::testing::TempDir() + "pcp-state-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string folder = base + "/state";
    const std::string record = folder + "/pcp-10.0.0.1-udp-5062";
};

TEST_F(PcpStateFolder, SavedForItsUserAloneAndForgotten) {
    const std::string fresh = base + "/a/b";
    setenv("UPNPCLIENT_STATE_DIR", fresh.c_str(), 1);
    ASSERT_EQ(SaveMapping("10.0.0.1", kUdp, Made()), "");
    for (const std::string &created : {base + "/a", fresh}) {
        struct stat status;
        ASSERT_EQ(stat(created.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << created;
    }
    // The record alone: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(fresh))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"pcp-10.0.0.1-udp-5062"});
    struct stat status;
    ASSERT_EQ(stat((fresh + "/" + names[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const MappingRecord read = Load();
    ASSERT_EQ(read.state, State::kSaved) << read.problem;
    EXPECT_EQ(read.saved.nonce[0], 0xab);
    EXPECT_EQ(read.saved.internalPort, 5060);
    EXPECT_EQ(LoadMapping("10.0.0.1", upnpclient::Protocol::kTcp, 5062).state,
              State::kNone);
    ForgetMapping("10.0.0.1", kUdp, 5062);
    EXPECT_EQ(Load().state, State::kNone);
}

// A record is on the disk, under a name of its own, before the answer
// says which external port names it; one that is never named leaves
// nothing behind.
TEST_F(PcpStateFolder, APreparedRecordTakesThePortGrantedOrLeavesNothing) {
    const auto names = [this] {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename());
        return found;
    };
    { const PendingStateFile dropped(MappingText(Made())); }
    EXPECT_EQ(names(), std::vector<std::string>{});

    PendingStateFile file(MappingText(Made()));
    const std::vector<std::string> pending = names();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0][0], '.') << pending[0];
    EXPECT_EQ(Load().state, State::kNone);
    ASSERT_EQ(SaveMapping(file, "10.0.0.1", kUdp, 5062), "");
    EXPECT_EQ(names(), std::vector<std::string>{"pcp-10.0.0.1-udp-5062"});
    const MappingRecord read = Load();
    ASSERT_EQ(read.state, State::kSaved) << read.problem;
    EXPECT_EQ(read.saved.nonce[0], 0xab);
    EXPECT_EQ(read.saved.internalPort, 5060);
}

// Whatever lies at a record's name, it is taken only when it is what the
// tool writes, and opening it never waits.
TEST_F(PcpStateFolder, OnlyAFileOfTheToolsOwnIsARecord) {
    const std::string elsewhere = base + "/elsewhere";
    const struct {
        const char *name;
        std::function<void(const std::string &path)> make;
        State state;
        const char *problem;  // after the path
        bool asRoot;          // needs root to make
    } cases[] = {
        {"a record", [](const std::string &path) { Write(path, kRecord); },
         State::kSaved, "", false},
        {"nothing", [](const std::string &) {}, State::kNone, "", false},
        {"a link to a record",
         [&](const std::string &path) {
             Write(elsewhere, kRecord);
             ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
         },
         State::kNotOurs, " is a symbolic link", false},
        {"a FIFO",
         [](const std::string &path) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         State::kNotOurs, " is not a regular file", false},
        {"a folder",
         [](const std::string &path) { fs::create_directory(path); },
         State::kNotOurs, " is not a regular file", false},
        {"a record that others can read",
         [](const std::string &path) { Write(path, kRecord, 0644); },
         State::kNotOurs, " is open to other users", false},
        {"another text",
         [](const std::string &path) { Write(path, "nonce 00\n"); },
         State::kNotOurs, " is not in upnpclient's format", false},
        {"a record with more after it",
         [](const std::string &path) {
             Write(path, kRecord + std::string(300, '\n'));
         },
         State::kNotOurs, " is larger than a record", false},
        {"another user's record",
         [](const std::string &path) {
             Write(path, kRecord);
             ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
         },
         State::kNotOurs, " is another user's file", true},
    };
    for (const auto &c : cases) {
        if (c.asRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        fs::remove_all(record);
        fs::remove(elsewhere);
        c.make(record);
        const MappingRecord read = Load();
        EXPECT_EQ(read.state, c.state) << c.name;
        std::string problem;
        if (c.state == State::kNotOurs)
            problem =
                record + c.problem + ", not a record that upnpclient wrote";
        else if (c.state == State::kNone)
            problem = "there is no " + record;
        EXPECT_EQ(read.problem, problem) << c.name;
        EXPECT_EQ(read.saved.internalPort, c.state == State::kSaved ? 8080 : 0)
            << c.name;
    }
}

// A folder that someone else could have written into is neither read nor
// written, and says how to put it right.
TEST_F(PcpStateFolder, AFolderThatOthersCouldWriteIsRefused) {
    const std::string link = base + "/link";
    const std::string plain = base + "/plain";
    const struct {
        const char *name;
        std::function<void()> make;
        std::string folder;  // the one named
        const char *why;
        bool asRoot;
    } cases[] = {
        {"writable by its group", [&] { chmod(folder.c_str(), 0770); }, folder,
         " can be written by others than its owner (mode 0770)", false},
        {"writable by anyone, sticky", [&] { chmod(folder.c_str(), 01777); },
         folder, " can be written by others than its owner (mode 1777)", false},
        {"a link to a good folder",
         [&] { ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0); }, link,
         " is a symbolic link", false},
        {"a file", [&] { Write(plain, kRecord); }, plain, " is not a folder",
         false},
        {"another user's",
         [&] { ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0); },
         folder, " belongs to another user (uid 65534)", true},
    };
    for (const auto &c : cases) {
        if (c.asRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        SetUp();
        Write(record, kRecord);
        c.make();
        setenv("UPNPCLIENT_STATE_DIR", c.folder.c_str(), 1);
        const std::string problem =
            "the state folder " + c.folder + c.why +
            ": upnpclient keeps its records only in a folder that this "
            "user owns and no one else can write; put that right, or name "
            "another folder in UPNPCLIENT_STATE_DIR";
        const MappingRecord read = Load();
        EXPECT_EQ(read.state, State::kUnsafeFolder) << c.name;
        EXPECT_EQ(read.problem, problem) << c.name;
        EXPECT_EQ(SaveMapping("10.0.0.1", kUdp, Made()), problem) << c.name;
        ForgetMapping("10.0.0.1", kUdp, 5062);
        std::ifstream file(record);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
                  kRecord)
            << c.name;
    }
}

// A link left at the record's name, or at a name that a temporary file
// might take, is replaced; what it points to is not written.
TEST_F(PcpStateFolder, ALinkAtARecordsNameIsNotFollowed) {
    const std::string victim = base + "/victim";
    Write(victim, "precious\n");
    for (const std::string &name : {record, record + ".new"})
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_EQ(SaveMapping("10.0.0.1", kUdp, Made()), "");
    std::ifstream file(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
              "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
    EXPECT_EQ(Load().state, State::kSaved);
}

TEST_F(PcpStateFolder, WithoutAFolderNothingIsKept) {
    unsetenv("UPNPCLIENT_STATE_DIR");
    const char *home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", "relative", 1);
    unsetenv("XDG_STATE_HOME");
    const std::string problem =
        "no state folder: none of UPNPCLIENT_STATE_DIR, XDG_STATE_HOME and "
        "HOME names an absolute path";
    const MappingRecord read = Load();
    EXPECT_EQ(read.state, State::kNone);
    EXPECT_EQ(read.problem, problem);
    EXPECT_EQ(SaveMapping("10.0.0.1", kUdp, Made()), problem);
    if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
