#pragma once

#include <cstdint>
#include <memory>

#include "atmlib/Atm.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "recstate/RtkTypes.h"

// Per-channel tables of one receiver (rover or base) inside an engine, and the engine's memory of
// its last fixed position. Everything is allocated at construction for the channel capacity; tables
// a configuration never reads are not allocated (null), and bytesUsed records what was.

class ReceiverFreqData;

class ReceiverSysData {
  public:
    // kind: TYPES::ReceiverType; the last flag is not used.
    ReceiverSysData(int channelCount, int kind, bool extendedTask, bool unused);
    ReceiverSysData(const ReceiverSysData&) = delete;
    ReceiverSysData& operator=(const ReceiverSysData&) = delete;

    // Geometry of a channel from its satellite and the linked receiver position; returns the
    // satellite vector in the receiver's north-east-up frame.
    Vect3d update(int ch);
    float getWeight(int ch, int mode, int band, int signal) const;
    double getPot(int ch, int band, int signal) const;
    void resetTropo();

    int channelCount;
    std::unique_ptr<double[]> range;
    std::unique_ptr<double[]> tropoDelay;
    std::unique_ptr<uint8_t[]> tropoCached;
    std::unique_ptr<float[]> ionoDelay;
    const int* epochTime = nullptr;  // ms of day
    std::unique_ptr<float[]> elevation;
    std::unique_ptr<float[]> sinElevation;
    std::unique_ptr<float[]> weight;
    std::unique_ptr<int32_t[]> iod;
    const int* weightMode = nullptr;
    const Vect3d* rotation = nullptr;  // three rows; columns north, east, up
    const Vect3d* position = nullptr;
    const Vect3d* geoPosition = nullptr;
    std::unique_ptr<Vect3d[]> lineOfSight;
    std::unique_ptr<Vect3d[]> satPosition;
    std::unique_ptr<Vect3d[]> satVelocity;
    std::unique_ptr<FKPParam[]> fkpParams;
    std::unique_ptr<int32_t[]> baseWord;
    std::unique_ptr<float[]> baseValue;
    const ATM::Tropo* tropo = nullptr;
    ATM::FKP3 fkp;
    const uint8_t* ionoOn = nullptr;
    const uint8_t* tropoOn = nullptr;
    const uint8_t* fkpIonoOn = nullptr;
    const uint8_t* fkpIonoFreeOn = nullptr;
    const uint8_t* tropoEveryEpoch = nullptr;
    const uint8_t* noBaseRange = nullptr;
    bool extendedTask;
    const ATM::IonoModel* ionoModel = nullptr;
    ReceiverFreqData* freq[5] = {};
    int kind;
    int sys = 4;
    int bytesUsed = 0;
    float currentSinElevation = 0.0f;
};

class ReceiverFreqData {
  public:
    // kind: TYPES::ReceiverType, band: TYPES::FreqType; the last flag is not used.
    ReceiverFreqData(int channelCount, int kind, bool extendedTask, int band, bool unused);
    ReceiverFreqData(const ReceiverFreqData&) = delete;
    ReceiverFreqData& operator=(const ReceiverFreqData&) = delete;

    // Antenna phase-centre offset along the channel's line of sight and variation at its elevation
    // (m); k is the channel's frequency number. Wide lanes combine their component bands.
    double getPCO(int ch, int k) const;
    double getPCV(int ch, int k) const;

    std::unique_ptr<int32_t[]> lockMs[2];
    std::unique_ptr<int32_t[]> lockMsStored[2];
    std::unique_ptr<double[]> code[2];
    std::unique_ptr<double[]> phase[2];
    std::unique_ptr<double[]> rangeRate[2];
    std::unique_ptr<uint8_t[]> cn0[2];
    std::unique_ptr<uint8_t[]> flags[2];
    std::unique_ptr<uint8_t[]> flagsStored[2];
    std::unique_ptr<uint8_t[]> marker[2];
    int channelCount;
    const Vect3d* pco = nullptr;
    const double* pcv = nullptr;  // 19 values, zenith angle 0 to 90 degrees in 5-degree steps
    int kind;
    bool extendedTask;
    int band;
    ReceiverSysData* sysData = nullptr;
    int bytesUsed = 0;

  private:
    double pcvOfBand(int ch) const;
};

// The remembered fixed position that later solutions are held to.
class Memory {
  public:
    explicit Memory(bool unused = false);
    void reset();
    void store(Matrix3& m, const Vect3d& p);
    // Appends the remembered fix as three observation rows below design and rhs.
    void addToFast(Matrix3& design, Matrix3& rhs, const Vect3d& p);
    // Counts errors; false once they reach the limit.
    bool procError(const int& e);
    void copy(Memory& other);
    void import(Memory& other);

    uint8_t valid = 0;
    double scale = 1.0;
    Vect3d position;
    int32_t errorSum = 0;
    int32_t memorySize = 0;
    int32_t storeCount = 0;
    int32_t errorLimit = 150;
    MatrixRTK weightMatrix{3, 3, false};
    MatrixRTK difference{3, 1, false};
};
