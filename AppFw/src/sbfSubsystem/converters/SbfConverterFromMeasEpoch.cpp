/*
 * Decodes one MeasEpoch block into per-satellite columns of pseudorange, phase, Doppler, C/N0 and
 * lock time, and posts them as separate messages. convertSbfBlock walks the satellites and
 * rebuilds absolute values, route picks a family for each signal, and routeObservation fills that
 * family's columns and files the signal in a per-epoch store. generateRawMeasData packs the stored
 * secondary signals into frames, and publishing then empties the store. Type-2 values are offsets
 * from the type-1 observation of their satellite, so that one is handled first. The working state
 * is in members, so a block must be finished before the next begins.
 */
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfRawRecords.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kNoI32 = 2147483647;
// The same number as kNoI32, so truncI32 turns a missing Doppler into the missing mark of the
// integer columns without a special case.
constexpr double kNoDoppler = 2147483647.0;
constexpr const char* kWhere = "SbfConverterFromMeasEpoch::convertSbfBlock";

// Toward zero into 32 bits; a value outside the type is "not available" rather than undefined.
std::int32_t truncI32(double x) {
    // The bounds are open because truncation follows: -2147483648.9 still becomes the smallest
    // 32-bit value. The test is negated so that NaN, which fails both comparisons, also ends up as
    // "not available".
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return kNoI32;
    return static_cast<std::int32_t>(x);
}
// Halves away from zero into 32 bits; outside the type: not available.
std::int32_t roundI32(double x) {
    const double r = std::round(x);
    // Tested after rounding, so the limits are the exact ends of the type; NaN fails here too.
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return kNoI32;
    return static_cast<std::int32_t>(r);
}
// Phase in 1/1024 cycle, modulo 2^32 (wraps every 4194304 cycles, never saturates); 0xFFFFFFFF
// is kept for "not available", so a real value landing there moves to 0xFFFFFFFE.
}  // namespace

std::uint32_t SbfConverterFromMeasEpoch::phaseIn1024th(double cycles) {
    const double scaled = cycles * 1024.0;
    // 9.0e18 lies just below 2^63, about 9.22e18, so llround stays within its range.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18)
        return 0xFFFFFFFFu;
    // The unsigned casts keep the low 32 bits, which is the modulo for negative phases as well: -1
    // cycle is -1024 and becomes 0xFFFFFC00.
    const auto wrapped = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(scaled)));
    return wrapped == 0xFFFFFFFFu ? 0xFFFFFFFEu : wrapped;
}

namespace {
// C/N0 byte: 255 for the type-1 "not available", 0 for the type-2 one.
std::uint8_t cn0Byte(double n, double value) {
    if (n == 255.0)
        return 255;
    if (std::isnan(n))
        return 0;
    // Capped at 254 so that a strong signal is not read as the 255 for "not available".
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 254.0));
}
// Pseudorange in units of 1e-11 s, counted from 0.075 s: 0.08 s gives about 500000000. The 32 bits
// reach from about 0.0535 s to 0.0965 s, and a value beyond that becomes "not available".
std::int32_t shortPseudorange(double pr) {
    return std::isnan(pr) ? kNoI32 : truncI32((pr - 0.075) * 1e11);
}
// Signed n-bit field.
int signExtend(unsigned value, unsigned bits) {
    // Flips the sign bit and subtracts its weight. For three bits m is 4, so 5 becomes 1 - 4 = -3
    // while 3 becomes 7 - 4 = 3. The value must have no bits above the field.
    const unsigned m = 1u << (bits - 1);
    return static_cast<int>((value ^ m)) - static_cast<int>(m);
}

}  // namespace

// Chooses by signal number s which columns an observation fills, and gives its carrier frequency
// in MHz. k is the GLONASS frequency channel and counts for signals 8 to 11 alone: signal 8 with k
// = -4 gives 1602 - 2.25 = 1599.75. A signal moved to another family also changes whether it can
// serve as a satellite's reference, since that takes Family::CA.
SbfConverterFromMeasEpoch::Route SbfConverterFromMeasEpoch::route(int s, int k) {
    switch (s) {
        case 0: case 6: case 24: case 17:
            return {Family::CA, 1575.42};
        case 28:
            return {Family::CA, 1561.098};
        case 8:
            return {Family::CA, 1602.0 + 9.0 * k / 16.0};
        case 1:
            return {Family::OneFull, 1575.42};
        case 9:
            return {Family::OneFull, 1602.0 + 9.0 * k / 16.0};
        case 13: case 32:
            return {Family::OnePartial, 1575.42};
        case 5: case 33:
            return {Family::SecondaryOnly, 1575.42};
        case 2:
            return {Family::TwoFull, 1227.6};
        case 10:
            return {Family::TwoFull, 1246.0 + 7.0 * k / 16.0};
        case 34:
            return {Family::TwoPartial, 1207.14};
        case 21: case 29:
            return {Family::SecondaryOnly, 1207.14};
        case 3: case 7:
            return {Family::Three, 1227.6};
        case 11:
            return {Family::Three, 1246.0 + 7.0 * k / 16.0};
        case 4: case 14: case 15: case 20: case 25: case 26: case 39:
            return {Family::SecondaryOnly, 1176.45};
        case 12:
            return {Family::SecondaryOnly, 1202.025};
        case 19: case 27:
            return {Family::SecondaryOnly, 1278.75};
        case 22:
            return {Family::SecondaryOnly, 1191.795};
        case 30:
            return {Family::SecondaryOnly, 1268.52};
        default:
            // The frequency is not zero because the type-2 Doppler is scaled by dividing by the
            // type-1 frequency.
            return {Family::Ignored, 1.0};
    }
}

// updateTimeContainer reads the time through _now, which starts as the steady clock, so a change
// of the system time does not shift an extended lock time.
SbfConverterFromMeasEpoch::SbfConverterFromMeasEpoch()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterFromMeasEpoch")),
      _now([] { return std::chrono::steady_clock::now(); }) {}

