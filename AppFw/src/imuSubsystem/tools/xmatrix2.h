#pragma once

#include "imuSubsystem/tools/xmatrix_imp.h"

template <int R, int C>
class IMatrix;

// A window of a larger matrix; an access outside the parent is reported, reads 0 and writes nothing.
template <int H, int W>
class IMatrixBlock {
public:
    IMatrixBlock(double* parent, int hm, int wm, int h0, int w0)
        : _p(parent), _hm(hm), _wm(wm), _h0(h0), _w0(w0) {}

    double& operator()(int i, int j);
    double operator()(int i, int j) const;

    template <int R, int C>
    IMatrixBlock& operator=(const IMatrix<R, C>& m) {
        static_assert(R == H && C == W, "block shape");
        for (int i = 0; i < H; ++i) {
            for (int j = 0; j < W; ++j) {
                (*this)(i, j) = m(i, j);
            }
        }
        return *this;
    }
    IMatrix<H, W> get() const;

private:
    bool inside(int i, int j) const;
    double* _p;
    int _hm, _wm, _h0, _w0;
    double _sink = 0.0;
};

// Fixed-size row-major matrix of doubles; a new matrix is all zeros.
template <int R, int C>
class IMatrix {
public:
    double a[R * C] = {};

    IMatrix() = default;

    static IMatrix identity() {
        IMatrix m;
        for (int i = 0; i < (R < C ? R : C); ++i) {
            m.a[i * C + i] = 1.0;
        }
        return m;
    }

    double& operator()(int i, int j) { return a[i * C + j]; }
    double operator()(int i, int j) const { return a[i * C + j]; }
    // Element i of a vector (or of the storage).
    double& operator()(int i) { return a[i]; }
    double operator()(int i) const { return a[i]; }
    double* data() { return a; }
    const double* data() const { return a; }

    template <int K>
    IMatrix<R, K> operator*(const IMatrix<C, K>& b) const {
        IMatrix<R, K> out;
        IMatrixImpl::mul(out.a, a, b.a, R, C, K);
        return out;
    }
    IMatrix operator+(const IMatrix& b) const {
        IMatrix out;
        for (int i = 0; i < R * C; ++i) {
            out.a[i] = a[i] + b.a[i];
        }
        return out;
    }
    IMatrix operator-(const IMatrix& b) const {
        IMatrix out;
        for (int i = 0; i < R * C; ++i) {
            out.a[i] = a[i] - b.a[i];
        }
        return out;
    }
    IMatrix operator-() const {
        IMatrix out;
        IMatrixImpl::minus(out.a, a, R * C);
        return out;
    }
    IMatrix operator*(double s) const {
        IMatrix out;
        for (int i = 0; i < R * C; ++i) {
            out.a[i] = a[i] * s;
        }
        return out;
    }
    IMatrix& operator+=(const IMatrix& b) {
        for (int i = 0; i < R * C; ++i) {
            a[i] += b.a[i];
        }
        return *this;
    }
    IMatrix& operator-=(const IMatrix& b) {
        for (int i = 0; i < R * C; ++i) {
            a[i] -= b.a[i];
        }
        return *this;
    }
    IMatrix& operator*=(double s) {
        for (int i = 0; i < R * C; ++i) {
            a[i] *= s;
        }
        return *this;
    }
    IMatrix<C, R> transposed() const {
        IMatrix<C, R> out;
        IMatrixImpl::transpose(out.a, a, R, C);
        return out;
    }
    void normalize() { IMatrixImpl::normalize(a, R * C); }
    void invSelf() {
        static_assert(R == C, "invSelf needs a square matrix");
        IMatrixImpl::invSelf(a, R);
    }
    template <int H, int W>
    IMatrixBlock<H, W> block(int h0, int w0) {
        return IMatrixBlock<H, W>(a, R, C, h0, w0);
    }
};

