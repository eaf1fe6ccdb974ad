/*
 * Packs the external-source settings into one fixed byte image and moves them between that image
 * and the running framework. Collecting goes from the framework through g_config into g_settings
 * and ends with the checksum; applying goes the other way and is refused unless the block is
 * valid. Both directions share the two file-level objects, so a new collect or load overwrites
 * what the last one left. The storage hooks return false here, so the load and save functions
 * built on them return false too.
 */
#include "imuSubsystem/hardware/xmescsettings.h"

#include <cstring>

#include "imuSubsystem/hardware/xmbytes.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

// isValid compares this with its terminating zero, six bytes in all, so changing the text
// invalidates blocks stored under the old one.
constexpr char kVersion[] = "0.1.0";

XMEscSettings g_settings;
XMEscConfig g_config;

}  // namespace

XMEscSettings& escSettingsBlock() { return g_settings; }
XMEscConfig& escSettingsConfig() { return g_config; }

// Leaves an empty block that isValid rejects, because the stored checksum is one less than the
// computed one. The cast wraps, so a computed 0 is stored as 65535 and still differs.
void XMEscSettings::init() {
    std::memset(_b, 0, sizeof _b);
    std::memcpy(_b, "SESC", 4);
    xmbytes::putU16(_b + 256, static_cast<std::uint16_t>(calcChecksum() - 1));
}

// Copies 260 bytes whatever they hold, so data must point to at least that many; call isValid
// before relying on the content.
void XMEscSettings::initWithData(const void* data) { std::memcpy(_b, data, kSize); }

unsigned short XMEscSettings::calcChecksum() const { return CRC2::crc16(0, _b, 256); }

bool XMEscSettings::isValid() const {
    return xmbytes::getU16(_b + 256) == calcChecksum() && std::memcmp(_b + 4, kVersion, sizeof kVersion) == 0;
}

// At most 15 characters go into the 16 cleared bytes, so byte 19 stays zero and ends the text.
// Like the other setters, this leaves the checksum stale until storeChecksum runs.
void XMEscSettings::setVersion(const char* text) {
    std::memset(_b + 4, 0, 16);
    std::strncpy(reinterpret_cast<char*>(_b + 4), text, 15);
}

void XMEscSettings::setDebugPrintPort(std::int32_t port) { xmbytes::putU32(_b + 24, static_cast<std::uint32_t>(port)); }
std::int32_t XMEscSettings::debugPrintPort() const { return static_cast<std::int32_t>(xmbytes::getU32(_b + 24)); }
std::int16_t XMEscSettings::channelRecordsNum() const { return static_cast<std::int16_t>(xmbytes::getU16(_b + 30)); }
void XMEscSettings::storeChecksum() { xmbytes::putU16(_b + 256, calcChecksum()); }

// Record i starts at 32 + 28 * i: record 1 lies at 60 and its mode count at 86. The checksum is
// not renewed here.
bool XMEscSettings::fillSettingsWithConfigData(const XMEscConfig& config) {
    _b[28] = config.singleChannelModeFlag ? 1 : 0;
    for (int i = 0; i < kEscChannelsNum; ++i) {
        unsigned char* r = _b + 32 + kChannelRecordSize * i;
        const XMEscChannelConfig& c = config.channels[i];
        r[0] = c.connectedToPort ? 1 : 0;
        r[1] = 0;
        xmbytes::putU16(r + 2, static_cast<std::uint16_t>(c.portInputId));
        xmbytes::putU16(r + 4, static_cast<std::uint16_t>(c.portOutputId));
        std::memcpy(r + 6, c.modes, kEscChannelMaxModes);
        r[26] = c.modesNum;
    }
    xmbytes::putU16(_b + 30, kEscChannelsNum);
    return true;
}

bool XMEscSettings::fillConfigWithSettingsData(XMEscConfig& config) const {
    if (!isValid()) {
        XmLogger::warning("WARNING! XMEscSettings::fillConfigWithSettings || Settings are not valid. Can not fill cfg!\n");
        return false;
    }
    config.singleChannelModeFlag = _b[28] != 0;
    const int stored = channelRecordsNum();
    // The count is a signed value from the image: zero or less copies nothing, and a larger one is
    // cut at kEscChannelsNum. Channels past the count keep their old values, which is why
    // escSettingsApply resets the config first.
    for (int i = 0; i < stored && i < kEscChannelsNum; ++i) {
        const unsigned char* r = _b + 32 + kChannelRecordSize * i;
        XMEscChannelConfig& c = config.channels[i];
        c.connectedToPort = r[0] != 0;
        c.portInputId = static_cast<std::int16_t>(xmbytes::getU16(r + 2));
        c.portOutputId = static_cast<std::int16_t>(xmbytes::getU16(r + 4));
        std::memcpy(c.modes, r + 6, kEscChannelMaxModes);
        c.modesNum = r[26];
    }
    return true;
}

