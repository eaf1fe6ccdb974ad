#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "app/AmpClient.h"
#include "app/ClockJumps.h"
#include "app/IncrBufs.h"
#include "app/OutputAids.h"
#include "app/RtkUtils.h"
#include "core/Controller.h"
#include "core/DataOut.h"
#include "core/EngineParams.h"
#include "core/ExternData.h"
#include "recstate/CpdAux2.h"
#include "recstate/RecState.h"

// Optional circle constraint of the outputs.
class CircleClient {
  public:
    virtual ~CircleClient() = default;
    virtual void reset(int timeMs) = 0;
    virtual void update(const RtkCircle& circle, int timeMs) = 0;
    // Non-zero: mark the output.
    virtual int checkSlow(const UserData::DataOut& out) = 0;
    virtual int checkOutput(const UserData::DataOut& out) = 0;
};

// Optional recorder of every slow run's inputs.
class DbgLogClient {
  public:
    virtual ~DbgLogClient() = default;
    virtual void logInputs(const RecState& rover, const RecState& base, const EngineParams& settings,
                           const CpdAux2* aux, const ExternData* ext) = 0;
};

// Keeps the fixed positions and rover epochs of recent slow solutions and, in the bridging mode,
// seeds the slow engines after the fix is lost.
class RtkBridge {
  public:
    RtkBridge(Controller& controller, RtkUtils* utils, unsigned depth);
    ~RtkBridge();
    RtkBridge(const RtkBridge&) = delete;
    RtkBridge& operator=(const RtkBridge&) = delete;

    void reset();
    bool getSeed(const RecState& rover, Vect3d& pos, double& rms, int secMode, int minFloat, int maxAgeMs);
    void update(const RecState& rover, UserData::DataOut*& out, int secMode, int lag);

    bool ready() const { return seedReady; }
    int floats() const { return floatCount; }
    std::size_t historySize() const { return history.size(); }
    EngineParams& settings() { return params; }

  private:
    void dropHistory();

    RecState* refState;
    RecState* workState;
    ExternData externData;
    EngineParams params;
    DpcIncrBuf incrBuf;
    DpcIncr incr;
    Controller& controller;
    RtkUtils* utils;
    std::vector<RecState*> history;
    bool seedReady = false;
    int floatCount = 0;
    int depth;
};

// The one object through which the positioning layer gets RTK positions: the slow path runs the
// engines per base epoch and picks one result; the fast path carries the last slow solution
// forward to every rover epoch.
//
// Settings arrive by constant reference; the facade keeps one working copy which both paths and
// the engines read. The one-shot requests in it (resetRequest, distReset) count once when the
// published value rises, and are consumed in the copy.
class RtkApp {
  public:
    RtkApp(RtkUtils& utils, int depth, bool engineFlag, CircleClient* circle, DbgLogClient* dbgLog);
    ~RtkApp();
    RtkApp(const RtkApp&) = delete;
    RtkApp& operator=(const RtkApp&) = delete;

    void reset() { resetRequested = true; }
    void resetFast();
    void resetSlow();
    UserData::DataOut* runFastPos(const RecState& rover, const EngineParamsExtended& settings);
    UserData::DataOut* runSlowPos(RecState& base, const EngineParamsExtended& settings, RecState* rover,
                                  const CpdAux2* aux, AmbData* amb);
    static bool checkErrCodeForExtrap(int code) { return code == 1 || code == 2 || code == 6 || code == 10; }
    void fillExternData(bool use, ExternData& out, const EngineParamsExtended& settings, int fromMs, int toMs);
    bool setSlowData(RecState* rover, RecState& base, EngineParamsExtended& settings, const CpdAux2* aux);
    void runExtSlow(const RecState& rover, const EngineParamsExtended& settings);

    // What the paths hold, for the owner's status and for tests.
    const EngineParamsExtended& workingSettings() const { return work; }
    const EngineExchangeData& reference() const { return refExchange; }
    int referenceTime() const { return lastRefTime; }
    bool referenceFixed() const { return refFixed; }
    bool resetPending() const { return resetRequested; }
    int slowRuns() const { return slowRunCount; }
    DpcIncrBufClient& dpc() { return dpcClient; }
    ImuIncrBufClient& imu() { return imuClient; }
    RtkBridge& bridgeAid() { return *bridge; }
    AmpClient& chooser() { return amp; }
    Controller& main() { return mainEngine; }
    // Bytes the six engines hold by their own count.
    long long engineBytes() const {
        long long n = 0;
        for (const Controller* c : {&mainEngine, &extSlowController, &engineB, &engineC, &bridgeController, &fastController})
            n += c->bytesUsed;
        return n;
    }

  private:
    void takeSettings(const EngineParamsExtended& published);
    bool onSlowPeriod(int timeMs) const;

    DbgLogClient* dbgLog;
    RecState slowRover;
    RecState workRover;
    int slowRunCount = 1;
    Controller mainEngine;
    Controller extSlowController;
    Controller engineB, engineC;
    Controller bridgeController;
    RtkBridge* bridge;
    AmpClient amp;
    AdvFilterSA filterSA;
    ExternData slowExtern;
    EngineExchangeData slowExchange;
    RecState prevSlowRover;
    RecState extRover;
    bool baseChanged = false;
    int lastBaseId = -1;
    RecState fastBase;
    EngineExchangeData pendingExchange;
    RecState fastRover;
    EngineExchangeData refExchange;
    RecState refBase;
    Controller fastController;
    PreciseClockClient clockClient;
    bool refFixed = false;
    int lastRefTime = -1;
    CircleClient* circle;
    RtkUtils* utils;
    DpcIncrBufClient dpcClient;
    DpcErrorFilter dpcErrorFilter;
    ImuIncrBufClient imuClient;
    ExtraSeed extraSeed;
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> slowResetPending{false};
    std::atomic<bool> paramsResetSeen{false};
    bool handoffReady = false;
    MutexUtil outputLock, handoffLock, roverBufLock;
    RecState handoffBase;
    EngineExchangeData handoffExchange;
    HeightFilterClient heightFilter;
    RecStateBuf roverBuf;

    EngineParamsExtended work;
    bool publishedReset = false;
    bool publishedDistReset = false;
};
