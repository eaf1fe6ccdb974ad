/*
 * Checks the 'HVCI' configuration block, its module functions and the 'IRSB' run settings block. A
 * configuration is packed into the block, checked by checksum and version, then unpacked into a
 * second configuration whose unstored fields must survive. The module functions work on a shared
 * block and a shared active configuration, so the order of calls in that test matters: apply,
 * init, load, collect, apply again. Each failing path must leave the target configuration as it
 * was.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cstring>
#include <string>

#include "imuSubsystem/ane/xmximucfgsettings.h"
#include "imuSubsystem/api/ximusettings.h"

namespace {

// Builds a default configuration while swallowing the text its constructor prints. gtest permits
// one stdout capture at a time, so create this object before opening another one.
struct QuietCfg {
    QuietCfg() {
        testing::internal::CaptureStdout();
        cfg = std::make_unique<XIMUCFG>();
        testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<XIMUCFG> cfg;
};

}  // namespace

TEST(XimuCfgSettings, InitialisedBlockIsInvalid) {
    XMXimuCfgSettings s;
    EXPECT_EQ(std::memcmp(s.data(), "HVCI", 4), 0);
    for (int i = 4; i < XMXimuCfgSettings::kCrcOffset; ++i) {
        ASSERT_EQ(s.data()[i], 0) << i;
    }
    // Init stores a checksum one below the computed one, so a fresh block cannot pass as valid.
    // The cast keeps the sum in 16 bits: a stored 0xFFFF plus 1 compares as 0.
    EXPECT_EQ(static_cast<std::uint16_t>(s.storedCrc() + 1), s.calcChecksum());
    EXPECT_FALSE(s.isValid());
    QuietCfg q;
    // A marker value: a refused fill must return before it writes to the target.
    q.cfg->algParams.g = 3;
    const std::string log = xmCapturedStdout([&] { EXPECT_FALSE(s.fillXimuCfgWithSettings(*q.cfg)); });
    EXPECT_EQ(log, "XMXimuCfgSettings || Settings are not valid. Can not fill cfg!\n\n");
    EXPECT_EQ(q.cfg->algParams.g, 3.0);
}

TEST(XimuCfgSettings, RoundTripOfStoredFieldsLeavesOthers) {
    QuietCfg src;
    XIMUCFG& c = *src.cfg;
    c.imuParams.imudt = 0.005;
    c.imuParams.gyroBias[2] = 1e-4;
    c.imuParams.gyroThermoModelCoefs[2][3] = -0.125;
    c.imuParams.DCM_ImuBF2VehicleBF[5] = 0.5;
    c.imuParams.accAndGyroBiasesCalibratedFlag = 1;
    c.inclinometerParams.DCM_MF2BF[7] = -0.25;
    c.visorParams.fi2 = 0.3;
    c.odomEncodersParams.encoder_imu_BF[3][1] = 1.5;
    c.odomEncodersParams.encoderDataIsUnsignedFlags[3] = 1;
    c.odomVeloParams.veloDataIsUnsignedFlags[0] = 1;
    c.p0.P0_gyroBias[1] = 0.002;
    // The mode is kept in one unsigned byte, so -1 is stored as 255 and comes back as 255, not -1.
    c.algParams.dynamicAzimuthAlignmentMode = -1;
    c.algParams.maxDeadReckonNavTime = 12.5;
    XMXimuCfgSettings s;
    EXPECT_TRUE(s.fillSettingsWithXimuCfg(c));
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.data()[695], 255);

    QuietCfg dst;
    XIMUCFG& d = *dst.cfg;
    d.imuParams.imuType = kXMImuType_KVH_5100;
    // The values set from here to the fill differ from the source's, so they reveal whether
    // unpacking overwrites a field that the block does not hold.
    d.algParams.g = 1.0;
    d.algParams.s2ts = 2.0;
    d.gpsParams.gpsdt = 0.2;
    d.p0.P0_coord[0] = 7.0;
    d.odomEncodersParams.encoderAddSF[1] = 3.0;
    ASSERT_TRUE(s.fillXimuCfgWithSettings(d));
    // Real values pass through a 32-bit float, so the expected value is the rounded 0.005f widened
    // to double. Values such as -0.125 and 0.5 are exact in binary and need no cast.
    EXPECT_EQ(d.imuParams.imudt, static_cast<double>(0.005f));
    // 2.35 has no exact float form, so this equality shows that the value did not pass through a
    // float.
    EXPECT_EQ(d.gpsParams.veloRmsScale, 2.35);
    EXPECT_EQ(d.imuParams.tau_acc, 5000.0);
    EXPECT_EQ(d.imuParams.gyroBias[2], static_cast<double>(1e-4f));
    EXPECT_EQ(d.imuParams.gyroThermoModelCoefs[2][3], -0.125);
    EXPECT_EQ(d.imuParams.DCM_ImuBF2VehicleBF[5], 0.5);
    EXPECT_EQ(d.imuParams.accAndGyroBiasesCalibratedFlag, 1);
    EXPECT_EQ(d.inclinometerParams.DCM_MF2BF[7], -0.25);
    EXPECT_EQ(d.inclinometerParams.dt, static_cast<double>(0.01f));
    EXPECT_EQ(d.visorParams.fi2, static_cast<double>(0.3f));
    EXPECT_EQ(d.odomEncodersParams.encoder_imu_BF[3][1], 1.5);
    EXPECT_EQ(d.odomEncodersParams.encoderDataIsUnsignedFlags[3], 1);
    EXPECT_EQ(d.odomVeloParams.veloDataIsUnsignedFlags[0], 1);
    EXPECT_EQ(d.p0.P0_gyroBias[1], static_cast<double>(0.002f));
    EXPECT_EQ(d.algParams.dynamicAzimuthAlignmentMode, 255);
    EXPECT_EQ(d.algParams.maxDeadReckonNavTime, 12.5);
    EXPECT_EQ(d.visorParams.dt, 0.1) << "visor period not stored";
    EXPECT_EQ(d.imuParams.imuType, kXMImuType_KVH_5100);
    EXPECT_EQ(d.algParams.g, 1.0);
    EXPECT_EQ(d.algParams.s2ts, 2.0);
    EXPECT_EQ(d.gpsParams.gpsdt, 0.2);
    EXPECT_EQ(d.p0.P0_coord[0], 7.0);
    EXPECT_EQ(d.odomEncodersParams.encoderAddSF[1], 3.0);
}

TEST(XimuCfgSettings, EveryCoveredByteGuardsTheBlock) {
    QuietCfg q;
    XMXimuCfgSettings s;
    s.fillSettingsWithXimuCfg(*q.cfg);
    // Flips one bit per fresh copy. Bytes 0 to 705 must break validity, including the checksum
    // itself at 704 and 705; bytes from 706 on lie outside the check.
    for (int i = 0; i < XMXimuCfgSettings::kSize; ++i) {
        XMXimuCfgSettings t;
        t.initWithData(s.data());
        t.data()[i] ^= 0x01;
        EXPECT_EQ(t.isValid(), i >= 706) << "byte " << i;
    }
    // A correct CRC over another version is still refused.
    XMXimuCfgSettings v;
    v.initWithData(s.data());
    v.data()[8] = '9';
    const std::uint16_t crc = v.calcChecksum();
    // The checksum is stored low byte first: 0x1234 would be written as 0x34, then 0x12.
    v.data()[704] = static_cast<unsigned char>(crc & 0xFF);
    v.data()[705] = static_cast<unsigned char>(crc >> 8);
    EXPECT_FALSE(v.isValid());
}

TEST(XimuCfgSettings, ModuleFunctionsWithStoragelessHooks) {
    QuietCfg q;
    q.cfg->algParams.g = 5.0;
    ximufmwlib_ApplyConfig(*q.cfg);
    // Starts as true so that the false expected below can come only from the load call.
    bool r = true;
    xmCapturedStdout([&] {
        ximuCfgSettingsInit();
        r = ximuCfgSettingsLoadAndApply();
    });
    EXPECT_FALSE(r);
    XIMUCFG copy = *q.cfg;
    ximufmwlib_GetCopyOfConfig(copy);
    EXPECT_EQ(copy.algParams.g, 5.0) << "nothing applied from an invalid block";
    // Saving reports failure here, yet the block in memory has been filled from the active
    // configuration. That is why the apply below succeeds without any storage.
    EXPECT_FALSE(ximuCfgSettingsCollectAndSave());
    EXPECT_TRUE(ximuCfgSettingsBlock().isValid()) << "filled although not written";
    xmCapturedStdout([&] { EXPECT_TRUE(ximuCfgSettingsApply()); });
    ximufmwlib_GetCopyOfConfig(copy);
    EXPECT_EQ(copy.algParams.g, 9.815) << "unstored fields come from the defaults";
    const std::string printedBlock = xmCapturedStdout([] { ximuCfgSettingsBlock().print(); });
    EXPECT_NE(printedBlock.find("\tversion = 0.1.8\n"), std::string::npos);
    EXPECT_NE(printedBlock.find("\tmaxDeadReckonNavTime = 600.0 [s]\n"), std::string::npos) << printedBlock;
}

TEST(XimuSettings, RunSettingsBlockInitIsInvalid) {
    XMXimuSettings s;
    // A planted byte shows that a failed read re-initialises the whole block instead of leaving
    // the caller's old content.
    s.bytes[5] = 9;
    EXPECT_FALSE(ximu_fmw_settings_read(s));
    EXPECT_EQ(std::memcmp(s.bytes, "IRSB", 4), 0);
    EXPECT_EQ(s.bytes[5], 0);
    EXPECT_EQ(static_cast<std::uint16_t>(s.storedCrc() + 1), s.calcChecksum());
}
