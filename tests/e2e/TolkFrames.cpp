/*
 * Splits a byte buffer that may end in mid-message into whole messages and checks binary frames
 * and NMEA sentences against their own checksums. cut tells NMEA sentences, command replies and
 * binary frames apart by their leading bytes, while cutRtcm3 searches for RTCM 3 frames and tests
 * each with crc24q. Both erase what they have consumed and leave an incomplete tail in the
 * caller's buffer, so a later call can finish it once more bytes are appended.
 */
#include "TolkFrames.h"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "zekMessages/ZekFrame.h"

namespace e2e {

bool nmeaChecksumHolds(const std::string& sentence) {
    const auto star = sentence.rfind('*');
    // Exactly two characters must follow the last '*', so a sentence with its CR LF still attached
    // fails.
    if (sentence.empty() || sentence[0] != '$' || star == std::string::npos || star + 3 != sentence.size()) {
        return false;
    }
    unsigned char sum = 0;
    // The XOR leaves out both '$' and '*': "$A*41" holds, since 'A' alone is 0x41.
    for (std::size_t i = 1; i < star; ++i) {
        sum ^= static_cast<unsigned char>(sentence[i]);
    }
    return sentence.compare(star + 1, 2, fmt::format("{:02X}", sum)) == 0;
}

void cut(std::string& buffer, Received& into) {
    while (buffer.size() >= 2) {
        if (buffer[0] == '$') {
            const auto end = buffer.find("\r\n");
            if (end == std::string::npos) {
                return;
            }
            std::string sentence = buffer.substr(0, end);
            if (nmeaChecksumHolds(sentence)) {
                into.sentences.push_back(std::move(sentence));
            } else {
                ++into.badSentences;
            }
            buffer.erase(0, end + 2);
            continue;
        }
        if (buffer.compare(0, 2, "RE") == 0 || buffer.compare(0, 2, "ER") == 0) {
            const auto end = buffer.find("\r\n");
            if (end == std::string::npos) {
                return;
            }
            into.replies.push_back(buffer.substr(0, end));
            buffer.erase(0, end + 2);
            continue;
        }
        // A frame: identifier, three hex digits of the length of payload and checksum, the payload,
        // the checksum of everything before it, "\n".
        if (buffer.size() < 5) {
            return;
        }
        char* endOfDigits = nullptr;
        const std::string digits = buffer.substr(2, 3);
        const long length = std::strtol(digits.c_str(), &endOfDigits, 16);
        // All three characters must be consumed, and "-01" parses whole, hence the sign test. Only
        // one byte is dropped, so a stretch of noise can count as several bad frames.
        if (endOfDigits != digits.c_str() + 3 || length < 0) {
            ++into.badFrames;
            buffer.erase(0, 1);
            continue;
        }
        // The stated length includes the checksum but not the newline: "006" gives 5 + 6 + 1 = 12
        // bytes.
        const std::size_t total = 5 + static_cast<std::size_t>(length) + 1;
        if (buffer.size() < total) {
            return;
        }
        // Raw-measurement frames ("rS", "rX", "rD", "rE", "rV") end in a 16-bit CRC, text frames in two
        // hex digits, the others in one byte.
        bool good = false;
        const std::string id = buffer.substr(0, 2);
        // Eight bytes are the five of the header, two of check and the newline; anything shorter
        // falls through to the one-byte check.
        if ((id == "rS" || id == "rX" || id == "rD" || id == "rE" || id == "rV") && total >= 8) {
            const std::uint16_t crc = TOLK::tolkChecksum16(
                reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<int>(total - 3));
            // The CRC is sent low byte first.
            good = static_cast<unsigned char>(buffer[total - 3]) == (crc & 0xFF) &&
                   static_cast<unsigned char>(buffer[total - 2]) == (crc >> 8);
        } else if ((id == "XX" || id == "X1" || id == "NP" || id == "WS" || id == "QS" || id == "LS" ||
                    id == "BS" || id == "GS" || id == "NS" || id == "Is" || id == "AB" || id == "TX" ||
                    id == "DL" || id == "RP" || id == "CL") &&
                   total >= 8) {
            // Text frames end in two hex digits of the checksum.
            const unsigned char cs = TOLK::tolkChecksum(std::string_view(buffer).substr(0, total - 3));
            good = buffer.compare(total - 3, 2, fmt::format("{:02X}", cs)) == 0;
        } else {
            const unsigned char cs = TOLK::tolkChecksum(std::string_view(buffer).substr(0, total - 2));
            good = static_cast<unsigned char>(buffer[total - 2]) == cs;
        }
        if (good && buffer[total - 1] == '\n') {
            ++into.frames[buffer.substr(0, 2)];
            into.sequence.emplace_back(buffer.substr(0, 2), buffer.substr(5, total - 7));
        } else {
            ++into.badFrames;
        }
        // A frame that fails its check is dropped at its full stated length, so it counts once.
        buffer.erase(0, total);
    }
}

// The caller must keep from + size within data; nothing here checks it.
std::uint32_t crc24q(const std::string& data, std::size_t from, std::size_t size) {
    std::uint32_t crc = 0;
    for (std::size_t i = from; i < from + size; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            // The polynomial includes bit 24, so the XOR also clears the bit just shifted out of
            // the 24-bit register.
            if (crc & 0x1000000u)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

std::vector<std::string> cutRtcm3(std::string& buffer) {
    std::vector<std::string> frames;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(buffer[at]); };
    std::size_t i = 0;
    while (i < buffer.size()) {
        if (byte(i) != 0xD3) {
            ++i;
            continue;
        }
        if (i + 3 > buffer.size())
            break;
        const std::size_t length = ((byte(i + 1) & 0x03u) << 8) | byte(i + 2);
        const std::size_t total = 3 + length + 3;
        // Tested before waiting for the rest, so a stray 0xD3 followed by any of these six bits
        // cannot hold up the search.
        if ((byte(i + 1) & 0xFC) != 0) {
            ++i;
            continue;
        }
        // Leaves i on the preamble, so the erase below keeps the candidate. Header D3 00 13 means
        // 19 payload bytes, 25 in total.
        if (i + total > buffer.size())
            break;
        const std::uint32_t stated = (static_cast<std::uint32_t>(byte(i + 3 + length)) << 16) |
                                     (static_cast<std::uint32_t>(byte(i + 4 + length)) << 8) | byte(i + 5 + length);
        if (crc24q(buffer, i, 3 + length) == stated) {
            frames.push_back(buffer.substr(i, total));
            i += total;
        } else {
            // Moves on by one byte, not by total, because a real frame may start inside the false
            // one.
            ++i;
        }
    }
    buffer.erase(0, i);
    return frames;
}

}  // namespace e2e
