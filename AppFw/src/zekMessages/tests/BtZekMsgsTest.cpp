#include <gtest/gtest.h>

#include "ZekTestUtil.h"
#include "zekMessages/BtZekMsgs.h"

using namespace TOLK;

TEST(BtMsgs, LinkStatus) {
    BTLinkStatusMsg none;
    ASSERT_TRUE(none.generateZekMessage());
    EXPECT_EQ(bytesOf(none.zekMsg, 0, 6), (std::vector<int>{'B', 's', '0', '0', '2', 10}));
    EXPECT_EQ(none.zekMsg.size(), 8u);

    BTLinkStatusMsg two;
    unsigned char addr[6] = {1, 2, 3, 4, 5, 6};
    two.addLinkStatus(0, addr, -40, 1);
    two.addLinkStatus(1, addr, -50, 2);
    EXPECT_EQ(two.length, 22);
    ASSERT_TRUE(two.generateZekMessage());
    EXPECT_EQ(two.zekMsg.substr(0, 5), "Bs016");
    EXPECT_EQ(two.zekMsg[7], 0x61);
    EXPECT_EQ(two.zekMsg[17], 0x61);
    EXPECT_EQ(static_cast<signed char>(two.zekMsg[14]), -40);
    EXPECT_EQ(two.zekMsg.size(), 5u + 21 + 2);
}

TEST(BtMsgs, ClientEventAndDiscovery) {
    BTClientEventMsg be;
    unsigned char addr[6] = {9, 8, 7, 6, 5, 4};
    be.addClientEvent(3, addr, 7, 2);
    ASSERT_TRUE(be.generateZekMessage());
    EXPECT_EQ(bytesOf(be.zekMsg, 0, 16),
              (std::vector<int>{'B', 'E', '0', '0', 'C', 2, 0, 0, 3, 9, 8, 7, 6, 5, 4, 7}));

    BTDeviceDiscoveryMsg bd;
    BTDeviceDiscovery found;
    bd.addDeviceDiscoveryResult(found);
    EXPECT_EQ(bd.length, 16);
    found.name = "Pole";
    found.nameLength = 4;
    found.rssi = -60;
    bd.addDeviceDiscoveryResult(found);
    ASSERT_TRUE(bd.generateZekMessage());
    EXPECT_EQ(bd.zekMsg.substr(0, 5), "BD014");
    EXPECT_EQ(bd.zekMsg.substr(18, 4), "Pole");
    EXPECT_EQ(bd.zekMsg.size(), 5u + 19 + 2);

    BTServiceDiscoveryMsg sd;
    sd.addServiceDiscoveryResult(BTServiceDiscovery{});
    ASSERT_TRUE(sd.generateZekMessage());
    EXPECT_EQ(bytesOf(sd.zekMsg), (std::vector<int>{'S', 'D', '0', '0', '2', 0, sd.data.cs, '\n'}));

    BTServiceDiscovery svc;
    svc.result = 1;
    svc.name = "SPP";
    svc.nameLength = 3;
    svc.value16 = 0x1234;
    sd.addServiceDiscoveryResult(svc);
    EXPECT_EQ(sd.length, 64);
    ASSERT_TRUE(sd.generateZekMessage());
    EXPECT_EQ(sd.zekMsg.size(), 5u + 63 + 2);
    // The base identifier at body bytes 57 and 58, high byte first.
    EXPECT_EQ(bytesOf(sd.zekMsg, 5 + 57, 3), (std::vector<int>{0x12, 0x34, 3}));
}

TEST(BtMsgs, LeDeviceDiscovery) {
    BLEDeviceDiscoveryMsg bd;
    BLEDeviceDiscovery found;
    found.count = 2;
    found.index = 1;
    for (int i = 0; i < 6; ++i)
        found.address[i] = static_cast<std::uint8_t>(0xA0 + i);
    found.name = "abcdefghijklmnopqrst";
    found.nameLength = 20;
    found.rssi = -60;
    found.quality = 90;
    bd.addDeviceDiscoveryResult(found);
    EXPECT_EQ(bd.length, 32);
    ASSERT_TRUE(bd.generateZekMessage());
    EXPECT_EQ(bd.zekMsg.substr(0, 5), "Bd020");
    EXPECT_EQ(bytesOf(bd.zekMsg, 5, 8), (std::vector<int>{2, 1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(bytesOf(bd.zekMsg, 13, 1), (std::vector<int>{20}));
    EXPECT_EQ(bd.zekMsg.substr(14, 20), found.name);
    EXPECT_EQ(static_cast<signed char>(bd.zekMsg[34]), -60);
    EXPECT_EQ(bd.zekMsg[35], 90);
    // The checksum covers everything before it; a newline ends the frame.
    EXPECT_EQ(static_cast<unsigned char>(bd.zekMsg[36]), tolkChecksum(bd.zekMsg.substr(0, 36)));
    EXPECT_EQ(bd.zekMsg.size(), 38u);

    // A declared length above the name's sends only the name.
    found.name = "ab";
    bd.addDeviceDiscoveryResult(found);
    EXPECT_EQ(bd.length, 14);
}
