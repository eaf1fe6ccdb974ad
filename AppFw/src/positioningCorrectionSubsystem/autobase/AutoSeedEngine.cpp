/*
 * Collects four kinds of SBF block into one epoch and runs an averaging step on it, until a
 * position is settled or the run fails. process picks the handler by block number; each handler
 * checks its block, stores its values and sets a bit in epochFlags, and the fourth bit triggers
 * releaseEpoch, which runs posAveraging and posts an AV message. finish hands the chosen position
 * to the catalogue, and avgFinish records the result and turns the run off. The mutex covers the
 * whole step; the Locked methods expect their caller to hold it or, as in the constructor, to be
 * alone with the object.
 */
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "loggers/DebugLogger.h"
#include "mathlib/3dUtil.h"
#include "notification/MsgNotification.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

// A coordinate or variance equal to this number carries no data, and its block is dropped.
constexpr double kDnu = -2e10;
// One bit per block type. Together they make 0x0F, the value isEpochComplete tests, so a fifth
// block type would need that mask changed too.
constexpr std::uint8_t kPvtBit = 1, kCovBit = 2, kDopBit = 4, kChannelBit = 8;

// Fields of a block whose length was checked; a field beyond it reads as 0.
struct Fields {
    sbf::BlockView view;
    std::uint16_t u2(std::size_t at) const { return view.u2(at).value_or(0); }
    std::uint32_t u4(std::size_t at) const { return view.u4(at).value_or(0); }
    float f4(std::size_t at) const { return view.f4(at).value_or(0.0f); }
    double f8(std::size_t at) const { return view.f8(at).value_or(0.0); }
};

// The fields of PVTStatus that say "used" for a satellite index of the receiver.
bool usedInPvt(unsigned usi, std::uint16_t pvtStatus) {
    // An index in none of the ranges, such as 159, keeps this empty range, skips the loop and
    // counts as not used.
    int first = 0, last = -1;
    if (usi >= 1 && usi <= 37) {
        first = 2, last = 7;
    } else if (usi >= 38 && usi <= 70) {
        first = 3, last = 7;
    } else if (usi >= 71 && usi <= 106) {
        first = 1, last = 7;
    } else if ((usi >= 120 && usi <= 158) || (usi >= 183 && usi <= 192)) {
        first = 6, last = 7;
    } else if (usi >= 193 && usi <= 202) {
        first = 2, last = 7;
    } else if ((usi >= 107 && usi <= 119) || (usi >= 203 && usi <= 252)) {
        first = 2, last = 7;
    } else if (usi >= 169 && usi <= 182) {
        first = 7, last = 7;
    }
    // pvtStatus holds eight two-bit fields, and a field value of 2 means used. With 0x0008 field 1
    // is 2: index 71 starts at field 1 and counts, while index 5 starts at field 2 and does not.
    for (int k = first; k <= last; ++k)
        if (((pvtStatus >> (2 * k)) & 3) == 2)
            return true;
    return false;
}

const char* statusText(std::uint32_t status) {
    switch (status) {
        case eAvgAdded:
            return "position has been added to the catalogue";
        case eAvgKnown:
            return "catalogue contains this position";
        case eAvgNoAntenna:
            return "unknown antenna type";
        case eAvgNoFirstFix:
            return "error of waiting first fix";
        case eAvgNotStored:
            return "catalog is full";
        case eAvgNoRtkMode:
            return "RTK fixed mode is off";
        default:
            return "???";
    }
}

}  // namespace

// The defaults come before the loads: setOptions only adds bits, so loadSettings needs options to
// start at 0, and a value that can't be read keeps its default. active is taken from the mode
// last; a later updateMain changes the mode in the settings but does not touch active.
AutoSeedEngine::AutoSeedEngine() : logger(DebugLogger::getInstance().getLogger("AutoSeedEngine")) {
    filter.init();
    settings.defaults();
    list.defaults();
    loadMain();
    loadSettings();
    loadDot();
    loadDotList();
    active = settings.mode() == 1;
}

