// SPDX-License-Identifier: BSD-3-Clause
// What counts as the gateway's answer to an action: only a document that
// holds the action's response element. The stack hands a SOAP fault whose
// errorCode reads as 0 over as success; every operation must see through it.
#include <functional>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::kThisHost;

// One operation of the library, run against a record, with what it sends
// last and how it reports a failed send.
struct Operation {
    const char *name;
    const char *action;  // the action whose answer is at stake
    std::function<int(QUVO_UPNP *)> run;
    std::string failureLine;  // the usual send-failure line, for -113
    int failureLevel;
    bool recordsTheSendResult;  // in upnpErrno
};

const std::string kBadResponse = std::to_string(UPNP_E_BAD_RESPONSE);

// The response elements of all the operations below: a document that holds
// them all holds the one that whichever operation runs looks for.
const std::string kEveryResponseElement =
    "<u:GetGenericPortMappingEntryResponse xmlns:u=\"urn:x\"/>"
    "<u:GetSpecificPortMappingEntryResponse xmlns:u=\"urn:x\"/>"
    "<u:AddPortMappingResponse xmlns:u=\"urn:x\"/>"
    "<u:DeletePortMappingResponse xmlns:u=\"urn:x\"/>"
    "<u:GetExternalIPAddressResponse xmlns:u=\"urn:x\">"
    "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>"
    "</u:GetExternalIPAddressResponse>";

const std::vector<Operation> &Operations() {
    static const std::vector<Operation> operations = {
        {"Get", "GetGenericPortMappingEntry",
         [](QUVO_UPNP *record) {
             QUVO_UPNP_PORTMAP entry;
             return QUVOUpnpPortMappingGet(12, record, &entry);
         },
         "Port mapping send action for GetGenericPortMappingEntry failed "
         "[index = 12] " +
             kBadResponse + "\n",
         3, false},
        {"Find", "GetSpecificPortMappingEntry",
         [](QUVO_UPNP *record) {
             QUVO_UPNP_PORTMAP entry;
             return QUVOUpnpPortMappingFind(8080, "udp", record, &entry);
         },
         "port:8080, send action for GetSpecificPortMappingEntry failed " +
             kBadResponse + ", ActionURL=" + script::kControlURL + "\n",
         6, true},
        {"Add", "AddPortMapping",
         [](QUVO_UPNP *record) {
             return QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record);
         },
         std::string("):  port:80, send action to ") + script::kControlURL +
             " failed " + kBadResponse + "\n",
         3, true},
        {"Delete", "DeletePortMapping",
         [](QUVO_UPNP *record) {
             return QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record);
         },
         "send action for DeletePortMapping failed = " + kBadResponse, 3, true},
        {"Disable", "AddPortMapping",
         [](QUVO_UPNP *record) {
             return QUVOUpnpPortMappingDisable(kThisHost, 8080, "TCP", record);
         },
         std::string("port:8080, send action to ") + script::kControlURL +
             " failed " + kBadResponse + "\n",
         3, true},
        {"ExternalIP", "GetExternalIPAddress",
         [](QUVO_UPNP *record) {
             char address[32] = {};
             return QUVOUpnpGatewayExternalIPGet(address, sizeof address,
                                                 record);
         },
         "Send action failed, error code: " + kBadResponse, 3, false},
    };
    return operations;
}

class SoapAnswerTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record = ReadyRecord();
    }

    // The operation's action gets the answer; the ownership test that adding
    // runs first finds the port free.
    static void Answer(const Operation &operation, fake::Answer answer) {
        const std::string action = operation.action;
        script::Gateway([action, answer](const fake::SentAction &sent) {
            if (sent.name == action) return answer;
            if (sent.name == "GetSpecificPortMappingEntry")
                return fake::Fault(714);
            return fake::Fault(401);
        });
    }

    QUVO_UPNP *record = nullptr;
};

TEST_F(SoapAnswerTest, AnAnswerWithoutTheResponseElementIsAFailedSend) {
    const struct {
        const char *label;
        fake::Answer answer;
    } answers[] = {
        {"fault with errorCode 0", fake::FaultReadAsSuccess("0")},
        {"fault with a code that is not a number",
         fake::FaultReadAsSuccess("abc")},
        {"another action's response",
         fake::Document("<u:GetStatusInfoResponse xmlns:u=\"urn:x\">"
                        "<NewConnectionStatus>Connected</NewConnectionStatus>"
                        "</u:GetStatusInfoResponse>")},
        // An unclosed tag in a fault nests what follows inside the fault.
        {"a fault holding the response element",
         fake::Document("<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                        "<errorCode>0</errorCode><errorDescription" +
                        kEveryResponseElement +
                        ">Error</errorDescription></UPnPError>")},
        {"a SOAP fault holding the response element",
         fake::Document("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
                        "envelope/\"><s:Body><s:Fault><detail>" +
                        kEveryResponseElement +
                        "</detail></s:Fault></s:Body></s:Envelope>")},
        {"a name that only begins like the response",
         fake::Document("<u:AddPortMappingResponses xmlns:u=\"urn:x\"/>")},
        {"no response document", fake::Answer{0, "", true, ""}},
    };
    for (const auto &operation : Operations()) {
        for (const auto &a : answers) {
            SCOPED_TRACE(std::string(operation.name) + ": " + a.label);
            fake::Reset();
            fake::ResetPlatform();
            Answer(operation, a.answer);
            record->upnpErrno = 4321;

            EXPECT_EQ(operation.run(record), -1);

            const auto failures = fake::LogTexts(operation.failureLevel);
            bool logged = false;
            for (const auto &text : failures)
                logged |=
                    text.size() >= operation.failureLine.size() &&
                    text.compare(text.size() - operation.failureLine.size(),
                                 std::string::npos, operation.failureLine) == 0;
            EXPECT_TRUE(logged) << "no \"" << operation.failureLine << "\"";
            EXPECT_EQ(record->upnpErrno, operation.recordsTheSendResult
                                             ? UPNP_E_BAD_RESPONSE
                                             : 4321);
        }
    }
}

TEST_F(SoapAnswerTest, TheResponseElementCountsWhateverItsPrefix) {
    const char *const documents[] = {
        "<m:DeletePortMappingResponse xmlns:m=\"urn:x\"/>",
        "<DeletePortMappingResponse/>",
        "<DeletePortMappingResponse "
        "xmlns=\"urn:x\"></DeletePortMappingResponse>",
        // The whole envelope, should a stack hand that over.
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><u:DeletePortMappingResponse xmlns:u=\"urn:x\"/></s:Body>"
        "</s:Envelope>",
    };
    for (const char *document : documents) {
        SCOPED_TRACE(document);
        fake::ResetPlatform();
        GatewayAnswers(fake::Document(document));
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record), 0);
        EXPECT_TRUE(fake::Log().empty());
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

}  // namespace