void SbfConverterFromMeasEpoch::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationMeasEpoch, SbfConverterFromMeasEpoch>(
        "SbfConverterFromMeasEpoch{SbfNotificationMeasEpoch}", sbfCenter, _logger);
}

void SbfConverterFromMeasEpoch::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationMeasEpoch, SbfConverterFromMeasEpoch>(
        "SbfConverterFromMeasEpoch{SbfNotificationMeasEpoch}", sbfCenter, _logger);
}

void SbfConverterFromMeasEpoch::refuseBlock() {
    // The satellite order of the previous epoch must not stand for this one.
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
}

void SbfConverterFromMeasEpoch::convertSbfBlock(const Poco::AutoPtr<SbfNotificationMeasEpoch>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    const std::uint16_t id = block.id().value_or(0);
    // A wrong block number is just logged here; the comparison of the whole id below is what turns
    // the block away.
    if (sbf::blockNumber(id) != 4027)
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_ERROR,
                                 "SbfConverterFromMeasEpoch::convertSbfBlock - Unexpected block header ID",
                                 id);
    // The whole id is compared, revision included: 12219 is 4027 + 8192, block number 4027 with
    // revision 1 in the bits above the 13-bit number.
    if (id != 12219) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_ERROR,
            "SbfConverterFromMeasEpoch::convertSbfBlock - Unknown MeasEpoch2 Rev 1! NOT HANDLED!");
        refuseBlock();
        return;
    }
    const int count = sbfepoch::measEpochWholeSatellites(block, _logger, _blockLines, kWhere);
    // A negative count means a refused block. Zero is a valid epoch without satellites and goes
    // through the full path, so empty messages still replace those of the epoch before.
    if (count < 0) {
        refuseBlock();
        return;
    }
    const std::size_t sb1 = *block.u1(15);
    const std::size_t sb2 = *block.u1(16);
    if (_logger.debug())
        _logger.debug(fmt::format("MeasEpoch received! N1: {} SB1Length: {} SB2Length: {} CommonFlags: 0x{:02X} "
                                  "CumClkJumps: {:.3f} s",
                                  *block.u1(14), sb1, sb2, *block.u1(17), *block.u1(18) * 0.001));

    TOLK::renewRecord(_convertedData, static_cast<unsigned char>(count));
    TOLK::MeasEpochConvertedData& rec = *_convertedData;
    // The first satellite starts at byte 20. From there the position advances by the lengths given
    // in the block, not by the size of the fields read here.
    std::size_t offset = 20;
    for (int i = 0; i < count; ++i) {
        const std::size_t o = offset;
        // Comes before any observation of the row: routeObservation writes just the columns of
        // signals that are present, and the others must keep their missing marks.
        rec.setMissing(static_cast<std::size_t>(i));
        const std::uint8_t type = *block.u1(o + 1);
        const std::uint8_t svid = *block.u1(o + 2);
        const std::uint8_t misc = *block.u1(o + 3);
        const std::uint32_t codeLsb = *block.u4(o + 4);
        const std::int32_t doppler = *block.i4(o + 8);
        const std::uint16_t carrierLsb = *block.u2(o + 12);
        const std::int8_t carrierMsb = *block.i1(o + 14);
        const std::uint8_t cn0 = *block.u1(o + 15);
        const std::uint16_t lock = *block.u2(o + 16);
        const std::uint8_t info = *block.u1(o + 18);
        const std::uint8_t n2 = *block.u1(o + 19);

        const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(svid);
        int k = 0;
        // For GLONASS the message index stands for the frequency channel, not the satellite. The
        // upper five bits of info hold the channel plus 8: a 9 there gives k = 1 and index 46, so
        // index - 45 is k again, which packDataAdvance uses. The slot number goes to "NN", as usi
        // - 37, or 0 for usi 70.
        if (usi >= 38 && usi <= 70) {
            rec.msgSI.data[i] = static_cast<std::uint8_t>((info >> 3) + 37);
            k = (info >> 3) - 8;
            rec.msgNN.data[i] = usi == 70 ? 0 : static_cast<std::uint8_t>(usi - 37);
        } else {
            rec.msgSI.data[i] = usi;
            rec.msgNN.data[i] = 255;
        }
        int s = type & 0x1F;
        // 31 is an escape: the signal number then continues from 32 in the upper bits of info, so
        // a 2 there means signal 34.
        if (s == 31)
            s = (info >> 3) + 32;
        const double lambda = sbf::GetWavelength_m(s, k);
        // The range in metres from a 36-bit count of millimetres, whose top four bits are in misc:
        // misc 5 with codeLsb 0 is 21474836.48 m.
        const double rho = ((misc & 0x0F) * 4294967296.0 + codeLsb) * 0.001;
        // The carrier offset is MSB * 65536 + LSB in every case; only (-128, 0) marks "not available".
        const double carrier = (carrierMsb * 65536.0 + carrierLsb) * 0.001;
        Obs obs{};
        obs.type1 = true;
        obs.signal = s;
        obs.obsInfo = info;
        // An all-zero code means no pseudorange. The phase is sent as an offset from the range, so
        // it is lost as well.
        if (codeLsb == 0 && (misc & 0x0F) == 0) {
            obs.pr = kNaN;
            obs.phase = kNaN;
        } else {
            // Pseudoranges are kept in seconds from here on, while rho stays in metres because the
            // phases are built from it.
            obs.pr = rho / kC;
            obs.phase = (carrierMsb == -128 && carrierLsb == 0) || lambda <= 0.0 ? kNaN : rho / lambda + carrier;
        }
        obs.doppler = doppler == sbf::kDnuI4 ? kNoDoppler : -static_cast<double>(doppler);
        // Quarter dB steps above 10: a raw 140 is 45 dB-Hz and the largest, 254, is 73.5, so 255.0
        // stays free as the type-1 mark. Type-2 uses NaN instead, and cn0Byte gives the two
        // different bytes.
        obs.cn0 = cn0 == 255 ? 255.0 : cn0 * 0.25 + 10.0;
        obs.lock = lock;
        obs.lockAvailable = lock != 65535;
        // Just a type-1 signal that route accepts can raise the longest lock time; the one-byte
        // type-2 lock times are not considered.
        const Route r1 = route(s, k);
        routeObservation(static_cast<std::size_t>(i), obs, r1.freqMHz, r1.family);
        if (r1.family != Family::Ignored)
            updateTimeContainer(_maxLockTime, lock);
        const double f1 = r1.freqMHz;
        if (_logger.debug())
            _logger.debug(fmt::format("Type1 signal {} antenna {} PR {:.3f} m phase {:.3f} cyc Doppler {} CN0 {} lock {}",
                                      s, type >> 5, obs.pr * kC, obs.phase, obs.doppler, obs.cn0, lock));

        // The type-2 sub-blocks follow their type-1 directly. The step stands in the loop header,
        // so a skipped one is still stepped over.
        std::size_t o2 = o + sb1;
        for (int j = 0; j < n2; ++j, o2 += sb2) {
            const std::uint8_t type2 = *block.u1(o2);
            const std::uint8_t lock2 = *block.u1(o2 + 1);
            const std::uint8_t cn02 = *block.u1(o2 + 2);
            const std::uint8_t offsetsMsb = *block.u1(o2 + 3);
            const std::int8_t carrierMsb2 = *block.i1(o2 + 4);
            const std::uint8_t info2 = *block.u1(o2 + 5);
            const std::uint16_t codeOffsetLsb = *block.u2(o2 + 6);
            const std::uint16_t carrierLsb2 = *block.u2(o2 + 8);
            const std::uint16_t dopplerOffsetLsb = *block.u2(o2 + 10);

            if (sbfvalue::type2CarriesNoSignal(offsetsMsb, codeOffsetLsb, carrierMsb2, carrierLsb2))
                continue;
            int s2 = type2 & 0x1F;
            if (s2 == 31)
                s2 = (info2 >> 3) + 32;
            const int si = rec.msgSI.data[i];
            // A type-2 signal takes its satellite's GLONASS channel when the index is one of 38 to
            // 68. Otherwise signals 8 to 11 bring the channel in info2, and the rest need none.
            const int k2 = (si >= 38 && si <= 68) ? k : ((s2 >= 8 && s2 <= 11) ? (info2 >> 3) - 8 : 0);
            const double lambda2 = sbf::GetWavelength_m(s2, k2);
            // Offsets follow the same rule as the carrier: MSB * 65536 + LSB, (min, 0) = not available.
            const int m = signExtend(offsetsMsb & 0x07, 3);
            // offsetsMsb carries two high parts: the low three bits for the code, the upper five
            // for the Doppler. 0x0F gives m = -1 and q = 1; with codeOffsetLsb 65036 the code
            // offset is (-65536 + 65036) * 0.001 = -0.5 m.
            const bool codeMissing = m == -4 && codeOffsetLsb == 0;
            const double codeOffset = (m * 65536.0 + codeOffsetLsb) * 0.001;
            const int q = signExtend(offsetsMsb >> 3, 5);
            const bool dopplerMissing = q == -16 && dopplerOffsetLsb == 0;
            const double dopplerOffset = q * 65536.0 + dopplerOffsetLsb;

            Obs o2obs{};
            o2obs.type1 = false;
            o2obs.signal = s2;
            o2obs.obsInfo = info2;
            const Route r2 = route(s2, k2);
            // The sub-block holds offsets alone, so without the type-1 range there is nothing to
            // add them to.
            if (std::isnan(obs.pr) || codeMissing) {
                o2obs.pr = kNaN;
                o2obs.phase = kNaN;
            } else {
                o2obs.pr = obs.pr + codeOffset / kC;
                o2obs.phase = (carrierMsb2 == -128 && carrierLsb2 == 0) || lambda2 <= 0.0
                                  ? kNaN
                                  : (rho + codeOffset) / lambda2 + (carrierMsb2 * 65536.0 + carrierLsb2) * 0.001;
            }
            // The type-1 Doppler is scaled to this carrier. The offset is subtracted because
            // obs.doppler already has its sign turned. From 1575.42 to 1227.6 MHz, 10000000
            // becomes 7792207.79, and an offset of 100 leaves 7792107 after truncation.
            o2obs.doppler = (obs.doppler == kNoDoppler || dopplerMissing)
                                ? kNoDoppler
                                : std::trunc((r2.freqMHz / f1) * obs.doppler - dopplerOffset);
            o2obs.cn0 = cn02 == 255 ? kNaN : cn02 * 0.25 + 10.0;
            o2obs.lock = lock2;
            o2obs.lockAvailable = lock2 != 255;
            routeObservation(static_cast<std::size_t>(i), o2obs, r2.freqMHz, r2.family);
            if (_logger.debug())
                _logger.debug(fmt::format("Type2 signal {} antenna {} PR {:.3f} m phase {:.3f} cyc Doppler {} CN0 {} "
                                          "lock {}",
                                          s2, type2 >> 5, o2obs.pr * kC, o2obs.phase, o2obs.doppler, o2obs.cn0, lock2));
        }
        // The next satellite begins after this one's type-2 sub-blocks, counted by n2 whether or
        // not they carried a signal.
        offset = o + sb1 + std::size_t{n2} * sb2;
    }

    // "NN" lists only the GLONASS satellites.
    auto& nn = rec.msgNN.data;
    // 255 was entered above for satellites of other systems. Real entries run from 0 to 32, so
    // none of them is removed.
    nn.erase(std::remove(nn.begin(), nn.end(), std::uint8_t{255}), nn.end());
    rec.msgNN.numSats = static_cast<std::uint8_t>(nn.size());
    rec.msgNN.length = static_cast<std::uint16_t>(1 + rec.msgNN.numSats);

    for (StretchedLine& line : _epochLines)
        line.epochDone(_logger);
    // The texts are made after the loop, once the columns are final and "NN" has been shortened.
    rec.forEach([](auto& m) { m.generateZekMessage(); });
    // _maxLockTime otherwise only rises from epoch to epoch; an epoch without satellites starts it
    // again from zero.
    if (count == 0) {
        _maxLockTime = 0;
        _lockClockStarted = false;
    }
    _ttMsg.data.value = _maxLockTime;
    _ttMsg.generateZekMessage();
    // Has to come before publishing, which posts the frames made here and then empties the signal
    // store they are made from.
    generateRawMeasData();
    LastEpochData::getInstance().setMeasEpochData(rec);
    publishZekMsgToNotificationCenter();
}

