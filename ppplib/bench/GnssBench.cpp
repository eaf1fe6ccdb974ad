// Time per call and heap allocations per call of the GNSS units: the four orbit calculators' five-sample
// evaluation (with its approximant) for 120 satellites, the approximant alone, GLONASS from the cache and from t_b, local orbit
// prediction over 10 s, the checksums in bytes per second and measurement forming for 64 slots.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "nexus/formats/checksum/crc16.h"
#include "nexus/formats/checksum/crc24q.h"
#include "nexus/formats/checksum/xor8.h"
#include "spacecraft/ApproximantData.h"
#include "spacecraft/Calculator/bds/CalculatorBDS.h"
#include "spacecraft/Calculator/gal/CalculatorGAL.h"
#include "spacecraft/Calculator/gln/CalculatorGLN.h"
#include "spacecraft/Calculator/gps/CalculatorGPS.h"
#include "spacecraft/Calculator/sbas/CalculatorSBAS.h"
#include "spacecraft/localPredict.h"
#include "ztk/measurements/interface/policy/ztk_form.h"
#include "ztk/ztk_allocation.h"

namespace {

// The loops add this constant to their call counts instead of counting, so the sets they go
// through must have exactly this size.
constexpr int kSatellites = 120;

// Fills the Kepler elements that the GPS, Galileo and BeiDou records have in common. The issue
// numbers are left to the callers, because their field names differ between the systems.
template <class E>
std::vector<E> keplerSet(const spacecraft::orbit::OrbitConstants& c, double rootA) {
    std::vector<E> v(kSatellites);
    for (int i = 0; i < kSatellites; ++i) {
        E& e = v[static_cast<std::size_t>(i)];
        e.rootA = rootA;
        // Eccentricity climbs from 0.001 at i = 0 to 0.0108 at i = 49 and starts again at i = 50,
        // so Kepler's equation is not solved for one shape of orbit only.
        e.ecc = 0.001 + 0.0002 * (i % 50);
        e.m0 = 0.05 * i;
        e.argPer = 0.3;
        e.omega0 = 0.1 * (i % 6);
        e.omegaDot = -8e-9;
        e.inc0 = 0.96;
        e.crc = 200.0f;
        e.crs = 20.0f;
        e.cuc = 1e-6f;
        e.cus = 5e-6f;
        e.toe = 36000;
        e.toc = 36000;
        e.af0 = 1e-5;
        e.isHealthy = 1;
        // Must follow the assignments, since it works on the elements set above.
        e.finalizeKepler(c);
    }
    return v;
}

// Times evaluation and conversion together, as one call per satellite. The data and slot buffers
// are created once outside the loop and reused, so the allocation count reflects the calculator
// and the conversion alone.
template <class Calc, class E>
void runKepler(benchmark::State& state, Calc& calc, const std::vector<E>& eph, double t0) {
    spacecraft::ApproximantData data;
    spacecraft::ApproximantSlot slot;
    long long allocs = 0, calls = 0;
    double t = t0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        for (const E& e : eph) {
            benchmark::DoNotOptimize(calc.evaluate(e, t, spacecraft::timeStep, data));
            spacecraft::convert(slot, data);
            benchmark::DoNotOptimize(slot.position[4].x);
        }
        allocs += rtkbench::allocations.load() - before;
        calls += kSatellites;
        t += 0.1;
        // Time advances 0.1 s per pass and wraps after 600 s. With a start of 36500 and a toe of
        // 36000, the ephemeris age stays between about 500 and 1100 s however many iterations the
        // library chooses.
        if (t > t0 + 600) t = t0;
    }
    state.counters["satellites"] = kSatellites;
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}

void BM_CalculatorGPS(benchmark::State& state) {
    auto eph = keplerSet<spacecraft::zek::GpsEphemeris>(spacecraft::orbit::gpsOrbitConst, 5153.6);
    for (auto& e : eph) e.iode = 1;
    spacecraft::CalculatorGPS calc;
    runKepler(state, calc, eph, 36500);
}
BENCHMARK(BM_CalculatorGPS);

