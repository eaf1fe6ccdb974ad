/*
 * Ties one system, a choice of bands and a parameter record to a residual set, and leaves the
 * computing to function pointers. A caller sets system, access, parameters and policies first;
 * makeResiduals() then fills residuals through the residual policy, and form() turns them into
 * model rows. reset(), ban() and anomaly() go the other way and change the measurements stored in
 * the system. The one-band and multi-band classes differ mainly in the number of parameter records
 * and in how they derive frequency types and the integer mask.
 */
#pragma once

#include "mathlib/Matrix.h"
#include "ztk/main/ztk/measurements/collections/Residuals.h"
#include "ztk/main/ztk/measurements/collections/SystemData.h"
#include "ztk/main/ztk/measurements/interface/policy/FrequencyAccess.h"
#include "ztk/main/ztk/measurements/slot/MeasurementParameters.h"

// Rows of a linearised observation model formed from an interface's residual set.
struct MeasurementModel {
    MeasurementModel(int rows, int columns) : design(rows, columns, false), vector(rows, 1, false) {}

    Matrix3 design;
    Matrix3 vector;
    int columns[4] = {-1, -1, -1, -1};  // clock, first position, ambiguity, troposphere
    bool formDesign = true;
    bool formVector = true;
    // Index of the clock column. A value above zero leaves room for an ambiguity column directly
    // before it.
    unsigned char firstColumn = 0;
    bool hasTroposphere = false;
    bool weighted = false;
};

namespace mm {

template <int N>
struct PolicySet;

// One band needs a single parameter record, passed by reference. The general form takes an array
// of N + 1 pointers, because its builders also read or write the combination's record at index N.
template <>
struct PolicySet<1> {
    using Residual = void (*)(Residuals&, SystemData const&, policy::FrequencyAccess<1> const&,
                              MeasurementParameters const&);
};
template <int N>
struct PolicySet {
    using Residual = void (*)(Residuals&, SystemData const&, policy::FrequencyAccess<N> const&,
                              MeasurementParameters**);
};
template <int N>
using ResidualPolicy = typename PolicySet<N>::Residual;
// Marking and resetting share this signature, which is why the anomaly policy has a setter of its
// own name while the other policies can overload setPolicy.
template <int N>
using SlotPolicy = void (*)(SystemData&, policy::FrequencyAccess<N> const&, int slot);
template <int N>
using BanPolicy = void (*)(SystemData&, policy::FrequencyAccess<N> const&, int slot, int epochs);

// One system, one frequency access, this epoch's residuals, the wavelength, the weights and the policies
// that form residuals and reset, mark or ban measurements.
class InterfaceAbstract {
  public:
    explicit InterfaceAbstract(int capacity) : residuals(capacity) {}
    InterfaceAbstract(InterfaceAbstract const&) = delete;
    InterfaceAbstract& operator=(InterfaceAbstract const&) = delete;
    virtual ~InterfaceAbstract() = default;

    virtual void form(MeasurementModel& model, bool local) const;
    virtual void makeResiduals() = 0;
    virtual void reset(int slot) = 0;
    virtual void anomaly(int slot);
    virtual void anomaly(int slot, Satellite::ExtStatusEnum e);
    virtual void ban(int slot, int epochs) = 0;
    virtual int frequencyType(int i) const = 0;
    virtual int combinationType() const = 0;
    virtual double sigmaRangeZenith() const = 0;
    virtual double sigmaPhaseZenith() const = 0;
    virtual bool hasIntegerCorrections() const;
    virtual bool hasIntegerCorrection(int slot) const;
    virtual MeasurementParameters* parameters(int i) = 0;

    int systemType() const { return system->system; }
    int satelliteId(int slot) const;
    // Returns the number as stored in the slot map, while satelliteId() converts it for GPS.
    int svn(int slot) const { return system->satellites.map.slotNumbers[slot]; }
    double tropoWetMappingFunction(int slot) const { return system->satellites.satellites[slot].wetMapping; }
    double ionoDelay(int slot) const { return system->satellites.satellites[slot].ionosphere; }
    virtual int sizeAllocated() const = 0;

    Residuals residuals;
    double* channelDelay = nullptr;
    double* initialPhase = nullptr;
    int enabled = 0;
    Residuals* floatAmbiguities = nullptr;
    Residuals* fixedAmbiguities = nullptr;
    WaveLength length;
    SystemData* system = nullptr;
    // Bit 0x2 tells the destructors of the derived classes to delete the band records; the default
    // of 1 leaves them to someone else.
    int ownership = 1;

