#pragma once

#include <cstdint>

#include "ztk/main/ztk/measurements/collections/Residuals.h"
#include "ztk/main/ztk/measurements/rtkppp_utils.h"
#include "ztk/main/ztk/measurements/ztk_types.h"

namespace mm {

// One signal of one satellite in one epoch.
struct Measurement {
    enum Flag : uint32_t {
        HAS_CODE = 0x001,
        HAS_PHASE = 0x002,
        HAS_SNR = 0x004,
        HAS_DOPPLER = 0x008,
        ANOMALOUS = 0x080,
        BANNED = 0x100,
        INTEGER_PHASE_BIAS = 0x200,
        DISCONTINUITY = 0x400,
    };
    static const uint32_t HAS_ALL_MEASUREMENTS;

    double code = 0.0;
    double phase = 0.0;
    double doppler = 0.0;
    double codeBias = 0.0;
    double phaseBias = 0.0;
    uint32_t flags = 0;
    int epochCount = 0;
    int smoothingCount = 1;
    int phaseBiasDiscontinuity = -1;
    uint16_t snr = 0;

    bool has(uint32_t f) const { return (flags & f) != 0; }
};

// The measurements of one signal kind of a band, one per slot.
class MeasurementsCollection {
  public:
    MeasurementsCollection() = default;
    MeasurementsCollection(MeasurementsCollection const&) = delete;
    MeasurementsCollection& operator=(MeasurementsCollection const&) = delete;
    virtual ~MeasurementsCollection() { release(); }

    // Allocates size measurements and the index list; returns the bytes held.
    int allocate(int size, types::MeasurementType type);
    void release();

    types::MeasurementType type = types::NO_MEASUREMENT;
    int size = 0;
    rtkppp_utils::Iterator<int> present;
    int allocated = 0;
    Measurement* measurements = nullptr;
};

// One frequency band of a system: its two signal kinds, per-slot receiver antenna corrections, its
// wavelength and the scale of the band-0 ionospheric delay to it.
class FrequencyBandData {
  public:
    FrequencyBandData() = default;
    FrequencyBandData(FrequencyBandData const&) = delete;
    FrequencyBandData& operator=(FrequencyBandData const&) = delete;
    virtual ~FrequencyBandData() { memFree(); }

    int memAlloc(int size, types::MeasurementType type, bool kind0, bool kind1);
    void memFree();

    int state = 3;
    MeasurementsCollection collection[2];
    double* phaseCorrection = nullptr;
    double* codeCorrection = nullptr;
    WaveLength waveLength;
    WaveLength ionoScale;
    int allocated = 0;
};

}  // namespace mm
