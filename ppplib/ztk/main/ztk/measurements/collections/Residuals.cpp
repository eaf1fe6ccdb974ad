/*
 * Combines per-slot values and their sigmas in place, so that corrections can be added, subtracted
 * or scaled onto measurements. A nonzero status word marks a held slot, and the valid list gives
 * the slots to visit. Adding, subtracting or scaling in another set goes through walk, which
 * rebuilds that list from the status words; the remaining operations follow the list as it stands.
 * Sigmas combine as independent errors, and an unknown one makes the result unknown.
 */
#include "ztk/main/ztk/measurements/collections/Residuals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mm {

Residuals::Residuals(int capacity) {
    if (capacity > 0) {
        valid.allocate(capacity);
        // Values and sigmas start uninitialised; only the status words are zeroed, so a slot must
        // be added before it is read.
        value = new double[capacity];
        sigma = new double[capacity];
        status = new unsigned short[capacity]();
        allocated = 22 * capacity;
    }
}

int Residuals::allocate(int n) {
    // Arrays are never resized: a set that already has capacity keeps it, and its contents,
    // whatever n is.
    if (n <= 0 || capacity() > 0) {
        return 0;
    }
    valid.allocate(n);
    value = new double[n]();
    sigma = new double[n]();
    status = new unsigned short[n]();
    allocated = 22 * n;
    flags.clear();
    return allocated + n * static_cast<int>(sizeof(int));
}

Residuals::~Residuals() {
    flags.clear();
    delete[] value;
    delete[] sigma;
    delete[] status;
    allocated = 0;
}

void Residuals::clear() {
    flags.clear();
    valid.clear();
    // Values and sigmas of the old slots stay in memory, so readers must go by the status word. A
    // set without capacity has no status array to clear.
    if (status) {
        std::memset(status, 0, sizeof(unsigned short) * static_cast<std::size_t>(capacity()));
    }
}

double Residuals::combinedSigma(double a, double b) {
    // Root of the sum of squares: 3 and 4 give 5. The unknown marker has to be caught first, as
    // squaring would turn it into a huge but valid-looking sigma.
    return a < -1.0 || b < -1.0 ? UNKNOWN_SIGMA : std::hypot(a, b);
}

// The sigma of a scaled term is |a| sigma; an unknown sigma stays unknown whatever the sign of a.
static double scaledSigma(double a, double sigma) {
    // Without this test a factor of 0 would turn the unknown marker into sigma 0, which reads as
    // exact.
    return sigma < -1.0 ? sigma : std::fabs(a) * sigma;
}

// The binary walks keep exactly the slots both sets hold. Only the slots both arrays have are walked,
// so a set of another system's size can neither be overrun nor overrun this one.
template <typename Op>
Residuals& Residuals::walk(Residuals const& other, Op op) {
    flags |= other.flags;
    // The list is rebuilt in ascending order from the status words, so slots missing in either set
    // drop out of it.
    valid.clear();
    const int n = std::min(capacity(), other.capacity());
    const unsigned short st = flags.word();
    for (int i = 0; i < n; ++i) {
        if (status[i] == 0) {
            continue;
        }
        if (other.status[i] == 0) {
            status[i] = 0;
            continue;
        }
        // Survivors all take the merged status word of both sets, not their own earlier one.
        valid.push(i);
        op(i);
        status[i] = st;
    }
    return *this;
}

Residuals& Residuals::operator+=(Residuals const& other) {
    return walk(other, [&](int i) {
        value[i] += other.value[i];
        sigma[i] = combinedSigma(sigma[i], other.sigma[i]);
    });
}

Residuals& Residuals::operator-=(Residuals const& other) {
    return walk(other, [&](int i) {
        value[i] -= other.value[i];
        sigma[i] = combinedSigma(sigma[i], other.sigma[i]);
    });
}

Residuals& Residuals::saxpy(double const& a, Residuals const& other) {
    return walk(other, [&](int i) {
        value[i] += a * other.value[i];
        sigma[i] = combinedSigma(sigma[i], scaledSigma(a, other.sigma[i]));
    });
}

Residuals& Residuals::saxpy(double* const& a, Residuals const& other) {
    flags |= other.flags;
    const unsigned short st = flags.word();
    bool combined = false;
    // Here a holds one factor per slot and is indexed by slot number, so it must reach the highest
    // listed slot. Dropped slots get status 0 but stay in the list, unlike in walk.
    for (int k = 0; k < valid.count; ++k) {
        const int i = valid.data[k];
        // The capacity test comes before other.status is read below, which keeps a smaller set
        // from being overrun.
        if (status[i] == 0 || i >= other.capacity()) {
            continue;
        }
        if (other.status[i] == 0) {
            status[i] = 0;
            continue;
        }
        value[i] += other.value[i] * a[i];
        sigma[i] = combinedSigma(sigma[i], scaledSigma(a[i], other.sigma[i]));
        status[i] = st;
        combined = true;
    }
    // With no slot combined the whole set is marked empty, flags included.
    if (!combined) {
        flags.clear();
        valid.clear();
    }
    return *this;
}

Residuals& Residuals::saxpy(double const& a, WaveLength const& w) {
    for (int k = 0; k < valid.count; ++k) {
        const int i = valid.data[k];
        // Adds a wavelengths of the slot's own channel; sigmas stay, as the wavelength is taken as
        // exact.
        value[i] += a * w.at(i);
    }
    return *this;
}

Residuals& Residuals::operator+=(double const& c) {
    for (int k = 0; k < valid.count; ++k) {
        const int i = valid.data[k];
        // The list can still name slots that the per-slot saxpy has dropped, hence the status
        // test.
        if (status[i] != 0) {
            value[i] += c;
        }
    }
    return *this;
}

Residuals& Residuals::operator+=(double const* v) {
    for (int k = 0; k < valid.count; ++k) {
        const int i = valid.data[k];
        if (status[i] != 0) {
            value[i] += v[i];
        }
    }
    return *this;
}

Residuals& Residuals::operator*=(double const& a) {
    const double m = std::fabs(a);
    for (int k = 0; k < valid.count; ++k) {
        const int i = valid.data[k];
        if (status[i] != 0) {
            value[i] *= a;
            // Negative sigmas are markers and stay as they are. For a = -2, value 3 with sigma 0.5
            // becomes -6 with sigma 1.
            if (sigma[i] >= 0.0) {
                sigma[i] *= m;
            }
        }
    }
    return *this;
}

Residuals& Residuals::scaleCopy(double const& a, Residuals const& other) {
    *this = other;
    return *this *= a;
}

// Copies over the smaller of the two capacities and keeps only list entries this set can hold.
Residuals& Residuals::operator=(Residuals const& other) {
    // Self-assignment must leave early, since the list is cleared below before the other set's
    // list is read. It also lets scaleCopy scale a set in place.
    if (this == &other) {
        return *this;
    }
    flags = other.flags;
    const int n = std::min(capacity(), other.capacity());
    if (n > 0) {
        std::memcpy(value, other.value, sizeof(double) * static_cast<std::size_t>(n));
        std::memcpy(sigma, other.sigma, sizeof(double) * static_cast<std::size_t>(n));
        std::memcpy(status, other.status, sizeof(unsigned short) * static_cast<std::size_t>(n));
    }
    valid.clear();
    for (int k = 0; k < other.valid.count; ++k) {
        if (other.valid.data[k] < capacity()) {
            valid.push(other.valid.data[k]);
        }
    }
    return *this;
}

}  // namespace mm
