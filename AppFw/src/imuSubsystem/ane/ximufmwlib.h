#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"

// The engine's configuration, process-wide; reach it only through the functions below, which hold the
// library mutex (a failure to lock or unlock throws Poco::SystemException).
XIMUCFG& ximufmwlib_EngineConfigUnlocked();
int ximufmwlib_GetCopyOfConfig(XIMUCFG& out);
int ximufmwlib_ApplyConfig(const XIMUCFG& cfg);
int ximufmwlib_SetProvidedConfigToDefault(XIMUCFG& cfg);

// The IMU subsystem's run-settings block "DIRO" (44 bytes, CRC-16 at 40).
struct XMXimuSettings {
    static constexpr int kSize = 44;
    static constexpr int kCrcOffset = 40;
    unsigned char bytes[kSize];

    XMXimuSettings() { init(); }
    // Empty and invalid: the magic, zeros, and the CRC of the first 40 bytes minus one.
    void init();
    std::uint16_t storedCrc() const;
    std::uint16_t calcChecksum() const;
};
