#pragma once

#include <cstdint>
#include <memory>

#include "core/ExternData.h"
#include "core/RmsModel.h"
#include "core/GgaCircle.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

class EpochData;
class ReceiverFreqData;
class ReceiverSysData;
struct FKPParam;

namespace UserData {

// What one engine reports of an epoch. Built once with the engine; the per-frequency and
// per-channel arrays are owned and sized at construction.
class DataOut {
  public:
    static constexpr int kChannelsSlow = 320;
    static constexpr int kChannelsExtended = 342;

    DataOut(EpochData& ed, bool extended);
    DataOut(const DataOut&) = delete;
    DataOut& operator=(const DataOut&) = delete;

    void clean();
    // The GGA text and, with the debug bits, the error and anomaly lines.
    void Print(Vect3d* pos);
    // One line of the test run: baseline, test flags and every channel's float ambiguity.
    void tPrint();

    int capacity() const { return channelCapacity; }

    uint8_t fixConsistent = 1;
    uint8_t valid = 0;
    Vect3d baseline;
    Vect3d position;
    Vect3d baseArp;
    Vect3d basePosition;
    Vect3d increment;
    Vect3d constraintShift;
    int32_t status = 0;
    uint8_t oldCorrections = 0;
    int32_t holdActive = 0;
    uint8_t developerKnown = 0;
    int32_t roverDeveloper = 0;
    uint8_t biasEvent = 0;
    int32_t biasEventValue = 0;
    int32_t testFlags[6] = {};
    MatrixRTK covariance{4, 4, false};
    MatrixRTK dopMatrix{7, 7, false};
    MatrixRTK catcherCovariance{3, 3, false};
    char ggaText[RTK_UTILS::kGgaSize] = {};
    int32_t fixLevelOut = 4;
    int32_t channelCount = 0;
    int32_t satellitesUsed = 0;
    int32_t* errorCode = nullptr;
    int32_t residualCount = 0;
    const int32_t* residualSlot = nullptr;    // satellite slot + 1
    const uint8_t* residualCode = nullptr;    // system x 5 + frequency type
    const float* residualValue = nullptr;     // residual over its sigma
    std::unique_ptr<int32_t[]> freqChannels;  // per frequency record
    int32_t nFreq = 0;
    int32_t satellitesPerSystem[4] = {};
    std::unique_ptr<uint8_t[]> freqUsed;
    std::unique_ptr<double[]> freqTau;
    double meanTau = 0.0;
    double clockRate = 0.0;
    double ionoRms = 0.0;
    double fixReliability = 0.0;
    uint32_t solutionFlags = 0;
    uint32_t solutionFlags2 = 0;
    uint8_t basePosValid = 0;
    int16_t refStationId = -1;
    double dpVariance = -1.0;
    std::unique_ptr<int32_t[]> chanSatellite;
    std::unique_ptr<uint8_t[]> chanFrequency;
    std::unique_ptr<uint8_t[]> chanState;
    std::unique_ptr<uint8_t[]> chanSystem;
    std::unique_ptr<float[]> chanAmbiguity;  // none in extended engines
    int32_t anomalyCount = 0;
    int32_t testDof = 0;
    const uint8_t* anomalySystem = nullptr;
    const int32_t* anomalySatellite = nullptr;
    double testValue = 0.0;
    double pdop = 0.0;
    double hdop = 0.0;
    double positionRms = 0.0;
    uint8_t baselineKnown = 0;
    double baselineLength = 0.0;
    uint8_t velocityValid = 0;
    MatrixRTK velocityCovariance{4, 4, false};
    Vect3d velocity;
    double velocityResidualSum = 0.0;
    int32_t velocityCount = 0;
    int32_t correctionAge = 0;
    int32_t taskType = 0;
    int32_t memorySize = 0;
    int32_t engineNumber = 0;
    double fixConfidence = 0.0;
    uint8_t fewSats = 0;
    uint8_t spoofing = 0;
    double spoofingValue = 0.0;
    uint8_t laneMode = 0;
    int32_t searchDone = 0;
    EpochData* epochData;

  private:
    int channelCapacity;
};

// A view of one channel of the receiver tables, through which the controller writes a satellite's
// observations; pointers to elements a table does not keep stay null.
class ChanData {
  public:
    struct Signal {
        int32_t* lockMs = nullptr;
        double* phase = nullptr;
        uint8_t* cn0 = nullptr;
        uint8_t* flags = nullptr;
        double* code = nullptr;
        double* rangeRate = nullptr;
        uint8_t* marker = nullptr;
    };

    ChanData() = default;
    void setChanFreqData(int cell, int slot, ReceiverFreqData& f);
    void setChanSystemData(int cell, ReceiverSysData& s);

    int32_t* iod = nullptr;
    Vect3d* satPosition = nullptr;
    Vect3d* satVelocity = nullptr;
    FKPParam* fkpParams = nullptr;
    float* baseValue = nullptr;
    int32_t* baseWord = nullptr;
    Signal freq[5][2];
};

}  // namespace UserData

// What a slow engine hands to an extended one.
class EngineExchangeData {
  public:
    EngineExchangeData();
    EngineExchangeData(const EngineExchangeData& o) { copy(o); }
    EngineExchangeData& operator=(const EngineExchangeData& o) {
        copy(o);
        return *this;
    }

    void getFrom(const UserData::DataOut& out);
    void copy(const EngineExchangeData& o);
    // A fixed start at a known position.
    void localReset(const Vect3d& p, int t);

    uint8_t valid = 1;
    int32_t time = -1;
    int32_t age = 0;
    Vect3d position;
    Vect3d velocity;
    Vect3d baseArp;
    Vect3d basePosition;
    Vect3d positionShift;
    Vect3d constraintShift;
    uint8_t velocityValid = 0;
    int32_t status = 1;
    int32_t fixLevel = 4;
    MatrixRTK covariance{4, 4, false};
    MatrixRTK dopMatrix{7, 7, false};
    double hdop = 0.0;
    double pdop = 0.0;
    uint8_t fixHeld = 0;
    double fixConfidence = 0.0;
    double meanTau = 0.0;
    double clockRate = 0.0;
    double ionoRms = 0.0;
    double fixReliability = 0.0;
    uint8_t laneMode = 0;
    int32_t engineNumber = 0;
    uint32_t solutionFlags = 0;
    uint32_t solutionFlags2 = 0;
    uint8_t basePosValid = 0;
    int16_t refStationId = -1;
};

// Ambiguities forced into a slow run.
class AmbData {
  public:
    struct Entry {
        int32_t freq;
        int32_t system;
        int32_t satellite;
        int32_t value;
    };

    explicit AmbData(unsigned count);
    AmbData(const AmbData&) = delete;
    AmbData& operator=(const AmbData&) = delete;

    uint8_t force = 0;
    uint32_t count;
    std::unique_ptr<Entry[]> entries;
};
