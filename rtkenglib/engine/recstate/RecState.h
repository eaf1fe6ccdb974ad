#pragma once

#include <cstdint>
#include <memory>

#include "mathlib/3dUtil.h"
#include "recstate/RtkTypes.h"

// Per-epoch receiver state of the RTK path: a fixed-size value record that can be copied into ring
// slots and long-lived members without allocating (only its optional side arrays live on the heap).

namespace rtkstate {
constexpr int kMaxSat = 114;
constexpr int kBands = 3;
constexpr int kSlots = 6;  // band * 2 + kind
constexpr int kGroups = 4;
constexpr int kMaxSvNumber = 158;
constexpr uint8_t kValid = 3;    // usable value
constexpr uint8_t kPresent = 1;  // present but not to be used
constexpr uint8_t kNoSystem = 16;
constexpr int32_t kEmptyLock = 60000;
constexpr int kGlnSlots = 30;
constexpr int kBdsPrns = 63;
constexpr int kGalPrns = 36;
}  // namespace rtkstate

class SatObsState {
  public:
    SatObsState();
    SatObsState(const SatObsState&) = default;
    SatObsState& operator=(const SatObsState&) = default;

    // Clears every state and the satellite data; the per-slot values themselves are kept.
    void reset();
    // System group: 1 GLONASS, 2 BeiDou, 3 Galileo, 0 the GPS-like numbering.
    int sys() const { return groupOf(system); }
    static int groupOf(uint8_t system);
    void clearSlot(int band, int kind);
    void moveSlot(int fromBand, int fromKind, int toBand, int toKind);
    // moveSlot with the destination phase reduced by shift (cycles).
    void updateData(int fromBand, int toBand, int fromKind, int toKind, double shift);
    // Copy of every per-slot value and state by slot number.
    void copySlot(int from, int to);
    // The slot is no longer used: pseudorange and phase absent.
    void dropSlot(int slot) { prState[slot] = phState[slot] = 0; }
    // One satellite's Galileo E5 (kind 1..3) or BeiDou B2 (kind 0, 1) decision; table is the epoch's
    // decision array of the system, indexed by sv - 1.
    void updateGal(int kind, int* table);
    void updateBds(int kind, int* table);
    void print() const;

    int32_t sv = 0;
    uint8_t system = rtkstate::kNoSystem;
    uint32_t tt[rtkstate::kSlots];
    uint8_t ttState[rtkstate::kSlots];
    uint8_t sn[rtkstate::kSlots];
    uint8_t bn[rtkstate::kSlots];
    uint8_t snState[rtkstate::kSlots];
    uint8_t bnState[rtkstate::kSlots];
    int32_t bnc[rtkstate::kSlots];
    double dp[rtkstate::kSlots];
    uint8_t dpState[rtkstate::kSlots];
    double pr[rtkstate::kSlots];
    uint8_t prState[rtkstate::kSlots];
    double ph[rtkstate::kSlots];
    uint8_t phState[rtkstate::kSlots];
    uint16_t fg[rtkstate::kSlots];
    uint8_t fgState[rtkstate::kSlots];
    uint8_t isValue = 0;
    double svPos[3];
    double svVel[3];
    int32_t iod = -1;
    double dtsv = 0.0;
    double ddtsv = 0.0;
    bool svPosValid = false;
    bool precise = false;
    bool valid = false;
    uint8_t enabled = 1;
    float auxF[4];
    bool auxFValid = false;
};

// Side record per satellite; the RTK path only copies and resets it.
struct ExtSatObs {
    struct SlotValue {
        double value;
        uint8_t flag;
    };
    struct SlotWord {
        double value;
        uint16_t word;
        uint8_t flag;
    };
    void reset();

    uint8_t valid;
    double v[4];
    double w;  // -1 after reset
    double u[2];
    uint8_t uFlag;
    SlotValue slotValue[rtkstate::kSlots];
    SlotWord slotWord[rtkstate::kSlots];
    double tail[2];
};

struct ExtSatEphChanges {
    void reset();

    uint8_t flag1;
    int32_t a[3];
    uint8_t flag2;
    int32_t b[2];
};

// Receiver code biases announced by a reference station.
struct BiasData {
    void reset() { valid = 0; }
    void print() const;

    uint8_t valid = 0;
    int32_t kind = 0;  // 1: bound to a reference station
    int16_t refStationId = -1;
    uint8_t slotOn[rtkstate::kSlots] = {};
    double bias[rtkstate::kSlots] = {};
};

