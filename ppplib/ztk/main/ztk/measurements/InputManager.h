#pragma once

#include <functional>

#include "atmlib/Atm.h"
#include "pppRecState.h"
#include "recstate/RtkTypes.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/pppEngineParams.h"

namespace mm {

// Turns one epoch record of the service layer into the measurement model: receiver time, position, frame,
// troposphere and antenna; per system the satellite slots, geometry and measurements, with the slot rules
// that put the receiver's signals on the engine's bands and the reasons of every rejected satellite.
//
// The satellite record's clock fields serve as follows: its range offset, added to code and phase, is
// `satClock` (c x (clock bias + relativistic term), m, of the precise clock when `precise`); its rate offset,
// added to the range rate, is `satClockDrift` (m/s); its range correction is `broadcastClock` (the same
// for the broadcast ephemeris, m), so that builders on the broadcast clock replace the one by the other;
// its issue word is `iod`.
class InputManager {
  public:
    using TropoHook = std::function<bool(double time, int dayOfYear, Vect3d const& geodetic, double elevation,
                                         double& delay)>;
    using TropoQualityHook = std::function<bool(float& quality)>;
    using IonoHook = std::function<bool(int week, double time, unsigned char systemCode, int satellite,
                                        double& value, bool& isStec)>;
    using IonoQualityHook = std::function<bool(unsigned char systemCode, int satellite, float& sigma)>;
    using SatPcvHook =
        std::function<bool(unsigned char systemCode, int satellite, double nadir, int band, double& pcv)>;
    using TropoServiceHook = std::function<bool(double& gridA, double& gridB, double& sigma)>;
    // Kept for the service layer's registrations; the engine never calls them.
    using CalcGridHook = std::function<bool(double time, Vect3d const& position)>;
    using PrepareSvPosHook =
        std::function<bool(int satellite, TYPES::SysType system, double time, int iod, double travelTime,
                           int flags, Vect3d& position, Vect3d& velocity, double& clock, double& drift)>;
    using Reasons = rtkppp_utils::BitSet<Satellite::ExtStatusEnum, unsigned int>;

    // The satellite being imported.
    struct SatelliteSlice {
        int slot = -1;
        SystemData* system = nullptr;
        double waveLength[3] = {0.0, 0.0, 0.0};  // m, channel applied
        double ionoScale[3] = {0.0, 0.0, 0.0};   // (lambda / GPS L1 lambda)^2
        Satellite* satellite = nullptr;
        Measurement* measurements[6] = {};  // per frequency kind, null when not taken
        unsigned char* integerCorrection = nullptr;
    };

    explicit InputManager(MeasurementManager& manager);
    InputManager(InputManager const&) = delete;
    InputManager& operator=(InputManager const&) = delete;
    virtual ~InputManager() = default;

    // The receiver clock offset is in seconds, the velocity ECEF m/s.
    void importExtRoverMeasurements(ppp::RecState const& epoch, double clockOffset, Vect3d const& velocity);
    void importRoverMeasurements(ppp::RecState const& epoch);
    void importSettings(pppEngineParams const& p);
    void importMeasurementSettings(pppEngineParams const& p);
    // A satellite number of 0 or less is ignored; a full list takes no further satellite.
    void addExcludedSat(SystemData& store, int satellite, Reasons reasons);

    void clearSystemStatus(SystemData* store);
    static void clearMeasurementStatus(FrequencyBandData& band);
    static void clearSatellitesStatus(SatellitesCollection& collection);
    void obtainSlice(SystemData& store, int slot, SatelliteSlice& s);
    bool setSatellite(Satellite& satellite, ppp::SatObsState const& record, SystemData const& store);
    bool setSatelliteData(ppp::SatObsState const& record, int slot, SystemData& store,
                          ppp::ExtSatObs const* ext);
    bool setRawData(SatelliteSlice& s, ppp::SatObsState const& record);
    void setSystemData(ppp::RecState const& epoch, types::System s);
    // Puts the record's signals on the engine's bands; false rejects the satellite. channel receives its
    // channel number.
    bool updateSystemSpecificSlots(ppp::SatObsState* record, int* channel, types::System s,
                                   int const* glonassChannels, int index);
    bool updateGpsSlots(ppp::SatObsState& record);
    bool updateGalSlots(ppp::SatObsState& record, int* channel);
    bool updateBdsSlots(ppp::SatObsState& record, int* channel, SystemData& store);

    int inputSource = -1;
    TropoHook tropoHook;
    TropoQualityHook tropoQualityHook;
    IonoHook ionoHook;
    IonoQualityHook ionoQualityHook;
    SatPcvHook satPcvHook;
    CalcGridHook gridHook;
    PrepareSvPosHook prepareSvPosHook;
    TropoServiceHook tropoServiceHook;
    int memory = 0;
    ATM::IonoModel klobuchar;
    bool ionoParamsValid = false;
    SatelliteSlice slice;
    SystemData* systems[4] = {};
    MeasurementParameters* parameters[4][6] = {};
    ReceiverData* receiver = nullptr;
    double sinElevationMask = 0.0;
    double gridA = 0.0;
    double gridB = 0.0;
    int previousEpochTime = -1;
    int previousInputSource = -1;
    int acceptedCount = 0;
    int leapSeconds = 18;
    int correctionSource = 0;
    bool galileoBiasSwitch = false;
    bool useExternalTropo = false;
    SystemData::BandConfig bandConfig = SystemData::NOMINAL;
    int usepreambleinfo = 1;

  protected:
    virtual void initializeCorrections(ppp::RecState const& epoch, Vect3d const& position);
    // True rejects the satellite.
    virtual bool isValidSv(ppp::SatObsState const& record);
    virtual bool checkSatellite(Satellite& satellite);
    virtual bool applyCorrections(SatelliteSlice& s, ppp::ExtSatObs const* ext);
    virtual void importTaskSettings(pppEngineParams const& p);
    // Whether a derived manager corrects the measurements of satellites with an extended record.
    virtual bool correctsMeasurements() const { return false; }

    // dbi code of the settings printouts.
    static int settingsDebugCode(pppEngineParams const& p) { return p.IsBaseEstimation ? 6666663 : 6666662; }

  private:
    void importEpoch(ppp::RecState const& epoch);
    // Systems imposed after construction are seen too.
    void bindStores();

    MeasurementManager& manager;
};

}  // namespace mm