template <int R, int C>
IMatrix<R, C> operator*(double s, const IMatrix<R, C>& m) {
    return m * s;
}

void reportBlockOutside();

template <int H, int W>
bool IMatrixBlock<H, W>::inside(int i, int j) const {
    if ((i + _h0 < _hm) && (j + _w0 < _wm) && i >= 0 && j >= 0 && i + _h0 >= 0 && j + _w0 >= 0) {
        return true;
    }
    reportBlockOutside();
    return false;
}

template <int H, int W>
double& IMatrixBlock<H, W>::operator()(int i, int j) {
    if (inside(i, j)) {
        return _p[(i + _h0) * _wm + j + _w0];
    }
    _sink = 0.0;
    return _sink;
}

template <int H, int W>
double IMatrixBlock<H, W>::operator()(int i, int j) const {
    return inside(i, j) ? _p[(i + _h0) * _wm + j + _w0] : 0.0;
}

template <int H, int W>
IMatrix<H, W> IMatrixBlock<H, W>::get() const {
    IMatrix<H, W> m;
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            m(i, j) = (*this)(i, j);
        }
    }
    return m;
}

// Unit quaternion, scalar first, Hamilton product. R(q) maps body vectors to the reference frame.
class Qua {
public:
    double q0 = 1.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;

    explicit Qua(const char* name = nullptr);
    Qua(double a0, double a1, double a2, double a3, const char* name = nullptr);
    Qua(const IMatrix<4, 1>& v, const char* name);
    // From a rotation vector.
    Qua(const IMatrix<3, 1>& r, const char* name);
    // From a DCM (without sign normalisation).
    Qua(const IMatrix<3, 3>& C, const char* name);
    Qua(const Qua& other, const char* name);
    Qua(const Qua& other) = default;
    Qua& operator=(const Qua& other) = default;
    Qua& operator=(const IMatrix<4, 1>& v);

    Qua operator*(const Qua& b) const;
    Qua conj() const { return Qua(q0, -q1, -q2, -q3); }
    void normalize();
    // R(q): body to reference.
    IMatrix<3, 3> rotation() const;
    // The DCM of this attitude, reference to body: R(q)^T.
    IMatrix<3, 3> dcm() const;
};

Qua operator*(double s, const Qua& q);

void slerp510(const Qua& a, const Qua& b, double t, Qua& out);
// Quaternion of a DCM with q0 >= 0.
Qua dcm2qua(const IMatrix<3, 3>& C);
// (heading, pitch, roll) <-> DCM from ENU to body (x right, y forward, z up).
IMatrix<3, 3> euler2dcm(const IMatrix<3, 1>& e);
IMatrix<3, 1> dcm2euler(IMatrix<3, 3>& C);
IMatrix<3, 1> cross(const IMatrix<3, 1>& a, const IMatrix<3, 1>& b);
// crossform(v) * w = w x v; crossform2(v) * w = v x w.
IMatrix<3, 3> crossform(const IMatrix<3, 1>& v);
IMatrix<3, 3> crossform2(const IMatrix<3, 1>& v);
// Rotation q with R(q) mapping p2 towards p1 and p4 towards p3; the identity when it cannot be found.
Qua rotationFromTwoVectors(const IMatrix<3, 1>& p1, const IMatrix<3, 1>& p2, const IMatrix<3, 1>& p3,
                           const IMatrix<3, 1>& p4);

inline IMatrix<3, 1> vec3(double x, double y, double z) {
    IMatrix<3, 1> v;
    v.a[0] = x;
    v.a[1] = y;
    v.a[2] = z;
    return v;
}

inline IMatrix<3, 1> vec3(const double* v) { return vec3(v[0], v[1], v[2]); }

// Row-major 3 x 3 matrix from nine values.
inline IMatrix<3, 3> mat33(const double* m) {
    IMatrix<3, 3> out;
    for (int i = 0; i < 9; ++i) {
        out.a[i] = m[i];
    }
    return out;
}