AutoSeedEngine::~AutoSeedEngine() { msgCenter.reset(); }

// Until this has delivered a centre, releaseEpoch still averages but posts nothing.
int AutoSeedEngine::init() { return ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, msgCenter); }

// Poco counts error as 3 and information as 6. Callers ask first, so that the text is not
// formatted for nothing.
bool AutoSeedEngine::infoOn() const { return logger.getLevel() > 5; }
bool AutoSeedEngine::errorOn() const { return logger.getLevel() > 2; }

unsigned AutoSeedEngine::getStatus() const {
    std::lock_guard<std::mutex> lock(mutex);
    return status;
}

int AutoSeedEngine::getRemaining() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(remaining);
}

// ---- A. taking SBF blocks -----------------------------------------------------------------------

void AutoSeedEngine::process(SbfNotification* block) {
    if (!active || block == nullptr || !block->block)
        return;
    process(block->block->data(), block->block->size(), block->timestamp);
}

void AutoSeedEngine::process(const std::uint8_t* block, std::size_t size, Poco::Timestamp stamp) {
    // Fourteen bytes reach to the end of the week number at 12, the last field that the four block
    // types share.
    if (!active || block == nullptr || size < 14)
        return;
    // The header's Length bounds every read; a notification never carries less than it says.
    const std::size_t length = Fields{sbf::BlockView(block, size)}.u2(6);
    // From here on the handlers get the block's own length, not the buffer size, so bytes behind
    // the block are never read as its fields.
    if (length < 14 || length > size)
        return;
    // Kept for the AV message, which goes out with the time of the block that released the epoch.
    timestamp = stamp;
    // The low 13 bits are the block number and the upper three the revision. 0x4FA6 gives 0x0FA6,
    // which is 4006, with revision 2.
    switch (Fields{sbf::BlockView(block, size)}.u2(4) & 0x1FFF) {
        case 4006:
            processPvt(block, length);
            break;
        case 5905:
            processPosCov(block, length);
            break;
        case 4001:
            processDop(block, length);
            break;
        case 4013:
            processChannelStatus(block, length);
            break;
        default:
            break;
    }
}

void AutoSeedEngine::takeEpoch(std::uint8_t bit, std::uint16_t blockWnc, std::uint32_t blockTow) {
    // The same block type with another time means that the earlier collection did not get all its
    // blocks. It is released as it is, so that posAveraging can report and drop it: PVT at 10000
    // ms followed by PVT at 11000 ms with no DOP between them ends the first epoch. A repeat with
    // the same time just overwrites the values.
    if ((epochFlags & bit) != 0 && (blockWnc != wnc || blockTow != tow))
        releaseEpoch();
    tow = blockTow;
    wnc = blockWnc;
}

void AutoSeedEngine::processPvt(const std::uint8_t* b, std::size_t n) {
    const Fields f{sbf::BlockView(b, n)};
    // Only revision 2 of block 4006 is taken. Forty bytes reach to the end of Z, which starts at
    // 32.
    if (f.u2(4) != 0x4FA6 || n < 40)
        return;
    const std::uint32_t t = f.u4(8);
    // Thins a faster stream to whole intervals: with 1000 ms, TOW 11000 is taken and 11500
    // skipped.
    if (t % epochInterval != 0)
        return;
    const double x = f.f8(16), y = f.f8(24), z = f.f8(32);
    const std::uint8_t mode = b[14];
    // A block without a usable solution returns before takeEpoch, so it changes neither the flags
    // nor the epoch time, and the epoch lacks its PVT part.
    if (x == kDnu || y == kDnu || z == kDnu || rtkppp::posModeToSolType(mode) == 0 || b[15] != 0 || mode == 0) {
        if (errorOn())
            logger.error("process PVTCartesian_2_0_t -> incomplete data\n");
        return;
    }
    // The bit is set only after this call, because releasing an unfinished collection clears the
    // flags and would wipe a bit set earlier.
    takeEpoch(kPvtBit, f.u2(12), t);
    position[0] = x;
    position[1] = y;
    position[2] = z;
    pvtMode = mode;
    epochFlags |= kPvtBit;
    if (infoOn())
        logger.information(fmt::format("process PVTCartesian_2_0_t\n  TOW: {} ms\n  WNc: {}\n  X:   {:.6f} m\n  Y:   "
                                       "{:.6f} m\n  Z:   {:.6f} m\n",
                                       tow, wnc, x, y, z));
    // Each handler ends with this test, so the four blocks may come in any order and the last one
    // starts the step.
    if (isEpochComplete())
        releaseEpoch();
}

