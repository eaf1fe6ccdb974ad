/*
 * Turns a GNSS epoch and the navigation engine's debug solution for the same time into one tilt
 * solution, and passes it on through a small log ring. dtilt_run sets up the ximu layer for a mode
 * and restarts the engine; dtilt_update feeds the engine and puts its result into the ring;
 * outputDynamicTiltSolution takes the newest entry from there to the callback. The engine, its
 * config and the current records are shared under dtiltMutex, while the ring has a mutex of its
 * own. Call dtilt_init, then dtilt_enable(true), then dtilt_run: run and update do nothing before
 * the first two.
 */
#include "imuSubsystem/api/dtilt.h"

#include <cmath>

#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmutils.h"

bool XMDynamicTiltSolution::setEvent(bool on, XMDynamicTiltStateEvent e) {
    // Indices outside 0 to 9 are refused and leave the word unchanged; switching on event 7 ors in
    // 0x80.
    if (e < 0 || e > 9) {
        return false;
    }
    if (on) {
        events |= 1u << e;
    } else {
        events &= ~(1u << e);
    }
    return true;
}

// The config is held by reference, so it must outlive the engine, and a later dtilt_cfg_apply is
// visible here at once. The events are cleared separately because runInMode leaves them alone for
// Off.
XMDynamicTiltEngine::XMDynamicTiltEngine(XMDynamicTiltConfig& config) : _cfg(config) {
    resetEvents();
    runInMode(kXMDynamicTiltMode_Off);
}

bool XMDynamicTiltEngine::getEvent(XMDynamicTiltStateEvent e) const { return e >= 0 && e <= 9 && _events[e]; }

bool XMDynamicTiltEngine::setEvent(bool on, XMDynamicTiltStateEvent e) {
    if (e < 0 || e > 9) {
        return false;
    }
    _events[e] = on;
    return true;
}

void XMDynamicTiltEngine::resetEvents() {
    for (bool& e : _events) {
        e = false;
    }
}

// Puts back the "no attitude" values: the identity quaternion, not valid, and an RMS of 1000.
void XMDynamicTiltEngine::resetIntSol() {
    _navTime = 0;
    _navState = 0;
    _attValid = false;
    _q[0] = 1;
    _q[1] = _q[2] = _q[3] = 0;
    _attRms[0] = _attRms[1] = _attRms[2] = 1000;
}

// Leaves _events and _gnssPeriod as they are; runInMode takes care of both.
void XMDynamicTiltEngine::resetEngine() {
    _opAreaValid = false;
    _opArea[0] = _opArea[1] = _opArea[2] = 0;
    _mode = kXMDynamicTiltMode_Off;
    _state = kXMDynamicTiltState_Off;
    _gnss.init();
    resetIntSol();
    _settlingPending = false;
    _settlingCount = 0;
    _noFixCount = 0;
    _solution.init();
}

bool XMDynamicTiltEngine::runInMode(XMDynamicTiltMode mode) {
    // The epoch period in ms is read once per start, so the settling and no-fix times below follow
    // a changed rate only after the next runInMode.
    _gnssPeriod = xmGetPosMsInt();
    resetEngine();
    // Off keeps the event flags of the last run, and updateDynamicTiltSolution still copies them
    // out.
    if (mode != kXMDynamicTiltMode_Off) {
        resetEvents();
        _mode = mode;
        _state = kXMDynamicTiltState_Init;
    }
    return true;
}

void XMDynamicTiltEngine::processGnssSolution(const XMGnssMeasurement& m) {
    // Halted ignores further input, so the engine stays there until runInMode or setState moves it
    // on.
    if (_mode == kXMDynamicTiltMode_Off || _state == kXMDynamicTiltState_Halted) {
        return;
    }
    _gnss.gdInit(m);
    // An epoch without a position keeps the last known area; _opAreaValid goes back to false in
    // resetEngine, not here.
    if (_gnss.solType != 0) {
        ecef2LLA(_gnss.pos, _opArea);
        _opAreaValid = true;
    }
    // Type 4 is the one taken as fixed. Type 0 raises both events, any other type just NoFix.
    _events[kXMDynamicTiltEvent_NoFix] = _gnss.solType != 4;
    _events[kXMDynamicTiltEvent_NoPosition] = _gnss.solType == 0;
}

