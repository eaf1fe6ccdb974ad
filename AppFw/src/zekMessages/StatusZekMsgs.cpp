#include "zekMessages/StatusZekMsgs.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "zekMessages/ZekFrame.h"

namespace TOLK {
namespace {

// Front-end codes in the order that makes the written codes ascend.
constexpr std::array<std::uint8_t, 15> kOutputOrder = {3, 1, 4, 9, 0, 8, 5, 6, 7, 11, 12, 2, 14, 10, 13};
// Written code of each front-end code 0 to 14.
constexpr std::array<std::uint8_t, 15> kChannelCode = {10, 2, 17, 1,  3,  12, 13, 14,
                                                       11, 5, 19, 15, 16, 20, 18};

constexpr std::size_t kRsTow = 8, kRsUpTime = 16, kRsN = 28, kRsTemperature = 31, kRsAgc = 32, kAgcStride = 4;
constexpr std::size_t kQiN = 14, kQiIndicators = 16;
constexpr std::size_t kRfN = 14, kRfFlags = 16, kRfBands = 20, kRfStride = 8;

std::uint32_t u4(const sbf::BlockView& v, std::size_t at) {
    return v.u4(at).value_or(0);
}
std::uint8_t u1(const sbf::BlockView& v, std::size_t at) {
    return v.u1(at).value_or(0);
}

// Appends the text frame of `body`: identifier, length, body, checksum digits, "\n".
bool frameText(std::string& out, const char* id, const std::string& body, unsigned extra) {
    out.clear();
    if (!appendZekHeader(out, id, static_cast<unsigned>(body.size() + extra)))
        return false;
    out += body;
    appendTextTrailer(out);
    return true;
}

}  // namespace

XXZekMsg::XXZekMsg(UptimeText uptime)
    : _uptime(uptime ? std::move(uptime) : [] { return ConfigUtil::getInstance().uptimeString(); }) {}

void XXZekMsg::putAGCStateInMap(const sbf::BlockView& status) {
    const unsigned n = u1(status, kRsN);
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t at = kRsAgc + i * kAgcStride;
        auto id = status.u1(at);
        auto blanking = status.u1(at + 3);
        if (!id || !blanking)
            break;  // the block ends before its count says
        const unsigned code = *id & 0x1Fu;
        if ((_agcHeld >> code & 1u) == 0) {  // the first of a code wins
            _agc[code] = AGCState_2_1_t{*id, status.i1(at + 1).value_or(0), u1(status, at + 2), *blanking};
            _agcHeld |= 1u << code;
        }
    }
}

void XXZekMsg::addQualityIndXX(const sbf::BlockView& quality) {
    const unsigned n = u1(quality, kQiN);
    for (unsigned i = 0; i < n; ++i) {
        auto ind = quality.u2(kQiIndicators + 2 * i);
        if (!ind)
            break;
        if ((*ind & 0xFF) == 0) {
            lastQuality = static_cast<std::uint8_t>((*ind >> 8) & 0x0F);
            return;
        }
    }
}

const std::vector<XXZekMsg::AgcEntry>& XXZekMsg::takeAgcEntries() {
    _entries.clear();
    for (std::uint8_t code : kOutputOrder) {
        if ((_agcHeld >> code & 1u) == 0)
            continue;
        const AGCState_2_1_t& s = _agc[code];
        const std::uint32_t level = s.sampleVar == 0 ? 16384u : 1638400u / s.sampleVar;
        _entries.push_back({kChannelCode.at(code), level, static_cast<std::int16_t>(s.gain + 128)});
    }
    _agcHeld = 0;
    return _entries;
}

bool XXZekMsg::generateZekMessage(const sbf::BlockView& status, const sbf::BlockView& quality) {
    putAGCStateInMap(status);
    std::string& body = _body;
    body.clear();
    auto out = std::back_inserter(body);
    fmt::format_to(out, ",{},{},{:9},{:.1f},", _formatNumber, _uptime(), u4(status, kRsTow),
                   static_cast<double>(u1(status, kRsTemperature)) - 100.0);
    const auto& entries = takeAgcEntries();
    fmt::format_to(out, "{},", entries.size());
    for (const auto& e : entries)
        fmt::format_to(out, "{{{},{},{},{}}},", e.level, e.gain, 5, e.code);
    addQualityIndXX(quality);
    fmt::format_to(out, ",{},@", lastQuality);
    return frameText(zekMsg, _id, body, _textLengthExtra);
}

xxZekMsg::xxZekMsg(UptimeText uptime) : XXZekMsg(std::move(uptime)) {
    _id[0] = _id[1] = 'x';
    _binaryLengthExtra = 1;
}

bool xxZekMsg::generateZekMessage(const sbf::BlockView& status, const sbf::BlockView& quality) {
    putAGCStateInMap(status);
    const auto& entries = takeAgcEntries();
    std::string& payload = _body;
    payload.clear();
    putU32(payload, u4(status, kRsTow));
    putU16(payload, static_cast<std::uint16_t>(10 * entries.size() + 15));
    for (const auto& e : entries) {
        putU8(payload, 0x00);
        putU8(payload, 0x0A);
        putU8(payload, e.code);
        putU32(payload, e.level);
        putI16(payload, e.gain);
        putU8(payload, 5);
    }
    putU8(payload, 0x01);
    putU8(payload, 0x06);
    putF32(payload, static_cast<float>(u1(status, kRsTemperature)) - 100.0f);
    putU8(payload, 0x02);
    putU8(payload, 0x06);
    putU32(payload, u4(status, kRsUpTime) * 1000u);
    addQualityIndXX(quality);
    putU8(payload, 0x0B);
    putU8(payload, 0x03);
    putU8(payload, lastQuality);

    zekMsg.clear();
    if (!appendZekHeader(zekMsg, _id, static_cast<unsigned>(payload.size() + _binaryLengthExtra)))
        return false;
    zekMsg += payload;
    appendBinaryTrailer(zekMsg);
    return true;
}

bool X1ZekMsg::generateZekMessage(const sbf::BlockView& rf) {
    const unsigned n = u1(rf, kRfN);
    std::string body = fmt::format(",{},{},{}", _formatNumber, u1(rf, kRfFlags), n);
    if (n > 0) {
        body += ",{";
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t at = kRfBands + i * kRfStride;
            auto info = rf.u1(at + 6);
            if (!info)
                break;
            body += fmt::format("{{{},{:02},{:02}}},", u4(rf, at), rf.u2(at + 4).value_or(0), *info);
        }
        if (body.back() == ',')
            body.pop_back();
        body += "}";
    }
    body += ",@";
    return frameText(zekMsg, "X1", body, _textLengthExtra);
}

}  // namespace TOLK
