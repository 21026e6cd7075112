// SPDX-License-Identifier: BSD-3-Clause
// The scripted gateway of the fuzz targets that read SOAP answers: every
// action is answered with the fuzzer's bytes as the response document, on
// a record that initialisation made ready (fake::ReadyRecord()).
#ifndef UPNPCLIENT_TESTS_FUZZ_GATEWAY_H
#define UPNPCLIENT_TESTS_FUZZ_GATEWAY_H

#include <string>

#include "fake_platform.h"
#include "fake_stack.h"
#include "ready_record.h"
#include "upnpclient.h"

namespace fuzz {

// Resets the stand-ins; document must outlive the actions sent.
inline void AnswerEveryAction(const std::string &document) {
    fake::Reset();
    fake::ResetPlatform();
    fake::stack().gateway = [&document](const fake::SentAction &) {
        fake::Answer answer;
        answer.document = document;
        return answer;
    };
}

}  // namespace fuzz

#endif
