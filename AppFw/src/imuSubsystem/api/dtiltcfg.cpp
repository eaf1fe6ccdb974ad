/*
 * Holds the tilt configuration and packs it, with the enabled flag and the debug print options,
 * into a checksummed byte block. dtilt_settings_collect reads the live values into the block, and
 * dtilt_settings_apply checks the block and sends its values back through the dtilt functions. A
 * single block is shared in the process, and it has to be initialised before it is filled. Loading
 * and saving report false, so the block lasts no longer than the process.
 */
#include "imuSubsystem/api/dtiltcfg.h"

#include <cstring>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

// The default case matters: config() casts raw bytes to the enums, so a value such as 7 can arrive
// here.
const char* dtiltLevelText(std::int32_t v, const char* zero, const char* one, const char* two) {
    switch (v) {
    case 0: return zero;
    case 1: return one;
    case 2: return two;
    default: return "unknown";
    }
}

void dtiltPrintConfigLines(const XMDynamicTiltConfig& c) {
    DtLogger::information(format_string("\tgnssPosUseMode = %s\n", getDescriptorForDynTiltGnssUseMode(c.gnssPosUseMode)));
    DtLogger::information(format_string("\textrapolationTime_s = %.1f [s]\n", static_cast<double>(c.extrapolationTime_s)));
    DtLogger::information(format_string("\tmaxTiltAngle_deg = %.1f [deg]\n", static_cast<double>(c.maxTiltAngle_deg)));
    DtLogger::information(format_string("\taccDynamicRange = %s\n", getDescriptorForDynTiltRange(c.accDynamicRange)));
    DtLogger::information(format_string("\tgyroDynamicRange = %s\n", getDescriptorForDynTiltRange(c.gyroDynamicRange)));
    DtLogger::information(
        format_string("\televelSensitivity = %s\n", getDescriptorForDynTiltSensitivity(c.elevelSensitivity)));
    DtLogger::information(
        format_string("\tshockDetectSensitivty = %s\n", getDescriptorForDynTiltSensitivity(c.shockDetectSensitivity)));
}

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void dtiltPutU32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint32_t dtiltGetU32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

float dtiltGetF32(const unsigned char* at) {
    const std::uint32_t u = dtiltGetU32(at);
    float f;
    // Copies the bit pattern without a numeric conversion: the bytes 00 00 A0 40 give 0x40A00000,
    // which is 5.0.
    std::memcpy(&f, &u, 4);
    return f;
}

void dtiltPutF32(unsigned char* at, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    dtiltPutU32(at, u);
}

}  // namespace

const char* getDescriptorForDynTiltGnssUseMode(XMDynamicTiltGnssUseMode mode) {
    return dtiltLevelText(mode, "none", "all", "rtk_only");
}
const char* getDescriptorForDynTiltRange(XMDynamicTiltRange range) { return dtiltLevelText(range, "low", "med", "high"); }
const char* getDescriptorForDynTiltSensitivity(XMDynamicTiltSensitivity s) {
    return dtiltLevelText(s, "low", "med", "high");
}

void XMDynamicTiltConfig::init() {
    gnssPosUseMode = kXMDynamicTiltGnssUseMode_RtkOnly;
    // Becomes the longest dead-reckoning time when dtilt_run starts the DTilt mode.
    extrapolationTime_s = 5.0f;
    maxTiltAngle_deg = 60.0f;
    accDynamicRange = kXMDynamicTiltRange_Med;
    gyroDynamicRange = kXMDynamicTiltRange_Med;
    elevelSensitivity = kXMDynamicTiltSensitivity_Med;
    shockDetectSensitivity = kXMDynamicTiltSensitivity_Med;
}

bool XMDynamicTiltConfig::setGnssPosUseMode(XMDynamicTiltGnssUseMode v) {
    gnssPosUseMode = v;
    return true;
}

bool XMDynamicTiltConfig::setExtrapolationTimeInSec(float seconds) {
    // Both ends are allowed. Written as a negated range so that NaN, for which each comparison is
    // false, is refused too; the old value then stays.
    if (!(seconds >= 0.0f && seconds <= 600.0f)) {
        DtLogger::error("XMDynamicTiltConfig::setExtrapolationTimeInSec || Out of range!\n");
        return false;
    }
    extrapolationTime_s = seconds;
    return true;
}

