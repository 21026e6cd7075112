// SPDX-License-Identifier: BSD-3-Clause
// Log lines on standard error: their form, the level filter, the choice of
// output by the environment, and whole lines from many threads at once; and
// how often the way to syslog is asked for a listener.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/platform_internal.h"
#include "platform_test_support.h"
#include "upnpclient-platform-standin.h"

namespace {

using platform_test::TempFile;

// Sends file descriptor 2 into a scratch file until Text() is called.
class StderrCapture {
public:
    StderrCapture() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(file_.fd(), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string Text() {
        Restore();
        return file_.Read();
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    TempFile file_;
    int saved_;
};

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        QUVOPFDLogSetOutput(QUVO_LOG_TO_STDERR);
        QUVOPFDLogSetLevel(7);
    }
};

struct LineCase {
    const char *message;
    const char *expected;
};

TEST_F(LogTest, WritesModuleLineAndMessageAsOneLine) {
    const LineCase cases[] = {
        {"hello", "libupnpclient:123: hello\n"},
        {"hello\n", "libupnpclient:123: hello\n"},
        // A line break inside a message is escaped like any control.
        {"hello\n\n", "libupnpclient:123: hello\\x0A\n"},
        {"", "libupnpclient:123: \n"},
        {"\n", "libupnpclient:123: \n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.message);
        StderrCapture capture;
        EXPECT_EQ(0, QUVOPFDLog(QUVO_LOG_INFO, "%s", "libupnpclient", 123,
                                c.message));
        EXPECT_EQ(c.expected, capture.Text());
    }
}

TEST_F(LogTest, FormatsTheArguments) {
    StderrCapture capture;
    QUVOPFDLog(QUVO_LOG_ERR, "%s (%d) Failed, errno=[%s/%d]\n", "libupnpclient",
               77, "libupnpclient", 77, "No such file", 2);
    EXPECT_EQ(
        "libupnpclient:77: libupnpclient (77) Failed, "
        "errno=[No such file/2]\n",
        capture.Text());
}

TEST_F(LogTest, CutsALongLine) {
    StderrCapture capture;
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "mod", 1, std::string(2000, 'x').c_str());
    const std::string prefix = "mod:1: ";
    EXPECT_EQ(prefix + std::string(1022 - prefix.size(), 'x') + "\n",
              capture.Text());
}

TEST_F(LogTest, DropsLinesAboveTheMaximumLevel) {
    StderrCapture capture;
    QUVOPFDLogSetLevel(QUVO_LOG_ERR);
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "mod", 1, "dropped");
    QUVOPFDLog(QUVO_LOG_ERR, "%s", "mod", 2, "kept");
    QUVOPFDLog(0, "%s", "mod", 3, "urgent");
    QUVOPFDLogSetLevel(7);
    QUVOPFDLog(7, "%s", "mod", 4, "debug");
    EXPECT_EQ("mod:2: kept\nmod:3: urgent\nmod:4: debug\n", capture.Text());
}

TEST_F(LogTest, RefusesANullFormatAndKeepsErrno) {
    StderrCapture capture;
    const char *noFormat = nullptr;
    EXPECT_EQ(-1, QUVOPFDLog(QUVO_LOG_INFO, noFormat, "mod", 1, "unused"));
    errno = ENOENT;
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "mod", 2, "logged");
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("mod:2: logged\n", capture.Text());
}

TEST_F(LogTest, LinesOfManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    constexpr std::size_t kMessageLength = 500;
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string message(kMessageLength, 'a' + t);
            for (int i = 0; i < kLinesEach; ++i) {
                QUVOPFDLog(QUVO_LOG_INFO, "%s", "worker", i, message.c_str());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    std::istringstream lines(capture.Text());
    std::string line;
    int nextLine[kThreads] = {};
    while (std::getline(lines, line)) {
        const std::size_t start = line.find(": ");
        ASSERT_NE(std::string::npos, start) << line;
        const std::string message = line.substr(start + 2);
        ASSERT_EQ(kMessageLength, message.size()) << line;
        const int t = message[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(std::string(kMessageLength, message[0]), message);
        // Each thread's lines come in the order it wrote them.
        ASSERT_EQ("worker:" + std::to_string(nextLine[t]++),
                  line.substr(0, start));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kLinesEach, nextLine[t]);
}

// What a sink has been given, and from how many calls at once.
struct SinkRecord {
    std::vector<std::string> lines;
    int running = 0;
    int mostAtOnce = 0;
};

extern "C" void RecordLine(void *cookie, int level, const char *module,
                           int line, const char *message) {
    auto *record = static_cast<SinkRecord *>(cookie);
    record->mostAtOnce = std::max(record->mostAtOnce, ++record->running);
    record->lines.push_back(std::to_string(level) + " " + module + ":" +
                            std::to_string(line) + " " + message);
    --record->running;
}

TEST_F(LogTest, ASinkGetsEachMessageBesideTheOutputUntilRemoved) {
    SinkRecord record;
    StderrCapture capture;
    QUVOPFDLogSetSink(RecordLine, &record);
    QUVOPFDLog(QUVO_LOG_INFO, "url=%s", "libupnpclient", 7, "http://a/");
    QUVOPFDLog(QUVO_LOG_ERR, "%s", "libupnpclient", 8, "failed\n");
    QUVOPFDLogSetLevel(QUVO_LOG_ERR);
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "mod", 9, "filtered");
    QUVOPFDLogSetLevel(7);
    QUVOPFDLogSetSink(nullptr, nullptr);
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "mod", 10, "after");
    EXPECT_EQ(std::vector<std::string>({"6 libupnpclient:7 url=http://a/",
                                        "3 libupnpclient:8 failed"}),
              record.lines);
    EXPECT_EQ(
        "libupnpclient:7: url=http://a/\nlibupnpclient:8: failed\n"
        "mod:10: after\n",
        capture.Text());
}

