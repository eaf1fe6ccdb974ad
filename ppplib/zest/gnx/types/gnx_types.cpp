/*
 * Splits a frequency into its signal, the remainder by 2, and its band, the quotient: 3 gives
 * signal 1, band 1.
 */
#include "gnx/types/gnx_types.h"

namespace gnx::types {

Signal::Signal(const Frequency& f) : value(f.value % Signal::maxId) {}
Signal& Signal::operator=(const Frequency& f) {
    value = f.value % Signal::maxId;
    return *this;
}

Band::Band(const Frequency& f) : value(f.value / Signal::maxId) {}
Band& Band::operator=(const Frequency& f) {
    value = f.value / Signal::maxId;
    return *this;
}

}  // namespace gnx::types
