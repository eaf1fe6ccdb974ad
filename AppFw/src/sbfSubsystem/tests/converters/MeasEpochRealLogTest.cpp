// Replays a real module log through the dispatch thread into the measurement-epoch and epoch-marker
// converters and compares the observation arrays with RTKLIB convbin's RINEX of the same log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <Poco/Thread.h>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"
#include "util/EpochUtil.h"

namespace {

using convtest::kC;
// Base name shared by the log and its reference file, so the two stay a pair.
const std::string kLog = "sbf_mosaic_2020-09-18_all-streams_42s";

using convtest::readBytes;
using convtest::readRinex;

// Reads the payload of a frame as an array. Two letters, three length digits, the checksum and the
// line feed take 7 bytes, so a 15-byte frame of 4-byte values gives (15 - 7) / 4 = 2 elements. The
// frame must have at least those 7 bytes, as the subtraction is unsigned. Bytes are copied because
// the payload starts at offset 5, which is not aligned for wider types.
template <class T>
std::vector<T> elements(const std::string& frame) {
    const std::size_t n = (frame.size() - 7) / sizeof(T);
    std::vector<T> v(n);
    // An empty vector may return a null data(), which memcpy must not get even for zero bytes.
    if (n)
        std::memcpy(v.data(), frame.data() + 5, n * sizeof(T));
    return v;
}

// RINEX name of a receiver satellite index; GLONASS takes its slot from "NN" in order.
std::string satName(std::uint8_t si, std::size_t& gloIndex, const std::vector<std::uint8_t>& nn) {
    // Zeroed, so an index outside all the ranges below returns an empty name, which the caller
    // skips.
    char buf[8] = {};
    // Each range restarts at 1: index 5 gives G05, 71 gives E01 and 203 gives C01.
    if (si >= 1 && si <= 37)
        std::snprintf(buf, sizeof buf, "G%02d", si);
    else if (si >= 38 && si <= 70) {
        const int slot = gloIndex < nn.size() ? nn[gloIndex] : 0;
        // Advances for a satellite without a slot too; otherwise each later GLONASS satellite
        // would take its neighbour's slot.
        ++gloIndex;
        if (slot == 0)
            return {};
        std::snprintf(buf, sizeof buf, "R%02d", slot);
    } else if (si >= 71 && si <= 106)
        std::snprintf(buf, sizeof buf, "E%02d", si - 70);
    else if (si >= 203 && si <= 239)
        std::snprintf(buf, sizeof buf, "C%02d", si - 202);
    return buf;
}

using convtest::Stat;

TEST(MeasEpochRealLog, CodesPhasesAndDopplersAgreeWithConvbinAndEveryEpochIsClosed) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const auto bytes = readBytes(dir + "/sbf/" + kLog + ".sbf");
    const auto rinex = readRinex(dir + "/reference/" + kLog + ".convbin.obs");
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(rinex.size(), 42u);

    // Made before the converters, so the recording centre is registered before they post and is
    // still there when they are destroyed.
    convtest::ZekCentre zek;
    // The configuration is shared by the whole process, so the value is set here whatever another
    // test left in it.
    ConfigUtil::getInstance().setInt("imu_config.solutionPeriodmSec", 0, false);
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromMeasEpoch meas;
    SbfConverterETEE markers;
    meas.subscribe(sbfCentre);
    markers.subscribe(sbfCentre);

    // The log's outputs, registered for end-of-epoch detection as the module set-up would.
    std::vector<std::pair<util::notification::TYPE, int>> registered;
    // Bytes 4 and 5 of a block hold its ID, low byte first. The set keeps each ID once, however
    // often the block occurs.
    std::set<std::uint16_t> ids;
    const auto pieces = sbf::splitStream(bytes);
    for (const auto& p : pieces)
        if (p.isBlock)
            ids.insert(static_cast<std::uint16_t>(p.bytes[4] | (p.bytes[5] << 8)));
    for (auto id : ids)
        if (auto t = util::notification::TypeUtils::toType(id)) {
            EpochUtil::getInstance().addMessageToEpoch(t, 1000);
            // EpochUtil is one instance for the process, so each registration is noted and taken
            // back after the replay.
            registered.emplace_back(t, 1000);
        }

