#pragma once

#include <cstdint>
#include <memory>

// Construction-time storage of the engine's records.
namespace ENGINE {

// A zeroed array of n elements, counted into bytes; null when not wanted.
template <class T>
std::unique_ptr<T[]> zeroedArray(bool wanted, int n, int& bytes) {
    if (!wanted)
        return nullptr;
    bytes += static_cast<int>(sizeof(T)) * n;
    return std::unique_ptr<T[]>(new T[n]());
}

// A linked switch that is set; an unlinked one counts as off.
inline bool isOn(const uint8_t* flag) {
    return flag != nullptr && *flag != 0;
}

}  // namespace ENGINE
