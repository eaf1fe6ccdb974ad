#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "RinexTestData.h"
#include "TestSupport.h"
#include "ephemeris/SvEphManager.h"

namespace {

// Broadcast orbits and clocks of GPS, Galileo and QZSS against the precise orbits of the same day:
// every issue, at every precise epoch from its reception to the end of its broadcast fit interval.
TEST(PreciseOrbits, BroadcastAgreesWithinFiveMetresAndTenNanoseconds) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/";
    const rinex::NavFile nav = rinex::readNav(dir + "SEPT078M.21P");
    const std::vector<rinex::Sp3Epoch> sp3 = rinex::readSp3(dir + "COD0MGXFIN_20210780000_01D_05M_ORB.SP3");
    ASSERT_GT(sp3.size(), 280u);

    struct Sample {
        size_t epoch;
        char sys;
        double dpos;
        double dclk;
        int prn;
        double age;
    };
    std::vector<Sample> samples;
    std::map<char, double> beyondFit;  // largest error between the fit interval's end and the maximum age
    int issues = 0;
    for (const rinex::NavRecord& r : nav.records) {
        std::unique_ptr<SvEph> store;
        util::GpsWeekSecond received;
        double fitEnd = 0.0;  // end of the broadcast fit interval, s after toe
        if (r.sys == 'G' || r.sys == 'J') {
            auto s = std::make_unique<SvEphGps>(2);
            const GpsEphData e = rinex::toGps(r);
            s->insert(e);
            received = ephRxTime(e);
            // GPS: half the fit interval; QZSS broadcasts a 2-hour fit interval.
            fitEnd = r.sys == 'G' ? SvEphGps::maxAge(e) - 2100.0 : 3600.0;
            store = std::move(s);
        } else if (r.sys == 'E') {
            auto s = std::make_unique<SvEphGal>(2);
            s->insert(rinex::toGal(r));
            received = ephRxTime(rinex::toGal(r));
            fitEnd = 9300.0;
            store = std::move(s);
        } else {
            continue;
        }
        if (store->ephCount() == 0) {
            continue;  // F/NAV
        }
        store->approximation(util::DateTime());
        ++issues;
        char name[4];
        std::snprintf(name, sizeof name, "%c%02d", r.sys, r.prn);
        for (size_t k = 0; k < sp3.size(); ++k) {
            const auto it = sp3[k].sats.find(name);
            // An issue serves from its reception on; before it, a receiver cannot have it.
            if (it == sp3[k].sats.end() ||
                util::GpsWeekSecond::fromDateTime(sp3[k].epoch).module() - received.module() < 0.0) {
                continue;
            }
            SvPosOut p;
            SvClockOut c;
            if (store->svPos(sp3[k].epoch, p, -1) != kEphOk ||
                store->svClock(sp3[k].epoch, c, -1) != kEphOk) {
                continue;
            }
            const auto& q = it->second;
            const double d = std::hypot(p.pos[0] - q[0], p.pos[1] - q[1], p.pos[2] - q[2]);
            if (p.age > fitEnd) {
                beyondFit[r.sys] = std::max(beyondFit[r.sys], d);
                continue;
            }
            samples.push_back({k, r.sys, d, std::isnan(q[3]) ? NAN : (c.bias - q[3]), r.prn, p.age});
        }
    }
    ASSERT_GT(issues, 100);

