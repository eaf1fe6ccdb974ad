#include "zekMessages/ZekMsgBuilders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace TOLK {

void EventZekMsg::appendBody2ZekMsg() {
    putU32(zekMsg, time);
    putU8(zekMsg, kind);
    zekMsg.append(text, 0, textSize());
}

void NavStatusZekMsg::appendBody2ZekMsg() {
    for (std::size_t i = 0; i < satCount; ++i)
        putU8(zekMsg, status.at(i));
    putU8(zekMsg, solType);
}

void BBZekMsg::appendBody2ZekMsg() {
    putU8(zekMsg, Lead);
    putU32(zekMsg, TOW);
    putU8(zekMsg, Info);
    putU32(zekMsg, SampleFreq);
    putU32(zekMsg, LOFreq);
    putU8(zekMsg, Fixed1);
    putU8(zekMsg, Fixed0);
    putU16(zekMsg, N);
    if (N > samples.size())
        throw std::out_of_range("BBZekMsg: more samples counted than held");
    // Thousands of samples: the room once, then the bytes, not one append each.
    // Count and source in locals: the byte stores could otherwise alias them and force a reload
    // of both for every sample.
    const std::size_t n = N;
    const std::uint16_t* in = samples.data();
    const std::size_t at = zekMsg.size();
    zekMsg.resize(at + 2u * n);
    char* out = zekMsg.data() + at;
    for (std::size_t i = 0; i < n; ++i, out += 2) {
        out[0] = static_cast<char>(in[i] & 0xFF);
        out[1] = static_cast<char>(in[i] >> 8);
    }
}

void RefStationZekMsg::appendBody2ZekMsg() {
    putU8(zekMsg, antennaCount);
    putBytes(zekMsg, antenna.data(), antenna.size());
    putU8(zekMsg, receiverCount);
    putBytes(zekMsg, receiver.data(), receiver.size());
}

void SolutionTimeZekMsg::appendBody2ZekMsg() {
    putU32(zekMsg, time);
    putU8(zekMsg, solType);
    putU8(zekMsg, ageGPS);
    putU8(zekMsg, ageGLN);
}

void PWZekMsg::appendBody2ZekMsg() {
    putU8(zekMsg, value);
    putU8(zekMsg, powerStatus);
    putF32(zekMsg, externalVoltage);
    putF32(zekMsg, packAVoltage);
    putU8(zekMsg, packACapacity);
    putF32(zekMsg, packBVoltage);
    putU8(zekMsg, packBCapacity);
}

void RVFileIdZekMsg::appendHeader2ZekMsg() {
    appendZekHeader(zekMsg, id, length, lengthDigits);
}

void RVFileIdZekMsg::appendBody2ZekMsg() {
    zekMsg.append(tag, sizeof tag);
    // The text ends at its first zero byte and never exceeds the field.
    const std::size_t end = std::min({text.find('\0'), text.size(), kTextSize});
    zekMsg.append(text, 0, end);
    zekMsg.append(kTextSize - end, ' ');
}

void RVFileIdZekMsg::generateZekMessage() {
    zekMsg.clear();
    appendHeader2ZekMsg();
    appendBody2ZekMsg();
    zekMsg += "\r\n";
}

bool WrappingDataZekMsg::appendHeader2ZekMsg() {
    return appendZekHeader(zekMsg, id,
                           length > kMaxZekLength ? kMaxZekLength + 1 : static_cast<unsigned>(length));
}

void WrappingDataZekMsg::appendBody2ZekMsg() {
    zekMsg.push_back(marker);
    putBytes(zekMsg, data.data(), data.size());
}

bool WrappingDataZekMsg::generateZekMessage() {
    zekMsg.clear();
    calcBodySize();
    if (!appendHeader2ZekMsg())
        return false;
    appendBody2ZekMsg();
    appendChecksum2ZekMsg();
    return true;
}

void TextZekMsg::reset() {
    length = 0;
    zekMsg.clear();
    body.clear();
    cs = 0;
}

void TextZekMsg::setBody(std::string text) {
    body = std::move(text);
    setLengthFromBody();
}

void TextZekMsg::setLengthFromBody() {
    // Saturate so that an oversized body is refused rather than wrapped into a small length.
    length = static_cast<std::uint16_t>(std::min<std::size_t>(body.size() + 2, 0xFFFF));
}

bool TextZekMsg::generateZekMessage() {
    zekMsg.clear();
    if (!appendHeader2ZekMsg())
        return false;
    appendBody2ZekMsg();
    appendChecksum2ZekMsg();
    return true;
}

}  // namespace TOLK
