#pragma once

#include <cstdint>

#include "ztk/main/ztk/measurements/collections/ReceiverData.h"
#include "ztk/main/ztk/measurements/collections/Satellite.h"
#include "ztk/main/ztk/measurements/rtkppp_utils.h"
#include "ztk/main/ztk/measurements/slot/FrequencyBandData.h"
#include "ztk/main/ztk/measurements/ztk_types.h"

namespace mm {

class SystemCorrections;

// Two-way map between satellite numbers (1..64) and slots.
struct SatellitesMapper {
    static constexpr int RANGE = 64;
    int findEmptySlot() const;
    int slotOf(int number) const {
        return number >= 1 && number <= RANGE && numberSlots[number - 1] != 0xFF ? numberSlots[number - 1] : -1;
    }

    int size = 0;
    int range = RANGE;
    uint8_t* slotNumbers = nullptr;
    uint8_t numberSlots[RANGE];
};

// The satellite slots of a system with their epoch list of satellites in view.
class SatellitesCollection {
  public:
    SatellitesCollection() = default;
    SatellitesCollection(SatellitesCollection const&) = delete;
    SatellitesCollection& operator=(SatellitesCollection const&) = delete;
    virtual ~SatellitesCollection() { memFree(); }

    int memAlloc(int n);
    void memFree();
    // Takes slot `slot` for satellite `number`.
    void assign(int slot, int number);
    void release(int slot);
    void computeGeometry(ReceiverData const& r);
    void initializeEpoch(ReceiverData const& r, bool applyMask);

    SatellitesMapper map;
    double sinElevationMask = 0.0;
    rtkppp_utils::Iterator<int> visible;
    int capacity = 0;
    int memory = 0;
    int* channel = nullptr;
    Satellite* satellites = nullptr;
};

// Range, direction, elevation, azimuth and troposphere of one satellite seen from r.
void computeGeometry(Satellite& s, ReceiverData const& r);

class SystemData {
  public:
    enum BandConfig : int { NOMINAL = 0, MODERN_BDS_GAL = 1, GPS_L5 = 2, GPS_L5_MODERN_BDS_GAL = 3 };

    SystemData() = default;
    SystemData(SystemData const&) = delete;
    SystemData& operator=(SystemData const&) = delete;
    virtual ~SystemData() { memFree(); }

    int memAlloc(types::System s, int n, rtkppp_utils::EnumSet<types::Frequency::Type, unsigned int> f,
                 types::MeasurementType t);
    void memFree();
    void setBandConfig(BandConfig c);
    void updateGeometry(ReceiverData const& r);
    void updatePhaseCenterCorrection(ReceiverData const& r);

    struct Exclusion {
        int number;
        unsigned int reasons;
    };

    int system = types::NO_SYSTEM;
    SatellitesCollection satellites;
    SystemCorrections* corrections = nullptr;
    int anomalies = 0;
    int memory = 0;
    Exclusion excluded[35] = {};
    int excludedCount = 0;
    BandConfig bandConfig = NOMINAL;
    rtkppp_utils::EnumSet<types::Frequency::Type, unsigned int> frequencies;
    FrequencyBandData* bands[3] = {nullptr, nullptr, nullptr};
    // Ionosphere term of the wide-lane reference satellite, kept by the ionosphere estimate (m).
    double referenceTerm = 0.0;
};

}  // namespace mm
