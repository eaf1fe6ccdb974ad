#pragma once

#include <cstdint>
#include <memory>

#include "app/IncrBufs.h"
#include "core/DataOut.h"
#include "core/EngineParams.h"
#include "core/ExternData.h"
#include "recstate/RecState.h"
#include "recstate/RtkTypes.h"
#include "utils/FiltersUtils.h"

// The ring of recent rover epochs in which the slow path finds the epoch of a base epoch's time.
class RecStateBuf {
  public:
    explicit RecStateBuf(int count);
    void clear() {
        lastIndex = -1;
        full = false;
    }
    void insert(const RecState& epoch);
    bool empty() const { return lastIndex == -1; }
    RecState* last() { return empty() ? nullptr : &storage[lastIndex]; }
    // The newest epoch of that ms of day; none when the ring lacks it.
    RecState* search(int timeMs);

  private:
    std::unique_ptr<RecState[]> storage;
    int capacity;
    int lastIndex = -1;
    bool full = false;
};

// Position smoother of the slow output: filters solutions of one kind (fixed, or not), restarts
// when the kind changes, and de-weights a measurement far from the prediction for a few epochs.
class FilterSA {
  public:
    void Init(const Vect3d& p, TYPES::SolutionType type, double sigma);
    void clean();
    // The output sigma.
    double update(const Vect3d& measured, const Vect3d& increment, TYPES::SolutionType type, double sigma,
                  double incrementSigma);
    static double getLim(const TYPES::SolutionType& type);
    Vect3d extrapolateSmPos(const Vect3d& increment);
    void reset() {
        restart = true;
        initialized = false;
    }
    void upDateEpochCounters(const TYPES::SolutionType& type);
    void upDateNCorrEpochCounter();

    double variance = 0.0;
    bool initialized = false;
    uint8_t diffCount = 0;
    uint8_t nonDiffCount = 0;
    uint8_t corrCount = 0;
    uint8_t maxDiff = 6;
    uint8_t maxNonDiff = 5;
    uint8_t maxCorr = 7;
    int lastType = 0;
    bool corrected = false;
    bool restart = false;
    Vect3d position;
    double sigma = 0.0;

  private:
    double reinit(const Vect3d& measured, int type, double s);
};

class AdvFilterSA : public FilterSA {
  public:
    // Smooths the slow output's position when no second engine runs; `x` and `n` are the extended
    // slow run's test value and degrees of freedom.
    double filtringRtkPos(int ampMode, bool on, UserData::DataOut& out, const ExternPosData& ext, double x, int n);
};

// The last fixed position, carried forward with inertial or external-aid increments to seed a
// later slow run.
class ExtraSeed {
  public:
    void reset();
    // Increment from `fromMs` back to `toMs`: 1 on success (zero for equal times), 0 without one.
    int getInc(Vect3d& inc, double& var, int fromMs, int toMs, bool useImu) const;
    void predict(RecState& rover, EngineParamsExtended& settings);
    void update(const UserData::DataOut& out, const EngineParamsExtended& settings, bool seedFlag,
                const Vect3d* offset);
    bool hasSeed() const { return seedTime != -1; }

    Vect3d seedPos;
    double seedVar = 0.0;
    int seedTime = -1;
    int seedAge = 0;
    ImuIncrBufClient* imu = nullptr;
    DpcIncrBufClient* dpc = nullptr;

  private:
    mutable MutexUtil lock;
};

// Smooths the height of fixed outputs.
class HeightFilterClient : public FilterHgt {
  public:
    void update(const EngineParamsExtended& settings, int timeMs, bool fixed, Vect3d& pos);
};
