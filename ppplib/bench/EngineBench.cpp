// PPP engine measurement model and filter: one epoch of the measurement model for 35 satellites over four
// systems and three bands (initialize, the float task's ionosphere-free, Melbourne-Wuebbena, geometry-free
// and three-band builders, form), a 79-state sequential update of 35 rows, GPT initialisation for a moving
// and a standing receiver, and the heap allocations of each per call.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "filters/SequentialKalmanFilter.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

namespace {

namespace pol = mm::policy;

struct Epoch {
    mm::MeasurementManager manager;
    std::vector<std::unique_ptr<mm::InterfaceAbstract>> interfaces;
    MeasurementModel model{40, 12};
    Vect3d station;

    Epoch() {
        const int slots[4] = {20, 15, 20, 20};
        const int inView[4] = {10, 8, 8, 9};  // 35 satellites
        Vect3d(0.8, 0.2, 300.0).llhxyz(station);
        manager.receiver->dayOfYear = 100;
        manager.receiver->update(station);
        for (int s = 0; s < 4; ++s) {
            manager.impose(static_cast<types::System>(s), slots[s], mm::MeasurementManager::FrequencySet(0x3F),
                           types::CODE_AND_PHASE, mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                           mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
            mm::SystemData& d = *manager.system[s];
            for (int k = 0; k < inView[s]; ++k) {
                d.satellites.assign(k, k + 1);
                mm::Satellite& sat = d.satellites.satellites[k];
                sat.status = mm::Satellite::POSITION_SET;
                const double az = 0.7 * k + s, el = 0.3 + 0.1 * k;
                const Vect3d dir = manager.receiver->north * (std::cos(el) * std::cos(az)) +
                                   manager.receiver->east * (std::cos(el) * std::sin(az)) +
                                   manager.receiver->up * std::sin(el);
                sat.position = station + dir * 2.1e7;
                for (int b = 0; b < 3; ++b) {
                    for (auto& col : d.bands[b]->collection) {
                        mm::Measurement& m = col.measurements[k];
                        m.code = 2.1e7 + b;
                        m.phase = 2.1e7 - b;
                        m.snr = 45;
                        m.flags = mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE | mm::Measurement::HAS_SNR |
                                  mm::Measurement::INTEGER_PHASE_BIAS;
                    }
                }
            }
            auto two = [&](int combination, auto policy) {
                pol::A2 a;
                a.combination = combination;
                a.band[0] = 0;
                a.band[1] = 1;
                a.kind[0] = a.kind[1] = 0;
                mm::InterfaceCombinations2* i = manager.createInterface(static_cast<types::System>(s), a, false);
                i->setPolicy(policy);
                interfaces.emplace_back(i);
            };
            two(types::Combination::IONO_FREE, &pol::makeCodeIonoFreeWithBiase);
            two(types::Combination::IONO_FREE, &pol::makePhaseIonoFreeWithBias);
            two(types::Combination::MELBOURNE_WUEBBENA, &pol::makeMelbourneWubbena);
            two(types::Combination::GEOMETRY_FREE, &pol::makePhaseGeometryFree);
            pol::A3 a3;
            a3.combination = types::Combination::IONO_FREE;
            for (int b = 0; b < 3; ++b) {
                a3.band[b] = b;
                a3.kind[b] = 0;
            }
            mm::InterfaceCombinations3* i3 = manager.createInterface(static_cast<types::System>(s), a3, false);
            i3->setPolicy(&pol::makeCodeIonoFree3_optimalWithBiase);
            interfaces.emplace_back(i3);
        }
        model.firstColumn = 1;
        model.hasTroposphere = true;
        model.weighted = true;
    }

    void run() {
        manager.initialize(station, true);
        for (auto& i : interfaces) {
            i->makeResiduals();
            i->form(model, false);
        }
    }
};

void BM_MeasurementModelEpoch(benchmark::State& state) {
    Epoch e;
    e.run();
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        e.run();
        benchmark::DoNotOptimize(e.model.vector(0, 0));
    }
    state.counters["allocs/epoch"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["manager bytes"] = e.manager.allocated;
    state.counters["interface bytes"] = e.manager.interfaceBytes;
}
BENCHMARK(BM_MeasurementModelEpoch);

void BM_SequentialUpdate79x35(benchmark::State& state) {
    const int n = 79, m = 35;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix3 H(m, n, false), z(m, 1, false), r(m, 1, false);
    H.reset(m, n);
    z.reset(m, 1);
    r.reset(m, 1);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < 5; ++j) {
            H(i, j) = u(rng);
        }
        H(i, 5 + i) = 0.19;
        z(i, 0) = u(rng);
        r(i, 0) = 0.01;
    }
    SequentialKalmanFilter f(n);
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        f.reset(n, 30.0);
        f.update(H, z, r);
        benchmark::DoNotOptimize(f.x(0, 0));
    }
    state.counters["allocs/update"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SequentialUpdate79x35);

void BM_GptInitialize(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    mmtp::GPTModel gpt;
    gpt.setDayOfYear(100);
    double lat = 0.8;
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        if (moving) {
            lat += 2e-5;  // beyond the recomputation threshold every epoch
        }
        gpt.initialize(Vect3d(lat, 0.2, 300.0));
        benchmark::DoNotOptimize(gpt.dryZenithDelay());
    }
    state.counters["allocs"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GptInitialize)->Arg(1)->Arg(0);

}  // namespace