bool XMDynamicTiltConfig::setMaxTiltAngleInDeg(float degrees) {
    // Same form as above, with 0 and 90 allowed and NaN refused.
    if (!(degrees >= 0.0f && degrees <= 90.0f)) {
        DtLogger::error("XMDynamicTiltConfig::setMaxTiltAngleInDeg || Out of range!\n");
        return false;
    }
    maxTiltAngle_deg = degrees;
    return true;
}

bool XMDynamicTiltConfig::setAccDynamicRange(XMDynamicTiltRange v) {
    accDynamicRange = v;
    return true;
}
bool XMDynamicTiltConfig::setGyroDynamicRange(XMDynamicTiltRange v) {
    gyroDynamicRange = v;
    return true;
}
bool XMDynamicTiltConfig::setElevelSensitivity(XMDynamicTiltSensitivity v) {
    elevelSensitivity = v;
    return true;
}
bool XMDynamicTiltConfig::setShockDetectSensitivity(XMDynamicTiltSensitivity v) {
    shockDetectSensitivity = v;
    return true;
}

void XMDynamicTiltConfig::print() const {
    DtLogger::information("\n========= Dynamic Tilt Config ==========\n");
    dtiltPrintConfigLines(*this);
    DtLogger::information("\n========================================\n");
}

void XMDynamicTiltSettings::init() {
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, "DTLT", 4);
    // One less than the right checksum, so a fresh block fails isValid until fill writes the real
    // one. A sum of 0 wraps to 0xFFFF, which still differs.
    const std::uint16_t crc = static_cast<std::uint16_t>(calcChecksum() - 1);
    bytes[kCrcOffset] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kCrcOffset + 1] = static_cast<unsigned char>(crc >> 8);
}

// Reads kSize bytes whatever they hold: the caller must supply that many, and isValid has to be
// asked before the contents are used.
void XMDynamicTiltSettings::initWithData(const void* data) { std::memcpy(bytes, data, kSize); }

// Covers the bytes before kCrcOffset, so the stored sum is not part of itself; a change to any of
// them calls for a new sum.
std::uint16_t XMDynamicTiltSettings::calcChecksum() const { return CRC2::crc16(0, bytes, kCrcOffset); }

std::uint16_t XMDynamicTiltSettings::storedCrc() const {
    // Low byte first: 0x34 0x12 reads as 0x1234.
    return static_cast<std::uint16_t>(bytes[kCrcOffset] | (bytes[kCrcOffset + 1] << 8));
}

bool XMDynamicTiltSettings::isValid() const {
    // The version is compared as well, so a block with a right checksum but another version is
    // refused.
    return storedCrc() == calcChecksum() && std::memcmp(bytes + 4, kVersion, 6) == 0;
}

// Goes through unsigned and back, so the port -1 set by dtilt_init is stored as four FF bytes and
// comes out as -1 again.
std::int32_t XMDynamicTiltSettings::printPort() const { return static_cast<std::int32_t>(dtiltGetU32(bytes + 24)); }

XMDynamicTiltConfig XMDynamicTiltSettings::config() const {
    XMDynamicTiltConfig c;
    c.init();
    // The offsets here and in fill are one layout: move a field in both or the values no longer
    // come back as they went in.
    c.gnssPosUseMode = static_cast<XMDynamicTiltGnssUseMode>(bytes[28]);
    c.extrapolationTime_s = dtiltGetF32(bytes + 32);
    c.maxTiltAngle_deg = dtiltGetF32(bytes + 36);
    c.accDynamicRange = static_cast<XMDynamicTiltRange>(bytes[40]);
    c.gyroDynamicRange = static_cast<XMDynamicTiltRange>(bytes[41]);
    c.elevelSensitivity = static_cast<XMDynamicTiltSensitivity>(bytes[42]);
    c.shockDetectSensitivity = static_cast<XMDynamicTiltSensitivity>(bytes[43]);
    return c;
}

