#pragma once

// Three doubles living elsewhere (for example three elements of a matrix row), bound so that they
// can be read, written and rotated as one 3-vector.

#include "mtx/Matrix/small/Vec.h"

namespace mtx_small {

struct Tie {
    double& _1;
    double& _2;
    double& _3;

    Tie(double& a, double& b, double& c) : _1(a), _2(b), _3(c) {}
    Tie(const Tie&) = default;

    operator Vec() const { return Vec(_1, _2, _3); }
    // Writes through to the bound doubles.
    Tie& operator=(const Vec& v) {
        _1 = v._1;
        _2 = v._2;
        _3 = v._3;
        return *this;
    }
    Tie& operator=(const Tie& t) { return *this = Vec(t); }
    Tie& operator+=(const Vec& v) { return *this = Vec(*this) + v; }
    Tie& operator-=(const Vec& v) { return *this = Vec(*this) - v; }
};

bool rotate(Tie t, double c, double s, int axis);
void rotate(Tie t, double c, double s, const Vec& axe);

}  // namespace mtx_small
