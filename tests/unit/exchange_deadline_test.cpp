// SPDX-License-Identifier: BSD-3-Clause
// Actions under a thread's deadline: the connect probe before the stack's
// send, over a stand-in for its socket, and what a probe that fails, or a
// deadline that passed, leaves unsent.
#include "portmap/exchange_deadline.h"

#include <upnp/upnp.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"
#include "machine_terms.h"
#include "service/upnp_gateway.h"
#include "upnpclient.h"

namespace {

using upnpclient::ExchangeDeadline;
using upnpclient::ReachableInTime;

class ExchangeDeadlineTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record_ = ReadyRecord();
        GatewayAnswers(fake::Response({}));
    }

    int Delete() {
        return QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record_);
    }

    static std::vector<fake::Stack::Probe> Probes() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().probes;
    }

    static void ProbeFails() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().probeFails = true;
    }

    QUVO_UPNP *record_ = nullptr;
};

TEST_F(ExchangeDeadlineTest, WithoutADeadlineTheStackSendsUnprobed) {
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(Probes().empty());
}

TEST_F(ExchangeDeadlineTest, ABoundedActionIsSentOnceTheRouterConnects) {
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Delete(), 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].name, "DeletePortMapping");
    const auto probes = Probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].endpoint, "192.168.1.1 5000");
    EXPECT_GT(probes[0].timeoutMs, 4000);
    EXPECT_LE(probes[0].timeoutMs, 5000);
}

TEST_F(ExchangeDeadlineTest, AFailedProbeSendsNothing) {
    ProbeFails();
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Delete(), -1);
    EXPECT_EQ(QUVOUpnpErrGet(record_), UPNP_E_SOCKET_CONNECT);
    EXPECT_EQ(Probes().size(), 1u);
    EXPECT_TRUE(Sent().empty());
}

// The service's step: a router that does not connect gave no answer, and
// the step's later actions are not tried either.
TEST_F(ExchangeDeadlineTest, AFailedProbeIsNoAnswerToTheService) {
    ProbeFails();
    const ExchangeDeadline deadline(5000);
    const machine_terms::Answer found = upnpclient::service::UpnpExchange(
        machine_terms::Exchange::kFind, 0,
        {"192.168.1.20", 8080, 80, QUVO_MAPPING_PROTOCOL_TCP}, record_);
    EXPECT_EQ(found.kind, machine_terms::Answer::Kind::kFailed);
    EXPECT_EQ(found.code, QUVO_MAPPING_ERROR_NO_ANSWER);
    EXPECT_EQ(found.detail, UPNP_E_SOCKET_CONNECT);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ExchangeDeadlineTest, APassedDeadlineProbesAndSendsNothing) {
    const ExchangeDeadline deadline(0);
    EXPECT_EQ(Delete(), -1);
    EXPECT_EQ(QUVOUpnpErrGet(record_), UPNP_E_SOCKET_CONNECT);
    EXPECT_TRUE(Probes().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ExchangeDeadlineTest, ActionsShareTheirDeadline) {
    constexpr int kSpentMs = 100;
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Delete(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSpentMs));
    EXPECT_EQ(Delete(), 0);
    const auto probes = Probes();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_LE(probes[1].timeoutMs, probes[0].timeoutMs - kSpentMs);
}

TEST_F(ExchangeDeadlineTest, AnInnerDeadlineKeepsTheOuterOne) {
    const ExchangeDeadline outer(1000);
    {
        const ExchangeDeadline inner(60000);
        EXPECT_EQ(Delete(), 0);
    }
    const auto probes = Probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_LE(probes[0].timeoutMs, 1000);
}

TEST_F(ExchangeDeadlineTest, TheDeadlineEndsWithItsScope) {
    { const ExchangeDeadline deadline(0); }
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(Probes().empty());
}

// Only a numeric host can be tried within a bound: a name, an address with
// a zone, or what the probe would read otherwise than the stack is left to
// the stack.
TEST_F(ExchangeDeadlineTest, ProbesOnlyANumericHost) {
    const struct {
        const char *url;
        const char *probed;
    } rows[] = {
        {"http://192.168.1.1:5000/ctl", "192.168.1.1 5000"},
        {"HTTP://192.168.1.1/ctl", "192.168.1.1 80"},
        {"http://192.168.1.1:49152", "192.168.1.1 49152"},
        {"http://192.168.1.1:5000?x=1", "192.168.1.1 5000"},
        {"http://192.168.1.1:005000/ctl", "192.168.1.1 5000"},
        {"http://[2001:db8::1]:5000/ctl", "2001:db8::1 5000"},
        {"http://[2001:db8::1]/ctl", "2001:db8::1 80"},
        {"http://router.example:5000/ctl", nullptr},
        {"http://[fe80::1%25eth0]:5000/ctl", nullptr},
        {"http://user:pw@192.168.1.1:5000/ctl", nullptr},
        {"https://192.168.1.1:5000/ctl", nullptr},
        {"http://192.168.1.1:99999/ctl", nullptr},
        {"http://192.168.1.1:0/ctl", nullptr},
        {"http://192.168.1.1:+5000/ctl", nullptr},
        {"http://192.168.1.1:/ctl", nullptr},
        {"http://[2001:db8::1/ctl", nullptr},
        {"http://[2001:db8::1]x:5000/ctl", nullptr},
    };
    const ExchangeDeadline deadline(5000);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url);
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            fake::stack().probes.clear();
        }
        EXPECT_EQ(ReachableInTime(row.url), UPNP_E_SUCCESS);
        const auto probes = Probes();
        if (row.probed == nullptr) {
            EXPECT_TRUE(probes.empty());
        } else {
            ASSERT_EQ(probes.size(), 1u);
            EXPECT_EQ(probes[0].endpoint, row.probed);
        }
    }
}

}  // namespace
