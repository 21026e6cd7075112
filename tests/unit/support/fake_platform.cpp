// SPDX-License-Identifier: BSD-3-Clause
#include "fake_platform.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "upnpclient-platform.h"

namespace fake {

Platform &platform() {
    static Platform instance;
    return instance;
}

std::mutex &platformMutex() {
    static std::mutex mutex;
    return mutex;
}

void ResetPlatform() {
    std::lock_guard<std::mutex> lock(platformMutex());
    platform() = Platform();
}

Lines Log() {
    std::lock_guard<std::mutex> lock(platformMutex());
    Lines lines;
    for (const auto &line : platform().log)
        lines.push_back({line.level, line.text});
    return lines;
}

std::vector<std::string> LogTexts() {
    std::lock_guard<std::mutex> lock(platformMutex());
    std::vector<std::string> texts;
    for (const auto &line : platform().log) texts.push_back(line.text);
    return texts;
}

std::vector<std::string> LogTexts(int level) {
    std::lock_guard<std::mutex> lock(platformMutex());
    std::vector<std::string> texts;
    for (const auto &line : platform().log)
        if (line.level == level) texts.push_back(line.text);
    return texts;
}

}  // namespace fake

using fake::platform;
using fake::platformMutex;

extern "C" {

int QUVOPFDLog(int level, const char *format, const char *module, int line,
               ...) {
    char text[4096];
    va_list args;
    va_start(args, line);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(platformMutex());
    platform().log.push_back({level, format, module, line, text});
    return 0;
}

int QUVONetDefaultGatewayGet(char *szGateway, int bufSize) {
    std::lock_guard<std::mutex> lock(platformMutex());
    ++platform().gatewayLookups;
    if (!platform().defaultGateway) return -1;
    std::snprintf(szGateway, bufSize, "%s", platform().defaultGateway->c_str());
    return 0;
}

int QUVONetIFGetInfoEx(const char *szIfName, int, QUVO_NET_IFINFO *pInfo) {
    std::lock_guard<std::mutex> lock(platformMutex());
    platform().interfaceLookups.push_back(szIfName);
    const auto found = platform().interfaces.find(szIfName);
    if (found == platform().interfaces.end()) {
        platform().errorCode = 0x0D01;
        platform().errorFile = "net.c";
        platform().errorLine = 77;
        return -1;
    }
    std::snprintf(pInfo->szIfName, sizeof pInfo->szIfName, "%s", szIfName);
    std::snprintf(pInfo->szAddress, sizeof pInfo->szAddress, "%s",
                  found->second.c_str());
    return 0;
}

int QUVOIsExternalIP(const char *szIP) {
    std::lock_guard<std::mutex> lock(platformMutex());
    platform().externalIPChecks.push_back(szIP);
    return platform().externalIPAccepted ? 1 : 0;
}

int QLIBCStrTrimSpace(char *szText, int) {
    const auto isSpace = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    };
    size_t length = std::strlen(szText);
    while (length > 0 && isSpace(szText[length - 1])) szText[--length] = '\0';
    size_t start = 0;
    while (isSpace(szText[start])) ++start;
    std::memmove(szText, szText + start, length - start + 1);
    return 0;
}

int QLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue,
                         int valueSize, int) {
    std::lock_guard<std::mutex> lock(platformMutex());
    const auto file = platform().files.find(szPath);
    if (file == platform().files.end()) return -1;
    const auto value = file->second.find(szKey);
    std::snprintf(szValue, valueSize, "%s",
                  value == file->second.end() ? "" : value->second.c_str());
    return 0;
}

int QLIBCErrSetEx(int code, const char *szFile, int line) {
    std::lock_guard<std::mutex> lock(platformMutex());
    platform().errorCode = code;
    platform().errorFile = szFile;
    platform().errorLine = line;
    ++platform().errorSets;
    return 0;
}

int QLIBCErrGet(void) {
    std::lock_guard<std::mutex> lock(platformMutex());
    return platform().errorCode;
}

const char *QLIBCErrorGetFile(void) {
    std::lock_guard<std::mutex> lock(platformMutex());
    return platform().errorFile.c_str();
}

int QLIBCErrorGetLine(void) {
    std::lock_guard<std::mutex> lock(platformMutex());
    return platform().errorLine;
}

}  // extern "C"
