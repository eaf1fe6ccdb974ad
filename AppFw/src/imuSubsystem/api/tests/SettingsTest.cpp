/*
 * Checks how the two settings blocks, one for the run settings and one for dynamic tilt, are built
 * from live settings, judged valid and applied back. Live settings and blocks are process-wide, so
 * the tests follow one pattern: set live values, collect them into the block, change the live
 * values, then apply the block and see which state wins. Because that state outlives a test, most
 * of them put ports, flags and modes back at the end. Printed text is captured and compared too,
 * since the messages tell a refusal from a success.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cmath>
#include <cstring>
#include <string>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximusettings.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"

// A new block already carries its tag, yet its stored and calculated checksums differ (0xE084
// against 0xE085), so it counts as invalid until settings are collected into it.
TEST(XimuRunSettings, BlockBytesAndChecksums) {
    XMXimuSettings s;
    EXPECT_EQ(std::memcmp(s.bytes, "IRSB", 4), 0);
    EXPECT_EQ(s.storedCrc(), 0xE084);
    EXPECT_EQ(s.calcChecksum(), 0xE085);
    EXPECT_FALSE(s.isValid());
    // 0x31C3 is the well-known result of the XMODEM form of CRC-16 for these nine digits, so this
    // pins polynomial, start value and bit order independently of the block layout. The length 9
    // leaves out the terminating zero.
    const unsigned char check[] = "123456789";
    EXPECT_EQ(CRC2::crc16(0, check, 9), 0x31C3);

    // Collected from enabled 1, run mode 2 and every other setting 0.
    setXimuDebugPrintEnabledFlag(false);
    // The expected bytes below hold for exactly these inputs, so each setting is given explicitly
    // and not left to what an earlier test did.
    setXmDprintPort(0);
    setXimuComplexSolutionRcvOutDirectSubstitutionMode(XMComplexSolutionRcvOutSubstitutionMode{});
    setXimuIntegratedSolutionOutputPort(0);
    setXimuRunMode(kXMXimuEngineRunMode_Navigation);
    setXimuEnabledFlag(true);
    EXPECT_TRUE(ximuSettingsCollect());
    const XMXimuSettings& b = ximuSettingsBlock();
    EXPECT_EQ(b.bytes[40], 0x6F);
    EXPECT_EQ(b.bytes[41], 0x8A);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes + 4)), "0.1.0");
    EXPECT_FALSE(ximuSettingsCollectAndSave()) << "the storage hook keeps nothing";
    setXimuEnabledFlag(false);
    setXimuRunMode(kXMXimuEngineRunMode_Stop);
    setXmDprintPort(-1);
}

TEST(XimuRunSettings, ApplyChecksVersionAndChecksumNotMagic) {
    XMXimuSettings& b = ximuSettingsBlock();
    // Leaves 7 in the block and -1 in the live setting, so the live port afterwards shows whether
    // an apply really took place.
    auto recollect = [&] {
        setXimuIntegratedSolutionOutputPort(7);
        ximuSettingsCollect();
        setXimuIntegratedSolutionOutputPort(-1);
    };
    recollect();
    b.bytes[8] = '1';  // version 0.1.1
    // The checksum is renewed after the edit, which leaves the version as the reason for the
    // refusal.
    b.writeChecksum(b.calcChecksum());
    std::string out = xmCapturedStdout([] { EXPECT_FALSE(ximuSettingsApply()); });
    EXPECT_EQ(out, "ximuSettingsApply || Settings are not valid. Can not apply them!\n\n");
    EXPECT_EQ(getXimuIntegratedSolutionOutputPort(), -1);

    recollect();
    // Damages the tag but renews the checksum: the apply still succeeds and brings back port 7.
    b.bytes[0] = 'X';
    b.writeChecksum(b.calcChecksum());
    out = xmCapturedStdout([] { EXPECT_TRUE(ximuSettingsApply()); });
    EXPECT_NE(out.find("\tintegratedSolutionOutputPort = 7\n"), std::string::npos) << out;
    EXPECT_EQ(getXimuIntegratedSolutionOutputPort(), 7);
    setXimuIntegratedSolutionOutputPort(-1);

    // Load and apply: the load fails (nothing stored) and the apply still runs on the initialised block.
    out = xmCapturedStdout([] { EXPECT_FALSE(ximuSettingsLoadAndApply()); });
    EXPECT_NE(out.find("Settings are not valid"), std::string::npos);
    setXmDprintPort(-1);
}

TEST(DtiltSettings, ConfigLimitsAndTexts) {
    XMDynamicTiltConfig c;
    c.init();
    EXPECT_TRUE(c.setExtrapolationTimeInSec(600));
    EXPECT_TRUE(c.setMaxTiltAngleInDeg(90));
    // 600 and 90 themselves are accepted, so the limits are inclusive. NAN is listed because it
    // fails every ordered comparison and needs a check written to catch it.
    for (float bad : {600.5f, -0.1f, NAN}) {
        EXPECT_EQ(xmCapturedStdout([&] { EXPECT_FALSE(c.setExtrapolationTimeInSec(bad)); }),
                  "XMDynamicTiltConfig::setExtrapolationTimeInSec || Out of range!\n\n");
    }
    for (float bad : {90.5f, -0.1f, NAN}) {
        EXPECT_EQ(xmCapturedStdout([&] { EXPECT_FALSE(c.setMaxTiltAngleInDeg(bad)); }),
                  "XMDynamicTiltConfig::setMaxTiltAngleInDeg || Out of range!\n\n");
    }
    // After three refused values each, the last accepted ones must still be in place.
    EXPECT_EQ(c.extrapolationTime_s, 600);
    EXPECT_EQ(c.maxTiltAngle_deg, 90);
    // The setter takes a value outside the named ranges; printing then falls back to "unknown".
    EXPECT_TRUE(c.setGyroDynamicRange(static_cast<XMDynamicTiltRange>(7)));
    const std::string out = xmCapturedStdout([&] { c.print(); });
    EXPECT_NE(out.find("\tgyroDynamicRange = unknown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tshockDetectSensitivty = med\n"), std::string::npos);
    EXPECT_NE(out.find("\textrapolationTime_s = 600.0 [s]\n"), std::string::npos);
}

TEST(DtiltSettings, StartupCollectAndApply) {
    // Needs a process in which dtilt_init has not run yet, as a repeated call prints the reinit
    // message instead. The result is false, but the defaults checked below are in force.
    const std::string out = xmCapturedStdout([] { EXPECT_FALSE(dtilt_init()); });
    EXPECT_EQ(out, "dtilt_settings_apply || Settings are not valid! Can not apply!\n\n");
    XMDynamicTiltConfig c;
    dtilt_cfg_getCopy(c);
    EXPECT_EQ(c.gnssPosUseMode, 2);
    EXPECT_EQ(c.extrapolationTime_s, 5.0f);
    EXPECT_EQ(c.maxTiltAngle_deg, 60.0f);
    EXPECT_EQ(c.accDynamicRange, 1);
    EXPECT_EQ(c.gyroDynamicRange, 1);
    EXPECT_EQ(c.elevelSensitivity, 1);
    EXPECT_EQ(c.shockDetectSensitivity, 1);
    EXPECT_FALSE(dtilt_isEnabled());
    EXPECT_EQ(dtilt_debug_getPrintPort(), -1);
    EXPECT_NE(xmCapturedStdout([] { dtilt_init(); }).find("dtilt_init || Try to reinit dtilt!"), std::string::npos);

    XMDynamicTiltSettings fresh;
    EXPECT_EQ(std::memcmp(fresh.bytes, "DTLT", 4), 0);
    EXPECT_FALSE(fresh.isValid());

    // Collect a changed state, change it again, apply the block: the collected state comes back.
    c.extrapolationTime_s = 12.5f;
    c.shockDetectSensitivity = kXMDynamicTiltSensitivity_High;
    dtilt_cfg_apply(c);
    dtilt_enable(true);
    dtilt_debug_setPrintPort(3);
    EXPECT_TRUE(dtilt_settings_collect());
    XMDynamicTiltSettings& b = dtiltSettingsBlock();
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(std::memcmp(b.bytes + 4, "0.1.0\0", 6), 0);
    for (int i : {22, 23, 29, 30, 31, 46, 47}) {
        EXPECT_EQ(b.bytes[i], 0) << i;
    }
    // Flips the lowest bit of one byte at a time without renewing the checksum, for example '0'
    // (0x30) at byte 4 becomes '1' (0x31). Each of the 44 copies must turn invalid.
    for (int i = 0; i < 44; ++i) {
        XMDynamicTiltSettings copy;
        copy.initWithData(b.bytes);
        copy.bytes[i] ^= 1;
        EXPECT_FALSE(copy.isValid()) << i;
    }
    // Overwrites the live state with defaults first, so the values read back below can only have
    // come from the block.
    XMDynamicTiltConfig other;
    other.init();
    dtilt_cfg_apply(other);
    dtilt_enable(false);
    dtilt_debug_setPrintPort(-1);
    EXPECT_TRUE(dtilt_settings_apply());
    XMDynamicTiltConfig back;
    dtilt_cfg_getCopy(back);
    EXPECT_EQ(back.extrapolationTime_s, 12.5f);
    EXPECT_EQ(back.shockDetectSensitivity, kXMDynamicTiltSensitivity_High);
    EXPECT_TRUE(dtilt_isEnabled());
    EXPECT_EQ(dtilt_debug_getPrintPort(), 3);
    dtilt_enable(false);
    dtilt_debug_setPrintPort(-1);
    other.init();
    dtilt_cfg_apply(other);
}