// Files the observation in the epoch's store and then fills row i of the columns of its family. f
// is in MHz, so phase / (f * 1e6) is a time that can be compared with a pseudorange. The store is
// filled first because generateData1P and generateData2P look the signal up there again.
void SbfConverterFromMeasEpoch::routeObservation(std::size_t i, const Obs& o, double f, Family family) {
    if (family == Family::Ignored)
        return;
    TOLK::MeasEpochConvertedData& rec = *_convertedData;
    const SignalKey key{rec.msgSI.data[i], static_cast<std::uint8_t>(o.signal)};
    // The reference holds until the next signalSlot call, which may add an element and move the
    // vector.
    SignalValues& v = signalSlot(key);
    if (family == Family::CA) {
        if (!v.primary) {
            v.primary = true;
            ++_primaryCount;
            // The first CA signal of a satellite stays its reference for the epoch; a later one
            // gets a store entry of its own but does not replace it here.
            Stamped& first = _primaryIndex[key.sat];
            if (first.stamp != _epochStamp)
                first = {_epochStamp, static_cast<std::uint16_t>(&v - _signals.data())};
        }
        v.primaryPseudorange = o.pr;
    } else {
        const bool pSignal = o.signal == 1 || o.signal == 2;
        // The key is listed once even if the signal comes again for the same index, while the
        // values below are those of the last one.
        if (!v.secondary) {
            v.secondary = true;
            _secondaryKeys.push_back(key);
        }
        v.pseudorange = o.pr;
        v.phase = o.phase;
        // The 10 dB offset is taken off for signals 1 and 2, but not from the two "not available"
        // marks, which would then look like real values.
        v.cn0 = (pSignal && o.cn0 != 255.0 && !std::isnan(o.cn0)) ? o.cn0 - 10.0 : o.cn0;
        v.doppler = o.doppler;
        v.lockTime = o.lock;
    }
    // Kept for both families, because relativePhase reads the phase whatever the signal's family.
    v.carrierPhase = o.phase;

    const int ii = static_cast<int>(i);
    // E1 and E2 of the P signals take N - 10: their C/N0 has no 10 dB offset.
    const double pCn0 = (o.signal == 1 || o.signal == 2) ? o.cn0 - 10.0 : o.cn0;
    switch (family) {
        case Family::CA:
            rec.msgRC.data[i] = o.pr;
            rec.msgEC.data[i] = cn0Byte(o.cn0, std::round(o.cn0));
            rec.msgCP.data[i] = (std::isnan(o.pr) || std::isnan(o.phase))
                                    ? std::numeric_limits<float>::quiet_NaN()
                                    : static_cast<float>(o.phase / (f * 1e6) - o.pr);
            rec.msgPC.data[i] = o.phase;
            rec.msgDC.data[i] = truncI32(o.doppler);
            // The casts choose the overload: the 16-bit one takes 65535 as "not available", the
            // 8-bit one 255. Without them a missing type-2 lock time would count as 255.
            if (o.type1) {
                rec.msgTC.data[i] = getLockTime(static_cast<unsigned short>(o.lock));
                generateDataFC(static_cast<unsigned char>(i), static_cast<unsigned short>(o.lock), o.obsInfo);
            } else {
                rec.msgTC.data[i] = getLockTime(static_cast<unsigned char>(o.lock));
                generateDataFC(static_cast<unsigned char>(i), static_cast<unsigned char>(o.lock), o.obsInfo);
            }
            // Must be set before generateDatacp, which reads it back as its reference; the 1p and
            // 2p columns use it too.
            rec.msgrc.data[i] = shortPseudorange(o.pr);
            rec.msgpc.data[i] = phaseIn1024th(o.phase);
            generateDatacp(ii, o.phase, f);
            break;
        // The full families write their own phase, Doppler and C/N0 columns and then share the
        // rest with the partial ones.
        case Family::OneFull:
            rec.msgP1.data[i] = o.phase;
            rec.msgD1.data[i] = truncI32(o.doppler);
            rec.msgE1.data[i] = cn0Byte(o.cn0, std::trunc(pCn0));
            [[fallthrough]];
        // The 1P, 1p, 1R and 1r values are differences from the satellite's CA signal as filled so
        // far, so that signal has to come earlier in the block.
        case Family::OnePartial:
            rec.msgR1.data[i] = o.pr;
            generateData1P(ii, f, key);
            generateData1p(ii, o.phase, f);
            rec.msgp1.data[i] = phaseIn1024th(o.phase);
            rec.msgr1.data[i] = shortPseudorange(o.pr);
            generateData1R(ii);
            generateData1r(ii);
            break;
        case Family::TwoFull:
            rec.msgP2.data[i] = o.phase;
            rec.msgD2.data[i] = truncI32(o.doppler);
            rec.msgE2.data[i] = cn0Byte(o.cn0, std::trunc(pCn0));
            [[fallthrough]];
        case Family::TwoPartial:
            rec.msgR2.data[i] = o.pr;
            generateData2P(ii, f, key);
            generateData2p(ii, o.phase, f);
            rec.msgp2.data[i] = phaseIn1024th(o.phase);
            rec.msgr2.data[i] = shortPseudorange(o.pr);
            generateData2R(ii);
            generateData2r(ii);
            break;
        // Sent as absolute values; no difference from the CA signal is made for this family.
        case Family::Three:
            rec.msgR3.data[i] = o.pr;
            rec.msgP3.data[i] = o.phase;
            rec.msgD3.data[i] = truncI32(o.doppler);
            rec.msgE3.data[i] = cn0Byte(o.cn0, std::trunc(o.cn0));
            break;
        // No column exists for these signals: they leave through the store alone, in the frames
        // that generateRawMeasData builds.
        case Family::SecondaryOnly:
        case Family::Ignored:
            break;
    }
}

