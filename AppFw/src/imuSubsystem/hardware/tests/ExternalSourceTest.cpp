/*
 * Tests the shared base of message sources and the IMU API's default answers through a minimal
 * subclass. The subclass adds bytes to the input ring and does nothing on parse or tick, so the
 * ring and the time reference change through the tests' direct calls alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "imuSubsystem/hardware/xmexternalsource.h"

namespace {

struct Source : XMMessagesController, XMImuApi {
    void receiveData(const void* data, int size, unsigned int) override {
        // The ring has no storage until connectInputAndOutputBuffers has been called.
        put_rb_s(&_inputRing, static_cast<const unsigned char*>(data), size);
    }
    void parseReceivedData(int) override {}
    void processRealTimeTick(unsigned int) override {}
    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType, void*, int, unsigned int) override {
        return kEscResultNotACommand;
    }
};

}  // namespace

TEST(XmExternalSource, BytesToParseFollowTheLimit) {
    Source s;
    unsigned char in[64], out[64];
    s.connectInputAndOutputBuffers(in, 64, out, 64);
    for (int limit : {0, 5, 17, 40}) {
        EXPECT_EQ(s.getNumOfBytesToParse(limit), 0) << "an empty ring, limit " << limit;
    }
    const unsigned char bytes[17] = {};
    s.receiveData(bytes, 17, 0);
    // A limit of zero or less means no limit; otherwise the smaller of limit and content counts,
    // so 40 gives 17. Asking removes nothing, which lets all cases share the same 17 bytes.
    const std::pair<int, int> cases[] = {{0, 17}, {-3, 17}, {5, 5}, {17, 17}, {40, 17}};
    for (auto [limit, expected] : cases) {
        EXPECT_EQ(s.getNumOfBytesToParse(limit), expected) << "limit " << limit;
    }
}

TEST(XmExternalSource, CommandDelayAndBackJump) {
    Source s;
    // The first call sets the reference. After that an earlier time moves it, as 500 does below,
    // and a later one such as 900 does not.
    s.processRealTimeTickBackJump(1000);
    EXPECT_EQ(s.referenceTime(), 1000u);
    s.setDelayInCommandProcessing(50);
    // The delay runs from the reference: 1050 - 1000 = 50 is still within it and 51 is past it.
    // Once past, the wait is over for good, even for an earlier time.
    EXPECT_TRUE(s.isNeedToDelayCommandProcessing(1050));
    EXPECT_FALSE(s.isNeedToDelayCommandProcessing(1051));
    EXPECT_FALSE(s.isNeedToDelayCommandProcessing(1020)) << "the pending flag stays cleared";
    s.processRealTimeTickBackJump(500);
    EXPECT_EQ(s.referenceTime(), 500u) << "the clock went back";
    s.processRealTimeTickBackJump(900);
    EXPECT_EQ(s.referenceTime(), 500u);
}

TEST(XmExternalSource, ImuApiDefaultsAndIdentityTexts) {
    Source s;
    EXPECT_STREQ(s.getSerialNumber(), "undefined");
    EXPECT_STREQ(s.getFwVersion(), "undefined");
    EXPECT_STREQ(s.getHwVersion(), "undefined");
    EXPECT_STREQ(s.getUID(), "undefined");
    EXPECT_EQ(s.getOutputDataRateInHz(), 1.0f);
    for (auto t : {kXMImuSensorType_Gyro, kXMImuSensorType_Acc, kXMImuSensorType_Incl}) {
        EXPECT_FALSE(s.isSensorPresented(t));
        EXPECT_EQ(s.getSensorSampleRateInHz(t), 1.0f);
        EXPECT_EQ(s.getSensorRange(t), 1.0f);
    }
    const std::string sixty(60, 'x');
    // Texts longer than 50 characters are cut, not refused.
    s.setSerialNumber(sixty.c_str());
    EXPECT_EQ(std::string(s.getSerialNumber()), std::string(50, 'x'));
    EXPECT_TRUE(s.measurementOutputEnabled());
}
