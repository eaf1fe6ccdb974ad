// B1C navigation frames of a real SBF log: ephemerides stored, then checked against convbin's B3I
// pseudoranges of the same log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "RinexReference.h"
#include "TestSupport.h"
#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"
#include "ephemeris/SvEphManager.h"
#include "sbf/Sbf.h"

namespace realb1c {

// In metres per second; the Earth's rotation below it is in radians per second.
constexpr double kLight = 299792458.0;
constexpr double kEarthRate = 7.2921151467e-5;

// Notes each CNAV ephemeris before passing it on to the real store, so the same object serves the
// counts and the later orbit queries. Repeats raise stores, but collapse in the set.
class RecordingStore : public SvEphManager {
  public:
    RecordingStore() : SvEphManager(4) {}
    using SvEphManager::put;
    void put(int sv, const BdsEphDataCnav& r) override {
        ++stores;
        distinct.insert({sv, r.week, r.iode, r.toe});
        SvEphManager::put(sv, r);
    }
    int stores = 0;
    std::set<std::tuple<int, int, int, int>> distinct;
};

// Maps the log's satellite numbers to BeiDou PRNs in two ranges: 141..180 become 1..40 and
// 223..245 become 41..63, so 164 is C24 and 226 is C44. Anything else gives 0.
int beidouPrn(int svid) {
    if (svid >= 141 && svid <= 180) {
        return svid - 140;
    }
    if (svid >= 223 && svid <= 245) {
        return svid - 182;
    }
    return 0;
}

}  // namespace realb1c
using namespace realb1c;

