#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/api/ximufmwlib.h"

// Persistent form of the engine configuration: 708 little-endian bytes, magic "HVCI", version "0.1.8",
// CRC-16 (XMODEM) of bytes 0 to 703 at 704. An initialised block reads as invalid.
class XMXimuCfgSettings {
public:
    static constexpr int kSize = 708;
    static constexpr int kCrcOffset = 704;
    static constexpr const char* kVersion = "0.1.8";

    XMXimuCfgSettings() { init(); }
    void init();
    void initWithData(const void* data);
    std::uint16_t calcChecksum() const;
    std::uint16_t storedCrc() const;
    bool isValid() const;
    bool fillXimuCfgWithSettings(XIMUCFG& cfg) const;
    bool fillSettingsWithXimuCfg(const XIMUCFG& cfg);
    void print() const;

    const unsigned char* data() const { return _b; }
    unsigned char* data() { return _b; }

private:
    unsigned char _b[kSize];
};

bool ximuCfgSettingsInit();
bool ximuCfgSettingsLoad();
bool ximuCfgSettingsApply();
bool ximuCfgSettingsLoadAndApply();
bool ximuCfgSettingsCollect();
bool ximuCfgSettingsSave();
bool ximuCfgSettingsCollectAndSave();
// The module's block (for the storage hooks and tests).
XMXimuCfgSettings& ximuCfgSettingsBlock();

// Storage hooks; this build keeps nothing.
void ximu_fmw_cfg_settings_init();
bool ximu_fmw_cfg_settings_read(XMXimuCfgSettings& s);
bool ximu_fmw_cfg_settings_write(const XMXimuCfgSettings& s);
