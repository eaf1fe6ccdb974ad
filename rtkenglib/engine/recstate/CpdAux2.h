#pragma once

#include <cstdint>

// Auxiliary per-satellite correction pairs of the corrections layer, handed with a base epoch to the
// engines and written to the debug packets: two blocks of entries, each with its own value and
// presence byte.
struct CpdAux2 {
    struct Entry {
        float first = 0.0f;
        float second = 0.0f;
        uint8_t flag = 0;
    };
    static constexpr int kFirstEntries = 32;
    static constexpr int kSecondEntries = 30;

    int32_t firstValue = 0;
    int32_t secondValue = 0;
    Entry firstBlock[kFirstEntries];
    Entry secondBlock[kSecondEntries];
    uint8_t firstPresent = 0;
    uint8_t secondPresent = 0;
};
