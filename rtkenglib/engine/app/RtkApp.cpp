/*
 * Turns rover and base epochs into positions along two paths that share one working copy of the
 * settings. The slow path pairs a base epoch with a rover epoch, seeds and loads the engines, runs
 * them, chooses one result and hands it over under handoffLock. The fast path adopts that result
 * as its reference, carries it to the current rover epoch and may then make that epoch the next
 * reference. A requested reset passes through both in turn, the fast path clearing its state
 * first. RtkBridge keeps recent fixed epochs so that a later float epoch can still be seeded.
 */
#include "app/RtkApp.h"

#include <algorithm>
#include <cmath>

#include "core/DayTime.h"

namespace {

constexpr int kBridgeEngineNumber = 4;
// Accepted slow runs before one call is refused. The count starts at 1 and grows after a run, so
// in mode 1 it reaches 20 after 19 runs; the next call then sets it back to 1 and runs nothing.
constexpr int kSlowRunLimit = 19;
constexpr int kClockJumpSpanMs = 30000;
constexpr int kBridgeMaxAgeMs = 30000;
constexpr int kHardampFixAgeMs = 5000;
constexpr uint32_t kCircleMark = 0x40;
constexpr uint32_t kPhysicalStationMark = 0x02;

// A null code pointer reads as 0, which checkErrCodeForExtrap does not list, so such an output can
// still be handed to the fast path.
int errorCodeOf(const UserData::DataOut& out) { return out.errorCode != nullptr ? *out.errorCode : 0; }

bool sameXyz(const Vect3d& a, const Vect3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The rover record's own position becomes the reference position; the shift keeps the solution.
void takeRoverPosition(const RecState& rover, EngineExchangeData& x) {
    // The comparison is exact, and equal positions leave positionShift as it was. The shift has to
    // be taken before the overwrite: with 100 solved and 105 in the record on one axis, it is 5
    // and the position becomes 105, so position minus shift gives the solution back.
    if (rover.pos.posType != 0 && rover.pos.posValid && !sameXyz(rover.pos.xyz, x.position)) {
        x.positionShift = rover.pos.xyz - x.position;
        x.position = rover.pos.xyz;
    }
}

}  // namespace

// The bridge owns the two records allocated here and those in the history. The controller and
// utils are borrowed and must outlive it; utils may be null, in which case getSeed skips the
// synchronisation.
RtkBridge::RtkBridge(Controller& controller, RtkUtils* utils, unsigned depth)
    : refState(new RecState()),
      workState(new RecState()),
      incrBuf(static_cast<int>(depth)),
      controller(controller),
      utils(utils),
      depth(static_cast<int>(depth)) {
    params.commonReset();
    params.specialReset();
    params.brgReset();
    history.reserve(depth);
}

RtkBridge::~RtkBridge() {
    dropHistory();
    delete workState;
    delete refState;
}

void RtkBridge::dropHistory() {
    for (RecState* r : history)
        delete r;
    history.clear();
}

// Leaves refState and incr with their old content; clearing seedReady is what keeps getSeed from
// using them.
void RtkBridge::reset() {
    incrBuf.clear();
    dropHistory();
    floatCount = 0;
    seedReady = false;
}

// Called after a slow run with the chosen output. A fix refreshes the stored reference, a float
// counts towards the use of that reference, and an invalid output or another mode drops
// everything.
void RtkBridge::update(const RecState& rover, UserData::DataOut*& out, int secMode, int lag) {
    if (out == nullptr || !out->valid || secMode != AmpClient::Brg) {
        reset();
        return;
    }
    // The buffers go, so fixes from before and after a gap do not mix, but refState, incr and
    // seedReady stay: they are what getSeed works from during the float epochs.
    if (out->status == TYPES::SolFloat) {
        incrBuf.clear();
        dropHistory();
        floatCount = std::min(floatCount + 1, 60);
        return;
    }
    floatCount = 0;
    if (out->status != TYPES::SolFixed)
        return;
    // Start and end are equal because the entry holds a whole position at one epoch, not a
    // difference between two. The variance is the rms squared, so 0.02 is stored as 0.0004.
    DpcIncr e;
    e.endMs = e.startMs = out->epochData->epochTimeMs;
    e.incr[0] = out->position.x;
    e.incr[1] = out->position.y;
    e.incr[2] = out->position.z;
    e.vel[0] = out->correctionAge;
    e.var = out->positionRms * out->positionRms;
    incrBuf.insert(e);
    if (static_cast<int>(history.size()) >= depth) {
        delete history.front();
        history.erase(history.begin());
    }
    history.push_back(new RecState(rover));
    // The reference is taken `lag` epochs back from the newest fix, or as far back as the buffer
    // reaches. With 11 stored epochs and a lag of 3, k is 11 - 1 - 3 = 7; with one stored epoch,
    // it is 0.
    const int n = incrBuf.size();
    const int back = std::min(lag, n - 1);
    const int k = static_cast<int>(history.size()) - 1 - std::max(back, 0);
    *refState = *history[std::max(k, 0)];
    seedReady = false;
    if (!refState->hasData)
        return;
    const int i = incrBuf.cTimeSearch(refState->msOfDay);
    if (i >= 0) {
        incrBuf.integrate(i, i, incr);
        seedReady = true;
        // A new reference makes the bridge engine's earlier state obsolete, so its next run
        // carries a reset request.
        params.resetRequest = true;
    } else {
        reset();
    }
}

// Solves the current rover against the stored fixed epoch as if that were a base. It returns
// false, leaving `pos` and `rms` untouched, unless enough float epochs have passed, the reference
// is recent enough and the bridge engine itself reaches a fix.
bool RtkBridge::getSeed(const RecState& rover, Vect3d& pos, double& rms, int secMode, int minFloat, int maxAgeMs) {
    if (secMode != AmpClient::Brg || !rover.hasData || !seedReady || floatCount < minFloat)
        return false;
    *workState = rover;
    if (utils != nullptr)
        utils->synchPosData(*workState, *refState);
    // Both ages count against the limit: with 30000 ms allowed, a correction age of 12000 plus
    // 15000 elapsed passes, while 12000 plus 19000 does not.
    const int age = ENGINE::elapsedOfDay(workState->msOfDay, refState->msOfDay);
    // The reference fix's correction age rides in the entry's first velocity slot.
    if (static_cast<int>(incr.vel[0]) + age > maxAgeMs)
        return false;
    controller.setData(*workState, *refState, params, nullptr, &externData, false);
    // The request counts for one run, so later float epochs against the same reference continue
    // from the engine's state.
    params.resetRequest = false;
    controller.run(nullptr);
    const UserData::DataOut& o = controller.out;
    if (!o.valid || o.status != TYPES::SolFixed)
        return false;
    // The engine's position minus its base gives the vector from the reference epoch to the rover,
    // which is added to that epoch's stored fix. The two errors add as variances: 0.03 and 0.04
    // give an rms of 0.05.
    pos = o.position - controller.basePos + Vect3d(incr.incr[0], incr.incr[1], incr.incr[2]);
    rms = std::sqrt(incr.var + o.positionRms * o.positionRms);
    return true;
}

RtkApp::RtkApp(RtkUtils& utils, int depth, bool engineFlag, CircleClient* circle, DbgLogClient* dbgLog)
    : dbgLog(dbgLog),
      mainEngine(TYPES::TaskSlow, engineFlag),
      extSlowController(TYPES::TaskExtended, false, false, true),
      bridgeController(TYPES::TaskSlow),
      bridge(new RtkBridge(bridgeController, &utils, 11)),
      fastController(TYPES::TaskExtended, false, false, true),
      circle(circle),
      utils(&utils),
      dpcClient(depth, 0.5, 500),
      imuClient(depth),
      roverBuf(depth) {
    amp.initialize(mainEngine, engineB, engineC);
    bridgeController.out.engineNumber = kBridgeEngineNumber;
    for (Controller* c : {&mainEngine, &extSlowController, &engineB, &engineC, &bridgeController, &fastController})
        c->reset();
    dpcErrorFilter.factor = 6.0;
    // The seed keeps pointers to this object's own buffers, which is one reason why RtkApp cannot
    // be copied.
    extraSeed.imu = &imuClient;
    extraSeed.dpc = &dpcClient;
    work.commonReset();
    work.specialReset();
    work.commonResetExtended();
    work.resetRequest = false;
    work.distReset = false;
    resetFast();
    resetSlow();
    slowResetPending = false;
    paramsResetSeen = false;
}

// The body runs before the members are destroyed, so the bridge goes while bridgeController, to
// which it holds a reference, still exists.
RtkApp::~RtkApp() { delete bridge; }

// Copies the published settings without losing a request still waiting in the copy. A request is
// added on the change from false to true: published values of true, true, false, true raise it
// twice. Both paths come through here, so whichever sees the change first records it for both.
void RtkApp::takeSettings(const EngineParamsExtended& published) {
    const bool reset = work.resetRequest || (published.resetRequest && !publishedReset);
    const bool dist = work.distReset || (published.distReset && !publishedDistReset);
    publishedReset = published.resetRequest;
    publishedDistReset = published.distReset;
    work = published;
    work.resetRequest = reset;
    work.distReset = dist;
}

// A period of zero or less counts as 1000 ms. With a period of 200, times 400 and 600 qualify and
// 500 does not.
bool RtkApp::onSlowPeriod(int timeMs) const {
    const int period = work.slowPeriodMs > 0 ? work.slowPeriodMs : 1000;
    return timeMs % period == 0;
}

// Raising slowResetPending at the end tells the slow path that the fast half is done. Until
// resetSlow clears resetRequested, setSlowData refuses to run and further fast epochs repeat this
// reset.
void RtkApp::resetFast() {
    fastController.reset();
    clockClient.reset();
    refFixed = false;
    refBase.hasData = false;
    fastRover.hasData = false;
    fastBase.hasData = false;
    refExchange.time = -1;
    pendingExchange.time = -1;
    lastRefTime = -1;
    slowResetPending = true;
    paramsResetSeen = false;
}

// Clearing resetRequested here ends the reset for both paths, so this must come after resetFast,
// as setSlowData checks.
void RtkApp::resetSlow() {
    slowRunCount = 1;
    amp.reset();
    bridgeController.reset();
    bridge->reset();
    extSlowController.reset();
    filterSA.reset();
    prevSlowRover.hasData = false;
    slowRover.hasData = false;
    workRover.hasData = false;
    slowExchange.time = -1;
    baseChanged = false;
    lastBaseId = -1;
    if (circle != nullptr)
        circle->reset(-1);
    dpcClient.reset();
    dpcErrorFilter.reset();
    heightFilter.reset();
    handoffReady = false;
    resetRequested = false;
    slowResetPending = false;
}

// Collects the increments between two epochs. The callers pass the rover time as `fromMs` and the
// older reference time as `toMs`, so `inverted` is the usual case; a negative time leaves it
// false. The quality stays -1 when no increment in use was found.
void RtkApp::fillExternData(bool use, ExternData& out, const EngineParamsExtended& s, int fromMs, int toMs) {
    const bool inverted = use && fromMs >= 0 && toMs >= 0 && incr::endsBefore(toMs, fromMs);
    double threshold = -1.0;
    if (s.useDpcIncrements && dpcClient.get(fromMs, toMs, out.dpcIncrement, inverted)) {
        out.imuIncrement.status = imuClient.get(fromMs, toMs, out.imuIncrement, inverted) ? 1 : 0;
        threshold = dpcErrorFilter.getThr();
    } else {
        out.imuIncrement.status = imuClient.get(fromMs, toMs, out.imuIncrement, inverted) ? 1 : 0;
        if (s.useImuInExtern && out.imuIncrement.status)
            threshold = dpcErrorFilter.getThr();
    }
    out.incrQuality = threshold;
    // When both sources deliver and useImuInExtern is set, the inertial increment replaces the
    // other one.
    if (s.useImuInExtern && out.imuIncrement.status)
        out.dpcIncrement = Vect3d(out.imuIncrement.posIncr);
}

// Returns a pointer to the fast engine's own output, which the next call overwrites. The output is
// invalid when there is no rover data, no reference or no extrapolation.
UserData::DataOut* RtkApp::runFastPos(const RecState& rover, const EngineParamsExtended& published) {
    takeSettings(published);
    EngineParamsExtended& s = work;
    const int t = rover.msOfDay;
    const bool onPeriod = onSlowPeriod(t);
    if (rover.hasData && onPeriod) {
        roverBufLock.lock();
        roverBuf.insert(rover);
        roverBufLock.unlock();
    }
    handoffLock.lock();
    if (handoffReady) {
        fastBase = handoffBase;
        pendingExchange = handoffExchange;
        handoffReady = false;
    }
    handoffLock.unlock();
    // A result solved before the reset must not become a reference, so the pending one, the one
    // waiting in the handoff and the current base all go. paramsResetSeen then permits the slow
    // path to consume the request.
    if (s.resetRequest) {
        pendingExchange.time = -1;
        refBase.hasData = false;
        paramsResetSeen = true;
        handoffLock.lock();
        handoffReady = false;
        handoffLock.unlock();
    }
    if (resetRequested) {
        resetFast();
    } else {
        slowResetPending = false;
        // pendingExchange is not cleared after its adoption. On the next epoch its age against
        // lastRefTime is 0, and the test for at least 1 ms keeps it from being adopted twice.
        if (pendingExchange.time != -1) {
            int age = 1;
            bool adopt = fastBase.hasData;
            if (lastRefTime != -1) {
                age = ENGINE::elapsedOfDay(pendingExchange.time, lastRefTime);
                adopt = age >= 1 && fastBase.hasData;
            }
            // Under these settings a fixed reference is kept against a newer result that is not
            // fixed, until the age exceeds `experiod` seconds. With 30, a float 20000 ms newer is
            // refused and one 31000 ms newer is taken.
            if (adopt && s.so && !s.hardamp && refFixed && pendingExchange.status != TYPES::SolFixed &&
                refBase.hasData && age <= s.experiod * 1000)
                adopt = false;
            if (adopt) {
                refExchange = pendingExchange;
                refBase = fastBase;
                clockClient.reset();
                fastController.refChanged = true;
                fastController.cleanRef();
                fastController.extendedShift = Vect3d();
                lastRefTime = refExchange.time;
                refFixed = refExchange.status == TYPES::SolFixed;
            }
        }
    }
    if (rover.hasData && rover.auxVecValid) {
        Vect3d v(rover.auxVec);
        dpcClient.insert(t, v, rover.auxSigma, onPeriod || t % 1000 == 0);
    }
    if (s.resetRequest)
        heightFilter.reset();
    fastController.dataLoaded = false;
    UserData::DataOut& o = fastController.out;
    o.valid = 0;
    if (!rover.hasData || !refBase.hasData || !s.pdExtrap)
        return &o;

    // The synchronisation and the clock-jump step work on a copy, since the caller's record is
    // constant.
    fastRover = rover;
    const int age = ENGINE::elapsedOfDay(fastRover.msOfDay, refBase.msOfDay);
    refBase.extTime = age;
    utils->synchPosData(fastRover, refBase);
    clockClient.useJumps(fastRover, refExchange.position, s, false, age);
    ExternData ext;
    ext.reset();
    fillExternData(fastRover.hasData, ext, s, fastRover.msOfDay, refBase.msOfDay);
    fastController.setData(fastRover, refBase, s, nullptr, &ext, false);
    // Set on the engine's settings after setData, so the working copy keeps its own limit. A limit
    // of 30000 becomes 5000, while 3000 stays.
    if (s.hardamp)
        fastController.settings.fixAgeLimit = std::min(fastController.settings.fixAgeLimit, kHardampFixAgeMs);
    if (circle != nullptr)
        circle->update(s.circle, fastRover.msOfDay);
    fastController.runExtended(refExchange);
    clockClient.applyExtended(o.position);
    if (o.valid)
        dpcErrorFilter.update(o.dpVariance);
    const bool differential = o.status > TYPES::SolStandAlone;
    // Once the output falls to stand-alone or below, the reference no longer counts as fixed until
    // a fixed slow result is adopted.
    refFixed = refFixed && differential;
    // Moves the reference forward to this rover epoch when the old one has aged or few satellites
    // remain. fillJumps comes first because it needs the time of the old refBase, and previousRef
    // is read before cleanRef for the same reason.
    if (differential && fastRover.hasData && (age >= s.extstep || (o.fewSats && s.aes))) {
        if (age + refExchange.age > kClockJumpSpanMs)
            clockClient.fillJumps(*utils, refBase.msOfDay, fastRover);
        const Vect3d previousRef = fastController.basePos;
        fastController.refChanged = true;
        fastController.cleanRef();
        refExchange.getFrom(o);
        refBase = fastRover;
        refBase.pos.posType = 1;
        // While the fix is held, the movements between references add up; otherwise the sum
        // restarts at zero. This uses the solved position, so takeRoverPosition has to come after
        // it.
        if (refExchange.fixHeld)
            fastController.extendedShift += refExchange.position - previousRef;
        else
            fastController.extendedShift = Vect3d();
        takeRoverPosition(fastRover, refExchange);
    }
    // With pdExtrap set, these output steps belong to the fast path; without it, runSlowPos does
    // them. The height is smoothed first, so the circle check and the seed see the position that
    // is returned.
    outputLock.lock();
    heightFilter.update(s, o.epochData->epochTimeMs, o.valid && o.status == TYPES::SolFixed, o.position);
    if (circle != nullptr && circle->checkOutput(o) != 0)
        o.solutionFlags |= kCircleMark;
    const bool seedFlag = fastRover.auxVecValid && (onPeriod || fastRover.msOfDay % 1000 == 0);
    extraSeed.update(o, s, seedFlag, nullptr);
    outputLock.unlock();
    return &o;
}

// Returns an engine's own output, not a copy. When setSlowData refuses the epoch, the main
// engine's output comes back with `valid` at 0.
UserData::DataOut* RtkApp::runSlowPos(RecState& base, const EngineParamsExtended& published, RecState* rover,
                                      const CpdAux2* aux, AmbData* amb) {
    takeSettings(published);
    EngineParamsExtended& s = work;
    if (rover != nullptr && dbgLog != nullptr)
        dbgLog->logInputs(*rover, base, s, aux, nullptr);
    if (!setSlowData(rover, base, s, aux))
        return &mainEngine.out;
    ++slowRunCount;
    amp.separateResolution();
    mainEngine.run(amb);
    amp.run();
    filterSA.filtringRtkPos(amp.mode, s.useFilterSA, mainEngine.out, slowExtern,
                            static_cast<double>(extSlowController.out.status), extSlowController.out.testDof);
    // chooseEng receives the reset request by reference and may change it, so the result is
    // written back to the working copy for later runs.
    bool raise = s.resetRequest;
    UserData::DataOut* out = amp.chooseEng(raise);
    s.resetRequest = raise;
    if (out == nullptr)
        out = &mainEngine.out;
    if (out->valid)
        dpcErrorFilter.update(out->dpVariance);
    // slowRover was copied before seeding, so the history, and prevSlowRover below, hold the epoch
    // without the seed.
    bridge->update(slowRover, out, s.sec, s.bridgeLag);
    if (circle != nullptr && circle->checkSlow(*out) != 0)
        out->solutionFlags |= kCircleMark;
    if (base.posShift > 1e-4)
        out->solutionFlags |= kPhysicalStationMark;
    slowExchange.getFrom(*out);
    takeRoverPosition(slowRover, slowExchange);
    prevSlowRover = slowRover;
    prevSlowRover.pos.posType = 1;
    // Outputs with one of the listed error codes stay out of the fast path unless `hardamp` is
    // set, and so do epochs the chooser wants skipped. The fast path then goes on with its earlier
    // reference.
    if ((!checkErrCodeForExtrap(errorCodeOf(*out)) || s.hardamp) && !amp.skipRareEpoch()) {
        handoffLock.lock();
        handoffBase = prevSlowRover;
        handoffExchange = slowExchange;
        handoffReady = true;
        handoffLock.unlock();
    }
    if (!s.pdExtrap) {
        outputLock.lock();
        heightFilter.update(s, out->epochData->epochTimeMs, out->valid && out->status == TYPES::SolFixed,
                            out->position);
        if (circle != nullptr && circle->checkOutput(*out) != 0)
            out->solutionFlags |= kCircleMark;
        const bool seedFlag = slowRover.auxVecValid && (onSlowPeriod(slowRover.msOfDay) || slowRover.msOfDay % 1000 == 0);
        extraSeed.update(*out, s, seedFlag, nullptr);
        outputLock.unlock();
    }
    return out;
}

// Prepares one slow run and returns false when there is nothing to run. The station change is
// recorded before the early returns, so baseChanged or a reset request raised here waits for the
// next run that gets through.
bool RtkApp::setSlowData(RecState* rover, RecState& base, EngineParamsExtended& s, const CpdAux2* aux) {
    if (resetRequested && slowResetPending)
        resetSlow();
    if (base.hasData) {
        if (lastBaseId != -1 && base.refStationId != lastBaseId) {
            if (!s.so)
                s.resetRequest = true;
            else
                baseChanged = true;
        }
        lastBaseId = base.refStationId;
    }
    mainEngine.out.valid = 0;
    mainEngine.dataLoaded = false;
    amp.setup(s);
    if (resetRequested || !base.hasData)
        return false;
    if (rover != nullptr) {
        workRover = *rover;
    } else {
        // The lock covers the copy as well as the search, because `r` points into the ring, where
        // a later insert may overwrite the record.
        roverBufLock.lock();
        const RecState* r = s.takeLastRover ? roverBuf.last() : roverBuf.search(base.msOfDay);
        if (r != nullptr)
            workRover = *r;
        roverBufLock.unlock();
        if (r == nullptr)
            return false;
        utils->synchPosData(workRover, base);
    }
    slowRover = workRover;
    if (s.pdExtrap && (s.slowLimitMode == 1 || s.slowLimitMode == 2)) {
        const int count = s.slowLimitMode == 1 ? slowRunCount : amp.getMaxSlowRunNum();
        if (count > kSlowRunLimit) {
            slowRunCount = 1;
            amp.resetSlowRunNum();
            return false;
        }
    }
    if (circle != nullptr)
        circle->update(s.circle, workRover.msOfDay);

    // Read before predict, which may seed the record itself. A seed the rover arrived with is
    // kept, while one from predict gives way to the bridge's. The bridge seed gets ten times its
    // rms: 0.02 becomes 0.2.
    const bool wasSeeded = workRover.pos.seeded;
    const int seedId = s.seedId;
    extraSeed.predict(workRover, s);
    Vect3d seedPos;
    double seedRms = 0.0;
    if (bridge->getSeed(workRover, seedPos, seedRms, s.sec, s.bridgeMinFloat, kBridgeMaxAgeMs) && !wasSeeded) {
        workRover.seed(seedPos, 10.0 * seedRms);
        s.seedId = -1;
    }
    if (s.baseMix)
        base.updateData(s.gpsl2basemix, s.mixcorr);
    slowExtern.reset();
    runExtSlow(workRover, s);
    fillExternData(workRover.hasData, slowExtern, s, workRover.msOfDay, mainEngine.storeTimeMs);
    if (baseChanged)
        amp.reset();
    // Decided before the engines are loaded but carried out after, so that they still see the
    // request. If the fast path has not seen it yet, it stays raised for the next slow run.
    const bool consumeReset = s.resetRequest && paramsResetSeen;
    if (rover == nullptr && dbgLog != nullptr)
        dbgLog->logInputs(workRover, base, s, aux, &slowExtern);
    mainEngine.setData(workRover, base, s, aux, &slowExtern, false);
    ExternData second;
    if (amp.active) {
        // An engine needs the increment back to its own last stored epoch, so the data is filled
        // again for the second engine and, in Scint mode, for the third.
        fillExternData(workRover.hasData, slowExtern, s, workRover.msOfDay, engineB.storeTimeMs);
        if (amp.mode == AmpClient::Scint) {
            second = slowExtern;
            fillExternData(workRover.hasData, second, s, workRover.msOfDay, engineC.storeTimeMs);
        }
    }
    amp.setData(workRover, base, aux, slowExtern, second, s, false);
    for (Controller* c : amp.engines)
        if (c != nullptr)
            c->externPos.present = 0;
    // Undoes the change made for the bridge seed, so that it affects this run alone.
    s.seedId = seedId;
    if (s.resetRequest || baseChanged) {
        heightFilter.reset();
        dpcErrorFilter.reset();
    }
    if (consumeReset) {
        s.resetRequest = false;
        paramsResetSeen = false;
    }
    s.distReset = false;
    baseChanged = false;
    return true;
}

// Solves the rover against the previous slow rover epoch, with slowExchange still holding that
// epoch's result, and puts the outcome into slowExtern for the main engines. It does nothing until
// a first slow run has filled prevSlowRover.
void RtkApp::runExtSlow(const RecState& rover, const EngineParamsExtended& s) {
    if (!(s.extSlowRun || s.useFilterSA) || !rover.hasData || !prevSlowRover.hasData)
        return;
    // Cleared first so that the check after setData shows whether this call loaded the epoch.
    extSlowController.dataLoaded = false;
    extRover = rover;
    extSlowController.refChanged = true;
    extSlowController.cleanRef();
    prevSlowRover.extTime = ENGINE::elapsedOfDay(extRover.msOfDay, prevSlowRover.msOfDay);
    utils->synchPosData(prevSlowRover, extRover);
    extSlowController.setData(extRover, prevSlowRover, s, nullptr, nullptr, false);
    if (s.hardamp)
        extSlowController.settings.fixAgeLimit = std::min(extSlowController.settings.fixAgeLimit, kHardampFixAgeMs);
    extSlowController.settings.extrapolationMode = 3;
    if (!extSlowController.dataLoaded)
        return;
    extSlowController.runExtended(slowExchange);
    slowExtern.fill(extSlowController.out, prevSlowRover.msOfDay % 86400000);
    slowExtern.fixed = extSlowController.out.valid && extSlowController.out.status >= 2;
}
