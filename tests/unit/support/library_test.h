// SPDX-License-Identifier: BSD-3-Clause
// The fixture of the library's unit tests: fresh stand-ins for the stack
// and the platform, and a client record as a successful discovery leaves it.
#ifndef UPNPCLIENT_TESTS_LIBRARY_TEST_H
#define UPNPCLIENT_TESTS_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include <cstring>

#include "discovery/multicast_search.h"
#include "discovery/session.h"
#include "discovery/unicast_search.h"
#include "fake_platform.h"
#include "fake_stack.h"
#include "internal.h"
#include "log.h"
#include "ready_record.h"
#include "text.h"
#include "upnp_record.h"
#include "xml/dom.h"

// The discovery lock, for tests that look whether it is held or hold it.
inline pthread_mutex_t &DiscoveryMutex() {
    return upnpclient::gDiscoverySession.mutex;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        fake::ResetPlatform();
        upnpclient::ResetDiscoverySession();
        std::memset(&record_, 0, sizeof record_);
    }

    // A test that initialises without cleaning up leaves the multicast
    // search's thread, and those of unicast answers, running into the
    // stand-in stack; they end here, before the next test resets that
    // stack.
    void TearDown() override {
        upnpclient::MulticastSearchEnd();
        upnpclient::UnicastAnswersEnd();
    }

    // A record on which initialisation has succeeded, with a WANIPConnection
    // control URL.
    QUVO_UPNP *ReadyRecord() {
        record_ = fake::ReadyRecord();
        return &record_;
    }

    // Makes the scripted gateway answer every action with one answer.
    static void GatewayAnswers(fake::Answer answer) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().gateway = [answer](const fake::SentAction &) {
            return answer;
        };
    }

    static std::vector<fake::SentAction> Sent() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().sent;
    }

    QUVO_UPNP record_;
};

#endif
