/*
 * Keeps the subsystem settings in one shared byte block and moves them between that block and the
 * running system. Applying reads the block and calls the setters, but only if checksum and version
 * fit; collecting goes the other way and rebuilds the block from the getters. Loading and saving
 * pass the same block to the ximu_fmw_settings_ functions, so collect has to come before save and
 * load before apply.
 */
#include "imuSubsystem/api/ximusettings.h"

#include <cstring>

#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

void XMXimuSettings::init() {
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, "IRSB", 4);
    // Stores a checksum that is wrong by one on purpose, so a fresh block fails isValid until a
    // real checksum is written. A computed 0x1234 is stored as 0x1233, and 0 wraps to 0xFFFF,
    // which differs as well.
    writeChecksum(static_cast<std::uint16_t>(calcChecksum() - 1));
}

// data must provide kSize readable bytes. Nothing is checked here; isValid judges the content
// later.
void XMXimuSettings::initWithData(const void* data) { std::memcpy(bytes, data, kSize); }

// Covers the bytes before kCrcOffset, so the stored checksum is not part of its own input.
std::uint16_t XMXimuSettings::calcChecksum() const { return CRC2::crc16(0, bytes, kCrcOffset); }

std::uint16_t XMXimuSettings::storedCrc() const {
    // Low byte first, matching writeChecksum: bytes 0x34, 0x12 read as 0x1234.
    return static_cast<std::uint16_t>(bytes[kCrcOffset] | (bytes[kCrcOffset + 1] << 8));
}

void XMXimuSettings::writeChecksum(std::uint16_t crc) {
    bytes[kCrcOffset] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kCrcOffset + 1] = static_cast<unsigned char>(crc >> 8);
}

bool XMXimuSettings::isValid() const {
    return storedCrc() == calcChecksum() && std::memcmp(bytes + 4, kVersion, 6) == 0;
}

void XMXimuSettings::setVersion() {
    // Clears the full 16-byte field although only 6 bytes are written and compared, so no old text
    // remains behind the version.
    std::memset(bytes + 4, 0, 16);
    std::memcpy(bytes + 4, kVersion, 6);
}

std::int32_t XMXimuSettings::readI32(int at) const {
    // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int. FE FF FF FF gives 0xFFFFFFFE, which is -2.
    const std::uint32_t u = static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
                            (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    return static_cast<std::int32_t>(u);
}

void XMXimuSettings::writeI32(int at, std::int32_t v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<unsigned char>(u >> (8 * i));
    }
}

void XMXimuSettings::print() const {
    XmLogger::information("\n========================================\n");
    XmLogger::information("============== XIMU SETTINGS ============\n");
    XmLogger::information("\n");
    XmLogger::information(format_string("\tximuEnabledFlag = %d\n", ximuEnabledFlag() ? 1 : 0));
    XmLogger::information(format_string("\tximuRunMode = %d\n", ximuRunMode()));
    XmLogger::information(
        format_string("\tcomplexSolutionRcvOutSubstitutionMode = %d\n", complexSolutionRcvOutSubstitutionMode()));
    XmLogger::information(format_string("\tdebugPrintEnabled = %d\n", debugPrintEnabled() ? 1 : 0));
    XmLogger::information(format_string("\tdebugPrintPort = %d\n", debugPrintPort()));
    XmLogger::information(format_string("\tintegratedSolutionOutputPort = %d\n", integratedSolutionOutputPort()));
    XmLogger::information("\n========================================\n");
    XmLogger::information("========================================\n\n");
}

XMXimuSettings& ximuSettingsBlock() {
    static XMXimuSettings block;
    return block;
}

void ximuSettingsInit() { ximu_fmw_settings_init(); }

bool ximuSettingsLoad() { return ximu_fmw_settings_read(ximuSettingsBlock()); }

bool ximuSettingsApply() {
    const XMXimuSettings& b = ximuSettingsBlock();
    if (!b.isValid()) {
        XmLogger::warning("ximuSettingsApply || Settings are not valid. Can not apply them!\n");
        return false;
    }
    XmLogger::information("ximuSettingsApply || Applying ximu settings:\n");
    b.print();
    bool ok = setXimuDebugPrintEnabledFlag(b.debugPrintEnabled());
    // The setter stands left of && so that it runs even after an earlier failure; with ok first,
    // one failed setting would skip all the later ones.
    ok = setXmDprintPort(b.debugPrintPort()) && ok;
    ok = setXimuComplexSolutionRcvOutDirectSubstitutionMode(
             static_cast<XMComplexSolutionRcvOutSubstitutionMode>(b.complexSolutionRcvOutSubstitutionMode())) &&
         ok;
    ok = setXimuEnabledFlag(b.ximuEnabledFlag()) && ok;
    ok = setXimuRunMode(static_cast<XMXimuEngineRunMode>(b.ximuRunMode())) && ok;
    ok = setXimuIntegratedSolutionOutputPort(b.integratedSolutionOutputPort()) && ok;
    return ok;
}

bool ximuSettingsLoadAndApply() {
    const bool loaded = ximuSettingsLoad();
    // Runs whatever the load returned; isValid inside it decides whether the block is usable.
    const bool applied = ximuSettingsApply();
    return loaded && applied;
}

bool ximuSettingsCollect() {
    XMXimuSettings& b = ximuSettingsBlock();
    b.init();
    b.setVersion();
    b.setDebugPrintEnabled(getXimuDebugPrintEnabledFlag());
    b.setDebugPrintPort(getXmDprintPort());
    b.setComplexSolutionRcvOutSubstitutionMode(
        static_cast<std::uint8_t>(getXimuComplexSolutionRcvOutDirectSubstitutionMode()));
    b.setXimuEnabledFlag(getXimuEnabledFlag());
    b.setXimuRunMode(getXimuRunMode());
    b.setIntegratedSolutionOutputPort(getXimuIntegratedSolutionOutputPort());
    // Must follow the last change to the block, because the checksum is computed from its bytes.
    // It also replaces the deliberately wrong one from init.
    b.writeChecksum(b.calcChecksum());
    return true;
}

bool ximuSettingsSave() { return ximu_fmw_settings_write(ximuSettingsBlock()); }

bool ximuSettingsCollectAndSave() {
    const bool collected = ximuSettingsCollect();
    // The save is called first in the expression, so it is attempted regardless of collected.
    return ximuSettingsSave() && collected;
}

void ximu_fmw_settings_init() {}

bool ximu_fmw_settings_read(XMXimuSettings& block) {
    block.init();
    return false;
}

bool ximu_fmw_settings_write(const XMXimuSettings&) { return false; }
