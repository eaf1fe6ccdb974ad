/*
 * Covers the free functions around the process-wide controller: names of modes and data types,
 * parse callbacks, the settings block, the OVK compatibility switch and the tasks that tick the
 * controller. The settings block is collected from the controller's current bindings and guarded
 * by a version and a checksum. Because escController() is shared, tests that bind ports reset it
 * before and after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "imuSubsystem/hardware/xmbytes.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/hardware/xmescsettings.h"
#include "imuSubsystem/tools/xmtask.h"
#include "../../tools/tests/XmCapture.h"

TEST(XmEscFramework, Descriptors) {
    XMEscMode m = 0;
    EXPECT_TRUE(esclibGetEscModeForDescriptor(m, "bincl"));
    EXPECT_EQ(m, 66);
    EXPECT_TRUE(esclibGetEscModeForDescriptor(m, "btr"));
    EXPECT_EQ(m, 67);
    // "unknown" is the text given for a mode without a name, but it is not accepted as a name
    // itself, so such a mode cannot be turned into text and back.
    EXPECT_FALSE(esclibGetEscModeForDescriptor(m, "unknown"));
    EXPECT_FALSE(esclibGetEscModeForDescriptor(m, "BNS"));
    EXPECT_EQ(m, 67) << "left unchanged";
    EXPECT_STREQ(esclibGetDescriptorForEscMode(4), "lira_imu");
    EXPECT_STREQ(esclibGetDescriptorForEscMode(5), "unknown");
    EXPECT_STREQ(esclibGetDescriptorForEscDataType(EXTERNAL_IMU_RAW_DATA), "EXTERNAL_IMU_RAW_DATA");
    EXPECT_STREQ(esclibGetDescriptorForEscDataType(static_cast<XMEscDataStructType>(15)), "UNKNOWN");
}

namespace {
void cbA(XMEscDataStructType, int, void*) {}
void cbB(XMEscDataStructType, int, void*) {}
}  // namespace

TEST(XmEscFramework, CallbackRegistration) {
    EXPECT_FALSE(escControllerRegisterCallbackForDataTypeParseEvent(cbA, nullptr, static_cast<XMEscDataStructType>(15)));
    EXPECT_FALSE(escControllerRegisterCallbackForDataTypeParseEvent(nullptr, nullptr, EXTERNAL_IMU_RAW_DATA));
    EXPECT_TRUE(escControllerRegisterCallbackForDataTypeParseEvent(cbA, nullptr, EXTERNAL_IMU_RAW_DATA));
    // Replacing a callback succeeds; the printed notice is the one sign that another was
    // registered before.
    const std::string out = xmCapturedStdout(
        [] { EXPECT_TRUE(escControllerRegisterCallbackForDataTypeParseEvent(cbB, nullptr, EXTERNAL_IMU_RAW_DATA)); });
    EXPECT_NE(out.find("Callback for data type 'EXTERNAL_IMU_RAW_DATA' will be changed!"), std::string::npos);
}

TEST(XmEscFramework, SettingsBlockValidity) {
    XMEscSettings fresh;
    EXPECT_FALSE(fresh.isValid());
    escController().resetEsc();
    // Port 7 takes channel 0 and port 12 channel 1, which decides their places in the block below.
    escController().establishPortConnection(7, -1);
    escController().establishPortConnection(12, -1);
    unsigned char modes[2] = {63, 64};
    ASSERT_TRUE(escController().setModesToPort(12, modes, 2));
    ASSERT_TRUE(escSettingsCollect());
    const XMEscSettings& b = escSettingsBlock();
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes()), 4), "SESC");
    // Six bytes, so the terminating zero of the version is compared too.
    EXPECT_EQ(std::memcmp(b.bytes() + 4, "0.1.0", 6), 0);
    // The record count covers all three channels, although two are bound.
    EXPECT_EQ(xmbytes::getU16(b.bytes() + 30), 3);
    // Numbers are stored low byte first: input 12 at byte 2, output -1 at byte 4, modes 63 and 64
    // from byte 6 in a 20-byte field, and the mode count 2 at byte 26.
    const unsigned char slot1[28] = {0x01, 0x00, 0x0C, 0x00, 0xFF, 0xFF, 0x3F, 0x40, 0, 0, 0, 0, 0, 0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 2, 0};
    // Records start at byte 32 and take 28 bytes each, so channel 1 begins at 60.
    EXPECT_EQ(std::memcmp(b.bytes() + 32 + 28, slot1, 28), 0);

    // Each pass flips one bit in a new copy, so the changes do not add up. Bytes 258 and 259 lie
    // outside what the validity check covers.
    for (int at : {0, 100, 255, 258, 259}) {
        XMEscSettings copy;
        copy.initWithData(b.bytes());
        copy.bytes()[at] ^= 0x01;
        EXPECT_EQ(copy.isValid(), at >= 258) << "byte " << at;
    }
    XMEscSettings version;
    version.initWithData(b.bytes());
    version.setVersion("0.1.1");
    // With the checksum renewed, the version is the one thing left that can make the block
    // invalid.
    version.storeChecksum();
    EXPECT_FALSE(version.isValid());

    // Stored record counts: one changes channel 0 only, five copy three.
    XMEscConfig cfg;
    // A marker that shows whether the fill touches channel 1.
    cfg.channels[1].portInputId = 99;
    XMEscSettings one;
    one.initWithData(b.bytes());
    // The count is changed inside the block, so the checksum has to be stored again.
    xmbytes::putU16(one.bytes() + 30, 1);
    one.storeChecksum();
    ASSERT_TRUE(one.fillConfigWithSettingsData(cfg));
    EXPECT_EQ(cfg.channels[0].portInputId, 7);
    EXPECT_EQ(cfg.channels[1].portInputId, 99);
    xmbytes::putU16(one.bytes() + 30, 5);
    one.storeChecksum();
    ASSERT_TRUE(one.fillConfigWithSettingsData(cfg));
    EXPECT_EQ(cfg.channels[1].portInputId, 12);

    // The hooks of this system keep nothing: loading fails and changes nothing.
    EXPECT_FALSE(escSettingsLoadAndApply());
    EXPECT_EQ(escController().getBindedNumOfChannels(), 2);
    escController().resetEsc();
}

TEST(XmEscFramework, OvkCompatibility) {
    escController().resetEsc();
    escController().establishPortConnection(5, -1);
    escController().establishPortConnection(6, -1);
    EXPECT_FALSE(escControllerSetOvkCompatibilityModeEnabled(true)) << "two ports";
    escController().breakPortConnection(6);
    unsigned char three = 3;
    escController().setModesToPort(5, &three, 1);
    EXPECT_FALSE(escControllerSetOvkCompatibilityModeEnabled(true)) << "mode 3";
    // Mode 0 replaces mode 3, which blocked the switch.
    unsigned char none = 0;
    escController().setModesToPort(5, &none, 1);
    EXPECT_TRUE(escControllerSetOvkCompatibilityModeEnabled(true));
    unsigned char modes[20], n = 0;
    ASSERT_TRUE(escControllerGetModesForPort(5, modes, &n));
    EXPECT_EQ(n, 1);
    // Enabling compatibility changed the port's mode list itself, from 0 to 64.
    EXPECT_EQ(modes[0], 64);
    EXPECT_EQ(escControllerProcessExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0), 0);
    escController().resetEsc();
}

namespace {
// Atomic because the framework's tasks raise it while the test thread reads it.
std::atomic<int> g_timeCalls{0};
}

TEST(XmEscFramework, TasksTickOnlyWhileEnabled) {
    // A tick asks for the time, so counting these calls counts the ticks.
    setGetTimeCallback([] {
        ++g_timeCalls;
        return 1000u;
    });
    escControllerInit();
    escControllerInit();
    ASSERT_TRUE(escControllerIsInitialized());
    EXPECT_FALSE(escControllerGetEscEnabledFlag()) << "the settings hooks load nothing: the framework starts off";
    // Taken after both init calls, so time requests made during them do not count.
    const int before = g_timeCalls.load();
    XMTask::sleep(300);
    EXPECT_EQ(g_timeCalls.load(), before) << "no tick while disabled";
    escControllerSetEscEnabledFlag(true);
    // Waits about a second at most and ends at the first tick.
    for (int i = 0; i < 100 && g_timeCalls.load() == before; ++i) {
        XMTask::sleep(10);
    }
    EXPECT_GT(g_timeCalls.load(), before);
    escControllerSetEscEnabledFlag(false);
    escControllerSetEscEnabledFlag(false);
    // Lets a tick that was already running finish before the count is taken.
    XMTask::sleep(150);
    const int stopped = g_timeCalls.load();
    XMTask::sleep(300);
    EXPECT_EQ(g_timeCalls.load(), stopped);
    setGetTimeCallback(nullptr);
}