TEST(RealB1c, SeptentrioBaseLogEphemeridesMatchB3iPseudoranges) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto log = convtest::readBytes(data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf");
    ASSERT_GT(log.size(), 1000000u);

    auto store = std::make_shared<RecordingStore>();
    NavDataDecoderBds1D decoder(store);
    int frames = 0;
    for (std::size_t at = 0; at + sbf::kHeaderLength <= log.size();) {
        std::size_t length = 0;
        if (sbf::checkBlock(log.data() + at, log.size() - at, &length) != sbf::BlockCheck::Ok) {
            // A damaged block's length can't be relied on, so the search for the next block moves
            // on by one byte.
            ++at;
            continue;
        }
        const sbf::BlockView block(log.data() + at, length);
        at += length;
        const auto tow = block.tow();
        // Blocks without a time are passed over, as are those shorter than 248 bytes, which the 57
        // words starting at byte 20 need.
        if (block.number() != 4218 || !tow || !block.wnc() || length < 20 + 57 * 4) {
            continue;
        }
        if (*block.u1(15) == 0 || *block.u1(16) == 0) {  // subframe 2 and 3 CRCs
            continue;
        }
        int words[57];
        for (int i = 0; i < 57; ++i) {
            words[i] = static_cast<int>(*block.u4(20 + 4 * static_cast<std::size_t>(i)));
        }
        int timeMs = 0;
        const int prn = beidouPrn(*block.u1(14));
        // The fourth argument is the 18-second slot within the hour, 0 to 199: second of week 291
        // 618 is 18 s into its hour, slot 1.
        ASSERT_TRUE(decoder.decode(static_cast<unsigned char>(prn), timeMs,
                                   static_cast<unsigned short>(*tow / 1000 % 3600 / 18), words, 57));
        EXPECT_EQ(timeMs / 3600000, static_cast<int>(*tow / 3600000)) << "hour of week of C" << prn;
        ++frames;
    }
    EXPECT_EQ(frames, 423);
    EXPECT_EQ(store->stores, 91);
    ASSERT_EQ(store->distinct.size(), 10u);
    std::set<int> prns;
    for (const auto& [sv, week, iode, toe] : store->distinct) {
        prns.insert(sv);
        EXPECT_EQ(week, 997);
        EXPECT_EQ(iode, 25);
        // Second 291 600 is hour 81 of the week, 09:00 on Wednesday, which in week 997 is 12
        // February 2025, the day of the log.
        EXPECT_EQ(toe, 291600);
    }
    EXPECT_EQ(*prns.begin(), 24);
    EXPECT_EQ(*prns.rbegin(), 44);

    // B3I code of convbin's conversion at its header position, one receiver clock per epoch.
    const std::string obsPath = data + "/reference/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.convbin.obs";
    const convtest::RinexEpochs epochs = convtest::readRinex(obsPath);
    const double rx[3] = {4029065.6872, 314446.1400, 4918082.2823};
    std::map<std::string, convtest::Stat> perSat;
    double worst = 0;
    for (const auto& [tod, sats] : epochs) {
        util::Time t;
        t.fromMSecondOfDay(static_cast<int>(tod));
        // The observation file counts in GPS time, and BeiDou time runs 14 s behind it.
        const util::DateTime bdt = util::DateTime(util::Date(2025, 2, 12), t).addSeconds(-14.0);
        store->approximation(bdt, SAT_BEIDOU_CNAV);
        std::map<std::string, double> residual;
        for (const char* sat : {"C24", "C25", "C26", "C29", "C33", "C35"}) {
            const auto s = sats.find(sat);
            if (s == sats.end() || !s->second.count("C6I")) {
                continue;
            }
            const double P = s->second.at("C6I");
            const int prn = std::stoi(std::string(sat + 1));
            SvClockOut clk;
            SvPosOut pos;
            // First estimate of the sending time: a pseudorange of 24 000 km puts it 0.08 s before
            // reception. The satellite clock error is still in it, but the clock value changes too
            // slowly for that to matter.
            util::DateTime tx = bdt.addSeconds(-P / kLight);
            ASSERT_EQ(store->svClock(SAT_BEIDOU_CNAV, prn, tx, clk, -1), kEphOk) << sat;
            // The clock parameters refer to B3I; the store's bias has the B1C/B2a delay taken off.
            const double dts = clk.bias + clk.tgd + clk.relCor;
            // The pseudorange contains the satellite's clock error, so it is taken out before the
            // orbit is evaluated; 1 ms would move the satellite by some metres.
            tx = bdt.addSeconds(-P / kLight - dts);
            ASSERT_EQ(store->svPos(SAT_BEIDOU_CNAV, prn, tx, pos, -1), kEphOk) << sat;
            // Earth rotation during the signal's flight.
            const double d0[3] = {pos.pos[0] - rx[0], pos.pos[1] - rx[1], pos.pos[2] - rx[2]};
            // The angle the Earth turns in flight: 0.08 s gives about 5.8e-6 rad, up to some 160 m
            // at 27 900 km from the centre, far more than the limit checked below.
            const double a = kEarthRate * std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]) / kLight;
            const double sx = pos.pos[0] * std::cos(a) + pos.pos[1] * std::sin(a);
            const double sy = -pos.pos[0] * std::sin(a) + pos.pos[1] * std::cos(a);
            const double d[3] = {sx - rx[0], sy - rx[1], pos.pos[2] - rx[2]};
            const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // What remains is the receiver clock, the atmosphere and the orbit and clock errors.
            residual[sat] = P - rho + kLight * dts;
        }
        // A single satellite would equal its own mean and always show a residual of zero.
        if (residual.size() < 2) {
            continue;
        }
        double clock = 0;
        for (const auto& [sat, r] : residual) {
            // The receiver clock is common to the satellites of an epoch, so their mean stands for
            // it and is subtracted below.
            clock += r / static_cast<double>(residual.size());
        }
        for (const auto& [sat, r] : residual) {
            perSat[sat].add(r - clock);
            worst = std::max(worst, std::fabs(r - clock));
        }
    }
    for (const char* sat : {"C24", "C25", "C26", "C29", "C33", "C35"}) {
        EXPECT_EQ(perSat[sat].count, 73) << sat;
        // No ionosphere or troposphere model is applied, so their differences between satellites
        // have to fit within the 10 m as well.
        EXPECT_LT(perSat[sat].worst, 10.0) << sat;
    }
    std::printf("B1C ephemerides against B3I code: largest residual %.2f m\n", worst);
}
