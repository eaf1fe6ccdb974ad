/*
 * Adapts the untyped calculator interface to Galileo records.
 */
#pragma once

#include "spacecraft/Calculator/Calculator.h"
#include "spacecraft/Calculator/Orbit.h"

namespace spacecraft {

// The using declaration keeps the base's slot overload from being hidden by the ones declared
// here.
class CalculatorGAL : public Calculator {
public:
    using Calculator::evaluate;
    // The pointer must address a GalEphemeris, as static_cast cannot check it.
    bool evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) override {
        return evaluate(*static_cast<const zek::GalEphemeris*>(ephemeris), t, h, data);
    }
    bool evaluate(const zek::GalEphemeris& eph, Time t, duration h, ApproximantData& data);
};

}  // namespace spacecraft