void BM_CalculatorGAL(benchmark::State& state) {
    auto eph = keplerSet<spacecraft::zek::GalEphemeris>(spacecraft::orbit::galOrbitConst, 5440.6);
    for (auto& e : eph) e.iod = 1;
    spacecraft::CalculatorGAL calc;
    runKepler(state, calc, eph, 36500);
}
BENCHMARK(BM_CalculatorGAL);

void BM_CalculatorBDS(benchmark::State& state) {
    auto eph = keplerSet<spacecraft::zek::BdsEphemeris>(spacecraft::orbit::bdsOrbitConst, 5282.6);
    for (std::size_t i = 0; i < eph.size(); ++i) {
        eph[i].iode = eph[i].iodc = 1;
        // Every tenth satellite is geostationary, 12 of the 120, so both kinds are in the measured
        // mix.
        eph[i].isGeo = i % 10 == 0;
        // Finalized a second time because isGeo is set only after keplerSet has already done it.
        eph[i].finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    }
    spacecraft::CalculatorBDS calc;
    runKepler(state, calc, eph, 36500);
}
BENCHMARK(BM_CalculatorBDS);

// SBAS writes the Taylor form directly.
void BM_CalculatorSBAS(benchmark::State& state) {
    // The set is written by hand, as these records hold a position, velocity and acceleration
    // rather than Kepler elements. Neighbours differ by 1000 in the first coordinate, and the
    // fields not set keep their defaults.
    std::vector<spacecraft::zek::SbasEphemeris> eph(kSatellites);
    for (int i = 0; i < kSatellites; ++i) {
        auto& e = eph[static_cast<std::size_t>(i)];
        e.r[0] = -19e6 + 1000 * i;
        e.r[1] = -37e6;
        e.v[0] = 1.5f;
        e.w[0] = 0.001f;
        e.tod = 36000;
        e.iod = 1;
        e.ura = 4;
    }
    spacecraft::CalculatorSBAS calc;
    spacecraft::ApproximantSlot slot;
    long long allocs = 0, calls = 0;
    double t = 36100;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        for (const auto& e : eph) {
            // The calculator fills the slot itself, so there is no convert step here and the time
            // covers the whole path to the Taylor form.
            benchmark::DoNotOptimize(calc.evaluate(e, t, slot));
            benchmark::DoNotOptimize(slot.position[4].x);
        }
        allocs += rtkbench::allocations.load() - before;
        calls += kSatellites;
        t += 0.1;
        // Keeps the time between 100 and 700 s after the tod of 36000.
        if (t > 36700) t = 36100;
    }
    state.counters["satellites"] = kSatellites;
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_CalculatorSBAS);

// The conversion of five samples into the Taylor form alone, for 120 satellites.
void BM_Approximant(benchmark::State& state) {
    auto eph = keplerSet<spacecraft::zek::GpsEphemeris>(spacecraft::orbit::gpsOrbitConst, 5153.6);
    std::vector<spacecraft::ApproximantData> data(kSatellites);
    spacecraft::CalculatorGPS calc;
    for (int i = 0; i < kSatellites; ++i) {
        eph[static_cast<std::size_t>(i)].iode = 1;
        // The samples are computed once, before the timed loop, so that the loop measures nothing
        // but the conversion.
        calc.evaluate(eph[static_cast<std::size_t>(i)], 36500, spacecraft::timeStep, data[static_cast<std::size_t>(i)]);
    }
    spacecraft::ApproximantSlot slot;
    for (auto _ : state) {
        for (const auto& d : data) {
            spacecraft::convert(slot, d);
            benchmark::DoNotOptimize(slot.position[4].x);
        }
    }
    state.counters["satellites"] = kSatellites;
}
BENCHMARK(BM_Approximant);

