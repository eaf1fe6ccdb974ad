#pragma once

#include "ztk/main/ztk/measurements/rtkppp_utils.h"

namespace mm {

// Wavelength of a band: nominal value, relative frequency step per channel, and the system's channel
// number of every slot (all 0 without frequency channels).
struct WaveLength {
    double value = 0.0;
    double step = 0.0;
    int const* channel = nullptr;

    double at(int slot) const { return channel ? value / (1.0 + channel[slot] * step) : value; }
};

// One value, sigma and status word per satellite slot of a system, the slots added since the last
// clear, and the status of the set as a whole. Arrays are allocated once; no operation allocates.
class Residuals {
  public:
    enum StatusEnum : unsigned short {
        MEASURED = 0x0001,
        COMBINED = 0x0004,
        WIDE_LANE_PHASE = 0x0008,
        FIXED = 0x0010,
        REFERENCE = 0x0100,
        AMBIGUITY_FREE = 0x0200,
        BIAS_RESET = 0x0800,
    };
    // Sigma written for an unknown value; anything below -1 reads as unknown.
    static constexpr double UNKNOWN_SIGMA = -100500.0;
    // Sigma of a slot that was not formed.
    static constexpr double NOT_FORMED_SIGMA = 100500.0;

    explicit Residuals(int capacity = 0);
    Residuals(Residuals const&) = delete;
    virtual ~Residuals();

    int capacity() const { return valid.capacity; }
    // Gives a set built without capacity its arrays (cleared); returns their bytes, 0 when it had some.
    int allocate(int capacity);
    // Empties the set: one block clear of the status words.
    void clear();
    // Appends slot i (callers add in ascending order).
    void add(int i, double v, double s, unsigned short st) {
        value[i] = v;
        sigma[i] = s;
        status[i] = st;
        valid.push(i);
    }
    bool has(int i) const { return status[i] != 0; }

    Residuals& operator+=(Residuals const& other);
    Residuals& operator-=(Residuals const& other);
    Residuals& saxpy(double const& a, Residuals const& other);
    Residuals& saxpy(double* const& a, Residuals const& other);
    Residuals& saxpy(double const& a, WaveLength const& w);
    Residuals& operator+=(double const& c);
    Residuals& operator+=(double const* v);
    Residuals& operator*=(double const& a);
    Residuals& scaleCopy(double const& a, Residuals const& other);
    Residuals& operator=(Residuals const& other);

    static double combinedSigma(double a, double b);

    rtkppp_utils::BitSet<StatusEnum, unsigned short> flags;
    double* value = nullptr;
    double* sigma = nullptr;
    unsigned short* status = nullptr;
    rtkppp_utils::Iterator<int> valid;
    int allocated = 0;

  private:
    template <typename Op>
    Residuals& walk(Residuals const& other, Op op);
};

}  // namespace mm
