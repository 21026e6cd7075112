// SPDX-License-Identifier: BSD-3-Clause
// The vocabulary of failures: the advice that the case chooses, the same
// words over PCP and NAT-PMP, and the number of a code without a word.
#include "failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace upnpclient;
using namespace upnpclient::cli;

constexpr Case kAddLow = {Operation::kAdd, 80};
constexpr Case kAddHigh = {Operation::kAdd, 8080};
constexpr Case kDelete = {Operation::kDelete, 8080};

TEST(UpnpFailure, TheAdviceFitsThePortAskedFor) {
    const struct {
        int code;
        Case situation;
        const char *text;
    } cases[] = {
        {606, kAddLow,
         "UPnP error 606 (Action not authorized): the router does not let "
         "the LAN map ports below 1024; choose a port of 1024 or above"},
        {606, kAddHigh,
         "UPnP error 606 (Action not authorized): the router's rules deny "
         "this host (or this port) altogether: allow this host in the "
         "router's UPnP settings, or forward the port there by hand"},
        {718, kAddHigh,
         "UPnP error 718 (ConflictInMappingEntry): another mapping holds the "
         "port; choose another port, or delete that mapping first"},
        {899, kDelete, "UPnP error 899"},
        {-207,
         {},
         "UPnP stack error -207 (time-out): the device did not answer in "
         "time; it may be busy or unreachable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const Failure failure = UpnpFailure(c.code, c.situation);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.code, c.code);
        // The text ends with the advice, which --json gives on its own.
        EXPECT_EQ(failure.text.size() >= failure.advice.size() &&
                      failure.text.compare(
                          failure.text.size() - failure.advice.size(),
                          std::string::npos, failure.advice) == 0,
                  true);
    }
    EXPECT_EQ(UpnpFailure(0, kAddHigh).text, "");
    EXPECT_FALSE(UpnpFailure(0, kAddHigh).code);
}

TEST(PcpFailure, OneVocabularyForBothVersions) {
    const struct {
        pcp::Result result;
        pcp::Version version;
        Case situation;
        int code;
        const char *name;
        const char *text;
    } cases[] = {
        {pcp::Result::kNoResources, pcp::Version::kPcp, kDelete, 8,
         "NO_RESOURCES",
         "PCP result NO_RESOURCES: the router has no such mapping"},
        {pcp::Result::kNoResources, pcp::Version::kNatPmp, kAddHigh, 8,
         "NO_RESOURCES",
         "NAT-PMP result NO_RESOURCES: the router's mapping table is full; "
         "delete mappings that are no longer needed"},
        {pcp::Result::kCannotProvideExternal, pcp::Version::kPcp, kAddHigh, 11,
         "CANNOT_PROVIDE_EXTERNAL",
         "PCP result CANNOT_PROVIDE_EXTERNAL: another device holds the "
         "external port; choose another port, or let add-random take the one "
         "the router offers"},
        {pcp::Result::kNotAuthorized, pcp::Version::kNatPmp, kAddHigh, 2,
         "NOT_AUTHORIZED",
         "NAT-PMP result NOT_AUTHORIZED: the router's rules deny this host "
         "mappings (or this port): allow it in the router's settings"},
        {static_cast<pcp::Result>(77), pcp::Version::kPcp, kAddHigh, 77, "",
         "PCP result UNKNOWN (code 77)"},
        {static_cast<pcp::Result>(256 + 9), pcp::Version::kNatPmp, kAddHigh, 9,
         "", "NAT-PMP result UNKNOWN (code 9)"},
        {pcp::Result::kNoAnswer, pcp::Version::kPcp, kAddHigh, -1, "NO_ANSWER",
         "no valid answer from the gateway's PCP server (NO_ANSWER)"},
        {pcp::Result::kNotMapped, pcp::Version::kNatPmp, kAddHigh, -4,
         "NOT_MAPPED",
         "the gateway answered NAT-PMP SUCCESS with a lifetime of 0: it holds "
         "no mapping (NOT_MAPPED)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Failure failure = PcpFailure(c.result, c.version, c.situation);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.name, c.name);
    }
}

}  // namespace
