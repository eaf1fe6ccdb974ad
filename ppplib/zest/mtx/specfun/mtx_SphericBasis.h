#pragma once

// The whole spherical-harmonic basis of one position, streamed in the order-major layout into a
// vector, a scaled vector or a dot product with coefficients, without storing it.

#include "mtx/Matrix/containers/Slice.h"
#include "mtx/specfun/mtx_spheric_routines.h"

namespace mtx::specfun {

// Sinks fed one basis value at a time. Writes stop when the output is full; sums stop when the
// coefficients end.
struct FoldHelper {
    RangeC val;
    double sum = 0.0;
    FoldHelper& operator<<(double v) {
        if (!val.ended()) {
            sum += v * *val;
            ++val;
        }
        return *this;
    }
};

struct SquaredFoldHelper {
    RangeC val;
    double sum = 0.0;
    SquaredFoldHelper& operator<<(double v) {
        if (!val.ended()) {
            const double t = v * *val;
            sum += t * t;
            ++val;
        }
        return *this;
    }
};

struct FoldHelper2 {
    RangeC val;
    RangeM bf;
    double sum = 0.0;
    FoldHelper2& operator<<(double v) {
        if (!val.ended()) {
            sum += v * *val;
            ++val;
        }
        if (!bf.ended()) {
            bf << v;
        }
        return *this;
    }
};

struct ScaledExport {
    RangeM bf;
    double scale = 1.0;
    ScaledExport& operator<<(double v) {
        if (!bf.ended()) {
            bf << scale * v;
        }
        return *this;
    }
};

struct ScaledDotHelper2 {
    RangeC val;
    RangeM bf;
    double sum = 0.0;
    double scale = 1.0;
    ScaledDotHelper2& operator<<(double v) {
        const double s = scale * v;
        if (!val.ended()) {
            sum += s * *val;
            ++val;
        }
        if (!bf.ended()) {
            bf << s;
        }
        return *this;
    }
};

class FastSphericFunctionBasis {
public:
    double th = 0.0;   // latitude
    double phi = 0.0;  // longitude

    FastSphericFunctionBasis() = default;
    FastSphericFunctionBasis(double th_, double phi_) : th(th_), phi(phi_) {}
    FastSphericFunctionBasis& with(double th_, double phi_) {
        th = th_;
        phi = phi_;
        return *this;
    }
    FastSphericFunctionBasis& operator()(double th_, double phi_) { return with(th_, phi_); }

    // One harmonic by degree-major index i = n^2 + n + m; 0 for i < 0.
    double at(int i) const {
        int n = 0, m = 0;
        i2nm(i, n, m);
        return i < 0 ? 0.0 : routines::spheric(n, m, th, phi);
    }
    double at(int n, int m) const { return routines::spheric(n, m, th, phi); }
    double operator[](int i) const { return at(i); }

    // Number of values the streaming layout holds for n degrees.
    static int ord2size(int n) { return n < 2 ? (n < 0 ? 0 : n) : n * n - 2; }
    // Degrees of the layout that a vector of this length defines.
    static int degrees(int length) { return static_cast<int>(std::floor(std::sqrt(length + 0.01))); }

    bool to(const SliceM& bf) const { return scaled_to(1.0, bf); }
    bool scaled_to(double scale, const SliceM& bf) const {
        ScaledExport sink{bf.range(), scale};
        return generate(bf.length(), sink);
    }
    double fold(const SliceC& val) const {
        FoldHelper sink{val.range()};
        generate(val.length(), sink);
        return sink.sum;
    }
    double square_fold(const SliceC& val) const {
        SquaredFoldHelper sink{val.range()};
        generate(val.length(), sink);
        return sink.sum;
    }
    double fold(const SliceC& val, const SliceM& bf) const {
        FoldHelper2 sink{val.range(), bf.range()};
        generate(val.length(), sink);
        return sink.sum;
    }
    double scale_fold(double scale, const SliceC& val, const SliceM& bf) const {
        ScaledDotHelper2 sink{val.range(), bf.range(), 0.0, scale};
        generate(val.length(), sink);
        return sink.sum;
    }

private:
    template <class Sink>
    bool generate(int length, Sink& sink) const {
        if (length <= 0) {
            return true;
        }
        const int n = degrees(length);
        return routines::spheric_generate(th, phi, n, n, sink);
    }
};

}  // namespace mtx::specfun
