// LAMBDA search time for RTK-sized ambiguity sets and factor-update rates of the slow-task filter,
// each with the heap allocations made inside the timed loop.

#include <benchmark/benchmark.h>

#include <random>

#include "AllocationCounter.h"
#include "mathadv/AmbSearch.h"
#include "mathadv/LambdaMinimization.h"
#include "mathadv/SlowTaskFilter.h"
#include "mathlib/Matrix.h"

namespace {

// Float ambiguities as a dual-frequency multi-constellation RTK filter holds them: a few epochs of
// phase (cycles, with the position as common unknown) and code, position marginalised away. The
// result is the upper factor of the ambiguity information and a float vector drawn around integers.
struct AmbiguityProblem {
    Matrix3 R;
    Matrix3 x;
    explicit AmbiguityProblem(int n, unsigned seed) : R(n, n, false), x(n, 1, false) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const int epochs = 4, cols = 3 + n, rows = epochs * 2 * n;
        Matrix3 J(rows, cols, false), dummy(rows, 1, false);
        J.reset(rows, cols);
        dummy.reset(rows, 1);
        std::vector<double> dir(3 * n);
        for (double& d : dir) {
            d = gauss(rng);
        }
        int r = 0;
        for (int e = 0; e < epochs; ++e) {
            for (int i = 0; i < n; ++i) {
                // Geometry drifts slowly between epochs; phase at 1 cm in units of 19 cm cycles,
                // code at 30 cm.
                for (int k = 0; k < 3; ++k) {
                    const double g = dir[3 * i + k] + 0.02 * e * gauss(rng);
                    J(r, k) = g / 0.01;
                    J(r + 1, k) = g / 0.3;
                }
                J(r, 3 + i) = 0.19 / 0.01;
                r += 2;
            }
        }
        J.QR(dummy, 0, -1);
        R.reset(n, n);
        R.copy(J, 0, 0, 3, 3 + n, 3, 3 + n);
        // x = integers + R^-1 w: a float solution distributed as the filter's.
        Matrix3 w(n, 1, false);
        w.reset(n, 1);
        for (int i = 0; i < n; ++i) {
            w(i, 0) = gauss(rng);
        }
        R.bwSubs(w);
        x.reset(n, 1);
        std::uniform_int_distribution<int> ints(-50, 50);
        for (int i = 0; i < n; ++i) {
            x(i, 0) = ints(rng) + w(i, 0);
        }
    }
};

void BM_LambdaSearch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AmbiguityProblem p(n, 1234 + n);
    LambdaMinimization lm(n, 2);
    Matrix3 work(n, n, false);
    long long allocs = 0;
    for (auto _ : state) {
        work = p.R;
        const long long before = rtkbench::allocations.load();
        lm.run(work, p.x, 2);
        allocs += rtkbench::allocations.load() - before;
        benchmark::DoNotOptimize(lm.qf[1]);
    }
    state.counters["allocs_per_search"] = static_cast<double>(allocs) / state.iterations();
    state.counters["ratio"] = lm.qf[1] / lm.qf[0];
}
BENCHMARK(BM_LambdaSearch)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// Validation of a fix: import plus leave-one-satellite-out over all satellites (two frequencies).
void BM_AmbSearchValidation(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AmbiguityProblem p(n, 99 + n);
    AmbSearch s(n, 2, 1);
    std::vector<AmbSearch::AmbId> ids;
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < n / 2; ++k) {
            ids.push_back(AmbSearch::AmbId(f, 0, 2 + k));
        }
    }
    const int refs[] = {1, 1};
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        s.import(p.R, p.x, ids.data(), refs);
        int result = 1;
        while (result == 1) {
            result = s.run();
        }
        allocs += rtkbench::allocations.load() - before;
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocs_per_cycle"] = static_cast<double>(allocs) / state.iterations();
}
BENCHMARK(BM_AmbSearchValidation)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// A filter of 3 position states and n - 3 ambiguities, built from random measurements.
void fill(SlowTaskFilter3& f, int n, std::mt19937& rng) {
    std::normal_distribution<double> gauss(0.0, 1.0);
    f.reset(n);
    Matrix3 A(n + 4, n, false), Y(n + 4, 1, false);
    A.reset(n + 4, n);
    Y.reset(n + 4, 1);
    for (int r = 0; r < n + 4; ++r) {
        for (int c = 0; c < n; ++c) {
            A(r, c) = gauss(rng);
        }
        Y(r, 0) = gauss(rng);
    }
    f.update(A, Y);
}

// One measurement row merged into the factor (Householder update of the filter).
void BM_FilterMeasurementUpdate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(5);
    SlowTaskFilter3 f(n);
    fill(f, n, rng);
    Matrix3 A(1, n, false), Y(1, 1, false), A0(1, n, false);
    A0.reset(1, n);
    for (int c = 0; c < n; ++c) {
        A0(0, c) = std::uniform_real_distribution<double>(-1, 1)(rng);
    }
    Y.reset(1, 1);
    long long allocs = 0;
    for (auto _ : state) {
        A = A0;
        Y(0, 0) = 0.1;
        const long long before = rtkbench::allocations.load();
        f.update(A, Y);
        allocs += rtkbench::allocations.load() - before;
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs_per_update"] = static_cast<double>(allocs) / state.iterations();
}
BENCHMARK(BM_FilterMeasurementUpdate)->Arg(20)->Arg(43);

// A satellite sets: its state is removed by marginalisation (column roll and Givens
// re-triangularisation). Each iteration restores the filter by copying its three matrices first, so
// the figure includes that copy.
void BM_FilterDelete(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(6);
    SlowTaskFilter3 f0(n), f(n);
    fill(f0, n, rng);
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        f.S = f0.S;
        f.g = f0.g;
        f.x = f0.x;
        f.nVar = n;
        f.delVar(5);
        allocs += rtkbench::allocations.load() - before;
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs_per_update"] = static_cast<double>(allocs) / state.iterations();
}
BENCHMARK(BM_FilterDelete)->Arg(20)->Arg(43);

// Reference satellite change of an ambiguity group: column replacement and re-triangularisation.
void BM_FilterChangeReference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(7);
    SlowTaskFilter3 f(n);
    fill(f, n, rng);
    f.resolve();
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        f.changeRef(3, n, 3 + (n - 3) / 2, 3);
        allocs += rtkbench::allocations.load() - before;
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs_per_update"] = static_cast<double>(allocs) / state.iterations();
}
BENCHMARK(BM_FilterChangeReference)->Arg(20)->Arg(43);

// Baseline: refactorising the information matrix from scratch (Cholesky) instead of updating.
void BM_RefactoriseBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(8);
    SlowTaskFilter3 f(n);
    fill(f, n, rng);
    Matrix3 N(n, n, false), W(n, n, false);
    N.reset(n, n);
    mtx::assemble(N, f.S);
    mtx::symmetrizeFromTriL(N);
    for (auto _ : state) {
        W = N;
        benchmark::DoNotOptimize(W.cholLU());
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefactoriseBaseline)->Arg(20)->Arg(43);

}  // namespace
