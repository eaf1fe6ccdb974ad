/*
 * Assembles receiver-state epochs from SBF blocks by pairing a MeasEpoch with the PVTCartesian of
 * the same week and time of week. process checks the interval and the length and hands the block
 * to a handler, which keeps a copy; when the second half of a pair arrives, releaseEpoch fills a
 * buffer slot and offers it to the buffer's client. Both halves are then cleared, whereas the
 * ionosphere and UTC bodies stay and serve later epochs too. Separately, fillSvPosAll adds
 * satellite positions to a finished epoch and matches a paired epoch to the same ephemeris issues.
 * The held blocks and the scratch space are shared by the calls without a lock here.
 */
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <vector>
#include <cmath>
#include <cstring>
#include <sstream>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "ephemeris/SvEphManager.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/SvPosData.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/converters/SbfConverterRD.h"
#include "sbfSubsystem/converters/SbfConverterUO.h"

namespace {

constexpr double kLight = 299792458.0;
// The ID field holds the block number in its low 13 bits and the revision above them: 4027 + 1 *
// 8192 = 12219. The constant below follows the same way, 4006 + 2 * 8192 = 20390.
constexpr uint16_t kMeasEpochId = 12219;  // 4027, revision 1
constexpr uint16_t kPvtCartesianId = 20390;  // 4006, revision 2
// Shortest usable sub-blocks: the decoder reads up to byte 19 of a Type 1 and up to byte 11 of a
// Type 2 sub-block.
constexpr unsigned kType1Min = 20;
constexpr unsigned kType2Min = 12;
constexpr int kMsPerDay = 86400000;

// Reading byte by byte makes these helpers independent of the host's byte order and of the
// alignment of p.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Collects the bytes from the highest down and then copies the bit pattern, which avoids an
// unaligned or aliasing read through a double pointer.
double leF8(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
float leF4(const uint8_t* p) {
    const uint32_t v = le32(p);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Time fields of a block header (TOW at 8, WNc at 12).
uint32_t towOf(const uint8_t* block) { return le32(block + 8); }
uint16_t wncOf(const uint8_t* block) { return le16(block + 12); }

// Values of one signal while an epoch is decoded.
struct SignalObs {
    double pr = 0.0;
    double ph = 0.0;
    double dp = 0.0;
    uint16_t lock = 0;
    uint8_t cn0 = 0;
    // A value counts only when its flag is set; zero is an ordinary value and does not mean
    // absent.
    bool hasPr = false, hasPh = false, hasDp = false, hasLock = false, hasCn0 = false;
};

// Signal numbers of signalNumber: 0 to 63.
constexpr int kSignals = 64;

// Signals of one satellite. An entry of at has a meaning only where the same bit of present is
// set.
struct SatSignals {
    int number = 0;
    int code = rtkstate::kNoSystem;
    uint64_t present = 0;            // bit n: signal n seen
    uint16_t at[kSignals] = {};      // its values in MeasScratch::obs
};

}  // namespace

// Working space of fillMeas, kept from epoch to epoch so that an epoch allocates nothing.
struct SbfToRecStateConverter::MeasScratch {
    static constexpr int16_t kNone = -1;
    int16_t satOf[256];  // SVID -> index in sats
    SatSignals sats[rtkstate::kMaxSat];
    int satCount = 0;
    std::vector<SignalObs> obs;

    // Reserves eight signals per satellite. An epoch with more makes the vector grow, which moves
    // its elements and ends the references handed out by signal.
    MeasScratch() {
        std::fill(std::begin(satOf), std::end(satOf), kNone);
        obs.reserve(static_cast<std::size_t>(rtkstate::kMaxSat) * 8);
    }
    // Finds the satellite or opens a fresh entry at the end. There is no bounds check here:
    // fillMeas has to limit the number of satellites to kMaxSat.
    SatSignals& sat(uint8_t svid) {
        if (satOf[svid] == kNone) {
            satOf[svid] = static_cast<int16_t>(satCount);
            sats[satCount] = SatSignals{};
            ++satCount;
        }
        return sats[satOf[svid]];
    }
    // The signal must lie within 0 to 63 to fit the bit mask. A signal seen twice returns its
    // existing entry, so later values overwrite earlier ones.
    SignalObs& signal(SatSignals& sat, int signal) {
        const uint64_t bit = uint64_t{1} << signal;
        if ((sat.present & bit) == 0) {
            sat.present |= bit;
            sat.at[signal] = static_cast<uint16_t>(obs.size());
            obs.emplace_back();
        }
        return obs[sat.at[signal]];
    }
    // The vector keeps its capacity when cleared, so the next epoch can reuse the memory.
    void clear() {
        for (int i = 0; i < 256; ++i)
            satOf[i] = kNone;
        satCount = 0;
        obs.clear();
    }
};

namespace {

// The record's GPS-like channel number of a satellite number of getSvId.
int channelOf(int code, int number) {
    // Shifts SBAS, QZSS and NavIC numbers into the GPS-like channel range; SBAS 120, for example,
    // becomes 33. Other systems keep their number.
    switch (code) {
        case 0:
            return number - 87;
        case 4:
            return number - 107;
        case 10:
            return number + 71;
        default:
            return number;
    }
}

// The low five bits hold the signal number, and 31 says that the number continues in the upper
// five bits of obsInfo. An obsInfo of 16 then gives 32 + 2 = 34; the highest result is 63.
int signalNumber(uint8_t type, uint8_t obsInfo) {
    const int s = type & 0x1F;
    return s == 31 ? 32 + (obsInfo >> 3) : s;
}

// Steps of 0.25 dB-Hz, with an offset of 10 except for signals 1 and 2. A raw 140 gives 35 for
// signal 1 and 45 for signal 0; fractions are cut off.
uint8_t cn0Of(int signal, uint8_t raw) {
    const double v = (signal == 1 || signal == 2) ? raw * 0.25 : raw * 0.25 + 10.0;
    return static_cast<uint8_t>(v);
}

util::DateTime epochDateTime(const RecState& r) {
    util::Time tod;
    tod.fromMSecondOfDay(r.msOfDay);
    return util::DateTime(util::Date(r.year, r.month, r.day), tod);
}

// Takes the first valid pseudorange in slot order for the travel time. On false the record has not
// been written to, so a caller that wants no stale position has to clear it beforehand.
bool computeSat(SvEphManager& store, SatObsState& s, SatSys sys, int number, const util::DateTime& receive,
                int constraint) {
    double range = 0.0;
    bool found = false;
    for (int k = 0; k < rtkstate::kSlots && !found; ++k) {
        if (s.prState[k] == rtkstate::kValid) {
            range = s.pr[k];
            found = true;
        }
    }
    if (!found)
        return false;
    SvPosDataOut state;
    if (svPosAtEmission(store, sys, number, receive, range / kLight, state, constraint) != kEphOk)
        return false;
    writeSvPos(state, s);
    return true;
}

}  // namespace

SbfToRecStateConverter::SbfToRecStateConverter(std::shared_ptr<RecStateSafeBuf> buffer, Poco::Logger& logger)
    : SbfToRecStateConverter(std::move(buffer), logger, ConfigUtil::getInstance()) {}

SbfToRecStateConverter::SbfToRecStateConverter(std::shared_ptr<RecStateSafeBuf> buffer, Poco::Logger& logger,
                                               ConfigUtil& config)
    : buffer(std::move(buffer)), logger(logger), config(config), scratch(std::make_unique<MeasScratch>()) {}

// With a fixed interval, process does not consult the configuration at all.
SbfToRecStateConverter::SbfToRecStateConverter(Poco::Logger& logger, uint32_t fixedIntervalMs)
    : logger(logger),
      config(ConfigUtil::getInstance()),
      epochIntervalMs(fixedIntervalMs),
      fixedInterval(true),
      scratch(std::make_unique<MeasScratch>()) {}

// Defined here because the unique_ptr needs the full MeasScratch type to destroy it, and that type
// is known only in this file.
SbfToRecStateConverter::~SbfToRecStateConverter() = default;

// Both week and time of week must agree, as the time of week repeats every week.
bool SbfToRecStateConverter::isEpochComplete() const {
    return hasMeas && hasPvt && wncOf(measBlock) == wncOf(pvtBlock) && towOf(measBlock) == towOf(pvtBlock);
}

// Takes effect when fillMeas next decodes an epoch; blocks already held are affected as well.
void SbfToRecStateConverter::setUseBeidouSignal(SignalType_t signal, bool use) {
    if (use)
        excludedBdsSignals.erase(signal);
    else
        excludedBdsSignals.insert(signal);
}

void SbfToRecStateConverter::process(SbfNotification* notification) {
    if (notification == nullptr || !notification->block) {
        epochReady = false;
        return;
    }
    process(notification->block->data(), notification->block->size());
}

void SbfToRecStateConverter::process(const uint8_t* block, std::size_t size) {
    // Cleared on every call, so the flag tells whether this very block completed an epoch.
    epochReady = false;
    int interval = static_cast<int>(epochIntervalMs);
    // A missing key and a value that cannot be a divisor are the same failure.
    static const std::string kIntervalKey = "par.pos.msint";
    if (!fixedInterval && (config.getInt(kIntervalKey, interval, intervalSetting) != 0 || interval <= 0)) {
        if (logger.error())
            logger.error("Failed to read par.pos.msint from XML.", __FILE__, __LINE__);
        return;
    }
    // After a change of interval, held halves that are off the new grid are dropped. A half at
    // 1500 ms fits an interval of 500 but not one of 1000, since 1500 % 1000 = 500.
    if (static_cast<uint32_t>(interval) != epochIntervalMs) {
        epochIntervalMs = static_cast<uint32_t>(interval);
        if (hasMeas && towOf(measBlock) % epochIntervalMs != 0)
            hasMeas = false;
        if (hasPvt && towOf(pvtBlock) % epochIntervalMs != 0)
            hasPvt = false;
    }
    // The time header must be there before its Length field and time fields can be read.
    if (block == nullptr || size < sbf::kTimeHeaderLength)
        return;
    // The header's Length bounds the block; a notification never carries less than it says.
    const std::size_t length = le16(block + sbf::kOffsetLength);
    if (length < sbf::kTimeHeaderLength || length > size)
        return;
    const unsigned n = static_cast<unsigned>(length);
    // The revision is stripped for the choice of handler; processMeas and processPvt compare the
    // full ID themselves and ignore other revisions.
    switch (sbf::blockNumber(le16(block + sbf::kOffsetId))) {
        case 4006:
            processPvt(block, n);
            break;
        case 4027:
            processMeas(block, n);
            break;
        case 5893:
            processCompanion(block, n, ionBody, kIonBodySize, hasIon, "GPSIon_1_0_t", " ms");
            break;
        case 5894:
            processCompanion(block, n, utcBody, kUtcBodySize, hasUtc, "GPSUtc_1_0_t", "");
            break;
        default:
            break;
    }
}

// Checks the layout before the block is stored, so a rejected block does not displace a held one.
bool SbfToRecStateConverter::measLayoutUsable(const uint8_t* block, unsigned size) {
    // The block is copied whole into measBlock, so anything larger would write past its end.
    if (size > kMeasBlockSize) {
        if (logger.warning())
            logger.warning("MeasEpoch of " + std::to_string(size) + " bytes exceeds " +
                               std::to_string(kMeasBlockSize) + ": ignored",
                           __FILE__, __LINE__);
        return false;
    }
    // The sub-blocks start at byte 20, after the fixed part that holds their count and lengths.
    if (size < 20)
        return false;
    const unsigned n1 = block[14], sb1 = block[15], sb2 = block[16];
    // The length matters only if there are sub-blocks; an epoch with none is accepted.
    if (n1 > 0 && sb1 < kType1Min) {
        if (logger.warning())
            logger.warning("MeasEpoch with SB1Length " + std::to_string(sb1) + ": ignored", __FILE__, __LINE__);
        return false;
    }
    unsigned offset = 20;
    // Walks the sub-blocks to reach each Type 2 count. A block that ends early stops the walk
    // without being rejected; fillMeas then decodes just the satellites that fit.
    for (unsigned i = 0; i < n1 && offset + sb1 <= size; ++i) {
        const unsigned n2 = block[offset + 19];
        if (n2 > 0 && sb2 < kType2Min) {
            if (logger.warning())
                logger.warning("MeasEpoch with SB2Length " + std::to_string(sb2) + ": ignored", __FILE__, __LINE__);
            return false;
        }
        // Type 2 sub-blocks follow their Type 1 directly: lengths of 20 and 12 with two Type 2
        // sub-blocks give a step of 44 bytes.
        offset += sb1 + n2 * sb2;
    }
    return true;
}

// A block of another time shows that the held time is over. releaseEpoch then publishes a full
// pair or discards a lone half.
void SbfToRecStateConverter::releaseOtherTime(uint16_t wn, uint32_t tow) {
    const bool measOther = hasMeas && (wncOf(measBlock) != wn || towOf(measBlock) != tow);
    const bool pvtOther = hasPvt && (wncOf(pvtBlock) != wn || towOf(pvtBlock) != tow);
    if (measOther || pvtOther)
        releaseEpoch();
}

void SbfToRecStateConverter::logAccepted(const char* name, uint16_t wn, uint32_t tow, const char* towUnit) {
    if (logger.information()) {
        std::ostringstream s;
        s << name << "\n  WNc: " << wn << "\n  TOW: " << tow << towUnit << "\n";
        logger.information(s.str());
    }
}

// Called after the new half has been stored and flagged, since releaseEpoch needs both flags. If
// the times differ, the older half is given up and the new one waits for its partner.
void SbfToRecStateConverter::meetOtherHalf(bool& otherPending, const uint8_t* otherBlock, uint16_t wn, uint32_t tow,
                                           const char* invalidated) {
    if (!otherPending)
        return;
    if (wncOf(otherBlock) == wn && towOf(otherBlock) == tow) {
        releaseEpoch();
    } else {
        otherPending = false;
        if (logger.information())
            logger.information(invalidated);
    }
}

void SbfToRecStateConverter::processMeas(const uint8_t* block, unsigned size) {
    const uint16_t wn = wncOf(block);
    const uint32_t tow = towOf(block);
    // Drops blocks with a do-not-use week or time, another revision, or a time off the epoch grid.
    // With an interval of 1000 ms, a time of week ending in 500 ms is ignored.
    if (wn == sbf::kDnuU2 || tow == sbf::kDnuU4 || le16(block + sbf::kOffsetId) != kMeasEpochId ||
        tow % epochIntervalMs != 0)
        return;
    if (!measLayoutUsable(block, size))
        return;
    logAccepted("MeasEpoch_2_1_t", wn, tow, " ms");
    // A held measurement of another time is closed first; releaseEpoch clears both flags, so the
    // new block starts a fresh pair. One of the same time is simply replaced.
    if (hasMeas && (wncOf(measBlock) != wn || towOf(measBlock) != tow))
        releaseEpoch();
    std::memcpy(measBlock, block, size);
    measSize = size;
    hasMeas = true;
    meetOtherHalf(hasPvt, pvtBlock, wn, tow, "Invalidate @POS\n");
}

void SbfToRecStateConverter::processPvt(const uint8_t* block, unsigned size) {
    // Shorter than the part that is kept: not a usable position.
    if (size < kPvtBlockSize)
        return;
    const uint16_t wn = wncOf(block);
    const uint32_t tow = towOf(block);
    if (wn == sbf::kDnuU2 || tow == sbf::kDnuU4 || le16(block + sbf::kOffsetId) != kPvtCartesianId ||
        tow % epochIntervalMs != 0)
        return;
    const double x = leF8(block + 16), y = leF8(block + 24), z = leF8(block + 32);
    // A single unusable coordinate, a mode that maps to no solution type or a nonzero error byte
    // rejects the position. The measurement of that time then finds no partner and is not
    // published.
    if (x == sbf::kDnuF8 || y == sbf::kDnuF8 || z == sbf::kDnuF8 || rtkppp::posModeToSolType(block[14]) == 0 ||
        block[15] != 0)
        return;
    logAccepted("PVTCartesian_2_2_t", wn, tow, " ms");
    if (hasPvt && (wncOf(pvtBlock) != wn || towOf(pvtBlock) != tow))
        releaseEpoch();
    // Keeps only the first kPvtBlockSize bytes; a longer block is accepted and its tail ignored.
    std::memcpy(pvtBlock, block, kPvtBlockSize);
    hasPvt = true;
    meetOtherHalf(hasMeas, measBlock, wn, tow, "Invalidate @MEAS\n");
}

// Stores a block that accompanies epochs. The body starts after the 8 header bytes, so its offsets
// are 8 lower than in the block: the time of week is at 0 and the week at 4.
void SbfToRecStateConverter::processCompanion(const uint8_t* block, unsigned size, uint8_t* body,
                                              std::size_t bodySize, bool& has, const char* name,
                                              const char* towUnit) {
    // Shorter than the body that is kept: ignored.
    if (size < 8 + bodySize)
        return;
    const uint16_t wn = wncOf(block);
    const uint32_t tow = towOf(block);
    if (wn == sbf::kDnuU2 || tow == sbf::kDnuU4)
        return;
    logAccepted(name, wn, tow, towUnit);
    // Must come before the copy, so that a held epoch of an earlier time is closed before the old
    // body is overwritten.
    releaseOtherTime(wn, tow);
    std::memcpy(body, block + 8, bodySize);
    has = true;
    if (isEpochComplete())
        releaseEpoch();
}

// Closes the current pair. Both halves are given up in every case, whether the epoch is published,
// refused by the client or incomplete.
void SbfToRecStateConverter::releaseEpoch() {
    if (logger.information())
        logger.information("releaseEpoch\n");
    // A lone half is dropped, and epochReady remains false.
    if (!(hasMeas && hasPvt)) {
        if (logger.information())
            logger.information("Incomplete data\n");
        hasMeas = hasPvt = false;
        return;
    }
    // Noted before a slot is requested, so the last epoch time advances even when the buffer has
    // no slot to give.
    lastEpochTow = static_cast<int32_t>(towOf(measBlock));
    lastEpochWn = static_cast<int16_t>(wncOf(measBlock));
    if (RecState* slot = buffer->doObtain()) {
        slot->reset(false);
        fillPos(*slot);
        fillMeasTime(*slot);
        fillUtc(*slot);
        fillIono(*slot);
        fillMeas(*slot);
        RecStateSafeBuf::Client* client = buffer->getClient();
        // Without a client every epoch is released. A client may refuse one, and the slot then
        // goes back to the buffer unpublished.
        if (client == nullptr || client->acceptEpoch(*slot)) {
            buffer->doRelease(slot);
            if (client != nullptr)
                client->epochPublished(*slot);
        } else {
            buffer->doReclaim(slot);
        }
    }
    hasMeas = hasPvt = false;
    epochReady = true;
}

void SbfToRecStateConverter::fillPos(RecState& r) {
    if (!hasPvt)
        return;
    const double xyz[3] = {leF8(pvtBlock + 16), leF8(pvtBlock + 24), leF8(pvtBlock + 32)};
    const bool log = logger.information();
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(4);
    if (log)
        s << "fillPos\n  X:         " << xyz[0] << " m\n  Y:         " << xyz[1] << " m\n  Z:         " << xyz[2]
          << " m\n";
    if (rtkppp::checkPosQuality(xyz)) {
        r.pos.xyz = Vect3d(xyz[0], xyz[1], xyz[2]);
        // The time of week is folded into the day: 90061000 ms becomes 3661000 ms.
        r.pos.solTime = static_cast<int32_t>(towOf(pvtBlock) % kMsPerDay);
        r.pos.posType = 1;
        r.pos.posValid = true;
        // The two accuracies are in units of 0.01 m. If either is marked do-not-use, the accuracy
        // keeps its reset value while the position still counts as valid.
        const uint16_t h = le16(pvtBlock + 90), v = le16(pvtBlock + 92);
        if (h != sbf::kDnuU2 && v != sbf::kDnuU2) {
            // Halves each accuracy and combines the two as a root of squares: h = 200 and v = 300
            // give 0.01 * sqrt(10000 + 22500), about 1.80 m.
            r.pos.accuracy = static_cast<float>(0.01 * std::sqrt(0.25 * h * h + 0.25 * v * v));
            if (log)
                s << "  HAccuracy: " << h * 0.01 << " m\n  VAccuracy: " << v * 0.01 << " m\n";
        }
        if (log)
            logger.information(s.str());
    } else {
        if (log)
            logger.information(s.str());
        if (logger.information())
            logger.information(" Bad quality of position!", __FILE__, __LINE__);
    }
}

// The calendar date comes from the SBF converter and the time of day from the time of week, both
// from the same block. epochDateTime later joins them again.
void SbfToRecStateConverter::fillMeasTime(RecState& r) {
    if (!hasMeas)
        return;
    TOLK::RcvDateZekMsg date;
    SbfConverterRD::convertSbfToRD(measBlock, &date);
    const uint32_t tow = towOf(measBlock);
    r.year = date.data.year;
    r.month = date.data.month;
    r.day = date.data.day;
    r.msOfDay = static_cast<int32_t>(tow % kMsPerDay);
    r.towMs = static_cast<int32_t>(tow);
    if (logger.information()) {
        std::ostringstream s;
        s << "fillMeasTime\n  WN:  " << wncOf(measBlock) << "\n  TOW: " << tow << " ms\n";
        logger.information(s.str());
    }
}

void SbfToRecStateConverter::fillUtc(RecState& r) {
    // The leap second byte is signed. Until a UTC block has arrived, 18 s is used.
    r.leapSeconds = hasUtc ? static_cast<int8_t>(utcBody[25]) : int8_t{18};
    if (logger.information()) {
        std::ostringstream s;
        s << "fillUtc\n" << (hasUtc ? "  dtls: " : "  dtls(def): ") << int{r.leapSeconds} << " s\n";
        logger.information(s.str());
    }
}

void SbfToRecStateConverter::fillIono(RecState& r) {
    // The ionosphere block alone is not enough: the reference week and time are taken from the UTC
    // body, so both must have been received.
    if (hasUtc && hasIon) {
        gpUtc_1_0_t utc;
        utc.WNc = le16(utcBody + 4);
        // The reference week is sent as just eight bits; restoreWeekNumber extends it with the
        // help of the full week in WNc.
        utc.WN_t = utcBody[24];
        r.iono.wn = static_cast<uint32_t>(SbfConverterUO::restoreWeekNumber(utc));
        r.iono.tot = le32(utcBody + 20);
        for (int i = 0; i < 4; ++i) {
            // Four floats of alpha start at byte 8 of the body and take 16 bytes, so beta follows
            // at byte 24.
            r.iono.alpha[i] = leF4(ionBody + 8 + 4 * i);
            r.iono.beta[i] = leF4(ionBody + 24 + 4 * i);
        }
        r.iono.valid = true;
    } else {
        r.iono.valid = false;
    }
    // The text only when it is written.
    if (!logger.information())
        return;
    std::ostringstream s;
    s << "fillIono\n";
    if (r.iono.valid) {
        s << "  wn:      " << r.iono.wn << "\n  tot:     " << r.iono.tot << " s\n";
        for (int i = 0; i < 4; ++i)
            s << "  alpha" << i << ":  " << r.iono.alpha[i] << "\n";
        for (int i = 0; i < 4; ++i)
            s << "  beta" << i << ":   " << r.iono.beta[i] << "\n";
    } else {
        s << "  @Invalid\n";
    }
    logger.information(s.str());
}

// Decodes the held MeasEpoch in two passes. The first collects signals per satellite in the
// scratch space, in block order; the second knows the group sizes and writes the records in their
// final order.
void SbfToRecStateConverter::fillMeas(RecState& r) {
    if (!hasMeas)
        return;
    const uint8_t* b = measBlock;
    if (logger.information()) {
        std::ostringstream s;
        s << "fillMeas\n  WN:  " << wncOf(b) << "\n  TOW: " << towOf(b) << " ms\n";
        logger.information(s.str());
    }
    r.developer = 3;

    // Pass 1: the signals of every satellite, from the sub-blocks that lie wholly in the block.
    MeasScratch& sats = *scratch;
    sats.clear();
    const unsigned size = measSize, n1 = b[14], sb1 = b[15], sb2 = b[16];
    unsigned offset = 20;
    int taken = 0;
    for (unsigned i = 0; i < n1; ++i) {
        // Must be tested before t1[19] is read. The second test below then covers the Type 2
        // sub-blocks, so a satellite cut off at the end is left out as a whole.
        if (offset + sb1 > size)
            break;
        const uint8_t* t1 = b + offset;
        const unsigned n2 = t1[19];
        const unsigned end = offset + sb1 + n2 * sb2;
        if (end > size)
            break;
        // Advanced before any continue, so that a skipped satellite does not hold up the walk.
        offset = end;

        const rtkppp::SvIdInfo id = rtkppp::getSvId(t1[2]);
        const int signal = signalNumber(t1[1], t1[18]);
        const rtkppp::RtkSlot slot1 = rtkppp::getRtkSlot(signal);
        const uint8_t codeMsb = t1[3] & 0x0F;
        const uint32_t codeLsb = le32(t1 + 4);
        // Skips the satellite together with its Type 2 sub-blocks, because their values are
        // offsets from this pseudorange. A pseudorange of all zeros means that there is none.
        if (slot1.band < 0 || id.number == 0 || (codeMsb == 0 && codeLsb == 0))
            continue;
        // Counts accepted Type 1 sub-blocks and thereby keeps the satellites within the kMaxSat
        // entries of the scratch space.
        if (++taken > rtkstate::kMaxSat)
            break;
        // GLONASS satellites carry their frequency number with an offset of 8 in the upper five
        // bits: 72 >> 3 = 9 gives channel 1. For other systems k is 0 and the spacing drops out.
        const int k = id.code == 6 ? (t1[18] >> 3) - 8 : 0;
        const double f1 = (slot1.carrier + k * slot1.spacing) * 1e6;
        SatSignals& sat = sats.sat(t1[2]);
        sat.number = id.number;
        sat.code = id.code;
        SignalObs& o1 = sats.signal(sat, signal);
        // The upper four bits count units of 2^32 mm: an MSB of 5 with an LSB of 0 gives
        // 21474836.48 m.
        const double pr1 = (codeMsb * 4294967296.0 + codeLsb) * 0.001;
        o1.pr = pr1;
        o1.hasPr = true;
        const int8_t carrierMsb = static_cast<int8_t>(t1[14]);
        const uint16_t carrierLsb = le16(t1 + 12);
        // This pair of values marks a missing carrier phase; a zero LSB with any other MSB is a
        // real value.
        if (!(carrierMsb == -128 && carrierLsb == 0)) {
            // The phase in cycles is the pseudorange over the wavelength plus an offset in 0.001
            // cycles. An MSB of -1 with an LSB of 65036 gives -500, which is -0.5 cycles.
            o1.ph = pr1 / (kLight / f1) + (carrierMsb * 65536.0 + carrierLsb) * 0.001;
            o1.hasPh = true;
        }
        const int32_t doppler = static_cast<int32_t>(le32(t1 + 8));
        if (doppler != sbf::kDnuI4) {
            // The record uses the opposite sign, and the raw unit is 0.0001 Hz: 12345678 becomes
            // -1234.5678 Hz.
            o1.dp = -doppler * 0.0001;
            o1.hasDp = true;
        }
        if (t1[15] != 255) {
            o1.cn0 = cn0Of(signal, t1[15]);
            o1.hasCn0 = true;
        }
        const uint16_t lock = le16(t1 + 16);
        if (lock != 65535) {
            o1.lock = lock;
            o1.hasLock = true;
        }
        if (id.code == 6 && id.number >= 1 && id.number <= rtkstate::kGlnSlots)
            r.glnFreqNum[id.number - 1] = k;
        // Copied out because sats.signal can add to the vector in the loop below and move its
        // elements; o1 must not be used from there on.
        const double type1Doppler = o1.dp;
        const bool type1HasDoppler = o1.hasDp;

        for (unsigned j = 0; j < n2; ++j) {
            const uint8_t* t2 = t1 + sb1 + j * sb2;
            const int signal2 = signalNumber(t2[0], t2[5]);
            const rtkppp::RtkSlot slot2 = rtkppp::getRtkSlot(signal2);
            // One byte holds two signed upper parts: the low three bits for the code offset, -4 to
            // 3, and the high five bits for the Doppler offset, -16 to 15.
            const int codeOffMsb = rtkppp::twosComplement3Bit(t2[3] & 7);
            const int dopOffMsb = rtkppp::twosComplement5Bit(t2[3] >> 3);
            const uint16_t codeOffLsb = le16(t2 + 6);
            // The lowest upper part with a zero lower part marks a missing code offset. Without a
            // pseudorange the whole signal is skipped, its phase being built on it.
            if (slot2.band < 0 || (codeOffMsb == -4 && codeOffLsb == 0))
                continue;
            const double f2 = (slot2.carrier + k * slot2.spacing) * 1e6;
            SignalObs& o2 = sats.signal(sat, signal2);
            // The offset is in millimetres: an upper part of -1 with a lower part of 64536 gives
            // -1000, so this pseudorange is 1 m shorter than the Type 1 one.
            const double pr2 = pr1 + (codeOffMsb * 65536.0 + codeOffLsb) * 0.001;
            o2.pr = pr2;
            o2.hasPr = true;
            const int8_t carrierMsb2 = static_cast<int8_t>(t2[4]);
            const uint16_t carrierLsb2 = le16(t2 + 8);
            if (!(carrierMsb2 == -128 && carrierLsb2 == 0)) {
                o2.ph = pr2 / (kLight / f2) + (carrierMsb2 * 65536.0 + carrierLsb2) * 0.001;
                o2.hasPh = true;
            }
            const uint16_t dopOffLsb = le16(t2 + 10);
            if (!(dopOffMsb == -16 && dopOffLsb == 0)) {
                // A missing Type 1 Doppler leaves nothing to offset from.
                if (type1HasDoppler) {
                    // The Type 1 Doppler is scaled to this frequency, and the offset is subtracted
                    // because the sign was already reversed. At a ratio of 120/154, -1540 Hz
                    // becomes -1200 Hz, and a raw offset of 5000 makes it -1200.5 Hz.
                    o2.dp = (f2 / f1) * type1Doppler - (dopOffMsb * 65536.0 + dopOffLsb) * 0.0001;
                    o2.hasDp = true;
                }
            }
            if (t2[2] != 255) {
                o2.cn0 = cn0Of(signal2, t2[2]);
                o2.hasCn0 = true;
            }
            // The lock time has a single byte here, with 255 for missing, whereas Type 1 uses two
            // bytes and 65535.
            if (t2[1] != 255) {
                o2.lock = t2[1];
                o2.hasLock = true;
            }
        }
    }

    // Pass 2: records in group order, ascending SVID within a group.
    int counts[rtkstate::kGroups] = {};
    for (int i = 0; i < sats.satCount; ++i)
        ++counts[SatObsState::groupOf(static_cast<uint8_t>(sats.sats[i].code))];
    // Each group starts where the previous one ends: counts starting 10, 7, 8 give starts 0, 10,
    // 17.
    r.sysStart[0] = 0;
    for (int g = 1; g < rtkstate::kGroups; ++g)
        r.sysStart[g] = r.sysStart[g - 1] + counts[g - 1];
    r.numSat = r.sysStart[3] + counts[3];
    int written[rtkstate::kGroups] = {};
    // Folds the excluded signals into one mask; the range test keeps the shift within 64 bits.
    uint64_t excludedMask = 0;
    for (const SignalType_t excluded : excludedBdsSignals)
        if (excluded >= 0 && excluded < kSignals)
            excludedMask |= uint64_t{1} << excluded;
    // Ascending SVID, and ascending signal number within a satellite.
    for (int svid = 0; svid < 256; ++svid) {
        if (sats.satOf[svid] == MeasScratch::kNone)
            continue;
        SatSignals& sat = sats.sats[sats.satOf[svid]];
        const int g = SatObsState::groupOf(static_cast<uint8_t>(sat.code));
        SatObsState& s = r.sat[r.sysStart[g] + written[g]++];
        // Only BeiDou signals are masked out. A satellite that loses all its signals still gets
        // its record, since it has been counted already.
        if (sat.code == 7)
            sat.present &= ~excludedMask;
        s.sv = channelOf(sat.code, sat.number);
        s.system = static_cast<uint8_t>(sat.code);
        rtkppp::markSlots(s);
        // Takes the lowest set bit and then clears it: binary 1010 yields signal 1 and then signal
        // 3.
        for (uint64_t left = sat.present; left != 0; left &= left - 1) {
            const int signal = std::countr_zero(left);
            const SignalObs& o = sats.obs[sat.at[signal]];
            const rtkppp::RtkSlot slot = rtkppp::getRtkSlot(signal);
            // If two signals share a slot, the higher signal number is written last. Its states
            // replace the earlier ones, even where it has no value itself.
            const int x = slot.band * 2 + slot.kind;
            auto state = [](bool present) { return present ? rtkstate::kValid : uint8_t{0}; };
            s.ttState[x] = state(o.hasLock);
            s.prState[x] = state(o.hasPr);
            s.phState[x] = state(o.hasPh);
            s.dpState[x] = state(o.hasDp);
            s.snState[x] = state(o.hasCn0);
            if (o.hasLock)
                s.tt[x] = o.lock;
            if (o.hasPr)
                s.pr[x] = o.pr;
            if (o.hasPh)
                s.ph[x] = o.ph;
            if (o.hasDp)
                s.dp[x] = o.dp;
            if (o.hasCn0)
                s.sn[x] = o.cn0;
        }
        s.valid = true;
    }
    // Runs after the last record has been written, as it works on the finished satellite list.
    r.fillInd();
    r.hasData = true;
}

void SbfToRecStateConverter::approximationSvManager(const std::shared_ptr<SvEphManager>& store,
                                                    const RecState& epoch) {
    PositioningCorrectionSubsystem::approximationSvManager(util::Date(epoch.year, epoch.month, epoch.day),
                                                           epoch.msOfDay, epoch.leapSeconds, store);
}

// Gives each satellite of the epoch a position, then brings its counterpart in the paired epoch
// onto the same ephemeris issue. Does nothing without a store or epoch data; paired may be null.
void SbfToRecStateConverter::fillSvPosAll(const std::shared_ptr<SvEphManager>& store, RecState& epoch,
                                          RecState* paired) {
    if (!store || !epoch.hasData)
        return;
    // One leap second count serves both epochs, and the paired epoch's count takes precedence when
    // there is one.
    const int leap = paired != nullptr ? paired->leapSeconds : epoch.leapSeconds;
    const bool pairedHasData = paired != nullptr && paired->hasData;
    // Receive times are converted once per satellite system, and the satellite loop just looks
    // them up.
    util::DateTime receiveE[SAT_SYSTEMS], receiveP[SAT_SYSTEMS];
    const util::DateTime gpsE = epochDateTime(epoch);
    for (int sys = 0; sys < SAT_SYSTEMS; ++sys)
        receiveE[sys] = PositioningCorrectionSubsystem::ephemerisTime(*store, gpsE, leap, sys);
    if (pairedHasData) {
        const util::DateTime gpsP = epochDateTime(*paired);
        for (int sys = 0; sys < SAT_SYSTEMS; ++sys)
            receiveP[sys] = PositioningCorrectionSubsystem::ephemerisTime(*store, gpsP, leap, sys);
    }
    for (int g = 0; g < rtkstate::kGroups; ++g) {
        const int last = g + 1 < rtkstate::kGroups ? epoch.sysStart[g + 1] : epoch.numSat;
        for (int i = epoch.sysStart[g]; i < last && i < rtkstate::kMaxSat; ++i) {
            SatObsState& s = epoch.sat[i];
            if (!s.valid || s.system >= 12)
                continue;
            SatSys sys = SAT_NONE;
            int number = s.sv;
            switch (s.system) {
                case 5:
                    sys = SAT_GPS;
                    break;
                case 6:
                    sys = SAT_GLONASS;
                    break;
                case 8:
                    sys = SAT_GALILEO;
                    break;
                case 4:
                    sys = SAT_QZSS;
                    number = RecState::getGpsSV(s.sv);
                    break;
                case 10:
                    sys = SAT_NAVIC;
                    number = RecState::getGpsSV(s.sv) - 168;
                    break;
                case 11:
                    sys = SAT_BEIDOU;
                    // Undoes the numbering of the split BeiDou record, whose channel was made from
                    // the satellite number plus 300.
                    number = RecState::getGpsSV(s.sv) - 300;
                    break;
                case 7:
                    sys = SAT_BEIDOU;
                    break;
                default:  // SBAS: the code becomes the operator's
                    sys = SAT_SBAS;
                    number = RecState::getGpsSV(s.sv);
                    // Overwrites the record's system code, but the lookup of the partner below is
                    // unaffected because it goes by group and channel.
                    s.system = static_cast<uint8_t>(rtkppp::getSbasServiceId(number));
                    break;
            }
            // Without ephemeris, the record keeps the position data it had.
            if (!store->isDataAvailable(sys, number))
                continue;
            // Old data goes first, because a failing computeSat leaves the record as it finds it.
            rtkppp::resetPosData(s);
            // The epoch's own satellite is computed with -1 as constraint; its partner is then
            // computed with the issue that this call settled on.
            if (!computeSat(*store, s, sys, number, receiveE[sys], -1) || !pairedHasData)
                continue;
            const int j = paired->indexOf(g, s.sv);
            if (j < 0)
                continue;
            SatObsState& p = paired->sat[j];
            // Leap seconds matter only for GLONASS, whose time follows UTC. If the counts differ,
            // a partner position of the same issue is still computed anew with the common count.
            const bool sameLeap = sys != SAT_GLONASS || paired->leapSeconds == epoch.leapSeconds;
            if (p.svPosValid && p.iod == s.iod && sameLeap)
                continue;
            // Marked invalid beforehand, so that a failure to compute with the wanted issue leaves
            // the partner without a usable position.
            p.svPosValid = false;
            computeSat(*store, p, sys, number, receiveP[sys], s.iod);
        }
    }
}
