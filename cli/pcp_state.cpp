// SPDX-License-Identifier: BSD-3-Clause
#include "pcp_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace upnpclient::cli {

namespace {

// A file of this tool's own is a few dozen bytes.
constexpr std::size_t kMaxStateFileSize = 256;
// Names tried for a temporary file before giving up: each is new only to
// a run that meets another's at the same moment.
constexpr int kTemporaryNameTries = 16;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Closes it now, for a close that can fail the write.
    bool Close() { return close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

std::string FromEnvironment(const char *name, const char *suffix) {
    const char *value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return "";
    return std::string(value) + suffix;
}

std::string ErrorText() { return std::strerror(errno); }

// mkdir -p, each new folder for this user only.
bool MakeDirectories(const std::string &path) {
    for (std::size_t slash = path.find('/', 1);;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

std::string UnusableFolder(const std::string &folder, const std::string &why) {
    return "the state folder " + folder + " " + why +
           ": upnpclient keeps its records only in a folder that this "
           "user owns and no one else can write; put that right, or name "
           "another folder in UPNPCLIENT_STATE_DIR";
}

// The state folder, opened without following a link at its name, or -1
// with why it cannot be used in *problem (left empty when it is missing).
int OpenFolder(const std::string &folder, std::string *problem) {
    const int fd =
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // With O_DIRECTORY a link says ENOTDIR as well as ELOOP.
        struct stat entry;
        if (error == ELOOP ||
            (error == ENOTDIR && lstat(folder.c_str(), &entry) == 0 &&
             S_ISLNK(entry.st_mode)))
            *problem = UnusableFolder(folder, "is a symbolic link");
        else if (error == ENOTDIR)
            *problem = UnusableFolder(folder, "is not a folder");
        else if (error != ENOENT)
            *problem =
                UnusableFolder(folder, std::string("cannot be opened (") +
                                           std::strerror(error) + ")");
        return -1;
    }
    struct stat status;
    std::string why;
    char number[32];
    if (fstat(fd, &status) != 0) {
        why = "cannot be read (" + ErrorText() + ")";
    } else if (status.st_uid != geteuid()) {
        std::snprintf(number, sizeof number, "%u",
                      static_cast<unsigned>(status.st_uid));
        why = std::string("belongs to another user (uid ") + number + ")";
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(number, sizeof number, "%04o",
                      static_cast<unsigned>(status.st_mode & 07777));
        why = std::string("can be written by others than its owner (mode ") +
              number + ")";
    }
    if (why.empty()) return fd;
    close(fd);
    *problem = UnusableFolder(folder, why);
    return -1;
}

std::string RecordName(std::string_view gateway, Protocol protocol,
                       int externalPort) {
    return "pcp-" + std::string(gateway) + "-" +
           (protocol == Protocol::kTcp ? "tcp" : "udp") + "-" +
           std::to_string(externalPort);
}

StateFile NotOurs(const std::string &path, const std::string &what) {
    StateFile record;
    record.state = MappingRecord::State::kNotOurs;
    record.problem =
        path + " is " + what + ", not a record that upnpclient wrote";
    return record;
}

StateFile NoRecord(const std::string &problem) {
    StateFile record;
    record.state = MappingRecord::State::kNone;
    record.problem = problem;
    return record;
}

constexpr const char kNoFolder[] =
    "no state folder: none of UPNPCLIENT_STATE_DIR, XDG_STATE_HOME and HOME "
    "names an absolute path";

// Up to kMaxStateFileSize + 1 bytes of an open file, or nullopt on a
// read error.
std::optional<std::string> ReadStart(int fd) {
    std::string text(kMaxStateFileSize + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = read(fd, &text[length], text.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    text.resize(length);
    return text;
}

bool WriteAll(int fd, const std::string &text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put =
            write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<std::size_t>(put);
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string StateDirectory() {
    std::string directory = FromEnvironment("UPNPCLIENT_STATE_DIR", "");
    if (directory.empty())
        directory = FromEnvironment("XDG_STATE_HOME", "/upnpclient");
    if (directory.empty())
        directory = FromEnvironment("HOME", "/.local/state/upnpclient");
    return directory;
}

std::string FormatSavedMapping(const SavedMapping &saved) {
    std::string text = "nonce ";
    char pair[3];
    for (const std::uint8_t byte : saved.nonce) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text + "\ninternal_port " + std::to_string(saved.internalPort) +
           "\n";
}

std::optional<SavedMapping> ParseSavedMapping(std::string_view text) {
    constexpr std::string_view kNonce = "nonce ";
    constexpr std::string_view kPort = "\ninternal_port ";
    SavedMapping saved{};
    if (text.substr(0, kNonce.size()) != kNonce) return std::nullopt;
    text.remove_prefix(kNonce.size());
    if (text.size() < 2 * sizeof saved.nonce) return std::nullopt;
    for (std::size_t i = 0; i < sizeof saved.nonce; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        saved.nonce[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    text.remove_prefix(2 * sizeof saved.nonce);
    if (text.substr(0, kPort.size()) != kPort) return std::nullopt;
    text.remove_prefix(kPort.size());
    int port = 0;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 6 && text[digits] >= '0' &&
           text[digits] <= '9')
        port = port * 10 + (text[digits++] - '0');
    // Digits as FormatSavedMapping() writes them: no leading zero.
    if (digits == 0 || digits > 5 || text[0] == '0' || port > 65535 ||
        text.substr(digits) != "\n")
        return std::nullopt;
    saved.internalPort = port;
    return saved;
}

StateFile LoadStateFile(const std::string &name) {
    const std::string folder = StateDirectory();
    if (folder.empty()) return NoRecord(kNoFolder);
    const std::string path = folder + "/" + name;
    std::string problem;
    const Descriptor directory(OpenFolder(folder, &problem));
    if (directory.get() < 0) {
        if (problem.empty()) return NoRecord("there is no " + path);
        StateFile record;
        record.state = MappingRecord::State::kUnsafeFolder;
        record.problem = problem;
        return record;
    }
    // Whatever lies at the name is opened without waiting for it (a FIFO
    // would wait for a writer) and taken only if it is a regular file.
    const Descriptor file(
        openat(directory.get(), name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return NoRecord("there is no " + path);
        if (errno == ELOOP) return NotOurs(path, "a symbolic link");
        return NotOurs(path, "unreadable (" + ErrorText() + ")");
    }
    struct stat status;
    if (fstat(file.get(), &status) != 0)
        return NotOurs(path, "unreadable (" + ErrorText() + ")");
    if (!S_ISREG(status.st_mode)) return NotOurs(path, "not a regular file");
    if (status.st_uid != geteuid()) return NotOurs(path, "another user's file");
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return NotOurs(path, "open to other users");
    const std::optional<std::string> text = ReadStart(file.get());
    if (!text) return NotOurs(path, "unreadable (" + ErrorText() + ")");
    if (text->size() > kMaxStateFileSize)
        return NotOurs(path, "larger than a record");
    StateFile record;
    record.state = MappingRecord::State::kSaved;
    record.path = path;
    record.text = *text;
    return record;
}

StateFile NotInFormat(const std::string &path) {
    return NotOurs(path, "not in upnpclient's format");
}

MappingRecord LoadMapping(std::string_view gateway, Protocol protocol,
                          int externalPort) {
    const StateFile file =
        LoadStateFile(RecordName(gateway, protocol, externalPort));
    MappingRecord record;
    record.state = file.state;
    record.problem = file.problem;
    if (file.state != MappingRecord::State::kSaved) return record;
    const std::optional<SavedMapping> saved = ParseSavedMapping(file.text);
    if (!saved) {
        record.state = MappingRecord::State::kNotOurs;
        record.problem = NotInFormat(file.path).problem;
        return record;
    }
    record.saved = *saved;
    return record;
}

PendingStateFile::PendingStateFile(const std::string &text) {
    folder_ = StateDirectory();
    if (folder_.empty()) {
        problem_ = kNoFolder;
        return;
    }
    if (!MakeDirectories(folder_)) {
        problem_ = "the state folder " + folder_ + " cannot be created (" +
                   ErrorText() + ")";
        return;
    }
    std::string problem;
    directory_ = OpenFolder(folder_, &problem);
    if (directory_ < 0) {
        problem_ = problem.empty() ? "the state folder " + folder_ + " is gone"
                                   : problem;
        return;
    }
    // A name of its own that nothing lies at: a link left there is not
    // followed, the file it points to is not written.
    std::random_device random;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kTemporaryNameTries; ++tries) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x",
                      static_cast<unsigned>(random()));
        temporary_ = std::string(".new") + suffix;
        fd = openat(
            directory_, temporary_.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
            0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temporary_.clear();
        problem_ =
            "no file can be created in " + folder_ + " (" + ErrorText() + ")";
        return;
    }
    Descriptor file(fd);
    if (!(WriteAll(file.get(), text) && fsync(file.get()) == 0 && file.Close()))
        writeError_ = ErrorText();
}

PendingStateFile::~PendingStateFile() {
    if (!temporary_.empty()) unlinkat(directory_, temporary_.c_str(), 0);
    if (directory_ >= 0) close(directory_);
}

std::string PendingStateFile::Commit(const std::string &name) {
    if (!problem_.empty()) return problem_;
    // The rename replaces whatever lies at the name, a link itself and
    // not what it points to.
    if (writeError_.empty() && renameat(directory_, temporary_.c_str(),
                                        directory_, name.c_str()) == 0) {
        temporary_.clear();
        return "";
    }
    return folder_ + "/" + name + " cannot be written (" +
           (writeError_.empty() ? ErrorText() : writeError_) + ")";
}

std::string SaveStateFile(const std::string &name, const std::string &text) {
    return PendingStateFile(text).Commit(name);
}

std::string MappingText(const pcp::Mapping &mapping) {
    SavedMapping saved{};
    std::memcpy(saved.nonce, mapping.nonce, sizeof saved.nonce);
    saved.internalPort = mapping.internalPort;
    return FormatSavedMapping(saved);
}

std::string SaveMapping(PendingStateFile &file, std::string_view gateway,
                        Protocol protocol, int externalPort) {
    return file.Commit(RecordName(gateway, protocol, externalPort));
}

std::string SaveMapping(std::string_view gateway, Protocol protocol,
                        const pcp::Mapping &mapping) {
    PendingStateFile file(MappingText(mapping));
    return SaveMapping(file, gateway, protocol, mapping.externalPort);
}

void ForgetStateFile(const std::string &name) {
    const std::string folder = StateDirectory();
    if (folder.empty()) return;
    std::string problem;
    const Descriptor directory(OpenFolder(folder, &problem));
    if (directory.get() >= 0) unlinkat(directory.get(), name.c_str(), 0);
}

void ForgetMapping(std::string_view gateway, Protocol protocol,
                   int externalPort) {
    ForgetStateFile(RecordName(gateway, protocol, externalPort));
}

}  // namespace upnpclient::cli
