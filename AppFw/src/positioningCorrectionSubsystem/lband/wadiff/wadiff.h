#pragma once

// The L-band correction-service decoder: frame synchronisation, message assembly, unit-control
// messages, the beam table, the reference stations and the corrections turned into RTCM 2. All
// its state lives in the work area the caller hands to wadiff_open; it allocates nothing, takes no
// lock and reaches its host only through the wadenv_ operations, which the host defines.

#include <cstddef>
#include <cstdint>

extern "C" {

// The host's environment handle; the library only passes it back.
struct wadenv_s;
// The decoder state inside the caller's work area.
struct wadiff_s;

struct wadiff_status_s {
    std::uint32_t state;  // 0 no data, 1 no frame sync, 2 synchronised on the used beam, 3 on another
    std::uint8_t reserved1[70];
    std::uint8_t quality;  // per cent of good frames in the last rate period
    std::uint8_t reserved2;
    std::uint8_t changeFlags;  // bit 0 beam table, bit 1 station list, bit 3 over-air text
    std::uint8_t reserved3[3];
};

struct beamRow_s {
    std::uint32_t frequency;  // Hz, 0: no beam
    std::uint32_t dataRate;   // bit/s
    char name[8];
    char regionId[8];
    float longitude;  // degrees east
    std::uint8_t access;
    std::uint8_t unused[3];
};

struct beamTable_s {
    beamRow_s row[16];
};

struct wadenv_position_s {
    std::int32_t hour, minute, second;
    std::int32_t lat_deg, lat_min, lat_sec, lat_hem;
    std::int32_t lon_deg, lon_min, lon_sec, lon_hem;
    std::int32_t sv_num;
    std::int32_t fix_type;
    std::int32_t altitude;
};

wadiff_s* wadiff_open(wadenv_s* environment, void* workArea, std::size_t* size);
int wadiff_close(wadiff_s* handle);
int wadiff_processData(wadiff_s* handle, const unsigned char* bytes, unsigned int count);
int wadiff_setStations(wadiff_s* handle, int stream, const char* text);
int wadiff_getStationList(wadiff_s* handle, char* buffer, unsigned int size);
int wadiff_getVersion(wadiff_s* handle, char* buffer, unsigned int size);
int wadiff_getMessage(wadiff_s* handle, char* buffer, unsigned int size);
void wadiff_getBeamTable(wadiff_s* handle, beamTable_s* destination);
void wadiff_setUsedBeam(wadiff_s* handle, const beamRow_s* row);
// The size of the decoder state, the least work area wadiff_open takes.
std::size_t wadiff_stateSize(void);

// The host's side.
unsigned int wadenv_getTime(void);
void wadenv_getSerialNumber(wadenv_s* handle, unsigned int* serial);
void wadenv_setStatus(wadenv_s* handle, const wadiff_status_s* status);
void wadenv_updateBeamTable(wadenv_s* handle, beamTable_s* table);
int wadenv_getPosition(wadenv_s* handle, wadenv_position_s* position, unsigned int* age);
int wadenv_getStations(wadenv_s* handle, int stream, char* buffer, unsigned int size);
void wadenv_sendRTCM1(wadenv_s* handle, const void* data, unsigned int length);
void wadenv_sendRTCM2(wadenv_s* handle, const void* data, unsigned int length);
void wadenv_sendMessage(wadenv_s* handle, const void* text, unsigned int length);
int wadenv_writeNvData(wadenv_s* handle, unsigned int address, const void* data, unsigned int length);
int wadenv_readNvData(wadenv_s* handle, unsigned int address, void* data, unsigned int length);
int wadenv_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

namespace wadiff {

// Addresses of the non-volatile blocks.
constexpr unsigned kNvBeamTable = 0;
constexpr unsigned kNvBeamTableCheck = 512;
constexpr unsigned kNvStations = 514;
constexpr unsigned kNvStationsCheck = 676;
constexpr unsigned kBeamTableBytes = 512;
constexpr unsigned kStationListBytes = 162;

// The check word of a non-volatile block: 0x43 XOR every byte.
std::uint16_t nvCheckWord(const std::uint8_t* block, std::size_t length);
// The service's 16-bit check word over `count` bits from bit `position` (0-based, most significant
// bit of byte 0 first) of a buffer of `length` bytes.
std::uint16_t controlCrc(const std::uint8_t* buffer, std::size_t length, std::size_t position, std::size_t count);
// The 504-byte descrambling mask: rows of 63 bytes for phases 0 to 7.
void descramblingMask(std::uint8_t mask[504]);
// The sync character of a phase (mask byte 63 * phase + 56).
std::uint8_t syncCharacter(int phase);
// The beam table's 512-byte non-volatile image and back.
void beamTableToBytes(const beamTable_s& table, std::uint8_t out[512]);
void beamTableFromBytes(const std::uint8_t in[512], beamTable_s& table);
// The default beam table.
void initializeBeamTable(beamTable_s& table);
// One RTCM 2 word: 24 data bits with the previous word's parity byte (D29 in bit 3, D30 in bit
// 2) as five 6-of-8 bytes; returns the word's parity byte (D25 to D30 in bits 7 to 2).
std::uint8_t formatRtcmWord(std::uint32_t data, std::uint8_t previousParity, std::uint8_t out[5]);

}  // namespace wadiff
