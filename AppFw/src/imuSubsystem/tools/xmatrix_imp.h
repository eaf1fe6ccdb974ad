#pragma once

// Plain routines on row-major arrays of doubles; nothing allocates.
struct IMatrixImpl {
    // out (R x C) = A (R x K) * B (K x C).
    static void mul(double* out, const double* A, const double* B, int R, int K, int C);
    static void minus(double* out, const double* in, int n);
    // Scales v to unit length; a vector of squared length at most 1e-12 is reported and left as is.
    static void normalize(double* v, int n);
    static void transpose(double* out, const double* in, int R, int C);
    // Upper-triangular factor, P = U * U^T; only P's upper triangle is read.
    static bool utchol(double* U, const double* P, int R, int C);
    // Lower-triangular factor, P = L * L^T; only P's upper triangle is read.
    static bool ltchol(double* L, const double* P, int R, int C);
    // Householder QR of an n x n matrix, A = Q * R with R's diagonal non-negative. Q is formed only when
    // it and the three work arrays are given.
    static bool qr(const double* A, double* R, double* c, double* d, int n, double* Q, double* w1, double* w2,
                   double* w3);
    // Quaternion (scalar first) of a DCM, sign not normalised; R(q) = C^T.
    static void dcm2qua_(double* q, const double* C);
    // Gauss-Jordan inversion in place with full pivoting (n at most 15).
    static void invSelf(double* A, int n);
};
