#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "spacecraft/Calculator/Calculator.h"
#include "spacecraft/Calculator/Orbit.h"
#include "spacecraft/Calculator/gln/GlnRhs.h"

namespace spacecraft {

// The current GPS-UTC offset in seconds, set by the library's user; GLONASS times convert with it.
extern std::atomic<std::int64_t> leapSecond;

// GPS time of day of a time of the GLONASS day.
double glonassToGps(double tGlonass);

// Integrates the broadcast GLONASS state to the sample epochs, keeping per satellite the state of
// the last call so that the next one integrates only from there.
class CalculatorGLN : public Calculator {
public:
    struct Reference {
        double time = -1.0;  // GPS seconds of day; -1 marks an unusable reference
        phx::PosXYZ position;
        phx::VecXYZ velocity;
        gnx::types::EphemerisId eid = -1;

        void from(const zek::GlnEphemeris& eph);
    };
    struct Integration {
        gln::RungeKutta4 integrator;
        double x[gln::dim] = {};
    };
    struct CachedSlot {
        static constexpr int depth = 2;
        Reference data[depth];
        int index = 0;

        // The reference holding eid, or null.
        Reference* findMatch(gnx::types::EphemerisId eid);
        // Replaces the older reference by one made from eph.
        Reference& push(const zek::GlnEphemeris& eph);
        // The matching reference, or a new one.
        Reference& update(const zek::GlnEphemeris& eph);
    };
    static constexpr int cacheSlots = 64;

    CalculatorGLN();

    using Calculator::evaluate;
    bool evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) override {
        return evaluate(*static_cast<const zek::GlnEphemeris*>(ephemeris), t, h, data);
    }
    bool evaluate(const zek::GlnEphemeris& eph, Time t, duration h, ApproximantData& data);

    const CachedSlot& cached(int svIndex) const { return cached_[static_cast<std::size_t>(svIndex)]; }

private:
    Integration integration;
    std::vector<CachedSlot> cached_;
};

}  // namespace spacecraft