void AutoSeedEngine::processPosCov(const std::uint8_t* b, std::size_t n) {
    const Fields f{sbf::BlockView(b, n)};
    if (n < 28)
        return;
    const std::uint32_t t = f.u4(8);
    if (t % epochInterval != 0)
        return;
    const float xx = f.f4(16), yy = f.f4(20), zz = f.f4(24);
    const std::uint8_t mode = b[14];
    if (xx == static_cast<float>(kDnu) || yy == static_cast<float>(kDnu) || zz == static_cast<float>(kDnu) ||
        rtkppp::posModeToSolType(mode) == 0 || b[15] != 0 || mode == 0) {
        if (errorOn())
            logger.error("process PosCovCartesian_1_0_t -> incomplete data\n");
        return;
    }
    takeEpoch(kCovBit, f.u2(12), t);
    // The root of the summed variances gives one 3D sigma in metres: 0.0001 + 0.0001 + 0.0002 =
    // 0.0004 m² gives 0.02 m.
    pSigma = std::sqrt(xx + yy + zz);
    epochFlags |= kCovBit;
    if (infoOn())
        logger.information(fmt::format(
            "process PosCovCartesian_1_0_t\n  TOW:    {} ms\n  WNc:    {}\n  pSigma: {:.6f} m\n", tow, wnc, pSigma));
    if (isEpochComplete())
        releaseEpoch();
}

void AutoSeedEngine::processDop(const std::uint8_t* b, std::size_t n) {
    const Fields f{sbf::BlockView(b, n)};
    if (n < 24)
        return;
    const std::uint32_t t = f.u4(8);
    if (t % epochInterval != 0)
        return;
    if (f.u2(18) == 0 || f.u2(20) == 0 || f.u2(22) == 0) {
        if (errorOn())
            logger.error("process DOP_2_0_t -> incomplete data\n");
        return;
    }
    takeEpoch(kDopBit, f.u2(12), t);
    // The block carries the value in hundredths: 153 becomes 1.53.
    pDop = static_cast<float>(f.u2(16)) * 0.01f;
    epochFlags |= kDopBit;
    if (infoOn())
        logger.information(
            fmt::format("process DOP_2_0_t\n  TOW:  {} ms\n  WNc:  {}\n  pDop: {:.6f}\n", tow, wnc, pDop));
    if (isEpochComplete())
        releaseEpoch();
}

