#pragma once

#include "mathlib/Matrix.h"

// Integer least squares by the LAMBDA method: integer split, decorrelation by an integer
// Z-transformation, depth-first search with a shrinking ellipsoid for the best candidates, and the
// back-transformation. Input is in information-factor form: upper-triangular R with N = R^T R and the
// float vector; R is transformed in place.
class LambdaMinimization {
  public:
    LambdaMinimization(int n, int m);
    ~LambdaMinimization();
    LambdaMinimization(const LambdaMinimization&) = delete;
    LambdaMinimization& operator=(const LambdaMinimization&) = delete;

    // m < 0: the candidate capacity. Afterwards amb holds the best and amb2 the second-best vector.
    void run(Matrix3& R, const Matrix3& a, int m = -1);
    bool import(Matrix3& R, const Matrix3& a);
    void exec(int m);
    void prepareCandidates();
    double calculateADOP() const;

    const Matrix3& candidates() const { return cands; }
    int getRank() const { return numOfAmb; }
    int getNumOfCandidates() const { return numOfCandidates; }

    int memory;
    double* amb;
    double* amb2;
    double* qf;

  private:
    void reOrder();
    void ztransi(int k0, int k1);
    int search(int m);
    void backTransform(int column, double* out);

    Matrix3* L = nullptr;

  public:
    double* ak;
    double* D;
    double* D1;
    double* v1;
    double* dist;
    double* e;
    double* right;
    double* left;
    Matrix3 cands;
    Matrix3 Z;
    int numOfAmb = 0;
    int numOfCandidates = 0;

  private:
    int capN;
    int capM;
};
