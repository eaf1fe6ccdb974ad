/*
 * Implements what the one-band and multi-band interfaces have in common: marking anomalies,
 * testing integer corrections and turning a residual set into the rows of a linear model.
 * makeResiduals() has to run before form(), because form() takes its rows from the valid list,
 * values and sigmas left in residuals. The constructors and destructors below settle who owns the
 * parameter records.
 */
#include "ztk/main/ztk/measurements/interface/MeasurementInterface.h"

#include <cmath>

#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"

namespace mm {

void InterfaceAbstract::anomaly(int slot) {
    anomaly(slot, Satellite::ANOMALY);
}

void InterfaceAbstract::anomaly(int slot, Satellite::ExtStatusEnum e) {
    system->satellites.satellites[slot].extStatus.set(e);
    applyAnomaly(slot);
}

bool InterfaceAbstract::hasIntegerCorrections() const {
    const int mask = integerMask();
    // All bits of the mask must be present. With a mask of 5, a summary of 4 fails and a summary
    // of 7 passes.
    return (system->corrections->integerCorrectionSummary & mask) == mask;
}

bool InterfaceAbstract::hasIntegerCorrection(int slot) const {
    const int mask = integerMask();
    return (system->corrections->integerCorrectionFlags[slot] & mask) == mask;
}

int InterfaceAbstract::satelliteId(int slot) const {
    const int n = system->satellites.map.slotNumbers[slot];
    return system->system == types::GPS ? types::gpsInnerToPrn(n) : n;
}

// One row per listed slot: clock, position (ECEF line of sight or local north, east, up), the ambiguity
// column before the clock when there is room, and the troposphere after the position.
void InterfaceAbstract::form(MeasurementModel& model, bool local) const {
    const int n = residuals.valid.count;
    const int c = model.firstColumn;
    // With firstColumn 1 and troposphere there are six columns: 0 ambiguity, 1 clock, 2 to 4
    // position, 5 troposphere. With firstColumn 0 there is no ambiguity column, and its recorded
    // index becomes -1.
    const int cols = c + 4 + (model.hasTroposphere ? 1 : 0);
    if (model.weighted) {
        model.columns[0] = c;
        model.columns[1] = c + 1;
        model.columns[2] = c - 1;
        model.columns[3] = model.hasTroposphere ? c + 4 : -1;
    }
    if (model.formDesign) {
        model.design.reset(n, cols);
    }
    if (model.formVector) {
        model.vector.reset(n, 1);
    }
    const Satellite* sats = system->satellites.satellites;
    for (int r = 0; r < n; ++r) {
        const int s = residuals.valid.data[r];
        // Scaling row and value by 1/sigma makes a plain least-squares solution equal to one
        // weighted by 1/sigma squared, so the sigma of a listed slot must not be zero.
        const double w = model.weighted ? 1.0 / residuals.sigma[s] : 1.0;
        if (model.formDesign) {
            const Satellite& sat = sats[s];
            Matrix3& H = model.design;
            H(r, c) = w;
            if (local) {
                const double ce = std::cos(sat.elevation);
                // The signs match the satellite-to-receiver direction of the other branch. A
                // satellite due north at 30 degrees gives -0.866, 0 and -0.5.
                H(r, c + 1) = -ce * std::cos(sat.azimuth) * w;
                H(r, c + 2) = -ce * std::sin(sat.azimuth) * w;
                H(r, c + 3) = -sat.sinElevation * w;
            } else {
                H(r, c + 1) = sat.lineOfSight.x * w;
                H(r, c + 2) = sat.lineOfSight.y * w;
                H(r, c + 3) = sat.lineOfSight.z * w;
            }
            if (c > 0) {
                // The wavelength as coefficient makes the ambiguity unknown a number of cycles.
                H(r, c - 1) = length.at(s) * w;
            }
            if (model.hasTroposphere) {
                H(r, c + 4) = sat.wetMapping * w;
            }
        }
        if (model.formVector) {
            model.vector(r, 0) = residuals.value[s] * w;
        }
    }
}

InterfaceMeasurements::InterfaceMeasurements(int capacity, bool own) : InterfaceAbstract(capacity) {
    if (own) {
        ownership = 3;
        parameters_ = new MeasurementParameters;
    }
}

InterfaceMeasurements::~InterfaceMeasurements() {
    // Bit 0x2 means that the record was created here; a borrowed record is left to its owner.
    if (ownership & 0x2) {
        delete parameters_;
    }
}

int InterfaceMeasurements::sizeAllocated() const {
    return residuals.allocated + static_cast<int>(sizeof(*this)) +
           ((ownership & 0x2) ? static_cast<int>(sizeof(MeasurementParameters)) : 0);
}

template <int N>
InterfaceCombinations<N>::InterfaceCombinations(int capacity, bool own) : InterfaceAbstract(capacity) {
    if (own) {
        ownership = 3;
        for (int i = 0; i < N; ++i) {
            parameters_[i] = new MeasurementParameters;
        }
    }
    // The combination's own record is created in both cases, so the destructor deletes it
    // regardless of the ownership bits.
    parameters_[N] = new MeasurementParameters;
}

template <int N>
InterfaceCombinations<N>::~InterfaceCombinations() {
    if (ownership & 0x2) {
        for (int i = 0; i < N; ++i) {
            delete parameters_[i];
        }
    }
    delete parameters_[N];
}

template <int N>
int InterfaceCombinations<N>::sizeAllocated() const {
    const int record = static_cast<int>(sizeof(MeasurementParameters));
    return residuals.allocated + static_cast<int>(sizeof(*this)) + record + ((ownership & 0x2) ? N * record : 0);
}

// The template members are defined in this source file, so other band counts would not link
// without a further instantiation here.
template class InterfaceCombinations<2>;
template class InterfaceCombinations<3>;

}  // namespace mm