void AutoSeedEngine::processChannelStatus(const std::uint8_t* b, std::size_t n) {
    const Fields f{sbf::BlockView(b, n)};
    // The satellite sub-blocks start at byte 20, behind the fixed part.
    if (f.u2(4) != 4013 || n < 20)
        return;
    const std::uint32_t t = f.u4(8);
    if (t % epochInterval != 0)
        return;
    // count satellite sub-blocks of sb1 bytes follow, and each is trailed by its own number of
    // state sub-blocks of sb2 bytes. Both lengths come from the block, so longer sub-blocks are
    // stepped over correctly.
    const unsigned count = b[14], sb1 = b[15], sb2 = b[16];
    unsigned satellites = 0;
    std::size_t offset = 20;
    // Outside data: every sub-block is read only when it lies wholly inside the block.
    for (unsigned i = 0; i < count && sb1 >= 10 && offset + sb1 <= n; ++i) {
        const std::uint8_t* sat = b + offset;
        // Byte 9 is why the loop asks for sub-blocks of at least 10 bytes.
        const unsigned n2 = sat[9];
        const std::size_t states = offset + sb1;
        // The status read below lies in bytes 4 and 5 of the state, hence the minimum of 6. Only
        // the first state is looked at, so a satellite counts at most once.
        if (n2 > 0 && sb2 >= 6 && states + sb2 <= n) {
            const unsigned usi = SBFtoZEKConverter::convertSVID2USI(sat[0]);
            if (usedInPvt(usi, f.u2(states + 4)))
                ++satellites;
        }
        // Skips this satellite's states even when it was not counted. With sb1 = 12, sb2 = 8 and
        // one state, offset goes from 20 over 32 to 40.
        offset = states + static_cast<std::size_t>(n2) * sb2;
    }
    takeEpoch(kChannelBit, f.u2(12), t);
    used = satellites;
    epochFlags |= kChannelBit;
    if (infoOn())
        logger.information(
            fmt::format("process ChannelStatus_1_0_t\n  TOW:  {} ms\n  WNc:  {}\n  used: {}\n", tow, wnc, used));
    if (isEpochComplete())
        releaseEpoch();
}

// ---- B. releasing an epoch ----------------------------------------------------------------------

void AutoSeedEngine::releaseEpoch() {
    if (!active)
        return;
    // A step that ends the run returns false here, yet its message still goes out below, so the
    // final status is reported once; later calls stop at the test above.
    active = posAveraging();
    TOLK::AvgStatusZekMsg msg;
    msg.data.status = static_cast<std::uint8_t>(status & 0xFF);
    msg.data.remaining = static_cast<std::uint16_t>(remaining & 0xFFFF);
    msg.data.reserved = reserved;
    // posAveraging has given the mutex back by now, so a receiver of this message can call
    // getStatus without blocking on this thread.
    if (msg.generateZekMessage() && msgCenter)
        msgCenter->postNotification(new ZekNotification<283>(msg.zekMsg, timestamp));
}

// ---- C. one averaging step ----------------------------------------------------------------------

