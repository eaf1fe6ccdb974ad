/*
 * Adapts the untyped calculator interface to BeiDou records.
 */
#pragma once

#include "spacecraft/Calculator/Calculator.h"
#include "spacecraft/Calculator/Orbit.h"

namespace spacecraft {

// The using declaration keeps the base's slot overload visible, which the overloads declared here
// would otherwise hide.
class CalculatorBDS : public Calculator {
public:
    using Calculator::evaluate;
    // The pointer must address a BdsEphemeris, as static_cast cannot check it.
    bool evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) override {
        return evaluate(*static_cast<const zek::BdsEphemeris*>(ephemeris), t, h, data);
    }
    bool evaluate(const zek::BdsEphemeris& eph, Time t, duration h, ApproximantData& data);
};

}  // namespace spacecraft