// Keeps the longest lock time and carries it on past the point where the 16-bit field stops. At
// 65534 the time since clipping was first seen is added, so ten seconds later the value is 65544.
// 65535 means "not available" and changes nothing.
void SbfConverterFromMeasEpoch::updateTimeContainer(unsigned int& maxLock, unsigned int lockTime) {
    if (lockTime == 65535)
        return;
    if (lockTime < 65534) {
        maxLock = std::max(maxLock, lockTime);
        _lockClipActive = false;
        return;
    }
    if (!_lockClipActive) {
        _lockClipActive = true;
        // The start is taken once and kept even when an unclipped signal clears _lockClipActive;
        // an epoch without satellites lets it be taken anew.
        if (!_lockClockStarted) {
            _lockClipStart = _now();
            _lockClockStarted = true;
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(_now() - _lockClipStart).count();
    const auto extended = static_cast<unsigned int>(65534 + std::max<long long>(0, elapsed));
    maxLock = std::max(maxLock, extended);
}

// Takes the phase time relative to the pseudorange as rebuilt from the truncated msgrc value, rc *
// 1e-11 + 0.075, not to the exact one. Whoever adds the two messages together thus gets the phase
// without the truncation error of rc. Without a valid rc there is no reference and the result is
// "not available".
std::int32_t SbfConverterFromMeasEpoch::shortRelativePhase(int i, double phase, double freqMHz, const char* name) {
    const std::int32_t rc = _convertedData->msgrc.data[i];
    if (std::isnan(phase) || rc == kNoI32)
        return kNoI32;
    const std::int32_t v = roundI32((phase / (freqMHz * 1e6) - (rc * 1e-11 + 0.075)) * _phaseScale);
    if (_logger.information())
        _logger.information(fmt::format("{}: {}", name, v));
    return v;
}

void SbfConverterFromMeasEpoch::generateDatacp(int i, double phase, double freqMHz) {
    _convertedData->msgcp.data[i] = shortRelativePhase(i, phase, freqMHz, "generateDatacp");
}
void SbfConverterFromMeasEpoch::generateData1p(int i, double phase, double freqMHz) {
    _convertedData->msg1p.data[i] = shortRelativePhase(i, phase, freqMHz, "generateData1p");
}
void SbfConverterFromMeasEpoch::generateData2p(int i, double phase, double freqMHz) {
    _convertedData->msg2p.data[i] = shortRelativePhase(i, phase, freqMHz, "generateData2p");
}

// Phase time minus the satellite's primary pseudorange, both looked up in the store by satellite
// index, not by row. When either is not stored, the row is left as setMissing made it and the
// matching line counts the case. A stored but missing value gives NaN.
void SbfConverterFromMeasEpoch::relativePhase(int i, double freqMHz, SignalKey key,
                                              TOLK::MeasEpochConvertedData::Msg<float>& out, StretchedLine& missingPhase,
                                              StretchedLine& missingSatellite) {
    const SignalValues* signal = findSignal(key);
    if (signal == nullptr) {
        missingPhase.occurs(_logger);
        return;
    }
    const SignalValues* primary = primaryOfSatellite(key.sat);
    if (primary == nullptr) {
        missingSatellite.occurs(_logger);
        return;
    }
    const double phase = signal->carrierPhase;
    const double pr = primary->primaryPseudorange;
    out.data[i] = (std::isnan(phase) || std::isnan(pr)) ? std::numeric_limits<float>::quiet_NaN()
                                                        : static_cast<float>(phase / (freqMHz * 1e6) - pr);
}

void SbfConverterFromMeasEpoch::generateData1P(int i, double freqMHz, SignalKey key) {
    relativePhase(i, freqMHz, key, _convertedData->msg1P, _epochLines[0], _epochLines[1]);
}
void SbfConverterFromMeasEpoch::generateData2P(int i, double freqMHz, SignalKey key) {
    relativePhase(i, freqMHz, key, _convertedData->msg2P, _epochLines[2], _epochLines[3]);
}

// Subtracts in double and narrows afterwards: a float near 0.08 s has steps of about 7.5e-9 s,
// over two metres of range, while the small difference keeps its digits.
void SbfConverterFromMeasEpoch::codeDifference(int i, const TOLK::MeasEpochConvertedData::Msg<double>& r,
                                               TOLK::MeasEpochConvertedData::Msg<float>& out, const char* name) {
    const double a = r.data[i];
    const double rc = _convertedData->msgRC.data[i];
    out.data[i] = (std::isnan(a) || std::isnan(rc)) ? std::numeric_limits<float>::quiet_NaN()
                                                    : static_cast<float>(a - rc);
    if (_logger.information())
        _logger.information(fmt::format("{}: {:f}", name, out.data[i]));
}
void SbfConverterFromMeasEpoch::generateData1R(int i) {
    codeDifference(i, _convertedData->msgR1, _convertedData->msg1R, "generateData1R");
}
void SbfConverterFromMeasEpoch::generateData2R(int i) {
    codeDifference(i, _convertedData->msgR2, _convertedData->msg2R, "generateData2R");
}

void SbfConverterFromMeasEpoch::shortCodeDifference(int i, const TOLK::MeasEpochConvertedData::Msg<double>& r,
                                                    TOLK::MeasEpochConvertedData::Msg<std::int16_t>& out,
                                                    const char* name) {
    const double a = r.data[i];
    const double rc = _convertedData->msgRC.data[i];
    // Units of 1e-11 s counted from 2e-7 s: a difference of 2.5e-7 s gives 5000. A missing
    // pseudorange on either side makes x NaN and leads to 32767.
    const double x = std::round(((a - rc) - 2e-7) * 1e11);
    if (std::isnan(x) || std::fabs(x) > 9.0e18) {
        out.data[i] = 32767;
        return;
    }
    // The 32-bit value keeps only its low 16 bits on the wire.
    const auto v32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(x)));
    // 40000, for example, is 0x9C40 and goes out as -25536.
    out.data[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v32 & 0xFFFF));
    if (_logger.information())
        _logger.information(fmt::format("{}: {}", name, static_cast<std::int32_t>(v32)));
}
void SbfConverterFromMeasEpoch::generateData1r(int i) {
    shortCodeDifference(i, _convertedData->msgR1, _convertedData->msg1r, "generateData1r");
}
void SbfConverterFromMeasEpoch::generateData2r(int i) {
    shortCodeDifference(i, _convertedData->msgR2, _convertedData->msg2r, "generateData2r");
}

