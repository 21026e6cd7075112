// SPDX-License-Identifier: BSD-3-Clause
// The search sent to the default gateway itself, against the lab's
// scriptable gateway: what it asks, that a gateway which ignores it is
// still found by the multicast search, that one which answers only it is
// found by it alone, that the gateway's answers count from any port, and
// that answers to it from any other address, forged for the gateway's own
// location, are not looked at.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lab_env.h"
#include "upnpclient.h"

namespace {

class UnicastSearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(lab::HostIP().empty()) << "run me with tests/lab/lab.sh";
    }
    void TearDown() override { QUVOUpnpCleanup(&client_); }

    static void Script(const std::string &scenario) {
        const std::string path = lab::Env("LAB_DIR") + "/unicast.json";
        std::ofstream(path) << scenario;
        int status = 0;
        const std::string output = lab::Ctl("testgw start " + path, &status);
        ASSERT_EQ(status, 0) << output;
    }

    // What the gateway heard, one line each: "unicast ST from IP",
    // "multicast ST from IP" or "get PATH", in the order it came.
    static std::string Heard() {
        return lab::Ctl(
            "testgw searches | python3 -c 'import json, sys\n"
            "for r in map(json.loads, sys.stdin):\n"
            "    print(\"get \" + r[\"get\"] if \"get\" in r else "
            "r[\"search\"] + \" \" + r[\"st\"] + \" from \" + r[\"from\"])'");
    }

    // A gateway that is there answers within a second or two.
    int Init() {
        return QUVOUpnpInitEx(0, lab::HostIP().c_str(), 10000, &client_);
    }

    std::string ControlURL() const {
        return "http://" + lab::GatewayIP() + ":5000/ctl/IPConn";
    }

    QUVO_UPNP client_ = {};
};

const std::string kSearchedTypes[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

TEST_F(UnicastSearch, AGatewayThatAnswersOnlyItIsFound) {
    Script(R"({"multicast": "ignore"})");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());

    // Each service type once, from the host's address, before the
    // multicast search.
    std::string expected;
    for (const std::string &type : kSearchedTypes)
        expected += "unicast " + type + " from " + lab::HostIP() + "\n";
    expected += "multicast ssdp:all from " + lab::HostIP() + "\n";
    const std::string heard = Heard();
    std::string searches;
    for (std::size_t start = 0; start < heard.size();) {
        const std::size_t end = heard.find('\n', start);
        const std::string line = heard.substr(start, end + 1 - start);
        if (line.compare(0, 4, "get ") != 0) searches += line;
        start = end == std::string::npos ? heard.size() : end + 1;
    }
    EXPECT_EQ(searches.substr(0, expected.size()), expected) << heard;
    EXPECT_NE(heard.find("get /rootDesc.xml\n"), std::string::npos) << heard;
}

TEST_F(UnicastSearch, AGatewayThatIgnoresItIsFoundByTheMulticastSearch) {
    Script(R"({"unicast": "ignore"})");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
    EXPECT_NE(Heard().find("unicast " + kSearchedTypes[0]), std::string::npos);
}

// A rogue answers the unicast searches for the gateway, naming a location
// on the gateway's address that only its answers name (/forged.xml). The
// gateway answers the multicast search a second later, so the socket is
// still open when the forged answers come.
struct ForgedCase {
    const char *name;
    std::string from;  // JSON [address, port]
    bool lookedAt;
};

class ForgedAnswer : public UnicastSearch,
                     public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedAnswer, CountsOnlyFromTheGatewaysAddress) {
    const ForgedCase &c = GetParam();
    Script(R"({"unicast": "ignore", "multicast_delay": 1, )"
           R"("unicast_forged_from": [)" +
           c.from + "]}");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
    const std::string heard = Heard();
    // The forged location is fetched only when its answer was taken.
    EXPECT_EQ(heard.find("get /forged.xml") != std::string::npos, c.lookedAt)
        << heard;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ForgedAnswer,
    ::testing::Values(
        ForgedCase{"FromTheWANAddress", "[\"" + lab::WanIP() + "\", 1900]",
                   false},
        // The same answer from the gateway itself is taken (and then fails
        // its download, as /forged.xml does not exist), also from another
        // port than 1900, as some gateways answer.
        ForgedCase{"FromTheGatewaysOtherPort",
                   "[\"" + lab::GatewayIP() + "\", 1901]", true},
        ForgedCase{"FromTheGateway", "[\"" + lab::GatewayIP() + "\", 1900]",
                   true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
