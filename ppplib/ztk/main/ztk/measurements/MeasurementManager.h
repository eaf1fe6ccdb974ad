#pragma once

#include "ztk/main/ztk/measurements/collections/ReceiverData.h"
#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"
#include "ztk/main/ztk/measurements/collections/SystemData.h"
#include "ztk/main/ztk/measurements/interface/MeasurementInterface.h"
#include "ztk/main/ztk/measurements/slot/MeasurementParameters.h"

namespace mm {

// Owns the measurement model: per imposed system its data, bands, correction store and parameters, and
// the receiver record. Systems are imposed once at start-up; nothing is allocated per epoch.
class MeasurementManager {
  public:
    using FrequencySet = rtkppp_utils::EnumSet<types::Frequency::Type, unsigned int>;
    using CorrectionSet = rtkppp_utils::EnumSet<types::Correction::Type, unsigned int>;
    using CombinationSet = rtkppp_utils::EnumSet<types::Combination::Type, unsigned int>;

    explicit MeasurementManager(bool secondReceiver = false);
    MeasurementManager(MeasurementManager const&) = delete;
    MeasurementManager& operator=(MeasurementManager const&) = delete;
    ~MeasurementManager();

    bool impose(types::System s, int slots, FrequencySet frequencies, types::MeasurementType type,
                CorrectionSet corrections, CombinationSet combinations);
    bool dispose(types::System s);
    bool disposeAll();

    int numSatellites(types::System s) const;
    int capacity(types::System s) const;
    int numSlots(types::System s) const { return system[s]->satellites.capacity; }
    int numAnomalies() const;
    WaveLength waveLength(types::System s, types::Band band) const;
    WaveLength waveLength(types::System s, types::Combination::Type c) const;
    WaveLength waveLength(types::System s, types::Combination::Type c, int band1, int band2) const;

    // Start of an epoch: receiver geometry at p, per-system satellite lists, present measurements.
    void initialize(Vect3d const& p, bool applyElevationMask);
    void clearPreviousCorrections();
    // End of an epoch: keeps this epoch's negated phase residuals for time-differenced phase.
    void storePreviousCorrections(Vect3d const& p);

    // Interfaces of a system; null when the system or a band it needs is missing. The caller owns them and
    // destroys them before the system is disposed.
    InterfaceMeasurements* createInterface(types::System s, policy::FrequencyAccess<1> a, bool own);
    InterfaceCombinations2* createInterface(types::System s, policy::FrequencyAccess<2> a, bool own);
    InterfaceCombinations3* createInterface(types::System s, policy::FrequencyAccess<3> a, bool own);
    void associateParameters(InterfaceMeasurements& i);
    void associateParameters(InterfaceCombinations2& i);
    void associateParameters(InterfaceCombinations3& i);

    int allocated = 0;
    int interfaceBytes = 0;
    int systemBytes[4] = {};
    ReceiverData* receiver = nullptr;
    ReceiverData* secondReceiver = nullptr;
    int parameterCount = 0;
    int measurementSlots = 0;
    int maxSlots = 0;
    MeasurementParameters* parameters[4][3][2] = {};
    SystemData* system[4] = {};
};

// A task's group of interfaces bound to the receiver: moves the receiver and the geometry of the systems
// of its interfaces, and sets the clock.
class MeasurementIterator {
  public:
    MeasurementIterator() = default;
    MeasurementIterator(MeasurementIterator const&) = delete;
    MeasurementIterator& operator=(MeasurementIterator const&) = delete;
    virtual ~MeasurementIterator() { delete[] interfaces; }

    int memAlloc(int n, ReceiverData& r);
    MeasurementIterator& operator<<(InterfaceAbstract& i);
    void updateGeometry(Vect3d const& p);
    void setClockError(double const& c) { *clockError = c; }

    double* clockError = nullptr;
    int* epochTime = nullptr;
    int memory = 0;
    InterfaceAbstract** interfaces = nullptr;
    int count = 0;
    int capacity = 0;
    ReceiverData* receiver = nullptr;
    SystemData* systems[4] = {};
};

}  // namespace mm
