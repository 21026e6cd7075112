// SPDX-License-Identifier: BSD-3-Clause
#include "pcp_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace upnpclient::cli {

namespace {

// A file of this tool's own is a few dozen bytes.
constexpr std::size_t kMaxStateFileSize = 256;

std::string FromEnvironment(const char *name, const char *suffix) {
    const char *value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return "";
    return std::string(value) + suffix;
}

// mkdir -p, each new folder for this user only.
bool MakeDirectories(const std::string &path) {
    for (std::size_t slash = path.find('/', 1);;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

std::string FileName(std::string_view gateway, Protocol protocol,
                     int externalPort) {
    const std::string directory = StateDirectory();
    if (directory.empty()) return "";
    return directory + "/pcp-" + std::string(gateway) + "-" +
           (protocol == Protocol::kTcp ? "tcp" : "udp") + "-" +
           std::to_string(externalPort);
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
    if (digits == 0 || digits > 5 || port < 1 || port > 65535 ||
        text.substr(digits) != "\n")
        return std::nullopt;
    saved.internalPort = port;
    return saved;
}

std::optional<SavedMapping> LoadMapping(std::string_view gateway,
                                        Protocol protocol, int externalPort) {
    const std::string name = FileName(gateway, protocol, externalPort);
    if (name.empty()) return std::nullopt;
    std::ifstream file(name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(kMaxStateFileSize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxStateFileSize) return std::nullopt;
    return ParseSavedMapping(text);
}

bool SaveMapping(std::string_view gateway, Protocol protocol,
                 const pcp::Mapping &mapping) {
    const std::string name = FileName(gateway, protocol, mapping.externalPort);
    if (name.empty() || !MakeDirectories(StateDirectory())) return false;
    SavedMapping saved{};
    std::memcpy(saved.nonce, mapping.nonce, sizeof saved.nonce);
    saved.internalPort = mapping.internalPort;
    const std::string text = FormatSavedMapping(saved);
    const std::string temporary = name + ".new";
    const mode_t previous = umask(077);
    std::FILE *file = std::fopen(temporary.c_str(), "w");
    umask(previous);
    if (file == nullptr) return false;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written ||
        std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void ForgetMapping(std::string_view gateway, Protocol protocol,
                   int externalPort) {
    const std::string name = FileName(gateway, protocol, externalPort);
    if (!name.empty()) std::remove(name.c_str());
}

}  // namespace upnpclient::cli
