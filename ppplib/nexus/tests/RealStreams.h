#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ephemeris/Crc24q.h"
#include "TestSupport.h"

namespace nexustest {

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<std::uint8_t>>(in);
}

// An RTCM 3 frame at p of n available bytes: its total length when the header and the reference
// CRC-24Q check out, else 0.
inline int rtcmFrameAt(const std::uint8_t* p, std::size_t n) {
    if (n < 6 || p[0] != 0xD3 || (p[1] & 0xFC) != 0) return 0;
    const int length = ((p[1] & 0x03) << 8) | p[2];
    const std::size_t total = static_cast<std::size_t>(length) + 6;
    if (n < total) return 0;
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(p), static_cast<unsigned>(length + 3) * 8);
    const unsigned stored = (unsigned(p[length + 3]) << 16) | (unsigned(p[length + 4]) << 8) | p[length + 5];
    return crc == stored ? static_cast<int>(total) : 0;
}

// Every CRC-valid frame of a stream, in order (resynchronising byte by byte after garbage).
inline std::vector<std::vector<std::uint8_t>> rtcmFrames(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < bytes.size();) {
        const int total = rtcmFrameAt(bytes.data() + i, bytes.size() - i);
        if (total == 0) {
            ++i;
            continue;
        }
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                            bytes.begin() + static_cast<std::ptrdiff_t>(i) + total);
        i += static_cast<std::size_t>(total);
    }
    return frames;
}

inline const char* kMsm7File = "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3";
inline const char* kSsrFile = "/rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3";

}  // namespace nexustest
