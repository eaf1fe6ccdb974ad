#pragma once

#include <cstdint>
#include <string>

#include "core/EngineParams.h"
#include "core/ExternData.h"
#include "recstate/CpdAux2.h"
#include "recstate/RecState.h"

// A self-delimiting debug packet: tag (4 characters), length (payload + 4), version, payload of
// little-endian values, CRC-16 (XMODEM) over everything before it. Laid out as the wire image, so
// a finished packet goes out with one write; a value that does not fit turns it into a "FAIL"
// packet at build.
class RtkPacket {
  public:
    static constexpr unsigned kHeader = 10;
    static constexpr unsigned kMaxPayload = 16383;

    RtkPacket() { clear(); }
    void clear();
    void setTag(const char* tag);
    void setVersion(unsigned short version);
    void write(const void* data, unsigned n);

    RtkPacket& operator<<(bool v) { return put(v ? 1u : 0u, 1); }
    RtkPacket& operator<<(char v) { return put(static_cast<uint8_t>(v), 1); }
    RtkPacket& operator<<(signed char v) { return put(static_cast<uint8_t>(v), 1); }
    RtkPacket& operator<<(unsigned char v) { return put(v, 1); }
    RtkPacket& operator<<(short v) { return put(static_cast<uint16_t>(v), 2); }
    RtkPacket& operator<<(unsigned short v) { return put(v, 2); }
    RtkPacket& operator<<(int v) { return put(static_cast<uint32_t>(v), 4); }
    RtkPacket& operator<<(unsigned v) { return put(v, 4); }
    RtkPacket& operator<<(long v) { return put(static_cast<uint32_t>(v), 4); }
    RtkPacket& operator<<(unsigned long v) { return put(static_cast<uint32_t>(v), 4); }
    RtkPacket& operator<<(long long v) { return put(static_cast<uint64_t>(v), 8); }
    RtkPacket& operator<<(unsigned long long v) { return put(v, 8); }
    RtkPacket& operator<<(float v);
    RtkPacket& operator<<(double v);
    RtkPacket& operator<<(long double v) { return *this << static_cast<double>(v); }
    RtkPacket& operator<<(const char* text);
    RtkPacket& operator<<(const unsigned char* text) { return *this << reinterpret_cast<const char*>(text); }

    // Length field and CRC behind the payload.
    void endPacket();
    void build();
    const uint8_t* data() const { return image; }
    unsigned size() const { return kHeader + len + 2; }
    unsigned payloadSize() const { return len; }
    bool overflowed() const { return overflow; }

    static uint16_t crc16(const unsigned char* data, unsigned n);

  private:
    RtkPacket& put(uint64_t value, unsigned bytes);

    uint8_t image[kHeader + kMaxPayload + 1 + 2];
    unsigned len = 0;
    bool dirty = true;
    bool overflow = false;
};

// Turns the RTK path's records into packet payloads and hands finished packets to an output.
class RtkPacketsOutputDevice {
  public:
    static constexpr int NRealFreq = 3;
    static constexpr unsigned short kVersion = 89;

    virtual ~RtkPacketsOutputDevice() = default;
    virtual bool writeToDevice(RtkPacket& packet) = 0;

    template <class T>
    bool write(const char* tag, const T& record) {
        packet.clear();
        packet.setTag(tag);
        packet.setVersion(kVersion);
        fillData(packet, record);
        return writeToDevice(packet);
    }

    static void fillData(RtkPacket& p, const RecState& r);
    static void fillData(RtkPacket& p, const SatObsState& s);
    static void fillData(RtkPacket& p, const EngineParams& e);
    static void fillData(RtkPacket& p, const CpdAux2& a);
    static void fillData(RtkPacket& p, const ExternPosData& x);
    static void fillData(RtkPacket& p, const ExternData& x);

  private:
    RtkPacket packet;
};

// Writes debug packets to a file made afresh at opening (what stood at the name goes: an older
// file is removed, anything else set aside). A file that could not be made is logged once and
// every packet then reports failure, as does a failed write.
class RecStateDebug : public RtkPacketsOutputDevice {
  public:
    explicit RecStateDebug(const std::string& fileName);
    ~RecStateDebug() override;
    RecStateDebug(const RecStateDebug&) = delete;
    RecStateDebug& operator=(const RecStateDebug&) = delete;
    bool writeToDevice(RtkPacket& packet) override;
    bool isOpen() const { return fd >= 0; }

  private:
    int fd = -1;
};
