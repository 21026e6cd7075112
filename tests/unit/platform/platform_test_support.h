// SPDX-License-Identifier: BSD-3-Clause
// What the stand-in platform's tests share: scratch files and checks of the
// last-error record.
#ifndef UPNPCLIENT_TESTS_PLATFORM_TEST_SUPPORT_H
#define UPNPCLIENT_TESTS_PLATFORM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "upnpclient-platform-standin.h"

namespace platform_test {

// A file of its own in the test's scratch folder, removed at the end.
class TempFile {
public:
    TempFile() : path_(testing::TempDir() + "upnpclient_platform_XXXXXX") {
        fd_ = mkstemp(path_.data());
        EXPECT_GE(fd_, 0) << path_;
    }
    ~TempFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const char *path() const { return path_.c_str(); }
    int fd() const { return fd_; }

    void Write(const std::string &text) const {
        ASSERT_EQ(static_cast<ssize_t>(text.size()),
                  write(fd_, text.data(), text.size()));
    }

    std::string Read() const {
        std::string text;
        char chunk[4096];
        ssize_t got;
        for (off_t at = 0; (got = pread(fd_, chunk, sizeof chunk, at)) > 0;
             at += got) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    std::string path_;
    int fd_;
};

// So that a check after a call sees only what that call recorded.
inline void ClearLastError() { QLIBCErrSetEx(0, nullptr, 0); }

inline void ExpectLastError(int code, const char *file) {
    EXPECT_EQ(code, QLIBCErrGet());
    EXPECT_STREQ(file, QLIBCErrorGetFile());
    EXPECT_GT(QLIBCErrorGetLine(), 0);
}

}  // namespace platform_test

#endif  // UPNPCLIENT_TESTS_PLATFORM_TEST_SUPPORT_H
