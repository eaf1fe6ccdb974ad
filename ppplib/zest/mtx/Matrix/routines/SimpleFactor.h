#pragma once

// The factor A = U^T D U of a matrix diag(r) + Q w w^T, kept in 3N - 1 numbers: D = diag(a) and
// U unit upper triangular with U(j, i) = w_i b_j for i > j. It acts on the range [iFirst, iLast)
// of a target vector.

#include "mtx/Matrix/containers/Matrix.h"

namespace mtx::routines {

class SimpleFactorR_Base {
public:
    // a and b live in `storage` (at least 2n - 1 doubles); w is given by withOuter.
    void attach(int n, double* storage) {
        const int nb = n > 0 ? n - 1 : 0;
        a = utx::kernel::attach(SliceR(storage, n, n, 1));
        b = utx::kernel::attach(SliceR(storage + n, nb, nb, 1));
    }
    void detach() {
        w = utx::kernel::detach();
        a = utx::kernel::detach();
        b = utx::kernel::detach();
        iFirst_ = 0;
        iLast_ = -1;
    }
    int indexFirst() const { return iFirst_; }
    int indexLast() const { return iLast_; }
    const SliceR& get_w() const { return w; }
    const SliceR& get_a() const { return a; }
    const SliceR& get_b() const { return b; }

protected:
    SliceR w;
    SliceR a;
    SliceR b;
    int iFirst_ = 0;
    int iLast_ = -1;
};

class SimpleFactorR : public SimpleFactorR_Base {
public:
    SimpleFactorR& withRange(int first, int last) {
        iFirst_ = first;
        iLast_ = last;
        return *this;
    }
    // Refers to the caller's contiguous outer vector, which must outlive the factor's use.
    SimpleFactorR& withOuter(const SliceM& outer) {
        w = utx::kernel::attach(SliceR(outer.data(), outer.length(), outer.length(), 1));
        return *this;
    }

    // Factorises diag(R) + Q w w^T (constant R) or diag(dR) + Q w w^T.
    SimpleFactorR& initialize(double R, double Q);
    SimpleFactorR& initialize(const SliceC& dR, double Q);
    // Turns D into its square root, so that `multiply` applies the Cholesky factor sqrt(D) U.
    SimpleFactorR& toCholessky();

    // x <- U x on the range (iLast < 0: up to the end of x).
    void multiplyTriU(const SliceM& x, int iLast = -1) const;
    void multiplyTriU(const MatrixM& X, int iLast = -1) const;
    // x <- D U x on the range.
    void multiply(const SliceM& x, int iLast = -1) const;
    void multiply(const MatrixM& X, int iLast = -1) const;

    // The compact factor as an N x N matrix: a on the diagonal, U above it, zeros below.
    void to(MatrixR& X) const;

private:
    template <class RFn>
    SimpleFactorR& factorise(RFn r, double Q);
};

// Narrows [f, l) to the part of w that holds every element of magnitude >= 1e-10.
void tightenNonZero(const SliceC& w, int& f, int& l);

}  // namespace mtx::routines