std::vector<spacecraft::zek::GlnEphemeris> glonassSet() {
    std::vector<spacecraft::zek::GlnEphemeris> v(kSatellites);
    for (int i = 0; i < kSatellites; ++i) {
        auto& e = v[static_cast<std::size_t>(i)];
        // There are 120 entries for 64 indices, so the indices repeat from i = 64 on; those
        // entries get a tb 900 s later. Entry 70, for example, has index 6 and tb 36900, while
        // entry 6 has tb 36000. No two entries agree in both.
        e.svIndex = static_cast<std::uint8_t>(i % 64);
        e.tb = 900 * (40 + i / 64);
        e.r[0] = 15000.0 + 10 * i;
        e.r[1] = -8000.0;
        e.r[2] = 19000.0;
        e.v[0] = 1.2f;
        e.v[1] = 2.5f;
        e.v[2] = -0.3f;
        e.isHealthy = true;
    }
    return v;
}

// Successive epochs 1 s apart: each call integrates from the previous call's state.
void BM_CalculatorGLN_FromCache(benchmark::State& state) {
    // This is a global, so it is set before the first time conversion and does not depend on which
    // benchmark ran earlier.
    spacecraft::leapSecond = 18;
    const auto eph = glonassSet();
    spacecraft::CalculatorGLN calc;
    spacecraft::ApproximantData data;
    spacecraft::ApproximantSlot slot;
    const double tb = spacecraft::glonassToGps(900 * 40);
    double t = tb - 600;
    long long allocs = 0, calls = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        for (const auto& e : eph) {
            benchmark::DoNotOptimize(calc.evaluate(e, t, spacecraft::timeStep, data));
            // The conversion is part of this time but not of BM_CalculatorGLN_FromTb, which
            // matters when the two are compared.
            spacecraft::convert(slot, data);
        }
        allocs += rtkbench::allocations.load() - before;
        calls += kSatellites;
        t += 1.0;
        // The time sweeps from 600 s before tb to 600 s after it and then jumps back 1200 s, so
        // the pass after a wrap does not follow on from the one before it.
        if (t > tb + 600) t = tb - 600;
    }
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_CalculatorGLN_FromCache);

// Three issues per satellite in turn: every call refills a reference and integrates 600 s from t_b.
void BM_CalculatorGLN_FromTb(benchmark::State& state) {
    spacecraft::leapSecond = 18;
    auto base = glonassSet();
    // The first 64 entries have distinct indices, so each satellite occurs once per issue.
    base.resize(64);
    std::vector<spacecraft::zek::GlnEphemeris> issues[3] = {base, base, base};
    for (int k = 0; k < 3; ++k)
        for (auto& e : issues[k]) e.tb = 900 * (40 + k);
    spacecraft::CalculatorGLN calc;
    spacecraft::ApproximantData data;
    long long allocs = 0, calls = 0;
    int k = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        // The time moves with the issue, always 600 s past its own tb: k = 1 gives tb 36900 and
        // evaluates at the GPS equivalent plus 600.
        const double t = spacecraft::glonassToGps(900 * (40 + k)) + 600;
        for (const auto& e : issues[k]) benchmark::DoNotOptimize(calc.evaluate(e, t, spacecraft::timeStep, data));
        allocs += rtkbench::allocations.load() - before;
        calls += 64;
        // Taking the issues in turn means that a satellite never sees the same tb in two
        // successive passes, which would let it go on from its cached state.
        k = (k + 1) % 3;
    }
    state.counters["satellites"] = 64;
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_CalculatorGLN_FromTb);