bool AutoSeedEngine::posAveraging() {
    // Held through finish, avgFinish and the module command in checkAvgParams. The mutex is not
    // recursive, so none of these, nor the command sender, may call a public method that locks it.
    std::lock_guard<std::mutex> lock(mutex);
    status = eAvgIdle;
    remaining = 0;
    if (!active) {
        epochFlags = 0;
        return false;
    }
    std::ostringstream log;
    log.setf(std::ios::fixed);
    log.precision(6);
    log << "posAveraging\n";
    // active tells the two failures apart: a missing antenna or RTK mode has ended the run through
    // avgFinish, while an unanswered command leaves it active for another try.
    if (!checkAvgParams(log))
        return active;
    if (!isEpochComplete()) {
        epochFlags = 0;
        if (errorOn())
            logger.error("posAveraging\n  incomplete data\n");
        return active;
    }
    // Second of the day: a TOW of 90061000 ms gives 90061 s and then 3661. The result is at most
    // 86399, which leaves 86400 free to mean "not set" in startTime and lastFixTime.
    const std::uint32_t now = (tow / 1000) % 86400;
    std::uint32_t elapsed = 0;
    if (startTime == 86400) {
        startTime = now;
        reserved = 0;
    } else {
        // Bridges midnight: a start at 86390 and a now of 5 give 15 s.
        elapsed = now >= startTime ? now - startTime : now + 86400 - startTime;
    }
    status = eAvgRunning;
    const std::uint32_t span = settings.period() > 0 ? static_cast<std::uint32_t>(settings.period()) : 0;
    if (!stbMode) {
        // remaining is only reported here; the filter decides when the mean is final. Epochs with
        // a sigma of 100 m or more don't reach the filter while the clock runs on, so remaining
        // can be 0 before the run ends.
        updateAvgRemaining(elapsed, span);
        log << "  dt: " << elapsed << " s\n";
        if (pSigma < 100.0 && filter.average(position, pDop)) {
            double avg[3];
            filter.getAvrPos(avg);
            finish(avg, log);
        }
    } else if (rtkppp::posModeToSolType(pvtMode) == 4) {
        // The first fixed epoch restarts the clock, so the time spent waiting for it does not
        // count towards the span.
        if (lastFixTime == 86400) {
            startTime = now;
            elapsed = 0;
            reserved = 0;
        }
        // Time and position of the latest fix are kept for the branches below, which run while the
        // fix is lost.
        lastFixTime = now;
        for (int k = 0; k < 3; ++k)
            lastFixPos[k] = position[k];
        // At the end of the span the latest fixed position is taken whatever its sigma. Before
        // that, only a sigma within stbRms ends the run: with a span of 180 s, stbRms 0.015 and
        // sigma 0.012 at 40 s, it finishes at 40 s.
        if (elapsed >= span) {
            remaining = 0;
            finish(lastFixPos, log);
        } else {
            remaining = span - elapsed;
            if (pSigma <= stbRms) {
                finish(lastFixPos, log);
            } else {
                log << "  remaining: " << remaining << " s\n  rms:       " << pSigma << "\n";
            }
        }
    } else if (lastFixTime == 86400) {
        // No fix so far: remaining counts down from 120 at the start to 1 at 119 s, and at 120 s
        // the run ends with eAvgNoFirstFix.
        status = eAvgWaitFix;
        if (elapsed <= 119) {
            remaining = 120 - elapsed;
            log << "  waiting of initialization: " << remaining << " s\n";
        } else {
            remaining = 0;
            avgFinish(eAvgNoFirstFix);
            return active;
        }
    } else if (elapsed >= span) {
        // The span may run out while the fix is lost; the last fixed position then still serves as
        // the result.
        remaining = 0;
        finish(lastFixPos, log);
    } else {
        // Seconds since the last fix, again across midnight. Up to 2 s the status stays
        // eAvgRunning, from 3 s it shows eAvgWaitFix, and at 60 s the run ends. remaining counts
        // down this wait, not the span.
        const std::uint32_t lost = now >= lastFixTime ? now - lastFixTime : now + 86400 - lastFixTime;
        if (lost <= 59) {
            remaining = 60 - lost;
            if (lost > 2)
                status = eAvgWaitFix;
            log << "  waiting of initialization: " << remaining << " s\n";
        } else {
            remaining = 0;
            avgFinish(eAvgFixLost);
            return active;
        }
    }
    // The next epoch has to collect all four blocks anew.
    epochFlags = 0;
    if (infoOn())
        logger.information(log.str());
    return active;
}

// ---- D. the parameter check ---------------------------------------------------------------------

bool AutoSeedEngine::checkAvgParams(std::ostream& stepLog) {
    std::ostringstream log;
    log << "checkAvgParams\n";
    // Asked at every step, not only at the start, so a module that leaves RTK fixed mode during
    // the run ends it.
    if (stbMode) {
        std::vector<std::string> reply;
        // A reply without its second line is as good as no answer.
        if (!processCommand(commandSender, "gpm", stepLog, reply) || reply.size() < 2) {
            if (errorOn())
                logger.error(log.str());
            return false;
        }
        if (reply[1].find("RTKFixed") == std::string::npos) {
            avgFinish(eAvgNoRtkMode);
            return false;
        }
    }
    // The antenna is read only while the clock is not set. Later steps keep the offsets read then,
    // so a change in the configuration does not shift a run in progress.
    if (startTime != 86400)
        return true;
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string antenna;
    // The keys come in the order east, north, up but are stored as north, east, up, the order
    // offsetToEcef relies on. The first failed read stops the chain and ends the run.
    const bool ok = config.getString("par.ref.ant.id", antenna) == 0 && !antenna.empty() &&
                    config.getDouble("par.ref.ant.currentantennaoffset.de", antOffset[1]) == 0 &&
                    config.getDouble("par.ref.ant.currentantennaoffset.dn", antOffset[0]) == 0 &&
                    config.getDouble("par.ref.ant.currentantennaoffset.du", antOffset[2]) == 0;
    log << (ok ? "SUCCESS\n" : "FAILURE\n");
    if (infoOn())
        logger.information(log.str());
    if (!ok)
        avgFinish(eAvgNoAntenna);
    return ok;
}

