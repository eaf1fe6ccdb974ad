// Time per call and heap allocations per call of the numeric core: integer least squares beside the
// RTK library's LAMBDA on the same problems, the symmetric factorisations, QR and its updates, and the
// spectral solvers. Each timed call starts from a fresh copy of its input (the copy is included).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "mathadv/LambdaMinimization.h"
#include "mathlib/Matrix.h"
#include "mtx/Matrix/routines/decompositions.h"
#include "mtx/Matrix/routines/spectral.h"
#include "mtx/Optimization/IntegerLeastSquares.h"

namespace {

// A dense row-wise buffer with its view; copies rebind the view to their own buffer.
struct Dense {
    int rows, cols;
    std::vector<double> buf;
    mtx::MatrixM M;
    explicit Dense(int n, int m = -1)
        : rows(n), cols(m < 0 ? n : m), buf(std::size_t(rows) * cols, 0.0), M(buf.data(), rows, cols, mtx::layout::rowwise{}) {}
    Dense(const Dense& o) : Dense(o.rows, o.cols) { buf = o.buf; }
    Dense& operator=(const Dense& o) {
        std::copy(o.buf.begin(), o.buf.end(), buf.begin());
        return *this;
    }
};

// Float ambiguities of a few epochs of dual-frequency phase and code with the position marginalised
// away: the upper factor R of the ambiguity information, its covariance (R^T R)^-1 and a float vector
// drawn around integers.
struct AmbiguityProblem {
    int n;
    Dense R, P;
    std::vector<double> x;
    explicit AmbiguityProblem(int n_, unsigned seed) : n(n_), R(n_), P(n_), x(n_) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const int epochs = 4, cols = 3 + n, rows = epochs * 2 * n;
        Dense J(rows, cols);
        std::vector<double> dir(3 * n);
        for (double& d : dir) {
            d = gauss(rng);
        }
        int r = 0;
        for (int e = 0; e < epochs; ++e) {
            for (int i = 0; i < n; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const double g = dir[3 * i + k] + 0.02 * e * gauss(rng);
                    J.M(r, k) = g / 0.01;
                    J.M(r + 1, k) = g / 0.3;
                }
                J.M(r, 3 + i) = 0.19 / 0.01;
                r += 2;
            }
        }
        // Rows 3 .. 3 + n of the triangle of [J | 0] are the ambiguity factor.
        Dense Jx(rows, cols + 1);
        Jx.M.block(0, rows, 0, cols).copy(J.M);
        mtx::qr(Jx.M);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                R.M(i, j) = Jx.M(3 + i, 3 + j);
            }
        }
        // P = R^-1 R^-T.
        Dense inv = R;
        mtx::invertTriU(inv.M);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = std::max(i, j); k < n; ++k) {
                    s += inv.M(i, k) * inv.M(j, k);
                }
                P.M(i, j) = s;
            }
        }
        // x = integers + R^-1 w.
        std::uniform_int_distribution<int> ints(-50, 50);
        std::vector<double> w(n);
        for (double& v : w) {
            v = gauss(rng);
        }
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int k = i; k < n; ++k) {
                s += inv.M(i, k) * w[k];
            }
            x[i] = ints(rng) + s;
        }
    }
};

template <class Body>
void timed(benchmark::State& state, Body body) {
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        body();
        allocs += rtkbench::allocations.load() - before;
    }
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / state.iterations();
}

void BM_IntegerLeastSquares(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AmbiguityProblem p(n, 1234 + n);
    mtx::optimization::IntegerLeastSquares ils(n, 2);
    Dense work(n);
    timed(state, [&] {
        work = p.P;
        ils.importCov(work.M, mtx::SliceC(p.x.data(), n)).run().restoreAll();
        benchmark::DoNotOptimize(ils.qf(0));
    });
    state.counters["ratio"] = ils.qf(1) / ils.qf(0);
}
BENCHMARK(BM_IntegerLeastSquares)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// The RTK library's LAMBDA on the same problems (from the information factor, as it takes them).
void BM_RtkLambda(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AmbiguityProblem p(n, 1234 + n);
    LambdaMinimization lm(n, 2);
    Matrix3 R(n, n, false), work(n, n, false), x(n, 1, false);
    R.reset(n, n);
    x.reset(n, 1);
    for (int i = 0; i < n; ++i) {
        x(i, 0) = p.x[i];
        for (int j = 0; j < n; ++j) {
            R(i, j) = p.R.M(i, j);
        }
    }
    timed(state, [&] {
        work = R;
        lm.run(work, x, 2);
        benchmark::DoNotOptimize(lm.qf[0]);
    });
    state.counters["ratio"] = lm.qf[1] / lm.qf[0];
}
BENCHMARK(BM_RtkLambda)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// A symmetric positive definite matrix and a general one, both well conditioned.
Dense spd(int n) {
    Dense A(n);
    std::mt19937 rng(n);
    std::normal_distribution<double> g;
    Dense B(n);
    for (double& v : B.buf) {
        v = g(rng);
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k) {
                s += B.M(i, k) * B.M(j, k);
            }
            A.M(i, j) = s;
        }
    }
    return A;
}
Dense general(int n, int m = -1) {
    Dense A(n, m);
    std::mt19937 rng(n + 100);
    std::normal_distribution<double> g;
    for (double& v : A.buf) {
        v = g(rng);
    }
    return A;
}