// In both overloads a missing lock time is sent as 0, so it cannot be told from a lock that has
// just begun.
unsigned short SbfConverterFromMeasEpoch::getLockTime(unsigned short lockTime) {
    return lockTime == 65535 ? 0 : lockTime;
}
unsigned short SbfConverterFromMeasEpoch::getLockTime(unsigned char lockTime) {
    return lockTime == 255 ? 0 : lockTime;
}
// True when the lock time is available and bit 2 of obsInfo is clear; the overloads differ in
// which lock value means "not available".
bool SbfConverterFromMeasEpoch::checkPhaseDataFC(unsigned short lockTime, unsigned char obsInfo) {
    return lockTime != 65535 && (obsInfo & 0x04) == 0;
}
bool SbfConverterFromMeasEpoch::checkPhaseDataFC(unsigned char lockTime, unsigned char obsInfo) {
    return lockTime != 255 && (obsInfo & 0x04) == 0;
}
// The two flag words differ in the top bit alone, which is set when checkPhaseDataFC accepts the
// phase.
void SbfConverterFromMeasEpoch::generateDataFC(unsigned char i, unsigned short lockTime, unsigned char obsInfo) {
    _convertedData->msgFC.data[i] = checkPhaseDataFC(lockTime, obsInfo) ? 0x8153 : 0x0153;
}
void SbfConverterFromMeasEpoch::generateDataFC(unsigned char i, unsigned char lockTime, unsigned char obsInfo) {
    _convertedData->msgFC.data[i] = checkPhaseDataFC(lockTime, obsInfo) ? 0x8153 : 0x0153;
}