void XMDynamicTiltEngine::processIntegratedDebugSolution(const xqm::VisorSolution2& v) {
    if (_mode == kXMDynamicTiltMode_Off || _state == kXMDynamicTiltState_Halted) {
        return;
    }
    _navTime = static_cast<std::int32_t>(v.time);
    const std::uint8_t c = v.solutionInfo;
    _navState = c;
    const XMDynamicTiltState s = _state;
    if (_mode == kXMDynamicTiltMode_DTilt) {
        for (int i = 0; i < 4; ++i) {
            _q[i] = v.q[i];
        }
        _attValid = v.navigatingFlag == 1;
        // pDiag holds variances; the square roots are reported as the attitude RMS.
        for (int i = 0; i < 3; ++i) {
            _attRms[i] = std::sqrt(v.pDiag[i]);
        }
    } else if (_mode == kXMDynamicTiltMode_ELevel) {
        for (int i = 0; i < 4; ++i) {
            _q[i] = v.q[i];
        }
        // Levelling has no navigating flag to go by, so the attitude counts as valid in the
        // e_leveling state alone, and the RMS stays at 1000.
        _attValid = c == XMVEngine::e_leveling;
        _attRms[0] = _attRms[1] = _attRms[2] = 1000;
    } else {
        // Reached when setMode or dtilt_run was given a value outside the enum: the first epoch
        // then halts the engine.
        DtLogger::error(format_string(
            "XMDynamicTiltEngine::processIntegratedDebugSolution || Unexpected dtilt engine mode = %d\n", _mode));
        resetIntSol();
        _state = kXMDynamicTiltState_Halted;
        return;
    }
    XMDynamicTiltState next = s;
    switch (c) {
    case XMVEngine::idle:
        // Idle is accepted just until the navigation engine has left its start; coming back to it
        // later means that it stopped, and halts the tilt engine.
        if (s == kXMDynamicTiltState_Init) {
            next = kXMDynamicTiltState_Init;
        } else {
            DtLogger::error("XMDynamicTiltEngine::processIntegratedDebugSolution || Got IDLE integrated solution "
                            "state after init");
            next = kXMDynamicTiltState_Halted;
        }
        break;
    case XMVEngine::init_state: next = kXMDynamicTiltState_Init; break;
    case XMVEngine::wait_stop: next = kXMDynamicTiltState_WaitStop; break;
    case XMVEngine::alignment: next = kXMDynamicTiltState_Align; break;
    case XMVEngine::wait_start: next = kXMDynamicTiltState_WaitStart; break;
    case XMVEngine::yaw_test:
        next = kXMDynamicTiltState_Settling;
        // Passing the yaw test arms the settling time, which the working case below counts off.
        _settlingPending = true;
        _settlingCount = 0;
        break;
    case XMVEngine::working: {
        const std::uint8_t g = v.gnssSolType;
        if (g == 4) {
            // Counts fixed epochs for about 3 s before Working is reported. At a period of 100 ms
            // counts 0 to 29 give Settling (100 * 29 = 2900), and count 30 gives 3000, above 2999,
            // so the 31st fixed epoch is Working.
            if (_settlingPending && _gnssPeriod * _settlingCount <= 2999) {
                ++_settlingCount;
                next = kXMDynamicTiltState_Settling;
            } else {
                _settlingPending = false;
                next = kXMDynamicTiltState_Working;
            }
        } else {
            // The first epoch without a fix starts the count at 0, the following ones add to it.
            // At 100 ms the count of 31 (3100 > 3000) arms a new settling time; after a shorter
            // gap the state returns straight to Working, unless settling was already pending.
            if (s != kXMDynamicTiltState_WorkingNoFix) {
                _noFixCount = 0;
            } else {
                ++_noFixCount;
                if (_gnssPeriod * _noFixCount > 3000) {
                    _settlingPending = true;
                    _settlingCount = 0;
                }
            }
            next = kXMDynamicTiltState_WorkingNoFix;
        }
        break;
    }
    case XMVEngine::e_leveling: next = kXMDynamicTiltState_Leveling; break;
    default:
        // The split at 12 changes just the log text; both kinds of code halt the engine.
        if (c > 12) {
            DtLogger::error(format_string("XMDynamicTiltEngine::processIntegratedDebugSolution || Got unknown "
                                          "integrated solution state = %d\n",
                                          c));
        } else {
            DtLogger::error(format_string("XMDynamicTiltEngine::processIntegratedDebugSolution || Got unexpected "
                                          "integrated solution state = %d\n",
                                          c));
        }
        next = kXMDynamicTiltState_Halted;
        break;
    }
    _state = next;
    // The engine packs its rough motion state into the top byte of the flags word.
    _events[kXMDynamicTiltEvent_Stop] = ((v.flags >> 24) & 0xFF) == 1;
}