void BM_LocalPredict10s(benchmark::State& state) {
    phx::PosXYZ p(15e6, 10e6, 18e6);
    phx::VecXYZ v(1500, -2500, 300);
    for (auto _ : state) {
        spacecraft::localPrecict(10.0, p, v);
        // Stepping back by the same 10 s returns the state close to where it began, so it does not
        // wander off over many iterations.
        spacecraft::localPrecict(-10.0, p, v);
        benchmark::DoNotOptimize(p.x);
    }
    // One iteration makes two predictions, so the reported time must be halved to get the time of
    // one.
    state.counters["predictions"] = 2;
}
BENCHMARK(BM_LocalPredict10s);

// A fixed seed gives the three checksums the same 65536 bytes in each run, so their rates can be
// compared. The cast keeps the low byte of each generated number.
std::vector<std::uint8_t> randomBytes() {
    std::vector<std::uint8_t> b(1 << 16);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

void BM_Crc24q(benchmark::State& state) {
    const auto b = randomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(nexus::formats::crc24q(b.data(), static_cast<int>(b.size()), 0));
    // Lets the library report bytes per second: 1000 iterations count as 65,536,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}
BENCHMARK(BM_Crc24q);

void BM_Crc16(benchmark::State& state) {
    const auto b = randomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(nexus::formats::crc16(b.data(), static_cast<int>(b.size()), 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}
BENCHMARK(BM_Crc16);

void BM_Xor8(benchmark::State& state) {
    const auto b = randomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(nexus::formats::xor8(b.data(), static_cast<int>(b.size()), 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}
BENCHMARK(BM_Xor8);

// Weighted rows with wind-up and troposphere columns for 64 slots.
void BM_FormMeasurements64(benchmark::State& state) {
    mtx::Matrix H(64, 6), Y(64, 1), R(64, 1);
    ztk::MeasurementModelR md;
    // md only refers to the storage of H, Y and R, so the three matrices must live as long as md
    // is used.
    md.H = utx::kernel::attach(static_cast<mtx::MatrixR&>(H));
    md.Y = utx::kernel::attach(static_cast<mtx::MatrixR&>(Y));
    md.R = utx::kernel::attach(static_cast<mtx::MatrixR&>(R));
    md.with(ztk::MeasurementModelR::useH).with(ztk::MeasurementModelR::useY).with(ztk::MeasurementModelR::useL);
    md.with(ztk::MeasurementModelR::useTropo).with(ztk::MeasurementModelR::useR);
    // Argument 0 forms plain rows and argument 1 weighted ones; the difference between the two
    // results is the cost of weighting.
    if (state.range(0) != 0) md.with(ztk::MeasurementModelR::weighted);
    gnx::ResidualsA<ztk::allocation::Memory> res(64);
    std::vector<ztk::SatelliteGeometry> geometry(64);
    for (int s = 0; s < 64; ++s) {
        // A slot has to be entered in the index as well as given its data. The residuals differ
        // from slot to slot, up to 6.3 and 0.93 in slot 63.
        res.index.add(s);
        res.data[s] = gnx::Residual{0.1 * s, 0.3 + 0.01 * s};
        geometry[static_cast<std::size_t>(s)].direction = phx::VecXYZ(0.3, -0.5, 0.8);
        geometry[static_cast<std::size_t>(s)].tropoWetMapFun = 1.5;
    }
    // All slots have channel 0, so they share one GLONASS frequency.
    int channels[64] = {};
    const gnx::WaveLength wl = ztk::make_WaveLength(gnx::types::System::GLN, gnx::types::Frequency::C1, channels);
    // A view into the vector's storage, so geometry must not be resized from here on.
    const utx::ArrayC<ztk::SatelliteGeometry> sats(geometry.data(), 64);
    long long allocs = 0, calls = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        ztk::policy::form(md, res, sats, wl);
        // Reads the last element of the 64 by 6 matrix, which ties the loop to a result so that
        // the forming is not optimised away.
        benchmark::DoNotOptimize(md.H(63, 5));
        allocs += rtkbench::allocations.load() - before;
        ++calls;
    }
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_FormMeasurements64)->Arg(0)->Arg(1);

}  // namespace
