/*
 * Supplies small value types whose arithmetic runs directly on double members. Mat keeps three Vec
 * columns, so its sums, scalings and products are built from the Vec operators. Small tag structs
 * such as Diag, Skew and TriU carry the inputs of a construction, and Mat turns them into elements
 * through one assignment operator per tag, which the matching constructor also calls. Mat2d stands
 * apart and holds its four elements itself.
 */
#pragma once

// Fixed-size 3-vectors and 3 x 3 / 2 x 2 matrices for three-dimensional geometry.

#include "mtx/Matrix/containers/Special.h"

#include <cmath>

namespace mtx_small {

struct Vec {
    double _1 = 0.0, _2 = 0.0, _3 = 0.0;

    Vec() = default;
    constexpr Vec(double x, double y, double z) : _1(x), _2(y), _3(z) {}

    // The arguments arrive by value, so the compound operators below compute all three results
    // before a member changes; v -= v therefore gives zero for finite v.
    Vec& assign(double x, double y, double z) {
        _1 = x;
        _2 = y;
        _3 = z;
        return *this;
    }
    // An index other than 0 or 1 selects _3, so callers must keep i within 0..2 themselves.
    double& operator[](int i) { return i == 0 ? _1 : (i == 1 ? _2 : _3); }
    double operator[](int i) const { return i == 0 ? _1 : (i == 1 ? _2 : _3); }
    void toProjections(double* p) const {
        p[0] = _1;
        p[1] = _2;
        p[2] = _3;
    }

    double norm1() const { return std::fabs(_1) + std::fabs(_2) + std::fabs(_3); }
    double norm2() const { return std::sqrt(_1 * _1 + _2 * _2 + _3 * _3); }
    // std::fmax drops a NaN operand when the other is a number, so a NaN component can vanish
    // here, while norm1 and norm2 pass it on.
    double normInf() const { return std::fmax(std::fabs(_1), std::fmax(std::fabs(_2), std::fabs(_3))); }
    // Scales by the 1-norm first so that large components cannot overflow the squares.
    double safe_norm2() const {
        const double sum = norm1();
        // With a 1-norm below 1 no square can overflow, and the early return also keeps the zero
        // vector away from the division by sum.
        if (sum < 1.0) {
            return norm2();
        }
        // For (3, 4, 0) sum is 7, the scaled components are 3/7, 4/7 and 0, the root is 5/7, and 7
        // * 5/7 gives 5.
        const double f = 1.0 / sum;
        const double a = _1 * f, b = _2 * f, c = _3 * f;
        return sum * std::sqrt(a * a + b * b + c * c);
    }

    Vec& operator+=(const Vec& v) { return assign(_1 + v._1, _2 + v._2, _3 + v._3); }
    Vec& operator-=(const Vec& v) { return assign(_1 - v._1, _2 - v._2, _3 - v._3); }
    Vec& operator*=(double s) { return assign(_1 * s, _2 * s, _3 * s); }
    Vec& operator/=(double s) { return assign(_1 / s, _2 / s, _3 / s); }

