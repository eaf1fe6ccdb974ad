/*
 * Repacks the 462 message bits of a B2b frame behind an RTCM header and feeds the result to the
 * front end. One satellite is followed at a time, and a refused frame leaves total at 0, so
 * nothing is passed on.
 */
#include "correctionsSubsystem/b2b/BeiDouB2bEngine.h"

#include <algorithm>

#include "correctionsSubsystem/DecoderUtils.h"
#include "correctionsSubsystem/NavDecoder.h"

namespace {

constexpr int kB2bRtcmHeaderBits = 36;  // preamble, reserved bits and length, message number
constexpr int kB2bMessageNumber = 4077;
// Frames from other satellites after which the converter follows a new one.
constexpr int kForeignLimit = 30;

}  // namespace

// Another satellite is refused while the followed one was heard within 5 s, up to 30 foreign
// frames in a row; the 31st switches. With a constant time of 0, as the engine passes, only that
// count can switch.
bool B2bConverter::select(unsigned prn, int time) {
    if (static_cast<int>(prn) != currentPrn) {
        ++foreignCount;
        if (foreignCount <= kForeignLimit && currentPrn != 0 && (lastTime >= time || time - lastTime <= 5)) {
            return false;
        }
        currentPrn = static_cast<int>(prn);
    }
    lastTime = time;
    foreignCount = 0;
    return true;
}

int B2bConverter::checkBdsInfo(const BdsInfo& info) {
    // This also moves the selection state, so a foreign frame checked here and then given to
    // putdata counts twice.
    return select(info.prn, info.time) ? 1 : 0;
}

int B2bConverter::putdata(unsigned prn, int time, const unsigned* words, int wordCount) {
    total = 0;
    if (words == nullptr || wordCount <= 0 || static_cast<std::int64_t>(wordCount) * 32 < kFrameBits) {
        return 0;
    }
    if (words[0] >> 25 & 1u) {
        return 0;
    }
    if (!select(prn, time)) {
        return 0;
    }
    return gen_rtcm_ssr(words);
}

int B2bConverter::gen_rtcm_ssr(const unsigned* words) {
    reader.init(reinterpret_cast<const int*>(words), kHeaderBits, kFrameBits);
    writer.init(buffer, static_cast<int>(std::size(buffer)), kB2bRtcmHeaderBits);
    for (int left = kMessageBits; left > 0;) {
        // 462 bits are 57 whole bytes and a last piece of 6 bits.
        const int n = std::min(left, 8);
        writer.write(static_cast<int>(reader.read_u(n)), n);
        left -= n;
    }
    total = closeRtcm3Frame(writer, buffer, kB2bMessageNumber, frame);
    return total != 0 ? 1 : 0;
}

void BeiDouB2bEngine::putData(const unsigned* words, unsigned prn, int wordCount) {
    // The module only delivers time-checked frames, so no time reaches the selection.
    if (_converter.putdata(prn, 0, words, wordCount) != 0 && _converter.total != 0 && _frontEnd) {
        _frontEnd->putData(_converter.frame, _converter.total);
    }
}
