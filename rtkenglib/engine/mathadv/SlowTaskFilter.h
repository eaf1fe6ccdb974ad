#pragma once

#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

// Float filter of the slow task in information-factor form: upper-triangular S with information
// S^T S and right-hand side g (S x = g). States 0..2 are the position; ambiguity states follow as
// single differences against a reference satellite per group. States are inserted, deleted and
// re-referenced in place with Givens and Householder updates instead of refactorising.
class SlowTaskFilter3 {
  public:
    explicit SlowTaskFilter3(int _NVar);

    void reset(int n);
    // A state without information at position n.
    void insVar(int n);
    // Removes state n by marginalisation.
    void delVar(int n);
    // States i0..i1-1 change unit by a: x' = a x.
    void scaleVar(double a, int i0, int i1);
    // With pos: fades by MemF and shifts the position states by pos. Without: the first l+1 states
    // lose all information and the rest fade by MemF.
    void predict(int l, double MemF, const Vect3d* pos = nullptr);
    void useInitPos(const Vect3d& dPos, double prec);
    // Measurement rows [i0, i1) of mA and mY over state columns [j0, j1); both are overwritten.
    void update(Matrix3& mA, Matrix3& mY, int i0 = 0, int i1 = -1, int j0 = 0, int j1 = -1);
    // x from S x = g; false when a diagonal of S is below 1e-9.
    bool resolve();
    // Re-references the ambiguity states [i0, i1) to the satellite of state j, which becomes the old
    // reference relative to the new one and moves to position r.
    void changeRef(int i0, int i1, int j, int r);

    double& operator()(int i, int j) { return S(i, j); }

    Matrix3 S;
    Matrix3 g;
    Matrix3 x;
    int memory;
    int nVar = 0;
    int NVar;
};