void XMDynamicTiltEngine::updateDynamicTiltSolution(int t) {
    // Starting from the defaults means that the early returns below still leave a usable record:
    // time, mode, state and events, with the attitude marked not valid.
    _solution.init();
    _solution.timeStamp = t;
    _solution.mode = _mode;
    _solution.state = _state;
    for (int i = 0; i < kXMDynamicTiltEventCount; ++i) {
        if (_events[i]) {
            _solution.events |= 1u << i;
        }
    }
    if (_mode == kXMDynamicTiltMode_Off || _state == kXMDynamicTiltState_Halted) {
        return;
    }
    // Attitude and position must belong to epoch t, or they are left out. Levelling does not need
    // GNSS, so its time is checked in DTilt mode alone.
    if (_navTime != t || (_mode == kXMDynamicTiltMode_DTilt && _gnss.time != t)) {
        DtLogger::error(format_string("[%d] XMDynamicTiltEngine::updateDynamicTiltSolution || Timestamps does NOT "
                                      "coincide! Update ts = %d, GNSS ts = %d, ANE ts = %d,\n",
                                      t, t, _gnss.time, _navTime));
        return;
    }
    _solution.attitudeValid = _attValid ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        _solution.q[i] = static_cast<float>(_q[i]);
    }
    for (int i = 0; i < 3; ++i) {
        _solution.qRmse[i] = static_cast<float>(_attRms[i]);
        _solution.gnssEcefPos[i] = _gnss.pos[i];
        _solution.gnssEcefPosRmse[i] = static_cast<float>(_gnss.posRms[i]);
    }
    _solution.opAreaValid = _opAreaValid ? 1 : 0;
    // Radians to degrees: 0.8273 becomes about 47.4. The third element of _opArea is not put out.
    _solution.opAreaLat_deg = static_cast<float>(_opArea[0] * 57.29577951308232);
    _solution.opAreaLon_deg = static_cast<float>(_opArea[1] * 57.29577951308232);
    _solution.gnssPosType = _gnss.solType;
}

bool XMDynamicTiltEngine::provideDynamicTiltSolution(XMDynamicTiltSolution& out) const {
    out = _solution;
    return true;
}

namespace {

XMMutex dtiltMutex;
XMDynamicTiltConfig dtiltConfig;
XMDynamicTiltEngine dtiltEngine(dtiltConfig);
bool dtiltInitialized = false;
bool dtiltEnabled = false;
// The ximu enabled flag as found when a mode was started; dtilt_run(Off) puts it back.
bool dtiltSavedXimuEnabled = false;
XMGnssMeasurement dtiltGnss{};
xqm::VisorSolution2 dtiltNavSolution{};
XMDynamicTiltSolution dtiltOutput;
XMLBuf<XMDynamicTiltSolution, 4> dtiltSolutionLogBuf;
XMDynamicTiltSolutionCallback dtiltCallback = nullptr;

// Runs the body under dtiltMutex. A result is taken before the unlock and returned by value, so no
// reference to the guarded state gets out.
template <class F>
decltype(auto) dtiltLocked(F&& body) {
    dtiltMutex.lock();
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        dtiltMutex.unlock();
    } else {
        auto result = body();
        dtiltMutex.unlock();
        return result;
    }
}