void SbfConverterFromMeasEpoch::publishZekMsgToNotificationCenter() {
    if (!_zekNotifCenter) {
        _logger.critical(std::string(kWhere) + " - _zekNotifCenter is not available");
        // The store is emptied on this path too, or the signals of this epoch would be found in
        // the next one.
        resetBuffers();
        return;
    }
    const TOLK::MeasEpochConvertedData& r = *_convertedData;
    const char* missing = "";  // the centre was checked above
    // "SI" goes first: the per-satellite columns after it have their rows in its order, except the
    // shorter "NN".
    postZek<235>(r.msgSI.text, _logger, missing);
    postZek<203>(r.msgNN.text, _logger, missing);
    postZek<223>(r.msgRC.text, _logger, missing);
    postZek<275>(r.msg1R.text, _logger, missing);
    postZek<279>(r.msg2R.text, _logger, missing);
    postZek<167>(r.msgCP.text, _logger, missing);
    postZek<274>(r.msg1P.text, _logger, missing);
    postZek<278>(r.msg2P.text, _logger, missing);
    postZek<177>(r.msgDC.text, _logger, missing);
    postZek<174>(r.msgD1.text, _logger, missing);
    postZek<175>(r.msgD2.text, _logger, missing);
    postZek<284>(r.msgEC.text, _logger, missing);
    postZek<178>(r.msgE1.text, _logger, missing);
    postZek<179>(r.msgE2.text, _logger, missing);
    postZek<220>(r.msgR1.text, _logger, missing);
    postZek<221>(r.msgR2.text, _logger, missing);
    postZek<222>(r.msgR3.text, _logger, missing);
    postZek<210>(r.msgPC.text, _logger, missing);
    postZek<206>(r.msgP1.text, _logger, missing);
    postZek<207>(r.msgP2.text, _logger, missing);
    postZek<208>(r.msgP3.text, _logger, missing);
    postZek<176>(r.msgD3.text, _logger, missing);
    postZek<180>(r.msgE3.text, _logger, missing);
    postZek<242>(_ttMsg.zekMsg, _logger, missing);
    postZek<240>(r.msgTC.text, _logger, missing);
    // Runs to _rsFrameCount and not to the size of _rsFrames, which keeps the buffers of larger
    // epochs.
    for (std::size_t i = 0; i < _rsFrameCount; ++i)
        postZek<268>(_rsFrames[i], _logger, missing);
    postZek<271>(r.msgrc.text, _logger, missing);
    postZek<261>(r.msgpc.text, _logger, missing);
    postZek<276>(r.msg1p.text, _logger, missing);
    postZek<259>(r.msgp1.text, _logger, missing);
    postZek<260>(r.msgp2.text, _logger, missing);
    postZek<262>(r.msgr1.text, _logger, missing);
    postZek<263>(r.msgr2.text, _logger, missing);
    postZek<280>(r.msg2p.text, _logger, missing);
    postZek<277>(r.msg1r.text, _logger, missing);
    postZek<281>(r.msg2r.text, _logger, missing);
    postZek<256>(r.msgcp.text, _logger, missing);
    postZek<185>(r.msgFC.text, _logger, missing);
    resetBuffers();
}

// Empties the store without touching the index tables: raising the stamp makes every entry written
// so far count as absent.
void SbfConverterFromMeasEpoch::resetBuffers() {
    _signals.clear();
    _secondaryKeys.clear();
    _primaryCount = 0;
    if (++_epochStamp == 0) {
        // After 2^32 epochs the stamps would repeat: start the index afresh.
        std::fill(_signalIndex.begin(), _signalIndex.end(), Stamped{});
        _primaryIndex.fill(Stamped{});
        _epochStamp = 1;
    }
}

