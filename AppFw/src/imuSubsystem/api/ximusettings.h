#pragma once

#include <cstdint>

// The task layer's run-settings block, 44 bytes as it lies in memory (little-endian): magic "IRSB",
// version "0.1.0" (16 bytes), enabled flag at 20, run mode at 24, substitution mode at 28, debug-print
// switch at 29, debug-print port at 32, integrated-solution output port at 36, CRC-16/XMODEM of bytes
// 0 to 39 at 40. Valid when the checksum matches and the version is "0.1.0"; the magic is not checked.
class XMXimuSettings {
  public:
    static constexpr int kSize = 44;
    static constexpr int kCrcOffset = 40;
    static constexpr const char* kVersion = "0.1.0";

    XMXimuSettings() { init(); }
    // Empty and never valid: magic, zeros, and the CRC minus one.
    void init();
    void initWithData(const void* data);
    void print() const;
    std::uint16_t calcChecksum() const;
    std::uint16_t storedCrc() const;
    bool isValid() const;

    bool ximuEnabledFlag() const { return bytes[20] != 0; }
    std::int32_t ximuRunMode() const { return readI32(24); }
    std::uint8_t complexSolutionRcvOutSubstitutionMode() const { return bytes[28]; }
    bool debugPrintEnabled() const { return bytes[29] != 0; }
    std::int32_t debugPrintPort() const { return readI32(32); }
    std::int32_t integratedSolutionOutputPort() const { return readI32(36); }

    void setVersion();
    void setXimuEnabledFlag(bool on) { bytes[20] = on ? 1 : 0; }
    void setXimuRunMode(std::int32_t v) { writeI32(24, v); }
    void setComplexSolutionRcvOutSubstitutionMode(std::uint8_t v) { bytes[28] = v; }
    void setDebugPrintEnabled(bool on) { bytes[29] = on ? 1 : 0; }
    void setDebugPrintPort(std::int32_t v) { writeI32(32, v); }
    void setIntegratedSolutionOutputPort(std::int32_t v) { writeI32(36, v); }
    void writeChecksum(std::uint16_t crc);

    unsigned char bytes[kSize];

  private:
    std::int32_t readI32(int at) const;
    void writeI32(int at, std::int32_t v);
};

// The process-wide block and its operations (the task layer's, under its mutex or before its tasks run).
XMXimuSettings& ximuSettingsBlock();
void ximuSettingsInit();
bool ximuSettingsLoad();
bool ximuSettingsApply();
bool ximuSettingsLoadAndApply();
bool ximuSettingsCollect();
bool ximuSettingsSave();
bool ximuSettingsCollectAndSave();

// Storage hooks; this system keeps nothing.
void ximu_fmw_settings_init();
bool ximu_fmw_settings_read(XMXimuSettings& block);
bool ximu_fmw_settings_write(const XMXimuSettings& block);