    // Clock offsets common to a system at one epoch go away (time scale and reference signals).
    std::map<std::pair<size_t, char>, std::pair<double, int>> mean;
    for (const Sample& s : samples) {
        if (!std::isnan(s.dclk)) {
            auto& m = mean[{s.epoch, s.sys}];
            m.first += s.dclk;
            ++m.second;
        }
    }
    std::map<char, std::array<double, 4>> stats;  // sum d², count, sum clk², clk count
    for (const Sample& s : samples) {
        auto& st = stats[s.sys];
        EXPECT_LT(s.dpos, 5.0) << s.sys << s.prn << " epoch " << s.epoch << " age " << s.age;
        st[0] += s.dpos * s.dpos;
        st[1] += 1;
        const auto& m = mean[{s.epoch, s.sys}];
        if (!std::isnan(s.dclk) && m.second >= 2) {
            const double res = s.dclk - m.first / m.second;
            EXPECT_LT(std::fabs(res), 10e-9) << s.sys << " epoch " << s.epoch;
            st[2] += res * res;
            st[3] += 1;
        }
    }
    for (char sys : {'G', 'E', 'J'}) {
        const auto& st = stats[sys];
        ASSERT_GT(st[1], 50) << sys;
        std::printf(
            "%c: %d positions, RMS %.2f m; %d clocks, RMS %.2f ns; beyond the fit interval up to %.1f m\n",
            sys, static_cast<int>(st[1]), std::sqrt(st[0] / st[1]), static_cast<int>(st[3]),
            1e9 * std::sqrt(st[2] / st[3]), beyondFit[sys]);
    }
}

}  // namespace

namespace {

// The one real SBAS record (PRN 131 as decoded from the mega-test log), against values worked by hand
// from the polynomial at 100 s after t0.
TEST(SbasRecord, RealRecordAgreesWithHandWorkedValues) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const rinex::NavFile nav =
        rinex::readNav(data + "/reference/sbf_mosaic_one-of-each-block_libsbf-mega-test.convbin.nav");
    const rinex::NavRecord* s31 = nullptr;
    for (const rinex::NavRecord& r : nav.records) {
        if (r.sys == 'S' && r.prn == 31) {
            s31 = &r;
        }
    }
    ASSERT_NE(s31, nullptr);
    const std::vector<double>& v = s31->v;
    SbasEphData e;
    e.t0 = static_cast<int>(std::lround(rinex::secondOfDay(s31->epoch)));
    e.agf0 = static_cast<float>(v[0]);
    e.agf1 = static_cast<float>(v[1]);
    e.rxTow = static_cast<int>(v[2]);
    e.week = util::GpsWeekSecond::fromDateTime(s31->epoch).week();
    e.x = v[3] * 1000;
    e.vx = static_cast<float>(v[4] * 1000);
    e.ax = static_cast<float>(v[5] * 1000);
    e.y = v[7] * 1000;
    e.vy = static_cast<float>(v[8] * 1000);
    e.ay = static_cast<float>(v[9] * 1000);
    e.ura = static_cast<int>(v[10]);
    e.z = v[11] * 1000;
    e.vz = static_cast<float>(v[12] * 1000);
    e.az = static_cast<float>(v[13] * 1000);
    EXPECT_EQ(e.t0, 56256);
    EXPECT_EQ(e.rxTow, 488301);

    SvEphManager m(2);
    m.put(131, e);
    m.approximation(util::DateTime(), SAT_SBAS);
    const util::DateTime t = s31->epoch.addSeconds(100);
    SvPosOut p;
    SvClockOut c;
    ASSERT_EQ(m.svPos(SAT_SBAS, 131, t, p, -1), kEphOk);
    ASSERT_EQ(m.svClock(SAT_SBAS, 131, t, c, -1), kEphOk);
    EXPECT_EQ(p.iod, 56256);
    EXPECT_NEAR(p.pos[0], -19147812.785, 1e-3);
    EXPECT_NEAR(p.pos[1], -37564725.6225, 1e-3);
    EXPECT_NEAR(p.pos[2], -113.2, 1e-3);
    EXPECT_NEAR(c.bias, -1.477019395679e-09, 1e-15);
    EXPECT_EQ(p.rangeRms, 4.0f);
    EXPECT_NEAR(std::hypot(p.pos[0], p.pos[1], p.pos[2]), 42.164e6, 0.01e6);  // a geostationary orbit
}

}  // namespace
