#pragma once

// RTCM 3 frames and the DiffCorrIn blocks that carry them, for the tests of the converters that
// read corrections.

#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris/Crc24q.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"

namespace rtcmtest {

using Bytes = std::vector<unsigned char>;

// A whole frame around a payload, with its CRC.
inline Bytes frameOf(const Bytes& payload) {
    Bytes f{0xD3, static_cast<unsigned char>(payload.size() >> 8), static_cast<unsigned char>(payload.size() & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.end());
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size()) * 8);
    f.push_back(static_cast<unsigned char>(crc >> 16));
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(static_cast<unsigned char>(crc));
    return f;
}

// The first two payload bytes and a half of a message number and a station.
inline Bytes headOf(unsigned type, unsigned station) {
    return {static_cast<unsigned char>(type >> 4), static_cast<unsigned char>(((type & 0xF) << 4) | (station >> 8)),
            static_cast<unsigned char>(station & 0xFF)};
}

// A 1033 payload for a station and its four texts.
inline Bytes payload1033(unsigned station, const std::string& desc, const std::string& serial, const std::string& rcv,
                         const std::string& fw, unsigned char setup = 3) {
    Bytes p = headOf(1033, station);
    for (const std::string* text : {&desc, &serial, &rcv, &fw}) {
        p.push_back(static_cast<unsigned char>(text->size()));
        p.insert(p.end(), text->begin(), text->end());
        if (text == &desc)
            p.push_back(setup);
    }
    return p;
}

// A 4091 payload holding a text.
inline Bytes payload4091(unsigned station, const std::string& text) {
    Bytes p = headOf(4091, station);
    p.push_back('d');
    p.push_back(0);
    p.push_back(static_cast<unsigned char>(text.size()));
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

inline std::vector<std::uint8_t> diffCorrIn(std::uint8_t mode, const Bytes& content, std::uint8_t source = 0,
                                            std::uint8_t revision = 0, std::uint32_t tow = 1000) {
    return sbf::BlockWriter(sbf::block::DiffCorrIn, revision, tow, 2000)
        .u1(14, mode)
        .u1(15, source)
        .bytes(16, content.data(), content.size())
        .finish();
}

// Every CRC-valid frame of a byte stream, in order.
inline std::vector<Bytes> framesOf(const Bytes& bytes) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto len = RtcmTranslator::checkedFrameLength(bytes.data() + at, bytes.size() - at);
        if (!len) {
            ++at;
            continue;
        }
        out.emplace_back(bytes.begin() + at, bytes.begin() + at + *len + 6);
        at += *len + 6u;
    }
    return out;
}

// A string or number field of a gpsdecode JSON line, as text; empty when absent.
inline std::string jsonField(const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return {};
    std::size_t v = at + key.size() + 3;
    if (line[v] == '"') {
        const auto end = line.find('"', v + 1);
        return line.substr(v + 1, end - v - 1);
    }
    const auto end = line.find_first_of(",}", v);
    return line.substr(v, end - v);
}

// The four real streams that hold 1033 messages.
inline const char* const kRtcm3Streams[] = {
    "rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01", "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25",
    "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18", "rtcm3_one-of-each-type_USCL00CHL0"};

}  // namespace rtcmtest