  protected:
    // OR of the frequency-type numbers of the bands (used as bit patterns).
    virtual int integerMask() const = 0;
    // Called by anomaly() after the satellite's extended status is set, so that the derived class
    // can mark the measurements of its own bands.
    virtual void applyAnomaly(int slot) = 0;
};

class InterfaceMeasurements final : public InterfaceAbstract {
  public:
    InterfaceMeasurements(int capacity, bool own);
    ~InterfaceMeasurements() override;

    // The policy, the system and the parameter record are dereferenced without a test, so all
    // three must be set before the first call.
    void makeResiduals() override { residualPolicy(residuals, *system, access, *parameters_); }
    void reset(int slot) override { resetPolicy(*system, access, slot); }
    void ban(int slot, int epochs) override { banPolicy(*system, access, slot, epochs); }
    int frequencyType(int) const override { return access.frequencyType(); }
    int combinationType() const override { return types::Combination::NONE; }
    double sigmaRangeZenith() const override { return parameters_->sigmaRangeZenith; }
    double sigmaPhaseZenith() const override { return parameters_->sigmaPhaseZenith; }
    MeasurementParameters* parameters(int) override { return parameters_; }
    int sizeAllocated() const override;

    void setPolicy(ResidualPolicy<1> p) { residualPolicy = p; }
    void setAnomalyPolicy(SlotPolicy<1> p) { anomalyPolicy = p; }
    void setPolicy(SlotPolicy<1> p) { resetPolicy = p; }
    void setPolicy(BanPolicy<1> p) { banPolicy = p; }

    policy::FrequencyAccess<1> access;
    // Stays null unless the object was built with own set; a borrowed record must outlive the
    // interface's use of it.
    MeasurementParameters* parameters_ = nullptr;
    ResidualPolicy<1> residualPolicy = nullptr;
    SlotPolicy<1> anomalyPolicy = nullptr;
    BanPolicy<1> banPolicy = nullptr;
    SlotPolicy<1> resetPolicy = nullptr;

  protected:
    int integerMask() const override { return access.frequencyType(); }
    void applyAnomaly(int slot) override { anomalyPolicy(*system, access, slot); }
};

// Two or three bands: the band records first, the combination's own record last.
template <int N>
class InterfaceCombinations final : public InterfaceAbstract {
  public:
    InterfaceCombinations(int capacity, bool own);
    ~InterfaceCombinations() override;

    void makeResiduals() override { residualPolicy(residuals, *system, access, parameters_); }
    void reset(int slot) override { resetPolicy(*system, access, slot); }
    void ban(int slot, int epochs) override { banPolicy(*system, access, slot, epochs); }
    // An index outside the bands yields 6, which lies just past the six-entry arrays of
    // SystemCorrections and must not be used as an index into them.
    int frequencyType(int i) const override { return i >= 0 && i < N ? access.frequencyType(i) : 6; }
    int frequencyType() const { return 6; }
    int combinationType() const override { return access.combination; }
    // The sigmas come from the combination's record. Several iono-free builders fill that record
    // while forming residuals, so the value can change with makeResiduals().
    double sigmaRangeZenith() const override { return parameters_[N]->sigmaRangeZenith; }
    double sigmaPhaseZenith() const override { return parameters_[N]->sigmaPhaseZenith; }
    // Accepts 0 to N: the lower indices give the band records and N gives the combination's
    // record.
    MeasurementParameters* parameters(int i) override { return parameters_[i]; }
    int sizeAllocated() const override;

    void setPolicy(ResidualPolicy<N> p) { residualPolicy = p; }
    void setAnomalyPolicy(SlotPolicy<N> p) { anomalyPolicy = p; }
    void setPolicy(SlotPolicy<N> p) { resetPolicy = p; }
    void setPolicy(BanPolicy<N> p) { banPolicy = p; }

    policy::FrequencyAccess<N> access;
    MeasurementParameters* parameters_[N + 1] = {};
    ResidualPolicy<N> residualPolicy = nullptr;
    SlotPolicy<N> anomalyPolicy = nullptr;
    BanPolicy<N> banPolicy = nullptr;
    SlotPolicy<N> resetPolicy = nullptr;

  protected:
    // A combination needs integer corrections on all of its bands, so their types are merged:
    // types 1 and 4 give the mask 5.
    int integerMask() const override {
        int m = 0;
        for (int i = 0; i < N; ++i) {
            m |= access.frequencyType(i);
        }
        return m;
    }
    void applyAnomaly(int slot) override { anomalyPolicy(*system, access, slot); }
};

using InterfaceCombinations2 = InterfaceCombinations<2>;
using InterfaceCombinations3 = InterfaceCombinations<3>;

}  // namespace mm