    // Right-handed rotation by the angle with cosine c and sine s about axis 0, 1 or 2; the zero
    // vector for any other axis.
    Vec rotated(double c, double s, int axis) const;
    // Rotation about the unit vector `axe`.
    Vec rotated(double c, double s, const Vec& axe) const;
    // The angle is in radians, as std::cos and std::sin expect.
    Vec rotated(double angle, int axis) const { return rotated(std::cos(angle), std::sin(angle), axis); }
    Vec rotated(double angle, const Vec& axe) const { return rotated(std::cos(angle), std::sin(angle), axe); }
};

inline Vec operator+(const Vec& a, const Vec& b) { return Vec(a._1 + b._1, a._2 + b._2, a._3 + b._3); }
inline Vec operator-(const Vec& a, const Vec& b) { return Vec(a._1 - b._1, a._2 - b._2, a._3 - b._3); }
inline Vec operator-(const Vec& a) { return Vec(-a._1, -a._2, -a._3); }
inline Vec operator*(const Vec& a, double s) { return Vec(a._1 * s, a._2 * s, a._3 * s); }
inline Vec operator*(double s, const Vec& a) { return a * s; }
inline Vec operator/(const Vec& a, double s) { return Vec(a._1 / s, a._2 / s, a._3 / s); }
inline double dot(const Vec& a, const Vec& b) { return a._1 * b._1 + a._2 * b._2 + a._3 * b._3; }
inline Vec cross(const Vec& a, const Vec& b) {
    return Vec(a._2 * b._3 - a._3 * b._2, a._3 * b._1 - a._1 * b._3, a._1 * b._2 - a._2 * b._1);
}

bool rotate(Vec& v, double c, double s, int axis);
void rotate(Vec& v, double c, double s, const Vec& axe);

// Construction sources of `Mat`.
struct Diag {
    Vec d;
};
// The cross-product matrix: Skew{a} * v == cross(a, v).
struct Skew {
    Vec a;
};
// a * b^T.
struct Outer {
    Vec a, b;
};
// a * a^T.
struct Outer2 {
    Vec a;
};
// Symmetric matrix from its upper triangle, row by row.
struct Sym {
    double _11, _12, _13, _22, _23, _33;
};
struct Mat;
// The upper / lower triangle of a matrix, the rest zero.
struct TriU {
    // Only a reference is held, so the matrix must outlive the tag.
    const Mat& m;
};
struct TriL {
    const Mat& m;
};

// 3 x 3 matrix stored as its three columns.
struct Mat {
    Vec _1, _2, _3;

    Mat() = default;
    Mat(const Vec& c1, const Vec& c2, const Vec& c3) : _1(c1), _2(c2), _3(c3) {}
    // Elements row by row.
    Mat(double r1c1, double r1c2, double r1c3, double r2c1, double r2c2, double r2c3, double r3c1, double r3c2, double r3c3)
        : _1(r1c1, r2c1, r3c1), _2(r1c2, r2c2, r3c2), _3(r1c3, r2c3, r3c3) {}
    // The assignment must find the operator= for this very tag. Without that overload the tag
    // would convert through this same constructor to reach the copy assignment, and the call would
    // recurse without end. The same holds for the constructors that follow.
    Mat(const Diag& d) { *this = d; }
    Mat(const Skew& s) { *this = s; }
    Mat(const Outer& o) { *this = o; }
    Mat(const Outer2& o) { *this = o; }
    Mat(const Sym& s) { *this = s; }
    Mat(const TriU& t) { *this = t; }
    Mat(const TriL& t) { *this = t; }
    Mat(const mtx::Identity&) { *this = mtx::Identity{}; }
    Mat(const mtx::Scalar& s) { *this = s; }

    // Returns a reference into the matrix, whereas row() gathers a copy, because a row is spread
    // over the three columns.
    Vec& col(int j) { return j == 0 ? _1 : (j == 1 ? _2 : _3); }
    const Vec& col(int j) const { return j == 0 ? _1 : (j == 1 ? _2 : _3); }
    double& operator()(int i, int j) { return col(j)[i]; }
    double operator()(int i, int j) const { return col(j)[i]; }
    Vec row(int i) const { return Vec(_1[i], _2[i], _3[i]); }

