#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmescontroller.h"

// The stored settings of the external-sources framework: 260 little-endian bytes with the magic
// "SESC", the version "0.1.0" and a CRC-16 over the first 256.
class XMEscSettings {
public:
    static constexpr int kSize = 260;
    static constexpr int kChannelSlots = 8;
    static constexpr int kChannelRecordSize = 28;

    XMEscSettings() { init(); }
    void init();
    void initWithData(const void* data);
    unsigned short calcChecksum() const;
    bool isValid() const;
    bool fillSettingsWithConfigData(const XMEscConfig& config);
    bool fillConfigWithSettingsData(XMEscConfig& config) const;
    void print() const;

    // Field access over the byte image.
    const unsigned char* bytes() const { return _b; }
    unsigned char* bytes() { return _b; }
    void setVersion(const char* text);
    void setEnabled(bool on) { _b[20] = on ? 1 : 0; }
    bool enabled() const { return _b[20] != 0; }
    void setDebugPrintEnabled(bool on) { _b[21] = on ? 1 : 0; }
    bool debugPrintEnabled() const { return _b[21] != 0; }
    void setDebugPrintPort(std::int32_t port);
    std::int32_t debugPrintPort() const;
    std::int16_t channelRecordsNum() const;
    void storeChecksum();

private:
    unsigned char _b[kSize];
};

void escSettingsInit();
bool escSettingsLoad();
bool escSettingsApply();
bool escSettingsLoadAndApply();
bool escSettingsCollect();
bool escSettingsSave();
bool escSettingsCollectAndSave();

// Storage hooks: this system keeps nothing.
void esc_fmw_settings_init();
bool esc_fmw_settings_read(XMEscSettings& settings);
bool esc_fmw_settings_write(const XMEscSettings& settings);

// The process's block and record.
XMEscSettings& escSettingsBlock();
XMEscConfig& escSettingsConfig();
