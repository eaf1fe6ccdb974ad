#include <benchmark/benchmark.h>

#include <cmath>

#include "ephemeris/SvManager.h"

namespace {

// 120 satellites: 32 GPS, 14 GLONASS (one per frequency channel, as many as can be in view at once),
// 30 Galileo, 44 BeiDou (5 GEO).
constexpr int kGps = 32, kGlo = 14, kGal = 30, kBds = 44;
const util::DateTime kEpoch = util::GpsWeekSecond(2150, 7200).toDateTime();

GpsEphData gps(int i) {
    GpsEphData r;
    r.week = 2150;
    r.rxTow = 7000;
    r.toe = r.toc = 7200;
    r.iode = r.iodc = 10 + i;
    r.sqrtA = 5153.6;
    r.ecc = 0.01;
    r.m0 = 0.2 * i;
    r.omega0 = 0.5 * (i % 6);
    r.i0 = 0.96;
    r.omega = 0.3;
    r.deltaN = 4e-9;
    r.omegaDot = -8e-9;
    return r;
}

GalEphData gal(int i) {
    GalEphData r;
    r.week = 1126;
    r.rxTow = 7000;
    r.toe = r.toc = 7200;
    r.iodNav = static_cast<int16_t>(i);
    r.navSource = 3;
    r.sqrtA = 5440.6;
    r.ecc = 0.0003;
    r.m0 = 0.2 * i;
    r.omega0 = 2.1 * (i % 3);
    r.i0 = 0.97;
    return r;
}

BdsEphData bds(int i) {
    BdsEphData r;
    r.week = 794;
    r.rxTow = 7000;
    r.toe = r.toc = 7200 - 14;
    r.sqrtA = i <= 5 ? 6493.4 : 5282.6;
    r.ecc = 0.001;
    r.m0 = 0.2 * i;
    r.i0 = i <= 5 ? 0.05 : 0.96;
    r.omega0 = 0.4 * i;
    return r;
}

GlnEphData gln(int slot, int tb, int nt = 100) {
    GlnEphData r;
    r.fcn = static_cast<int16_t>(slot - 8);
    r.tb = tb;
    r.toe = tb + 18;
    r.nt = nt;
    r.tauN = 1e-5f;
    const double a = 0.26 * slot;
    r.x = 25500.0 * std::cos(a);
    r.y = 25500.0 * std::sin(a);
    r.vx = -3.0 * std::sin(a) * 0.5;
    r.vy = 3.0 * std::cos(a) * 0.5;
    r.vz = 3.0 * 0.866;
    return r;
}

// GLONASS requests use the GLONASS scale: the epoch moved by 3 h less the leap seconds.
util::DateTime gloTime(const util::DateTime& gpsTime) {
    return gpsTime.addSeconds(10800 - 18);
}

void fill(SvEphManager& m) {
    for (int i = 1; i <= kGps; ++i) {
        m.put(i, gps(i));
    }
    for (int i = 1; i <= kGal; ++i) {
        m.put(i, gal(i));
    }
    for (int i = 1; i <= kBds; ++i) {
        m.put(i, bds(i));
    }
    const util::GloDaySecond g = util::GloDaySecond::fromDateTime(gloTime(kEpoch)).module();
    const int tb = static_cast<int>(g.seconds) / 900 * 900;
    for (int i = 1; i <= kGlo; ++i) {
        m.put(i, gln(i, tb, g.day));
    }
    for (SatSys s = 0; s < SAT_SYSTEMS; ++s) {
        m.approximation(kEpoch, s);
    }
}

int epochPass(SvEphManager& m, const util::DateTime& t) {
    int ok = 0;
    SvPosOut p;
    SvClockOut c;
    const util::DateTime tb = t.addSeconds(-14), tg = gloTime(t);
    for (int i = 1; i <= kGps; ++i) {
        ok += m.svPos(SAT_GPS, i, t, p, -1) == kEphOk;
        ok += m.svClock(SAT_GPS, i, t, c, -1) == kEphOk;
    }
    for (int i = 1; i <= kGal; ++i) {
        ok += m.svPos(SAT_GALILEO, i, t, p, -1) == kEphOk;
        ok += m.svClock(SAT_GALILEO, i, t, c, -1) == kEphOk;
    }
    for (int i = 1; i <= kBds; ++i) {
        ok += m.svPos(SAT_BEIDOU, i, tb, p, -1) == kEphOk;
        ok += m.svClock(SAT_BEIDOU, i, tb, c, -1) == kEphOk;
    }
    for (int i = 1; i <= kGlo; ++i) {
        ok += m.svPos(SAT_GLONASS, i, tg, p, -1) == kEphOk;
        ok += m.svClock(SAT_GLONASS, i, tg, c, -1) == kEphOk;
    }
    return ok;
}

// One 20 Hz epoch: positions and clocks of every satellite, each moved on by 50 ms.
void BM_EpochAt20Hz(benchmark::State& state) {
    SvEphManager m(2);
    fill(m);
    if (epochPass(m, kEpoch) != 2 * (kGps + kGal + kBds + kGlo)) {
        state.SkipWithError("not every satellite evaluates");
    }
    double dt = 0.0;
    for (auto _ : state) {
        dt += 0.05;
        if (dt > 1000.0) {
            dt = 0.0;
        }
        benchmark::DoNotOptimize(epochPass(m, kEpoch.addSeconds(dt)));
    }
    state.SetItemsProcessed(state.iterations() * (kGps + kGal + kBds + kGlo));
}
BENCHMARK(BM_EpochAt20Hz);

// The same epoch when every orbit is evaluated in full (no cached point close enough), as on
// a 1 Hz rate: the baseline of the cache's gain.
void BM_EpochFullEvaluation(benchmark::State& state) {
    SvEphManager m(2);
    fill(m);
    double dt = 0.0;
    for (auto _ : state) {
        dt += 1.0;
        if (dt > 1000.0) {
            dt = 0.0;
        }
        benchmark::DoNotOptimize(epochPass(m, kEpoch.addSeconds(dt)));
    }
    state.SetItemsProcessed(state.iterations() * (kGps + kGal + kBds + kGlo));
}
BENCHMARK(BM_EpochFullEvaluation);

// GLONASS worst case: a new issue, integrated from tb over 1800 s (twelve seven-stage steps).
void BM_GlonassNewIssue(benchmark::State& state) {
    const int tb = 36000;
    for (auto _ : state) {
        SvEphGln s(2);
        s.insert(gln(3, tb));
        s.approximation(kEpoch);
        SvPosOut p;
        benchmark::DoNotOptimize(s.svPos(util::GloDaySecond(100, tb + 1800).toDateTime(), p, -1));
    }
}
BENCHMARK(BM_GlonassNewIssue);

// GLONASS steady state: the cached point moved on by one second.
void BM_GlonassNextSecond(benchmark::State& state) {
    const int tb = 36000;
    SvEphGln s(2);
    s.insert(gln(3, tb));
    s.approximation(kEpoch);
    SvPosOut p;
    double t = 0;
    for (auto _ : state) {
        t = t >= 1800 ? 0 : t + 1;
        benchmark::DoNotOptimize(s.svPos(util::GloDaySecond(100, tb + t).toDateTime(), p, -1));
    }
}
BENCHMARK(BM_GlonassNextSecond);

// The per-epoch selection: every system's newest issues, then the satellite manager's index.
void BM_EpochSelection(benchmark::State& state) {
    SvEphManager m(2);
    fill(m);
    SvManager sv;
    sv.setInternalManager(&m);
    for (auto _ : state) {
        for (SatSys s = 0; s < SAT_SYSTEMS; ++s) {
            m.approximation(kEpoch, s);
        }
        sv.approximation(kEpoch);
    }
}
BENCHMARK(BM_EpochSelection);

}  // namespace
