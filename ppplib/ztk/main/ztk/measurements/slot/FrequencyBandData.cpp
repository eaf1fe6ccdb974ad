/*
 * Owns the per-slot memory of one frequency band: measurements and index list for the signal kinds
 * asked for, and two antenna correction arrays. Allocation starts by releasing what is held, so it
 * can be repeated with another size, and the byte counts add up from collection to band.
 */
#include "ztk/main/ztk/measurements/slot/FrequencyBandData.h"

namespace mm {

const uint32_t Measurement::HAS_ALL_MEASUREMENTS =
    Measurement::HAS_CODE | Measurement::HAS_PHASE | Measurement::HAS_SNR | Measurement::HAS_DOPPLER;

int MeasurementsCollection::allocate(int n, types::MeasurementType t) {
    release();
    type = t;
    size = n;
    if (n > 0) {
        measurements = new Measurement[n];
        // For n <= 0 nothing is allocated and the byte count stays 0, as release() left it.
        allocated = n * static_cast<int>(sizeof(Measurement)) + present.allocate(n);
    }
    return allocated;
}

void MeasurementsCollection::release() {
    delete[] measurements;
    measurements = nullptr;
    present.release();
    type = types::NO_MEASUREMENT;
    size = 0;
    allocated = 0;
}

int FrequencyBandData::memAlloc(int size, types::MeasurementType type, bool kind0, bool kind1) {
    memFree();
    const bool kinds[2] = {kind0, kind1};
    for (int k = 0; k < 2; ++k) {
        // A kind not asked for keeps its null measurements pointer and size 0.
        if (kinds[k]) {
            allocated += collection[k].allocate(size, type);
        }
    }
    if (size > 0) {
        // The trailing parentheses zero the arrays, so a slot without a correction contributes
        // nothing.
        phaseCorrection = new double[size]();
        codeCorrection = new double[size]();
        allocated += 2 * 8 * size;
    }
    return allocated;
}

void FrequencyBandData::memFree() {
    collection[0].release();
    collection[1].release();
    delete[] phaseCorrection;
    delete[] codeCorrection;
    phaseCorrection = nullptr;
    codeCorrection = nullptr;
    state = 3;
    allocated = 0;
}

}  // namespace mm