    auto queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter dispatch(sbfCentre, queue);
    Poco::Thread thread("SBF_Converter");
    thread.start(dispatch);
    std::size_t blocks = 0;
    for (const auto& p : pieces) {
        if (!p.isBlock)
            continue;
        // A block too short for its time fields falls back to the do-not-use values, which give
        // time stamp 0.
        const sbf::BlockView v(p.bytes);
        queue->enqueueNotification(new SbfNotification(
            std::make_shared<std::vector<std::uint8_t>>(p.bytes),
            convtest::sbfTimestamp(v.u4(8).value_or(sbf::kDnuU4), v.u2(12).value_or(sbf::kDnuU2))));
        ++blocks;
    }
    // The blocks are handled on the other thread, so this polls for up to 2000 x 5 ms, about 10
    // seconds. A timeout shows in the count check further down.
    for (int i = 0; i < 2000 && dispatch.dispatchedTotal() < blocks; ++i)
        Poco::Thread::sleep(5);
    // The thread is stopped and joined before the converters unsubscribe, so nothing is being
    // dispatched to them while they leave, and dispatch outlives the thread that runs it.
    dispatch.stop();
    thread.join();
    meas.unsubscribe(sbfCentre);
    markers.unsubscribe(sbfCentre);
    // Comes before the assertion, which would leave the test on failure with the registrations
    // still in place.
    for (auto [t, i] : registered)
        EpochUtil::getInstance().removeMessageFromEpoch(t, i);
    ASSERT_EQ(dispatch.dispatchedTotal(), blocks);

    // Walk the posted messages epoch by epoch: each MeasEpoch gives its run of messages, and the
    // markers of that second close it.
    std::map<int, std::string> current;
    std::map<std::string, Stat> stats;
    int epochs = 0, closedEpochs = 0;
    // -1 means that no epoch is waiting for its marker.
    std::int64_t openEpoch = -1;
    for (const auto& n : zek.take()) {
        // Milliseconds of the day, the key of the reference map. The GPS origin and whole weeks
        // are multiples of a day, so only the time of week counts: 392432000 ms leaves 46832000,
        // which is 13:00:32.
        const std::int64_t tod = (n->getTimestamp().epochMicroseconds() / 1000) % 86400000;
        const int type = n->getType();
        if (type == 183) {
            const auto body = elements<std::uint32_t>(n->getMessage());
            ASSERT_EQ(body.size(), 1u);
            EXPECT_EQ(body[0], static_cast<std::uint32_t>(tod));
            // The marker counts only when it carries the time of the epoch just read. Resetting
            // openEpoch afterwards keeps a repeated marker from counting twice.
            if (openEpoch == tod)
                ++closedEpochs;
            openEpoch = -1;
            continue;
        }
        if (type == 181)
            continue;
        // Holds the latest text of each type. The arrays are read only at the last message of a
        // run, when the others of that run are already here.
        current[type] = n->getMessage();
        if (type != 185)  // "FC" ends the run of one MeasEpoch
            continue;
        ++epochs;
        openEpoch = tod;
        const auto si = elements<std::uint8_t>(current[235]);
        const auto nn = elements<std::uint8_t>(current[203]);
        const auto rc = elements<double>(current[223]);
        const auto pc = elements<double>(current[210]);
        const auto pcShort = elements<std::uint32_t>(current[261]);
        const auto dc = elements<std::int32_t>(current[177]);
        const auto r2 = elements<double>(current[221]);
        const auto p2 = elements<double>(current[207]);
        const auto d2 = elements<std::int32_t>(current[175]);
        const auto r3 = elements<double>(current[222]);
        const auto p3 = elements<double>(current[208]);
        const auto d3 = elements<std::int32_t>(current[176]);
        ASSERT_EQ(rc.size(), si.size());
        const auto ref = rinex.find(tod);
        ASSERT_NE(ref, rinex.end()) << "epoch " << tod << " missing from the reference";
        // Starts again for every epoch, as "NN" lists the GLONASS satellites of that epoch only.
        std::size_t glo = 0;
        for (std::size_t i = 0; i < si.size(); ++i) {
            // Must run for each satellite before any skip, because it moves the GLONASS position
            // on.
            const std::string sat = satName(si[i], glo, nn);
            const auto obs = sat.empty() ? ref->second.end() : ref->second.find(sat);
            if (obs == ref->second.end())
                continue;
            const char sys = sat[0];
            // (code, phase, Doppler) RINEX names of the C/A family and families 2 and 3.
            const char* ca = sys == 'C' ? "2I" : "1C";
            // A null name means that the family is not compared for this system.
            const char* f2 = sys == 'G' ? "2W" : nullptr;
            const char* f3 = sys == 'G' ? "2L" : (sys == 'R' ? "2C" : nullptr);
            // Compares one signal where both sides have a value. NaN marks a missing code or phase
            // and 2147483647 a missing Doppler. The code is in seconds and is scaled to metres by
            // the speed of light; a Doppler of 12345678 becomes -1234.5678 Hz.
            auto compare = [&](const char* code, double pr, double phase, std::int32_t doppler, const std::string& fam) {
                if (!code)
                    return;
                const auto& o = obs->second;
                const auto c = o.find(std::string("C") + code);
                if (c != o.end() && !std::isnan(pr))
                    stats[fam + " code"].add(pr * kC - c->second);
                const auto l = o.find(std::string("L") + code);
                if (l != o.end() && !std::isnan(phase))
                    stats[fam + " phase"].add(phase - l->second);
                const auto d = o.find(std::string("D") + code);
                if (d != o.end() && doppler != 2147483647)
                    stats[fam + " Doppler"].add(-doppler * 1e-4 - d->second);  // opposite sign to RINEX
            };
            compare(ca, rc[i], pc[i], dc[i], std::string(1, sys) + " C/A");
            compare(f2, r2[i], p2[i], d2[i], std::string(1, sys) + " family 2");
            compare(f3, r3[i], p3[i], d3[i], std::string(1, sys) + " family 3");
            // The short phase wraps every 4194304 cycles.
            const auto l = obs->second.find(std::string("L") + ca);
            if (l != obs->second.end() && pcShort[i] != 0xFFFFFFFFu) {
                // The 32-bit value counts 1/1024 cycle, hence the wrap at 4194304. fmod keeps the
                // sign, so a difference next to the wrap has to be moved to the near side: 0
                // against 4194303.9995 gives -4194303.9995, and adding 4194304 leaves 0.0005.
                double d = std::fmod(pcShort[i] / 1024.0 - l->second, 4194304.0);
                if (d > 2097152.0)
                    d -= 4194304.0;
                if (d < -2097152.0)
                    d += 4194304.0;
                stats[std::string(1, sys) + " C/A short phase"].add(d);
            }
        }
    }
    EXPECT_EQ(epochs, 42);
    EXPECT_EQ(closedEpochs, 42);

