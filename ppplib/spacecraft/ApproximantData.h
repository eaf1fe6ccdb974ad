#pragma once

#include "spacecraft/Calculator/Calculator.h"

namespace mtx::interpolation {

// Taylor coefficients at the middle of five samples spaced step apart.
struct LagrangeToTaylor5 {
    double step, iS, s1, s2, s3, s4;

    explicit LagrangeToTaylor5(double s)
        : step(s), iS(1 / s), s1(1 / (12 * s)), s2(1 / (24 * s * s)), s3(1 / (12 * s * s * s)), s4(1 / (24 * s * s * s * s)) {}

    // c0 .. c4 from f(-2) .. f(2).
    void toCoefficients(const double* f, double* c) const {
        const double S1 = f[3] - f[1], S2 = f[4] - f[0];
        const double D1 = f[3] + f[1] - 2 * f[2], D2 = f[4] + f[0] - 2 * f[2];
        c[0] = f[2];
        c[1] = (8 * S1 - S2) * s1;
        c[2] = (16 * D1 - D2) * s2;
        c[3] = (S2 - 2 * S1) * s3;
        c[4] = (D2 - 4 * D1) * s4;
    }
    // c4 .. c0.
    void toReverseCoefficients(const double* f, double* c) const {
        double t[5];
        toCoefficients(f, t);
        for (int i = 0; i < 5; ++i) c[i] = t[4 - i];
    }
};

}  // namespace mtx::interpolation

namespace spacecraft {

extern const mtx::interpolation::LagrangeToTaylor5 l2tPosition;

// The Taylor form of five samples taken timeStep apart; a negative eid copies only the times and id.
void convert(ApproximantSlot& slot, const ApproximantData& data);

}  // namespace spacecraft