template <bool (*Factor)(mtx::MatrixM&)>
void BM_Factor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Dense A = spd(n);
    Dense work(n);
    timed(state, [&] {
        work = A;
        benchmark::DoNotOptimize(Factor(work.M));
    });
}
BENCHMARK(BM_Factor<mtx::sym2lu>)->Name("BM_Cholesky")->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Factor<mtx::sym2ldu>)->Name("BM_Ldu")->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_Qr(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Dense A = general(n);
    Dense work(n);
    timed(state, [&] {
        work = A;
        mtx::qr(work.M);
        benchmark::DoNotOptimize(work.buf.data());
    });
}
BENCHMARK(BM_Qr)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);

// A new measurement row under an n x n triangle, with its right-hand side.
void BM_QrUpdateRow(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Dense A = general(n + 1, n);
    mtx::MatrixM top = A.M.block(0, n, 0, n);
    mtx::qr(top);
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            A.M(i, j) = 0.0;
        }
    }
    Dense work(n + 1, n);
    std::vector<double> y0(n + 1, 1.0), y(n + 1);
    timed(state, [&] {
        work = A;
        y = y0;
        mtx::SliceM Y(y.data(), n + 1);
        mtx::qrUpdateRow(n, work.M, Y, 0);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_QrUpdateRow)->Arg(43)->Unit(benchmark::kMicrosecond);

// The Hessenberg pass over a whole n x n upper Hessenberg matrix.
void BM_QrUpdateHess(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Dense H = general(n);
    for (int i = 2; i < n; ++i) {
        for (int j = 0; j + 1 < i; ++j) {
            H.M(i, j) = 0.0;
        }
    }
    Dense work(n);
    std::vector<double> y0(n, 1.0), y(n);
    timed(state, [&] {
        work = H;
        y = y0;
        mtx::SliceM Y(y.data(), n);
        mtx::qrUpdateHess(work.M, Y, 0, -1);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_QrUpdateHess)->Arg(43)->Unit(benchmark::kMicrosecond);

// Tridiagonal reduction and the symmetric eigenvalue solver, with the eigenvectors.
void BM_SymmetricEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Dense A = spd(n);
    Dense work(n), V(n);
    bool converged = true;
    timed(state, [&] {
        work = A;
        V.M.scalar(1.0);
        mtx::routines::hessSym(work.M, V.M);
        // The records' absolute 1e-9 threshold ends a bulge chase early when the bulge falls below it,
        // so a precision near 1e-9 can keep a block from converging; 1e-6 is reached.
        converged &= mtx::routines::eigSymTridiag(work.M, V.M, 1e-6);
    });
    state.counters["converged"] = converged;
}
BENCHMARK(BM_SymmetricEigen)->Arg(15)->Unit(benchmark::kMicrosecond);

// Bidiagonal reduction and the SVD solver, with both singular vector sets.
void BM_Svd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Dense A = general(n);
    Dense work(n), U(n), V(n);
    bool converged = true;
    timed(state, [&] {
        work = A;
        U.M.scalar(1.0);
        V.M.scalar(1.0);
        mtx::routines::bidiag(work.M, U.M, V.M);
        // The SVD's records test products such as d e against 1e-9, so the precision stays above it.
        converged &= mtx::routines::svdBidiag(work.M, U.M, V.M, 1e-7);
    });
    state.counters["converged"] = converged;
}
BENCHMARK(BM_Svd)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace
