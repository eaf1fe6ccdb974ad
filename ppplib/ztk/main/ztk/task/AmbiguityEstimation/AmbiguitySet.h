#pragma once

#include <cstdint>

namespace pppTask {

// Fixed integers of one solution keyed by satellite number: per system the reference and, for every
// member, the wide-lane and first-band single differences to it.
struct AmbiguitySet {
    static constexpr int NONE = 64;

    struct Pair {
        int wideLane = 0;
        int firstBand = 0;
    };
    struct System {
        int reference = NONE;  // satellite number - 1
        uint64_t members = 0;  // bit n - 1: satellite number n
        Pair values[64];
        bool has(int number) const { return number >= 1 && number <= 64 && ((members >> (number - 1)) & 1u); }
    };

    void clear() {
        for (auto& s : systems) {
            s.reference = NONE;
            s.members = 0;
            for (auto& v : s.values) {
                v = Pair{};
            }
        }
        score = 1.0;
    }

    System systems[4];
    double score = 1.0;
};

}  // namespace pppTask
