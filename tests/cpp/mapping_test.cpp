// SPDX-License-Identifier: BSD-3-Clause
// The C++ layer of the mapping service over the shared library, without
// the network: the C records it makes, and what a service that does not
// run answers.
#include <gtest/gtest.h>

#include "upnpclient-mapping.hpp"

namespace {

using namespace upnpclient::mapping;

TEST(MappingCppLayer, MakesTheCRecords) {
    Settings settings;
    settings.via = Via::kPcp;
    settings.timeout = std::chrono::milliseconds(2500);
    settings.interval = std::chrono::seconds(30);
    settings.upnpPort = 49152;
    settings.interfaceName = "wg0";
    settings.gateway = "10.8.0.1";
    const QUVO_MAPPING_SETTINGS c = CSettings(settings);
    EXPECT_STREQ(c.szInterface, "wg0");
    EXPECT_STREQ(c.szGateway, "10.8.0.1");
    EXPECT_EQ(c.via, QUVO_MAPPING_VIA_PCP);
    EXPECT_EQ(c.timeoutMs, 2500u);
    EXPECT_EQ(c.intervalSeconds, 30u);
    EXPECT_EQ(c.upnpPort, 49152);
    EXPECT_EQ(c.callback, nullptr);

    Request request{upnpclient::Protocol::kUdp, 5000, 0, true,
                    std::chrono::seconds(1LL << 33)};
    QUVO_MAPPING_REQUEST r = CRequest(request);
    EXPECT_EQ(r.protocol, QUVO_MAPPING_PROTOCOL_UDP);
    EXPECT_EQ(r.internalPort, 5000);
    EXPECT_EQ(r.externalPort, 0);
    EXPECT_EQ(r.isPortRequired, 1);
    // A lease past the record's 32 bits is the longest it holds, not a
    // short one cut from it.
    EXPECT_EQ(r.leaseSeconds, UINT32_MAX);
    request.lease = std::chrono::seconds(-5);
    EXPECT_EQ(CRequest(request).leaseSeconds, 0u);
    EXPECT_EQ(r.family, QUVO_MAPPING_FAMILY_IPV4);
    EXPECT_EQ(r.isUnlimited, 0);
    request.ipv6 = true;
    request.unlimited = true;
    EXPECT_EQ(CRequest(request).family, QUVO_MAPPING_FAMILY_IPV6);
    EXPECT_EQ(CRequest(request).isUnlimited, 1);
}

TEST(MappingCppLayer, AServiceThatDoesNotRunHoldsNothing) {
    Service service;
    EXPECT_FALSE(service.running());
    Settings bad;
    bad.via = static_cast<Via>(7);
    EXPECT_FALSE(service.Start(bad, [](const Event &) {}));
    EXPECT_FALSE(service.running());
    // A name longer than its field is refused, not cut to a shorter one.
    Settings tooLong;
    tooLong.interfaceName = "an-interface-name";
    EXPECT_FALSE(service.Start(tooLong, [](const Event &) {}));
    tooLong = Settings{};
    tooLong.gateway = std::string(QUVO_MAPPING_ADDRESS_SIZE, '1');
    EXPECT_FALSE(service.Start(tooLong, [](const Event &) {}));
    EXPECT_FALSE(service.running());
    Mapping mapping(service);
    EXPECT_FALSE(mapping.Start({upnpclient::Protocol::kTcp, 8080}));
    mapping.Stop();
    service.Stop();
    EXPECT_STREQ(EventName(QUVO_MAPPING_EVENT_RESTORED), "restored");
    EXPECT_STREQ(ErrorName(QUVO_MAPPING_ERROR_TAKEN), "taken");
    EXPECT_STREQ(ViaName(Via::kNatPmp), "NAT-PMP");
}

}  // namespace