struct ClockJumps {
    int32_t head = 0;
    double jump[rtkstate::kMaxSat] = {};
    int32_t tail = 0;
};

class RecState {
  public:
    struct RecPos {
        void reset();

        int32_t solTime = -1;  // ms of day, -1 none
        Vect3d xyz;
        float accuracy = -1.0f;
        uint8_t posType = 0;  // 1 module position, 5 reference coordinates
        bool posValid = false;
        bool seeded = false;
        double posWeight = 0.3;
    };
    struct IonoParams {
        void reset();

        uint32_t tot = 0;
        uint32_t wn = 0;
        float alpha[4] = {};
        float beta[4] = {};
        bool valid = false;
    };
    struct aCal {
        void reset();

        double pco[rtkstate::kBands][3] = {};  // north, east, up, mm
        double pcv[rtkstate::kBands][19] = {};
    };
    struct SignalStats {
        void reset();

        int32_t galSats = 0;
        int32_t galSlot[5] = {};  // valid pseudorange in slot 0..4
        int32_t bdsSats = 0;
        int32_t bdsSlot[4] = {};  // slots 0, 1, 3, 4
        int32_t bdsSlot2 = 0;     // second generation
        int32_t bdsSlot2Phase3 = 0;
    };

    explicit RecState(bool withExtObs = false, bool withEphChanges = false);
    RecState(const RecState& other);
    RecState& operator=(const RecState& other);
    ~RecState();

    void reset(bool keepSats);
    void fillInd();
    static int getGpsSV(int channel);
    static int getGpsChan(int number);
    static int getGpsID(int channel);
    bool hasFreq(int band) const;
    void resetGlnNonL1();
    void checkFlags();
    void move(const Vect3d& dPos, const Vect3d& dVel);
    void moveCir(double radius, double freq, double phase0, double dz);
    void seed(const Vect3d& position, double sigma);
    void print() const;
    // Index of a satellite of a group, -1 when the epoch lacks it.
    int indexOf(int group, int sv) const;

    // Signal alignment.
    void updateData(bool mix, double shift);
    void update(BiasData& bias, bool checkStation);
    void emulateQzssL2P(double shift);
    void fillBdsPhase3(unsigned long long mask);
    void statsBdsGal(SignalStats& stats) const;
    int updateGal(int kind);
    void updateGal(RecState& partner, int kind, bool codeOnly);
    void updateGalExt(RecState& partner, int kind, bool codeOnly);
    int chooseE5(RecState& partner, bool codeOnly);
    void updateBds(RecState& partner, bool adjust, bool codeOnly, OPT::B2MODE mode, double ftB2a, double ftB2b,
                   double ftB2i, bool applyOffsets);
    void updateBdsExt(RecState& partner, bool codeOnly);

    int32_t developer = 6;
    int32_t year = 0, month = 0, day = 0;
    int32_t msOfDay = 0;
    int32_t towMs = -1;
    int32_t sysStart[rtkstate::kGroups] = {};
    int32_t numSat = 0;
    std::unique_ptr<ExtSatObs[]> extObs;
    std::unique_ptr<ExtSatEphChanges[]> ephChanges;
    uint8_t svIndex[rtkstate::kGroups][rtkstate::kMaxSvNumber];
    int32_t glnFreqNum[rtkstate::kGlnSlots] = {};
    int32_t bdsB2Choice[rtkstate::kBdsPrns];
    bool bdsPhase3[rtkstate::kBdsPrns] = {};
    int32_t galE5Choice[rtkstate::kGalPrns];
    RecPos pos;
    double auxVec[3] = {};
    bool auxVecValid = false;
    float auxSigma = -1.0f;
    bool auxSigmaValid = false;
    IonoParams iono;
    char dynamics = 'D';
    aCal antenna;
    double antennaHeight = 0.0;
    int32_t extTime = 0;
    uint8_t measType = 0;
    int8_t leapSeconds = 18;
    bool hasData = false;
    double posShift = 0.0;
    int16_t refStationId = -1;
    int16_t physStationId = -1;
    char e5Choice = 0;
    char e5Slot1Mark = 0;
    char e5Slot3Mark = 0;
    SatObsState sat[rtkstate::kMaxSat];
    bool galAligned = false;
    bool bdsAligned = false;
    int32_t useCount = 0;

  private:
    void resetHeader();
    void copyFrom(const RecState& other);
};