// Called with dtiltMutex held, so that an update cannot refill the ring halfway through.
void dtiltResetCurrent() {
    dtiltGnss.init();
    dtiltOutput.init();
    dtiltSolutionLogBuf.clear();
}

}  // namespace

bool dtilt_init() {
    const bool again = dtiltLocked([] {
        if (dtiltInitialized) {
            DtLogger::error("dtilt_init || Try to reinit dtilt!\n");
            return true;
        }
        dtiltInitialized = true;
        dtiltConfig.init();
        dtiltEnabled = false;
        setDtiltDebugPrintEnabledFlag(false);
        setDtiltDprintPort(-1);
        return false;
    });
    if (again) {
        return false;
    }
    // Done after the lock is released, because applying the settings goes through dtilt_enable and
    // the other setters, which lock for themselves. The result is false on a first call too, since
    // dtilt_settings_load returns false; dtilt is then left disabled until dtilt_enable(true).
    dtilt_settings_init();
    return dtilt_settings_loadAndApply();
}

bool dtilt_isEnabled() {
    return dtiltLocked([] { return dtiltEnabled; });
}

bool dtilt_enable(bool on) {
    dtiltLocked([&] {
        // Switching off resets the tilt engine but does not touch the ximu layer. To give that its
        // old flag back, call dtilt_run(Off) first, as dtilt_run refuses once disabled.
        if (!on) {
            dtiltResetCurrent();
            dtiltEngine.runInMode(kXMDynamicTiltMode_Off);
        }
        dtiltEnabled = on;
    });
    return true;
}

// Returns false whether or not the mode was started; dtilt_getRunMode tells which one is set.
bool dtilt_run(XMDynamicTiltMode mode) {
    dtiltLocked([&] {
        if (!dtiltEnabled || !dtiltInitialized) {
            DtLogger::error("dtilt_run || Can not run dtilt (not enabled or not init)!\n");
            return;
        }
        // The running engine is stopped before its flags and configuration are changed; each mode
        // starts it again as its last step.
        ximuRun(kXMXimuEngineRunMode_Stop, false);
        dtiltResetCurrent();
        switch (mode) {
        case kXMDynamicTiltMode_DTilt:
            dtiltSavedXimuEnabled = ximuGetXimuEnabledFlag();
            ximuSetXimuEnabledFlag(true, false);
            ximuSetCfgPrestartExternalInitFlag(true);
            // The reset precedes the setters, so that the run starts with the values given here.
            ximufmwlib_Cfg_Reset();
            ximufmwlib_Cfg_SetShouldUseOnlyRtkFixedForPosCorrFlag(true);
            // The one tilt config field handed over here. It is read at this moment, so a new
            // extrapolation time takes effect with the next dtilt_run.
            ximufmwlib_Cfg_SetMaxDeadReckonNavTime(dtiltEngine.config().extrapolationTime_s);
            ximufmwlib_Cfg_SetDynamicAzimuthAlignmentMode(static_cast<XMCfgDynamicAzimuthAlignmentMode>(1));
            ximufmwlib_Cfg_SetImuBiasesCalibratedFlag(true);
            ximufmwlib_Cfg_SetInclBiasesValidFlag(true);
            ximufmwlib_Cfg_SetAccMaxValue(5.0);
            ximufmwlib_Cfg_SetGyroMaxValue(450.0);
            ximuRun(kXMXimuEngineRunMode_Navigation, false);
            break;
        case kXMDynamicTiltMode_ELevel:
            dtiltSavedXimuEnabled = ximuGetXimuEnabledFlag();
            ximuSetXimuEnabledFlag(true, false);
            ximuSetCfgPrestartExternalInitFlag(true);
            ximufmwlib_Cfg_Reset();
            ximuRun(kXMXimuEngineRunMode_ELevel, false);
            break;
        case kXMDynamicTiltMode_Off:
            ximuSetCfgPrestartExternalInitFlag(false);
            ximuSetXimuEnabledFlag(dtiltSavedXimuEnabled, false);
            break;
        default: break;
        }
        dtiltEngine.runInMode(mode);
    });
    return false;
}