// ---- E. finishing -------------------------------------------------------------------------------

void AutoSeedEngine::offsetToEcef(const double* at, double* dxyz) const {
    const Vect3d shift = Vect3d(at[0], at[1], at[2]).neudxyz(Vect3d(antOffset[0], antOffset[1], antOffset[2]));
    dxyz[0] = shift.x;
    dxyz[1] = shift.y;
    dxyz[2] = shift.z;
}

void AutoSeedEngine::finish(const double* chosen, std::ostream& log) {
    // Set before any saving, so the callers' "return active" yields false whichever way this
    // method leaves.
    active = false;
    double avg[3] = {chosen[0], chosen[1], chosen[2]};
    log << "  getAvrPos: 1  " << avg[0] << " " << avg[1] << " " << avg[2] << "\n";
    // Stays true when the check is off or no reference can be read; it matters only if the
    // catalogue does not take the point.
    bool far = true;
    double ref[3];
    if (check && getRefPos(ref, log)) {
        const double dx = avg[0] - ref[0], dy = avg[1] - ref[1], dz = avg[2] - ref[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        log << "  dist: " << d << " m\n";
        // A distance equal to the radius still counts as near: with a radius of 10 m, 10.0 is near
        // and 10.3 is far.
        far = !(settings.radius() >= d);
    }
    double shift[3];
    offsetToEcef(avg, shift);
    // The shift leads from the antenna reference point to the averaged point, so it is subtracted:
    // 4000000.10 with a shift of 0.05 gives 4000000.05.
    const double arp[3] = {avg[0] - shift[0], avg[1] - shift[1], avg[2] - shift[2]};
    // Has to come before the loop below, which then sets pos and arp to exactly the chosen
    // position, whatever was filled in here.
    curPoint.fillAll(avg, static_cast<int>(used), pDop, filter, list);
    curPoint.options |= AsplDot::kFreshId;
    for (int k = 0; k < 3; ++k) {
        curPoint.pos[k] = avg[k];
        curPoint.arp[k] = arp[k];
    }
    // Saved before the catalogue is asked, so the current point is kept even when no slot takes
    // it.
    saveDot();
    // The count before and after tells a new point from a known one: 41 to 42 is added, 41 to 41
    // is known. In a full catalogue the count can't grow, so 100 to 100 is reported as added.
    const int before = list.usedCount();
    const int index = list.add(curPoint, check, settings);
    if (AutoSeedPointerList::validInd(index)) {
        const int after = list.usedCount();
        const EAvgStatus result =
            (before < after || (before == after && after == AutoSeedPointerList::kSize)) ? eAvgAdded : eAvgKnown;
        saveDotList(index);
        setRefParams(log);
        avgFinish(result);
    } else {
        // Without a slot, the reference is rewritten only if the new position lies outside the
        // radius; otherwise the present one stays.
        if (far)
            setRefParams(log);
        avgFinish(eAvgNotStored);
    }
}

// ---- F. ending ----------------------------------------------------------------------------------

void AutoSeedEngine::avgFinish(EAvgStatus result) {
    if (infoOn())
        logger.information(fmt::format("avgFinish\n  {}\n", statusText(result)));
    active = false;
    // Stays readable through getStatus after the run, since no further step resets it while active
    // is false.
    status = result;
    // Both times go back to "not set", so a new run would start its own clock and read the antenna
    // again.
    startTime = 86400;
    lastFixTime = 86400;
    remaining = 0;
}

// ---- G. settings --------------------------------------------------------------------------------

bool AutoSeedEngine::updateMain(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return updateMainLocked(name);
}

bool AutoSeedEngine::updateStb(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return updateStbLocked(name);
}

bool AutoSeedEngine::updateMainLocked(const std::string& name) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // An empty name selects every setting. A name that matches none changes nothing and still
    // returns true.
    auto wanted = [&name](const char* word) { return name.empty() || name == word; };
    if (wanted("mode")) {
        bool on = false;
        // Read into a local first, so a failed read leaves the stored mode as it was. The return
        // also skips the settings further down, while those already read stay changed.
        if (config.getBool("par.ref.avg.mode", on) != 0)
            return false;
        settings.setMode(on ? 1 : 0);
    }
    if (wanted("check") && config.getBool("par.ref.avg.check", check) != 0)
        return false;
    if (wanted("span")) {
        int span = 0;
        if (config.getInt("par.ref.avg.span", span) != 0)
            return false;
        // The span is kept in seconds for the clock and in epochs for the filter: 180 s gives 180
        // epochs at 1000 ms and 1800 at 100 ms. Both have to change together.
        settings.setPeriod(span);
        // A long span at a fast epoch rate counts more epochs than an int holds: held at its limit.
        filter.needed = static_cast<std::int32_t>(
            std::min(span * 1000.0 / epochInterval, double(std::numeric_limits<std::int32_t>::max())));
    }
    if (wanted("limit")) {
        double limit = 0.0;
        if (config.getDouble("par.ref.avg.limit", limit) != 0)
            return false;
        settings.setRadius(limit);
    }
    return true;
}

