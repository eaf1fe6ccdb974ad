#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"

// The receiver epoch the PPP engine takes as input: time, approximate position, broadcast ionosphere,
// antenna calibration and up to 114 satellites with six signal slots each (slot = band * 2 + kind),
// grouped by system. A plain value record plus two optional owned side arrays.
namespace ppp {

constexpr int MAX_SAT = 114;
constexpr int SLOTS = 6;
constexpr int MAX_NUMBER = 81;
// Flags of one observation: only VALID counts as a measurement.
constexpr uint8_t ABSENT = 0;
constexpr uint8_t NOT_USABLE = 1;
constexpr uint8_t VALID = 3;
constexpr uint8_t EMPTY_SYSTEM = 16;
constexpr int32_t TRACK_TIME_RESET = 60000;

struct SatObsState {
    void reset();
    // 1 GLONASS, 2 BeiDou, 3 Galileo for system codes 6, 7, 8; 0 (GPS-like) for every other code.
    int sys() const { return system == 6 ? 1 : system == 7 ? 2 : system == 8 ? 3 : 0; }
    // Copies every per-slot field of slot (bandFrom, kindFrom) into (bandTo, kindTo), the phase reduced
    // by phaseShift cycles; returns the new phase.
    double updateData(int bandFrom, int bandTo, int kindFrom, double phaseShift, int kindTo);
    void copySlot(int from, int to);
    void markAbsent(int slot) { rangeFlag[slot] = phaseFlag[slot] = ABSENT; }
    // Galileo alignment of this record: kind 1 drops L1P and L2P, 2 first moves L1P and 3 first moves L2P
    // into L3C; the choice (0, 2, 1) goes to table[number - 1].
    void updateGal(int kind, int* table);
    bool validRangePhase(int slot) const { return rangeFlag[slot] == VALID && phaseFlag[slot] == VALID; }
    void print() const;

    int32_t number;
    uint8_t system;
    int32_t lockTime[SLOTS];
    uint8_t lockTimeFlag[SLOTS];
    uint8_t snr[SLOTS];
    uint8_t snr2[SLOTS];
    uint8_t snrFlag[SLOTS];
    uint8_t snr2Flag[SLOTS];
    int32_t trackTime[SLOTS];
    double doppler[SLOTS];
    uint8_t dopplerFlag[SLOTS];
    double range[SLOTS];
    uint8_t rangeFlag[SLOTS];
    double phase[SLOTS];
    uint8_t phaseFlag[SLOTS];
    uint16_t halfCycle[SLOTS];
    uint8_t halfCycleFlag[SLOTS];
    int32_t carried0;
    Vect3d satPosition;
    Vect3d satVelocity;
    int32_t iod;
    double satClock;
    double satClockDrift;
    uint8_t svValid;
    uint8_t precise;
    int32_t carried1[4];
    uint8_t spare;
    uint8_t hasPosition;
    uint8_t ephemerisValid;
    double broadcastClock;
};

struct RecPos {
    void reset();

    int32_t time;
    Vect3d position;
    float accuracy;
    uint8_t solutionType;
    uint8_t valid;
};

struct IonoParams {
    void reset();

    int32_t timeOfWeek;
    uint16_t week;
    float alpha[4];
    float beta[4];
    uint8_t valid;
};

// Receiver antenna: offsets (north, east, up, mm) and variation tables (mm, 0 to 90 degrees in 5 degree
// steps), entry system * 3 + band.
struct aCal {
    void reset();

    double offset[12][3];
    double variation[12][19];
};

struct ExtSatObs {
    struct CodeBias {
        double value;
        uint8_t valid;
    };
    struct PhaseBias {
        double value;
        uint8_t integer;
        uint8_t discontinuity;
        uint8_t valid;
    };
    void reset();

    uint8_t head;
    double orbitCorrection[3];
    double clockCorrection;
    double orbitClockQuality;
    double ionoCorrection;
    double ionoQuality;
    uint8_t correctionValid;
    CodeBias codeBias[SLOTS];
    PhaseBias phaseBias[SLOTS];
    double ephChangeClock;
    double ephChangeRange;
    int32_t tail;
};

struct ExtSatEphChanges {
    void reset();

    int32_t values[7];
};

struct BiasData {
    void reset() { valid = 0; }
    void print() const;

    uint8_t valid = 0;
    int32_t identity = 0;
    int16_t number = -1;
    uint8_t flag[SLOTS] = {};
    double value[SLOTS] = {};
};

// The flat block of the record; RecState adds the ownership of the two side arrays.
struct RecStateData {
    int32_t year, month, day;
    int32_t timeOfDay;
    int32_t timeOfWeek;
    int32_t first[5];
    ExtSatObs* ext;
    ExtSatEphChanges* ephChanges;
    uint8_t index[4][MAX_NUMBER];
    int32_t glonassChannel[30];
    int32_t galileoE5Choice[36];
    RecPos position;
    RecPos imuDelta;
    IonoParams iono;
    char dynamics;
    aCal antenna;
    aCal antenna2;
    int32_t timeTag;
    uint8_t measType;
    uint8_t leapSeconds;
    uint8_t tailByte;
    double tailValue;
    int16_t biasSetNumber;
    int16_t tailShort;
    SatObsState sat[MAX_SAT];
};

class RecState : public RecStateData {
  public:
    RecState(bool withExt, bool withEphChanges);
    RecState(RecState const& other);
    RecState& operator=(RecState const& other);
    ~RecState();

    void reset(bool keepSatellites);
    void fillInd();
    int count() const { return first[4]; }

    static int getGpsChan(int prn);
    static int getGpsSV(int channel);
    static int getGpsID(int channel);

    bool hasFreq(int band) const;
    void updateData(bool copyL2, double phaseShift);
    void update(BiasData& bias, bool check);
    void updateGal(int kind);
    void updateGal(RecState& other, int kind);
    void updateGalExt(RecState& other);
    void emulateQzssL2P(double phaseShift);
    void resetGlnNonL1();
    void move(Vect3d const& dPosition, Vect3d const& dVelocity);
    void moveCir(double radius, double frequency, double phase0, double height);
    void print() const;

  private:
    // Record of Galileo PRN n of this epoch, or null.
    SatObsState* galileo(int n);
};

}  // namespace ppp
