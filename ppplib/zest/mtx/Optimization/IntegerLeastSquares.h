#pragma once

// Integer least squares by the modified LAMBDA method: a pivoted L^T D L factorisation of the
// covariance, a decorrelating reduction and a depth-first search in a shrinking ellipsoid. All
// work storage is reserved by the constructor; the caller's matrix serves as factor and workspace.

#include "mtx/Matrix/containers/Matrix.h"
#include "utx/Array.h"

#include <cmath>

namespace mtx::optimization {

// Halves away from zero.
inline double round(double x) { return x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }
// The sign of 0 is -1.
inline double sign(double x) { return x > 0 ? 1.0 : -1.0; }
inline double invert(double x) { return 1.0 / x; }
inline void swap(double& a, double& b) {
    const double t = a;
    a = b;
    b = t;
}
// Smallest element and its index (the first of equal minima); 0 and -1 for an empty slice.
double min(const SliceC& s, int& imin);
void iota(utx::IndexR& index, int numEl, int i0 = 0, int step = 1);
// Q(i, k) = Q(i, k + 1) + dz * Q(k + 1, i) for i = 0..k.
void update_Lz(const MatrixM& Q, int k, double dz);

class IntegerLeastSquares {
public:
    IntegerLeastSquares(int maxDim, int max_cands);
    IntegerLeastSquares(const IntegerLeastSquares&) = delete;
    IntegerLeastSquares& operator=(const IntegerLeastSquares&) = delete;

    // Pivoted import of the covariance P (upper triangle read, overwritten) and float vector x.
    // P must stay alive and untouched until the search has ended.
    IntegerLeastSquares& importCov(const MatrixM& P, const SliceC& x);
    // The same without pivoting.
    IntegerLeastSquares& importCov0(const MatrixM& P, const SliceC& x);
    // From a triangular factor that lu2ldu turns into unit-triangular and diagonal form.
    IntegerLeastSquares& importCI(const MatrixM& C, const SliceC& x);

    IntegerLeastSquares& run() {
        preduction();
        search();
        return *this;
    }
    // Clamped to 1..maxCands: the candidate storage holds no more.
    IntegerLeastSquares& withCandidates(int k);
    // Orders the n best candidates and puts the best, back-transformed, into z.
    IntegerLeastSquares& restoreFirst(int n);
    // Orders all candidates and back-transforms each; z is the best.
    void restoreAll();
    // Import with pivoting, run and restore all; false when P is not positive definite enough.
    bool operator()(const MatrixM& P, const SliceC& x);

    void preduction();
    void lreduction();
    void ztransi(int first, int last);
    void gauss(int k, int j);
    void permute(int k, double l, double delta);
    void search();

    Slice z;
    Matrix cands;
    Slice qf;
    bool valid = false;
    const int maxCands;
    int numCands;

    MatrixM Q;
    Slice a;
    Slice shift;
    Matrix Z;
    Slice D;
    Slice changeFlag;
    Slice dist;
    Slice z_;
    Slice step;
    utx::Index index;

private:
    int dim() const { return Q.numRows(); }
    IntegerLeastSquares& importUnpivoted(const MatrixM& P, const SliceC& x, bool (*factorise)(MatrixM&));
    void finishImport(const SliceC& x, bool pivoted);
    void restoreInto(const SliceM& target, const SliceC& cand);
    void orderCandidates(int count);
};

}  // namespace mtx::optimization
