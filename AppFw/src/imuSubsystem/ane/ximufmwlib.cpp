/*
 * Keeps one engine configuration behind one mutex and exchanges whole copies with callers, so a
 * reader gets no half-written mix; it also fills the run-settings block and supplies the two
 * checksums to compare.
 */
#include "imuSubsystem/ane/ximufmwlib.h"

#include <cstring>

#include <Poco/Mutex.h>

#include "imuSubsystem/tools/rbuf.h"

namespace {

Poco::Mutex& libraryMutex() {
    static Poco::Mutex mutex;
    return mutex;
}

}  // namespace

XIMUCFG& ximufmwlib_EngineConfigUnlocked() {
    static XIMUCFG cfg;
    return cfg;
}

int ximufmwlib_GetCopyOfConfig(XIMUCFG& out) {
    Poco::Mutex::ScopedLock lock(libraryMutex());
    out = ximufmwlib_EngineConfigUnlocked();
    return 0;
}

int ximufmwlib_ApplyConfig(const XIMUCFG& cfg) {
    Poco::Mutex::ScopedLock lock(libraryMutex());
    ximufmwlib_EngineConfigUnlocked() = cfg;
    return 0;
}

int ximufmwlib_SetProvidedConfigToDefault(XIMUCFG& cfg) {
    Poco::Mutex::ScopedLock lock(libraryMutex());
    cfg.setDefault();
    return 0;
}

void XMXimuSettings::init() {
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, "DIRO", 4);
    // Subtracting one ensures a mismatch even for a checksum of 0, where the cast wraps to 0xFFFF.
    const std::uint16_t crc = static_cast<std::uint16_t>(calcChecksum() - 1);
    // Low byte first, as storedCrc() reads it: 0x1234 is stored as 34, 12.
    bytes[kCrcOffset] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kCrcOffset + 1] = static_cast<unsigned char>(crc >> 8);
}

std::uint16_t XMXimuSettings::storedCrc() const {
    return static_cast<std::uint16_t>(bytes[kCrcOffset] | (bytes[kCrcOffset + 1] << 8));
}

std::uint16_t XMXimuSettings::calcChecksum() const { return CRC2::crc16(0, bytes, kCrcOffset); }
