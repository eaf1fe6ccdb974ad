#pragma once

#include "spacecraft/Calculator/Calculator.h"
#include "spacecraft/Calculator/Orbit.h"

namespace spacecraft {

// SBAS broadcasts a state with acceleration: the Taylor form is written directly.
class CalculatorSBAS : public Calculator {
public:
    bool evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) override;
    bool evaluate(const void* ephemeris, Time t, duration h, ApproximantSlot& slot, ApproximantData* data) override;
    bool evaluate(const zek::SbasEphemeris& eph, Time t, ApproximantSlot& slot);
};

}  // namespace spacecraft