void XMEscSettings::print() const {
    esc_dprint("=======================\n");
    esc_dprint("===== EscSettings print\n");
    esc_dprint("\n");
    esc_dprint("header = %c%c%c%c\n", _b[0], _b[1], _b[2], _b[3]);
    char version[17] = {};
    std::memcpy(version, _b + 4, 16);
    esc_dprint("version = %s\n", version);
    esc_dprint("\n");
    esc_dprint("escEnabledFlag = %d\n", _b[20]);
    esc_dprint("escDebugPrintEnabledFlag = %d\n", _b[21]);
    esc_dprint("escDebugPrintPort = %d\n", debugPrintPort());
    esc_dprint("\n");
    esc_dprint("singleChannelModeFlag: %s\n", _b[28] != 0 ? "YES" : "NO");
    esc_dprint("\n");
    const int stored = channelRecordsNum();
    if (stored == 0) {
        esc_dprint("No channels saved\n");
    }
    // Bounded by the slots of the image: the eighth record ends at 32 + 28 * 8 = 256, just before
    // the checksum.
    for (int i = 0; i < stored && i < kChannelSlots; ++i) {
        const unsigned char* r = _b + 32 + kChannelRecordSize * i;
        esc_dprint("Channel with index #%d parameters:\n", i);
        esc_dprint("\tconnected to port = %d\n", r[0]);
        esc_dprint("\tconnected port InputID = %d\n", static_cast<std::int16_t>(xmbytes::getU16(r + 2)));
        esc_dprint("\tconnected port OutputID = %d\n", static_cast<std::int16_t>(xmbytes::getU16(r + 4)));
        esc_dprint("\tmodes = [ ");
        for (int m = 0; m < r[26] && m < kEscChannelMaxModes; ++m) {
            esc_dprint("%d ", r[6 + m]);
        }
        esc_dprint("]\n");
    }
    esc_dprint("\n");
    esc_dprint("\tcrc = %d\n", xmbytes::getU16(_b + 256));
    esc_dprint("\n");
    esc_dprint("=======================\n");
    esc_dprint("=======================\n");
}

void esc_fmw_settings_init() {}

bool esc_fmw_settings_read(XMEscSettings& settings) {
    settings.init();
    return false;
}

bool esc_fmw_settings_write(const XMEscSettings&) { return false; }

void escSettingsInit() {
    g_settings.init();
    g_config.init();
    esc_fmw_settings_init();
}

bool escSettingsLoad() {
    g_settings.init();
    return esc_fmw_settings_read(g_settings);
}

bool escSettingsApply() {
    if (!g_settings.isValid()) {
        XmLogger::warning("WARNING! escSettingsApply || Settings are not valid. Can not apply them!\n");
        return false;
    }
    esc_dprint("escSettingsApply || Applying esc settings:\n");
    g_settings.print();
    g_config.init();
    g_settings.fillConfigWithSettingsData(g_config);
    escfmwlibApplyEscConfig(g_config);
    // The results are kept in separate variables so that one failing setter does not skip the
    // next, as a chain of && calls would.
    const bool a = setEscEnabledFlag(g_settings.enabled());
    const bool b = setEscDebugPrintEnabledFlag(g_settings.debugPrintEnabled());
    const bool c = setEscDprintPort(g_settings.debugPrintPort());
    return a && b && c;
}

bool escSettingsLoadAndApply() {
    g_settings.init();
    const bool read = esc_fmw_settings_read(g_settings);
    // Runs even after a failed read; the block left by init then fails isValid and nothing is
    // applied.
    const bool applied = escSettingsApply();
    return read && applied;
}

bool escSettingsCollect() {
    g_settings.init();
    g_settings.setVersion(kVersion);
    escfmwlibMakeCopyOfEscConfig(g_config);
    g_settings.fillSettingsWithConfigData(g_config);
    g_settings.setEnabled(getEscEnabledFlag());
    g_settings.setDebugPrintEnabled(getEscDebugPrintEnabledFlag());
    g_settings.setDebugPrintPort(getEscDprintPort());
    // Must come last, since any later change to bytes 0 to 255 would make the block invalid again.
    g_settings.storeChecksum();
    return true;
}

bool escSettingsSave() { return esc_fmw_settings_write(g_settings); }

bool escSettingsCollectAndSave() {
    const bool collected = escSettingsCollect();
    // The write comes before the && test, so it is tried whatever the collect returned.
    return esc_fmw_settings_write(g_settings) && collected;
}