bool AutoSeedEngine::updateStbLocked(const std::string& name) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if ((name.empty() || name == "mode") && config.getBool("par.ref.avg.stb.mode", stbMode) != 0)
        return false;
    if ((name.empty() || name == "rms") && config.getDouble("par.ref.avg.stb.rms", stbRms) != 0)
        return false;
    return true;
}

void AutoSeedEngine::loadMain() {
    const bool main = updateMainLocked("");
    // Runs even if the first part failed, so each group loads what it can.
    const bool stb = updateStbLocked("");
    if (infoOn())
        logger.information(fmt::format("loadMain {}\n  mode:    {}\n  check:   {}\n  span:    {}\n  limit:   {:.6f}\n"
                                       "  stb:     {}\n  rms:     {:.6f}\n",
                                       main && stb ? "SUCCESS" : "FAILURE", settings.mode() == 1 ? 1 : 0,
                                       check ? 1 : 0, settings.period(), settings.radius(), stbMode ? 1 : 0,
                                       stbRms));
}

void AutoSeedEngine::loadSettings() {
    unsigned options = 0;
    const bool ok = ConfigUtil::getInstance().getUInt("par.ref.avg.list.pnts.options", options) == 0;
    // Adds the configured bits to those already set; it never clears one.
    if (ok)
        settings.setOptions(options);
    if (infoOn())
        logger.information(
            fmt::format("loadSettings {}\n  options: {}\n", ok ? "SUCCESS" : "FAILURE", settings.options()));
}

void AutoSeedEngine::saveSettings() {
    ConfigUtil& config = ConfigUtil::getInstance();
    // A configuration without this node is left as it is, and nothing is logged.
    if (!config.has("par.ref.avg.list.pnts"))
        return;
    const bool ok = config.setUInt("par.ref.avg.list.pnts.options", settings.options(), true) == 0;
    if (infoOn())
        logger.information(
            fmt::format("saveSettings {}\n  options: {}\n", ok ? "SUCCESS" : "FAILURE", settings.options()));
}

AsplDot AutoSeedEngine::currentPoint() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the mutex, so the caller can read it while the engine goes on.
    return curPoint;
}

AsplDot AutoSeedEngine::entry(int index) const {
    std::lock_guard<std::mutex> lock(mutex);
    const AsplDot* e = list.get(index);
    // An index outside 0 to 99 yields a default point, which looks the same as an empty slot.
    return e == nullptr ? AsplDot{} : *e;
}
