#pragma once

#include <cstdint>

enum XMDynamicTiltGnssUseMode : std::int32_t {
    kXMDynamicTiltGnssUseMode_None = 0,
    kXMDynamicTiltGnssUseMode_All = 1,
    kXMDynamicTiltGnssUseMode_RtkOnly = 2,
};
enum XMDynamicTiltRange : std::int32_t {
    kXMDynamicTiltRange_Low = 0,
    kXMDynamicTiltRange_Med = 1,
    kXMDynamicTiltRange_High = 2,
};
enum XMDynamicTiltSensitivity : std::int32_t {
    kXMDynamicTiltSensitivity_Low = 0,
    kXMDynamicTiltSensitivity_Med = 1,
    kXMDynamicTiltSensitivity_High = 2,
};

const char* getDescriptorForDynTiltGnssUseMode(XMDynamicTiltGnssUseMode mode);
const char* getDescriptorForDynTiltRange(XMDynamicTiltRange range);
const char* getDescriptorForDynTiltSensitivity(XMDynamicTiltSensitivity sensitivity);

// Parameters of the dynamic-tilt engine; of them the engine uses the extrapolation time.
struct XMDynamicTiltConfig {
    XMDynamicTiltGnssUseMode gnssPosUseMode{};
    float extrapolationTime_s = 0;
    float maxTiltAngle_deg = 0;
    XMDynamicTiltRange accDynamicRange{};
    XMDynamicTiltRange gyroDynamicRange{};
    XMDynamicTiltSensitivity elevelSensitivity{};
    XMDynamicTiltSensitivity shockDetectSensitivity{};

    void init();
    bool setGnssPosUseMode(XMDynamicTiltGnssUseMode v);
    bool setExtrapolationTimeInSec(float seconds);
    bool setMaxTiltAngleInDeg(float degrees);
    bool setAccDynamicRange(XMDynamicTiltRange v);
    bool setGyroDynamicRange(XMDynamicTiltRange v);
    bool setElevelSensitivity(XMDynamicTiltSensitivity v);
    bool setShockDetectSensitivity(XMDynamicTiltSensitivity v);
    void print() const;
};

// The stored form of the configuration with the API's enabled flag and debug settings: 48 bytes,
// magic "DTLT", version "0.1.0", CRC-16/XMODEM of bytes 0 to 43 at 44.
class XMDynamicTiltSettings {
  public:
    static constexpr int kSize = 48;
    static constexpr int kCrcOffset = 44;
    static constexpr const char* kVersion = "0.1.0";

    XMDynamicTiltSettings() { init(); }
    void init();
    void initWithData(const void* data);
    std::uint16_t calcChecksum() const;
    std::uint16_t storedCrc() const;
    bool isValid() const;
    void print() const;

    // Field views of the block.
    bool enabled() const { return bytes[20] != 0; }
    bool printEnabled() const { return bytes[21] != 0; }
    std::int32_t printPort() const;
    // The configuration held in the block, on top of the defaults.
    XMDynamicTiltConfig config() const;
    // Fills every field but the checksum, then writes it.
    void fill(bool enabled, bool printEnabled, std::int32_t printPort, const XMDynamicTiltConfig& cfg);

    unsigned char bytes[kSize];
};

XMDynamicTiltSettings& dtiltSettingsBlock();
void dtilt_settings_init();
bool dtilt_settings_load();
bool dtilt_settings_apply();
bool dtilt_settings_loadAndApply();
bool dtilt_settings_collect();
bool dtilt_settings_save();
bool dtilt_settings_collectAndSave();
