#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace phx {

// A time of day kept in [0, P) (P in D's own units); differences are wrapped into [-P/2, P/2].
template <typename D, long long P>
class Periodic {
public:
    static constexpr D PERIOD = static_cast<D>(P);
    static constexpr D HALF_PERIOD = static_cast<D>(P / 2);

    constexpr Periodic() = default;
    constexpr Periodic(D v) : value_(reduce(v)) {}
    Periodic& operator=(D v) {
        value_ = reduce(v);
        return *this;
    }

    constexpr D value() const { return value_; }
    constexpr operator D() const { return value_; }

    // Wrapped difference a - b.
    friend constexpr D operator-(const Periodic& a, const Periodic& b) { return wrap(a.value_ - b.value_); }

    static constexpr D reduce(D v) {
        D r;
        if constexpr (std::is_floating_point_v<D>) {
            r = std::fmod(v, PERIOD);
        } else {
            r = v % PERIOD;
        }
        if (r < 0) r += PERIOD;
        if (r >= PERIOD) r = 0;  // a tiny negative remainder plus the period can round up to it
        return r;
    }
    static constexpr D wrap(D d) {
        if (d > HALF_PERIOD) return d - PERIOD;
        if (d < -HALF_PERIOD) return d + PERIOD;
        return d;
    }

private:
    D value_ = 0;
};

using SecondsOfDay = Periodic<std::int64_t, 86400>;
using DSecondsOfDay = Periodic<double, 86400>;
using MillisecondsOfDay = Periodic<std::int64_t, 86400000>;

}  // namespace phx
