#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ephemeris/SvEphManager.h"
#include "positioningCorrectionSubsystem/RtkCpdMeasEngine.h"
#include "positioningCorrectionSubsystem/SvPosData.h"
#include "recstate/RecState.h"
#include "util/GnssTime.h"

class MosaicControllerIF;

// Calibration of a base station's antenna, named by its type: offsets and phase-centre variation
// (angles 0, 5, ..., 90 degrees) of the L1 and L2 bands.
struct AntennaRecord {
    char name[24] = {};
    double l1Offset[3] = {};
    double l1Pattern[19] = {};
    double l2Offset[3] = {};
    double l2Pattern[19] = {};
};

// The base station as the RTK path sees it: its current epoch packed into a receiver state, the
// time scales of its epochs, satellite states from the broadcast ephemerides, GLONASS numbering,
// BeiDou signal switches and the calibrations of the base antennas, asked of the GNSS module by type.
class Receiver {
  public:
    enum Signal { B2I = 0, B2a = 1, B2b = 2, B2Extra = 3 };
    // Time scales of the conversions: 0 GPS, 1 UTC, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 NavIC.
    enum Scale { GPS = 0, UTC = 1, GLONASS = 2, Galileo = 3, BeiDou = 4, NavIC = 5 };

    explicit Receiver(std::shared_ptr<SvEphManager> ephemeris);
    virtual ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    RtkCpdUtils& utils() const { return *cpdUtils; }
    RtkCpdMeasEngine& measurements() const { return *measEngine; }
    Rtcm3CpdClient* cpdClient(int index) const { return measEngine->cpdClient(index); }

    // Current base epoch.
    int setBuffer(int index);
    int buffer() const { return bufferIndex; }
    bool hasEpoch() const { return hasActual && bufferIndex >= 0; }
    void packObs(RecState& epoch) const;
    void packBias(RecState& epoch, bool stationOfBias) const;
    Vect3d getPhysPosOffset() const { return measEngine->getPhysPosOffset(); }
    void packDateTime(RecState& epoch) const;
    void packAntenna(RecState& epoch) const;
    void packSvPos(SatSys sys, int number, const util::DateTime& gpsTime, int leapSeconds, SatObsState& sat,
                   int iod) const;
    void packSvPosForAll(RecState& epoch) const;

    // Time.
    void setActualTime(const util::DateTime& t);
    util::DateTime actualTime() const { return hasActual ? actual : util::DateTime(); }
    bool hasActualTime() const { return hasActual; }
    int timeScale() const { return GPS; }
    int leapSecond() const;
    // The same instant in another scale; leapSeconds is GPS-UTC.
    static util::DateTime time2time(const util::DateTime& t, int from, int to, int leapSeconds);
    int getRoverMeasTime(int sys) const { return hasActual ? measEngine->getRoverMeasTime(sys) : -1; }
    util::DateTime restoreTime(int ms, int sys) const { return measEngine->restoreTime(ms, sys); }

    // Satellite states from the broadcast ephemerides: 0, 1 without store or ephemeris, or the
    // store's status. `iod` -1 takes any issue.
    int svPosBroadcast(SatSys sys, int number, const util::DateTime& t, int scale, SvPosDataOut& out, int iod) const;
    int svPosClock(SatSys sys, int number, const util::DateTime& t, int scale, double travelTime, int leapSeconds,
                   SvPosDataOut& out, int iod) const;
    int svPos(SatSys sys, int number, const util::DateTime& gpsTime, int leapSeconds, double travelTime,
              SvPosDataOut& out, int iod) const;

    // GLONASS numbering and the BeiDou signal switches.
    bool getGloFreq(int slot, int& frequencyNumber) const;
    int getUsedGloNum(int frequencyNumber) const;
    void updateUsedGlo(const std::vector<int>& slots);
    void setUseSignal(int signal, bool on);
    bool isUseSignal(int signal) const;
    bool ignoreSnr() const { return false; }
    // Asks the measurement packing to carry BeiDou B1C and B2a observations as a satellite record of
    // their own in the GPS-like group.
    uint8_t bdsSplit = 0;

    // Antennas of the base buffers. A type name holding a double quote or a byte outside
    // printable ASCII is not sent to the module: false, nothing stored, logged once per name.
    bool setAntennaByType(int bufferIndex, const char* name);
    const AntennaRecord* antenna(int bufferIndex) const;
    // The module's command interface; none: the running application's GNSS module subsystem.
    void setModuleInterface(MosaicControllerIF* module) { moduleOverride = module; }

  private:
    MosaicControllerIF& module() const;

    std::shared_ptr<SvEphManager> ephemeris;
    std::unique_ptr<RtkCpdUtils> cpdUtils;
    std::map<int, int> usedGloNum;
    bool useSignal[4] = {};
    int bufferIndex = -1;
    std::unique_ptr<RtkCpdMeasEngine> measEngine;
    std::map<int, AntennaRecord> antennas;
    util::DateTime actual;
    bool hasActual = false;
    MosaicControllerIF* moduleOverride = nullptr;
    std::set<std::string> refusedNames;
};
