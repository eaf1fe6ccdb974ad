#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ephemeris/SvEphManager.h"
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

// The base station as the RTK path sees it: time scales of its epochs, GLONASS numbering, BeiDou
// signal switches and the calibrations of the base antennas, asked of the GNSS module by type.
class Receiver {
  public:
    enum Signal { B2I = 0, B2a = 1, B2b = 2, B2Extra = 3 };
    // Time scales of the conversions: 0 GPS, 1 UTC, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 NavIC.
    enum Scale { GPS = 0, UTC = 1, GLONASS = 2, Galileo = 3, BeiDou = 4, NavIC = 5 };

    explicit Receiver(std::shared_ptr<SvEphManager> ephemeris);
    virtual ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Time.
    void setActualTime(const util::DateTime& t);
    util::DateTime actualTime() const { return hasActual ? actual : util::DateTime(); }
    bool hasActualTime() const { return hasActual; }
    int timeScale() const { return GPS; }
    int leapSecond() const;
    // The same instant in another scale; leapSeconds is GPS-UTC.
    static util::DateTime time2time(const util::DateTime& t, int from, int to, int leapSeconds);

    // GLONASS numbering and the BeiDou signal switches.
    bool getGloFreq(int slot, int& frequencyNumber) const;
    int getUsedGloNum(int frequencyNumber) const;
    void updateUsedGlo(const std::vector<int>& slots);
    void setUseSignal(int signal, bool on);
    bool isUseSignal(int signal) const;
    bool ignoreSnr() const { return false; }

    // Antennas of the base buffers. A type name holding a double quote or a byte outside
    // printable ASCII is not sent to the module: false, nothing stored, logged once per name.
    bool setAntennaByType(int bufferIndex, const char* name);
    const AntennaRecord* antenna(int bufferIndex) const;
    // The module's command interface; none: the running application's GNSS module subsystem.
    void setModuleInterface(MosaicControllerIF* module) { moduleOverride = module; }

  private:
    MosaicControllerIF& module() const;

    std::shared_ptr<SvEphManager> ephemeris;
    std::map<int, int> usedGloNum;
    bool useSignal[4] = {};
    std::map<int, AntennaRecord> antennas;
    util::DateTime actual;
    bool hasActual = false;
    MosaicControllerIF* moduleOverride = nullptr;
    std::set<std::string> refusedNames;
};