// Finds the epoch's entry for a signal or adds one. The stamp is tested before the slot is used,
// because a slot from an earlier epoch may lie beyond the end of _signals. The key is compared as
// well, since the modulo can bring two signal numbers to one place.
SbfConverterFromMeasEpoch::SignalValues& SbfConverterFromMeasEpoch::signalSlot(SignalKey key) {
    Stamped& at = _signalIndex[std::size_t{key.sat} * kSignalNumbers + (key.signal % kSignalNumbers)];
    if (at.stamp == _epochStamp && _signals[at.slot].key == key)
        return _signals[at.slot];
    at = {_epochStamp, static_cast<std::uint16_t>(_signals.size())};
    _signals.push_back(SignalValues{key});
    return _signals.back();
}

// Looks up without adding; null means the signal has not been stored in this epoch. The pointer
// lasts until signalSlot adds an element or the store is emptied.
const SbfConverterFromMeasEpoch::SignalValues* SbfConverterFromMeasEpoch::findSignal(SignalKey key) const {
    const Stamped& at = _signalIndex[std::size_t{key.sat} * kSignalNumbers + (key.signal % kSignalNumbers)];
    if (at.stamp != _epochStamp || !(_signals[at.slot].key == key))
        return nullptr;
    return &_signals[at.slot];
}

const SbfConverterFromMeasEpoch::SignalValues* SbfConverterFromMeasEpoch::primaryOfSatellite(std::uint8_t sat) const {
    const Stamped& at = _primaryIndex[sat];
    return at.stamp == _epochStamp ? &_signals[at.slot] : nullptr;
}

namespace {

using System = SbfConverterFromMeasEpoch::SatelliteSystem;

// Constellation of a satellite index; nullopt for an index "rS" does not carry (NavIC and unknown).
std::optional<System> systemOfIndex(int s) {
    const auto system = rawrec::systemOf(static_cast<std::uint8_t>(s));
    if (!system || *system == rawrec::SatelliteSystem::NavIC)
        return std::nullopt;
    return static_cast<System>(*system);  // the same constellations in the same order
}

// Toward zero, saturated to a signed field of `bits` bits; NaN gives 0.
std::int32_t truncSaturated(double x, unsigned bits) {
    // For 16 bits the limits are 32767 and -32768. The clamp is done in double before the cast, so
    // infinite or huge input also ends at a limit.
    const double hi = static_cast<double>((std::int64_t{1} << (bits - 1)) - 1);
    const double lo = -hi - 1.0;
    if (std::isnan(x))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(x), lo, hi));
}

}  // namespace

// Names the signal that serves as reference for a constellation. For the systems that
// systemOfIndex lets through, it must be one that route puts in Family::CA: otherwise no stored
// entry is marked primary and generateRawMeasData leaves the satellite out.
int SbfConverterFromMeasEpoch::mapSatelliteSystemToSignalType(SatelliteSystem system) {
    switch (system) {
        case SatelliteSystem::GPS: return 0;
        case SatelliteSystem::GLONASS: return 8;
        case SatelliteSystem::Galileo: return 17;
        case SatelliteSystem::SBAS: return 24;
        case SatelliteSystem::QZSS: return 6;
        case SatelliteSystem::BeiDou: return 28;
        case SatelliteSystem::NavIC: return 15;
    }
    DebugLogger::getInstance()
        .getLogger("SbfConverterFromMeasEpoch")
        .error("Error: Satellite system not recognized. Defaulting to SIG_INVALID.");
    return 255;
}

std::uint8_t SbfConverterFromMeasEpoch::getSlotID(SignalKey key) {
    const int s = key.signal;
    // An index without a usable constellation is treated like NavIC and gets slot 0, as do signals
    // that have no slot of their own.
    switch (systemOfIndex(key.sat).value_or(System::NavIC)) {
        case System::GPS:
            return s <= 5 ? static_cast<std::uint8_t>(s) : 0;
        case System::GLONASS:
            return s >= 8 && s <= 12 ? static_cast<std::uint8_t>(s - 8) : 0;
        case System::Galileo:
            return s == 20 ? 4 : s == 21 ? 5 : s == 22 ? 6 : s == 19 ? 7 : 0;
        case System::SBAS:
            return s == 25 ? 5 : 0;
        case System::QZSS:
            return s == 32 ? 1 : s == 7 ? 3 : (s == 26 || s == 27) ? 4 : 0;
        case System::BeiDou:
            return s == 13 ? 1 : s == 34 ? 2 : s == 29 ? 3 : s == 30 ? 4 : s == 14 ? 5 : 0;
        case System::NavIC:
            return 0;
    }
    return 0;
}

std::uint8_t SbfConverterFromMeasEpoch::getSignalID(SignalKey key) {
    return rawrec::getSignalID(rawrec::SignalKey{key.sat, 0, key.signal});
}