// A rogue's location, say, must not drive the terminal: control bytes on
// standard error are written as \xHH, and so is every byte that is not
// UTF-8; the sink gets the message as it was.
TEST_F(LogTest, EscapesControlBytesOnStandardError) {
    const LineCase cases[] = {
        {"url=http://10.0.0.66/\x1b]0;pwned\x07",
         "m:1: url=http://10.0.0.66/\\x1B]0;pwned\\x07\n"},
        {"tab\there\rcr\x7f", "m:1: tab\\x09here\\x0Dcr\\x7F\n"},
        {"c1 \xc2\x9b"
         "31m raw \x9b"
         "31m",
         "m:1: c1 \\xC2\\x9B31m raw \\x9B31m\n"},
        {"caf\xc3\xa9 \xe2\x82\xac latin \xe9",
         "m:1: caf\xc3\xa9 \xe2\x82\xac latin \\xE9\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.message);
        SinkRecord record;
        StderrCapture capture;
        QUVOPFDLogSetSink(RecordLine, &record);
        QUVOPFDLog(QUVO_LOG_INFO, "%s", "m", 1, c.message);
        QUVOPFDLogSetSink(nullptr, nullptr);
        EXPECT_EQ(c.expected, capture.Text());
        EXPECT_EQ(std::vector<std::string>{std::string("6 m:1 ") + c.message},
                  record.lines);
    }
    // A whole line of controls fits, escaped.
    StderrCapture capture;
    QUVOPFDLog(QUVO_LOG_INFO, "%s", "m", 1, std::string(2000, '\x1b').c_str());
    std::string expected = "m:1: ";
    for (std::size_t i = expected.size(); i < 1022; ++i) expected += "\\x1B";
    EXPECT_EQ(expected + "\n", capture.Text());
}

TEST_F(LogTest, ASinkIsCalledForOneLineAtATime) {
    SinkRecord record;
    StderrCapture capture;
    QUVOPFDLogSetSink(RecordLine, &record);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                QUVOPFDLog(QUVO_LOG_INFO, "%s", "worker", i, "line");
        });
    }
    for (std::thread &thread : threads) thread.join();
    QUVOPFDLogSetSink(nullptr, nullptr);
    EXPECT_EQ(8u * 200u, record.lines.size());
    EXPECT_EQ(1, record.mostAtOnce);
}

// The choice is made at the first line of a process, so the check runs in a
// fresh one.
TEST(LogDeathTest, EnvironmentSelectsStandardErrorAtTheFirstLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("UPNPCLIENT_LOG", "stderr", 1);
            QUVOPFDLog(QUVO_LOG_INFO, "%s", "libupnpclient", 9, "from env");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^libupnpclient:9: from env\n$");
}

// A syslog daemon's socket at a path of the test's own, while it lives.
class SyslogListener {
public:
    explicit SyslogListener(const std::string &path)
        : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      path.c_str());
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<const sockaddr *>(&address),
                          sizeof address))
            << path;
    }
    ~SyslogListener() {
        close(fd_);
        unlink(path_.c_str());
    }
    SyslogListener(const SyslogListener &) = delete;
    SyslogListener &operator=(const SyslogListener &) = delete;

private:
    std::string path_;
    int fd_;
};

// A daemon that comes or goes is noticed at the next ask, and not before.
TEST(SyslogProbeTest, AsksAtMostOncePerInterval) {
    using upnpclient::platform::SyslogProbe;
    constexpr long long kInterval = SyslogProbe::kIntervalSeconds;
    const std::string path =
        testing::TempDir() + "upnpclient_syslog_" + std::to_string(getpid());
    unlink(path.c_str());
    SyslogProbe probe(path.c_str());
    constexpr long long kStart = 1000;

    EXPECT_FALSE(probe.Listening(kStart));
    {
        const SyslogListener daemon(path);
        EXPECT_FALSE(probe.Listening(kStart + kInterval - 1));
        EXPECT_TRUE(probe.Listening(kStart + kInterval));
        EXPECT_TRUE(probe.Listening(kStart + 2 * kInterval - 1));
    }
    EXPECT_TRUE(probe.Listening(kStart + 2 * kInterval - 1));
    EXPECT_FALSE(probe.Listening(kStart + 2 * kInterval));
}

}  // namespace