    // Bounds: codes and phases are the same millimetre and milli-cycle values on both sides and RINEX
    // rounds them to three decimals (measured: codes within 1e-8 m, phases within 0.0005 cycle);
    // Dopplers are 0.0001 Hz integers, those of further signals after one truncation (0.0006 Hz);
    // the short phase adds its 1/1024 cycle (0.00098). Phases where the module marks the carrier
    // as not available are NaN here and left out (convbin writes a value there).
    struct Bound {
        const char* family;
        double bound;
        // Fewest values that must have been compared, so a family that loses its data cannot pass
        // on a small difference alone.
        int minimum;
    };
    // The short phase needs more room: 0.0005 for the rounding plus 0.00098 for its step is
    // 0.00148 cycle.
    const double code = 0.001, phase = 0.001, doppler = 0.001, shortPhase = 0.0015;
    const Bound bounds[] = {
        {"G C/A code", code, 250},          {"G C/A phase", phase, 140},         {"G C/A Doppler", doppler, 250},
        {"G C/A short phase", shortPhase, 140}, {"G family 2 code", code, 100},  {"G family 2 phase", phase, 100},
        {"G family 2 Doppler", doppler, 100}, {"G family 3 code", code, 35},     {"G family 3 phase", phase, 35},
        {"G family 3 Doppler", doppler, 35}, {"R C/A code", code, 100},          {"R C/A phase", phase, 75},
        {"R C/A Doppler", doppler, 100},    {"R C/A short phase", shortPhase, 75}, {"R family 3 code", code, 110},
        {"R family 3 phase", phase, 75},    {"R family 3 Doppler", doppler, 110}, {"E C/A code", code, 150},
        {"E C/A phase", phase, 100},        {"E C/A Doppler", doppler, 150},     {"E C/A short phase", shortPhase, 100},
        {"C C/A code", code, 75},           {"C C/A phase", phase, 75},          {"C C/A Doppler", doppler, 75},
        {"C C/A short phase", shortPhase, 75},
    };
    for (const auto& [name, s] : stats)
        std::cout << name << ": " << s.count << " values, largest difference " << s.worst << "\n";
    // Looking a family up by name creates an empty entry if it was never compared, and the count
    // check then reports it.
    for (const Bound& b : bounds) {
        const Stat& s = stats[b.family];
        EXPECT_GE(s.count, b.minimum) << b.family;
        EXPECT_LE(s.worst, b.bound) << b.family;
    }
}

}  // namespace