// Packs one secondary signal into bit fields, with code and phase as differences in metres from
// the satellite's reference signal. Missing inputs become NaN, which truncSaturated turns into 0.
// The code difference counts in steps of 0.02 m, so 3.5 m is 175.
TOLK::rSDataType::RawData SbfConverterFromMeasEpoch::packDataAdvance(SignalKey key, SatelliteSystem system) const {
    const SignalKey primary{key.sat, static_cast<std::uint8_t>(mapSatelliteSystemToSignalType(system))};
    const SignalValues* signal = findSignal(key);
    const bool stored = signal != nullptr && signal->secondary;
    const double p = stored ? signal->pseudorange : kNaN;
    const double phi = stored ? signal->phase : kNaN;
    double n = stored ? signal->cn0 : kNaN;
    if (n == 255.0)  // a type-1 sub-block's "not available"
        n = kNaN;
    const double d = stored ? signal->doppler : kNoDoppler;
    const double t = stored ? static_cast<double>(signal->lockTime) : 0.0;
    const SignalValues* reference = findSignal(primary);
    const double p0 = reference != nullptr && reference->primary ? reference->primaryPseudorange : kNaN;

    TOLK::rSDataType::RawData r;
    r.slotId = getSlotID(key);
    // Beyond +-655 m the code difference has no place in 16 bits; it saturates rather than wraps.
    r.delrange = static_cast<std::int16_t>(std::clamp(truncSaturated((p * kC - p0 * kC) / 0.02, 16), -32767, 32767));
    // Recovers the GLONASS channel from the index, which convertSbfBlock set to the channel plus
    // 45.
    const double lambda = sbf::GetWavelength_m(key.signal, system == SatelliteSystem::GLONASS ? key.sat - 45 : 0);
    // Phase range minus reference range in steps of 0.5 mm, so 1 m is 2000. Twenty signed bits
    // reach about 262 m either way.
    const std::uint32_t range = static_cast<std::uint32_t>(truncSaturated((lambda * phi - p0 * kC) / 0.0005, 20));
    std::uint32_t cn0Bits = 0;
    if (n > 63.0)
        cn0Bits = 63;
    else if (n > 0.0)
        cn0Bits = static_cast<std::uint32_t>(std::trunc(n)) & 63u;
    // The shift puts the 20 bits on top and pushes out the copies of the sign above them; whole
    // dB-Hz, at most 63, take the low six bits.
    r.word1 = (range << 12) | cn0Bits;
    const double tenths = std::isnan(n) ? 0.0 : std::trunc((n - std::trunc(n)) * 10.0);
    const std::uint16_t fraction = tenths <= 0.0 ? 0 : tenths <= 14.0 ? static_cast<std::uint16_t>(tenths) : 15;
    // The tenths of the C/N0 sit in the top four bits, the lock time times ten below, limited to
    // ten bits. 45.25 dB-Hz with lock time 30 gives (2 << 12) | 300 = 8492; lock times from 103 up
    // all give 1023.
    r.lock = static_cast<std::uint16_t>((fraction << 12) | static_cast<std::uint16_t>(std::min(t * 10.0, 1023.0)));
    // The mask removes the sign copies above 25 bits, so the field fills the word above bit 7. A
    // missing Doppler saturates to the largest value, 16777215.
    const std::uint32_t doppler = static_cast<std::uint32_t>(truncSaturated(d / 10.0, 25)) & 0x1FFFFFFu;
    r.word2 = (getSignalID(key) & 0x1Fu) | (doppler << 7);
    r.flags = 0;
    return r;
}

// Closes the current part as one frame. The header has the satellite count from bit 8 and the
// number of signals beyond each satellite's first in the low byte: 12 satellites with 20 such
// signals give 0x0C14. The frame text is copied out because _rsMsg is used again for the next
// part.
void SbfConverterFromMeasEpoch::frameRawMeasPart() {
    auto& rec = _rsMsg.record;
    std::size_t extra = 0;
    for (const auto& sat : rec.satellites)
        extra += sat.signalCountMinusOne;
    rec.header = static_cast<std::uint16_t>(((rec.satellites.size() & 0x1F) << 8) | (extra & 0xFF));
    _rsMsg.calcBodySize(rec);
    _rsMsg.generateZekMessage();
    if (_rsFrames.size() <= _rsFrameCount)
        _rsFrames.emplace_back();
    _rsFrames[_rsFrameCount++].assign(_rsMsg.zekMsg);
    releaseRsSatellites();
}

// Moves the record vectors to a spare list before the clear, which would otherwise free their
// memory; generateRawMeasData takes them up again.
void SbfConverterFromMeasEpoch::releaseRsSatellites() {
    auto& satellites = _rsMsg.record.satellites;
    for (auto& sat : satellites)
        _spareRsRecords.push_back(std::move(sat.records));
    satellites.clear();
}

void SbfConverterFromMeasEpoch::generateRawMeasData() {
    // Secondary signals sorted by satellite and signal, so each satellite's records are one run.
    std::sort(_secondaryKeys.begin(), _secondaryKeys.end(), SignalKeyComparator{});
    _rsFrameCount = 0;
    auto& rec = _rsMsg.record;
    releaseRsSatellites();
    std::size_t extra = 0;
    std::size_t body = 4;
    const auto& order = _convertedData->msgSI.data;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint8_t s = order[i];
        // GLONASS satellites sharing a frequency channel share one index and one set of records.
        if (std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i), s) !=
            order.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        const auto system = systemOfIndex(s);
        if (!system)
            continue;
        const SignalKey primary{s, static_cast<std::uint8_t>(mapSatelliteSystemToSignalType(*system))};
        const SignalValues* reference = findSignal(primary);
        // Without its reference a satellite has nothing to take differences from and is left out
        // of the frames.
        if (reference == nullptr || !reference->primary)
            continue;
        // Signal 0 is the lowest key a satellite can have, so this finds the start of its run; the
        // loop below finds the end.
        const auto first = std::lower_bound(_secondaryKeys.begin(), _secondaryKeys.end(), SignalKey{s, 0},
                                            SignalKeyComparator{});
        auto last = first;
        while (last != _secondaryKeys.end() && last->sat == s)
            ++last;
        const std::size_t n = static_cast<std::size_t>(last - first);
        if (n == 0)
            continue;
        const std::size_t size = 2 + _rsMsg.itemSize * n;
        // Tested before the satellite is added, so its records stay together in one frame. The
        // counters start again with each part.
        if (rec.satellites.size() == kRsMaxSatellites || extra + (n - 1) > kRsMaxExtraRecords ||
            body + size > TOLK::kMaxZekLength) {
            frameRawMeasPart();
            extra = 0;
            body = 4;
        }
        auto& sat = rec.satellites.emplace_back();
        // Takes over a spare vector for its capacity; clearing it drops the records of its earlier
        // use.
        if (!_spareRsRecords.empty()) {
            sat.records = std::move(_spareRsRecords.back());
            _spareRsRecords.pop_back();
            sat.records.clear();
        }
        sat.svid = s;
        sat.signalCountMinusOne = static_cast<std::uint8_t>(n - 1);
        for (auto k = first; k != last; ++k)
            sat.records.push_back(packDataAdvance(*k, *system));
        extra += n - 1;
        body += size;
    }
    if (_logger.information())
        _logger.information(fmt::format("SVIDList size in generateRawMeasData: {}", _primaryCount));
    // Runs even when nothing was collected, so each converted epoch has at least one frame, if
    // need be one without satellites.
    frameRawMeasPart();
}