void XMDynamicTiltSettings::fill(bool enabled, bool printEnabled, std::int32_t printPort,
                                 const XMDynamicTiltConfig& c) {
    // Clears the whole 16-byte version field before its six bytes are written. Bytes 0 to 3 are
    // not touched, so init must have put the marker there first.
    std::memset(bytes + 4, 0, 16);
    std::memcpy(bytes + 4, kVersion, 6);
    bytes[20] = enabled ? 1 : 0;
    bytes[21] = printEnabled ? 1 : 0;
    dtiltPutU32(bytes + 24, static_cast<std::uint32_t>(printPort));
    bytes[28] = static_cast<unsigned char>(c.gnssPosUseMode & 0xFF);
    dtiltPutF32(bytes + 32, c.extrapolationTime_s);
    dtiltPutF32(bytes + 36, c.maxTiltAngle_deg);
    bytes[40] = static_cast<unsigned char>(c.accDynamicRange & 0xFF);
    bytes[41] = static_cast<unsigned char>(c.gyroDynamicRange & 0xFF);
    bytes[42] = static_cast<unsigned char>(c.elevelSensitivity & 0xFF);
    bytes[43] = static_cast<unsigned char>(c.shockDetectSensitivity & 0xFF);
    // Has to come last, when the fields it covers are in place.
    const std::uint16_t crc = calcChecksum();
    bytes[kCrcOffset] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kCrcOffset + 1] = static_cast<unsigned char>(crc >> 8);
}

void XMDynamicTiltSettings::print() const {
    // One byte more than the field, left at zero, so that %s ends even if all 16 bytes are used.
    char version[17] = {};
    std::memcpy(version, bytes + 4, 16);
    DtLogger::information("\n========= Dynamic Tilt Settings ==========\n");
    DtLogger::information("\nHEADER & VERSION  =============\n");
    DtLogger::information(format_string("\thdr = %c%c%c%c\n", bytes[0], bytes[1], bytes[2], bytes[3]));
    DtLogger::information(format_string("\tversion = %s\n", version));
    DtLogger::information("\nCOMMON PARAMETERS ==============\n");
    DtLogger::information(format_string("\tenabled = %s\n", enabled() ? "yes" : "no"));
    DtLogger::information("\nCFG PARAMETERS =================\n");
    dtiltPrintConfigLines(config());
    DtLogger::information("\nDEBUG PARAMETERS ==============\n");
    DtLogger::information(format_string("\tprintEnabled = %s\n", printEnabled() ? "yes" : "no"));
    DtLogger::information(format_string("\tprintPort = %d\n", printPort()));
    DtLogger::information("\n========================================\n");
}

XMDynamicTiltSettings& dtiltSettingsBlock() {
    // Built on the first call and then the same block for the settings functions below.
    static XMDynamicTiltSettings block;
    return block;
}

void dtilt_settings_init() { dtiltSettingsBlock().init(); }

// No backing store in this system.
bool dtilt_settings_load() { return false; }
bool dtilt_settings_save() { return false; }

bool dtilt_settings_apply() {
    const XMDynamicTiltSettings& b = dtiltSettingsBlock();
    // Nothing is applied from a block that fails the check, which includes one that has just been
    // through init.
    if (!b.isValid()) {
        DtLogger::error("dtilt_settings_apply || Settings are not valid! Can not apply!\n");
        return false;
    }
    const XMDynamicTiltConfig c = b.config();
    bool ok = dtilt_enable(b.enabled());
    // The call stands left of && so that it runs even when an earlier step failed; the result is
    // true if every step succeeded.
    ok = dtilt_debug_setPrintEnabled(b.printEnabled()) && ok;
    ok = dtilt_debug_setPrintPort(b.printPort()) && ok;
    ok = dtilt_cfg_apply(c) && ok;
    return ok;
}

bool dtilt_settings_loadAndApply() {
    const bool loaded = dtilt_settings_load();
    // Applying is tried even though loading failed, so the block as it stands in memory is used;
    // the result still needs both.
    const bool applied = dtilt_settings_apply();
    return loaded && applied;
}

bool dtilt_settings_collect() {
    XMDynamicTiltSettings& b = dtiltSettingsBlock();
    // Writes the marker and zeroes the bytes that fill leaves out. After fill the block is valid
    // and dtilt_settings_apply accepts it.
    b.init();
    XMDynamicTiltConfig c;
    dtilt_cfg_getCopy(c);
    b.fill(dtilt_isEnabled(), dtilt_debug_getPrintEnabled(), dtilt_debug_getPrintPort(), c);
    return true;
}

bool dtilt_settings_collectAndSave() {
    const bool collected = dtilt_settings_collect();
    // The save is called first, so it is tried whatever the collecting returned.
    return dtilt_settings_save() && collected;
}