    Mat& operator=(const Diag& d) {
        *this = Mat(d.d._1, 0, 0, 0, d.d._2, 0, 0, 0, d.d._3);
        return *this;
    }
    Mat& operator=(const Skew& s) {
        // With a = (0, 0, 1) the rows are (0, -1, 0), (1, 0, 0) and (0, 0, 0), which maps (1, 0,
        // 0) to (0, 1, 0), as cross does.
        const Vec& a = s.a;
        *this = Mat(0, -a._3, a._2, a._3, 0, -a._1, -a._2, a._1, 0);
        return *this;
    }
    Mat& operator=(const Outer& o) {
        // The tag owns copies of both vectors, so sources taken from this matrix's own columns do
        // not change while the columns are overwritten.
        _1 = o.a * o.b._1;
        _2 = o.a * o.b._2;
        _3 = o.a * o.b._3;
        return *this;
    }
    Mat& operator=(const Outer2& o) { return *this = Outer{o.a, o.a}; }
    Mat& operator=(const Sym& s) {
        *this = Mat(s._11, s._12, s._13, s._12, s._22, s._23, s._13, s._23, s._33);
        return *this;
    }
    Mat& operator=(const TriU& t) {
        // All elements are read into a temporary before the assignment, so m = TriU{m} works
        // although the tag refers to the target.
        const Mat& m = t.m;
        *this = Mat(m(0, 0), m(0, 1), m(0, 2), 0, m(1, 1), m(1, 2), 0, 0, m(2, 2));
        return *this;
    }
    Mat& operator=(const TriL& t) {
        const Mat& m = t.m;
        *this = Mat(m(0, 0), 0, 0, m(1, 0), m(1, 1), 0, m(2, 0), m(2, 1), m(2, 2));
        return *this;
    }
    // Runs through Scalar and then Diag, so the diagonal layout is written in one place.
    Mat& operator=(const mtx::Identity&) { return *this = mtx::Scalar{1.0}; }
    Mat& operator=(const mtx::Scalar& s) { return *this = Diag{Vec(s.value, s.value, s.value)}; }

    Mat& operator+=(const Mat& m) {
        _1 += m._1;
        _2 += m._2;
        _3 += m._3;
        return *this;
    }
    Mat& operator-=(const Mat& m) {
        _1 -= m._1;
        _2 -= m._2;
        _3 -= m._3;
        return *this;
    }
    Mat& operator*=(double s) {
        _1 *= s;
        _2 *= s;
        _3 *= s;
        return *this;
    }
    Mat transposed() const { return Mat(row(0), row(1), row(2)); }
    double trace() const { return _1._1 + _2._2 + _3._3; }
    // Triple product of the columns: the signed volume they span, negative for a left-handed set.
    double det() const { return dot(_1, cross(_2, _3)); }
};

// The first operand is taken by value and serves as the accumulator, so the caller's matrix keeps
// its elements.
inline Mat operator+(Mat a, const Mat& b) { return a += b; }
inline Mat operator-(Mat a, const Mat& b) { return a -= b; }
inline Mat operator*(Mat a, double s) { return a *= s; }
inline Mat operator*(double s, Mat a) { return a *= s; }
// Adds up the columns weighted by the components of v, which suits the column storage; the matrix
// product below applies this to each column of b.
inline Vec operator*(const Mat& m, const Vec& v) { return m._1 * v._1 + m._2 * v._2 + m._3 * v._3; }
inline Mat operator*(const Mat& a, const Mat& b) { return Mat(a * b._1, a * b._2, a * b._3); }

// 2 x 2 matrix, row by row.
struct Mat2d {
    double _11 = 0.0, _12 = 0.0, _21 = 0.0, _22 = 0.0;

    Mat2d() = default;
    constexpr Mat2d(double a11, double a12, double a21, double a22) : _11(a11), _12(a12), _21(a21), _22(a22) {}
    double det() const { return _11 * _22 - _12 * _21; }
    double trace() const { return _11 + _22; }
    Mat2d transposed() const { return Mat2d(_11, _21, _12, _22); }
};

inline Mat2d operator*(const Mat2d& a, const Mat2d& b) {
    return Mat2d(a._11 * b._11 + a._12 * b._21, a._11 * b._12 + a._12 * b._22, a._21 * b._11 + a._22 * b._21,
                 a._21 * b._12 + a._22 * b._22);
}

}  // namespace mtx_small