bool dtilt_update() {
    dtiltLocked([] {
        if (!dtiltEnabled || !dtiltInitialized) {
            return;
        }
        // One request time serves the whole epoch: the engine compares both inputs with it.
        const int t = static_cast<int>(xmGetTimeReq());
        XMApiGnssData g;
        xmGetApiGnssData(g);
        dtiltGnss = ximuGnssMeasurementFromApi(g);
        dtiltEngine.processGnssSolution(dtiltGnss);
        ximufmwlib_GetDebugSolution(dtiltNavSolution, t);
        dtiltEngine.processIntegratedDebugSolution(dtiltNavSolution);
        dtiltEngine.updateDynamicTiltSolution(t);
        dtiltEngine.provideDynamicTiltSolution(dtiltOutput);
        // Stored also when the mode is Off, the engine has halted or the times differ, so the
        // reader still finds an entry for this epoch.
        dtilt_msgs_putSolutionToLogBuf(dtiltOutput);
    });
    return false;
}

XMDynamicTiltMode dtilt_getRunMode() {
    return dtiltLocked([] { return dtiltEngine.getMode(); });
}

bool dtilt_cfg_getCopy(XMDynamicTiltConfig& out) {
    dtiltLocked([&] { out = dtiltConfig; });
    return true;
}

bool dtilt_cfg_apply(const XMDynamicTiltConfig& in) {
    dtiltLocked([&] { dtiltConfig = in; });
    return true;
}

bool dtilt_debug_getPrintEnabled() {
    return dtiltLocked([] { return getDtiltDebugPrintEnabledFlag(); });
}
bool dtilt_debug_setPrintEnabled(bool on) {
    dtiltLocked([&] { setDtiltDebugPrintEnabledFlag(on); });
    return true;
}
int dtilt_debug_getPrintPort() {
    return dtiltLocked([] { return getDtiltDprintPort(); });
}
bool dtilt_debug_setPrintPort(int port) {
    dtiltLocked([&] { setDtiltDprintPort(port); });
    return true;
}

// There is one slot: a later registration replaces the earlier one, and nullptr turns the output
// off.
void register_callback_for_dtilt_sol_output(XMDynamicTiltSolutionCallback cb) { dtiltCallback = cb; }

void outputDynamicTiltSolution() {
    const std::int32_t c = static_cast<std::int32_t>(xmGetTimeReq());
    const std::uint32_t now = xmGetTime();
    XMDynamicTiltSolution s;
    bool have = false;
    {
        // Takes the ring's mutex and not dtiltMutex; the entry is copied out, so the callback runs
        // with the ring released.
        XMMutex::ScopedLock lock(dtiltSolutionLogBuf.mutex);
        if (dtiltSolutionLogBuf.num > 0) {
            // The slot before wr: wr 2 gives 1, wr 0 gives 3. Adding 3 instead of subtracting 1
            // keeps the index from going negative; the 3 and 4 must follow the ring's size.
            s = dtiltSolutionLogBuf.items[(dtiltSolutionLogBuf.wr + 3) % 4];
            have = true;
        }
    }
    if (have) {
        // An older solution is still delivered, with its own time stamp; the receiver of the
        // callback has to compare it.
        if (s.timeStamp != c) {
            DtLogger::warning(format_string("[%d] getOutputDynamicTiltSolutionFromLogBuf || Epoch TS = [%d] and "
                                            "solution TS = [%d] does NOT coincide!\n",
                                            static_cast<int>(now), c, s.timeStamp));
        }
    } else {
        s.init();
        s.timeStamp = c;
    }
    if (dtiltCallback != nullptr) {
        dtiltCallback(s);
    }
}

bool dtilt_msgs_clearLogBuffers() {
    dtiltSolutionLogBuf.clear();
    return false;
}

bool dtilt_msgs_putSolutionToLogBuf(const XMDynamicTiltSolution& s) {
    dtiltSolutionLogBuf.put(s);
    return false;
}
