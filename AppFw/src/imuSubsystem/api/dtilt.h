/*
 * Declares the tilt solution record, the engine that fills it and the free functions that drive
 * one shared engine. A caller starts a mode with dtilt_run, calls dtilt_update for an epoch and
 * then outputDynamicTiltSolution to have the result sent to the registered callback. Within the
 * engine the GNSS epoch and the navigation solution go in first, updateDynamicTiltSolution joins
 * them, and provideDynamicTiltSolution copies the result out.
 */
#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/api/dtiltcfg.h"
#include "imuSubsystem/api/xmlogbuf.h"

enum XMDynamicTiltMode : std::int32_t {
    kXMDynamicTiltMode_Off = 0,
    kXMDynamicTiltMode_DTilt = 1,
    kXMDynamicTiltMode_ELevel = 2,
};

// Init to Working follow the navigation engine's own states in DTilt mode, with Settling held for
// some seconds by the tilt engine itself.
enum XMDynamicTiltState : std::int32_t {
    kXMDynamicTiltState_Off = 0,
    kXMDynamicTiltState_Halted = 1,
    kXMDynamicTiltState_Init = 2,
    kXMDynamicTiltState_WaitStop = 3,
    kXMDynamicTiltState_Align = 4,
    kXMDynamicTiltState_WaitStart = 5,
    kXMDynamicTiltState_Settling = 6,
    kXMDynamicTiltState_Working = 7,
    kXMDynamicTiltState_WorkingNoFix = 8,
    kXMDynamicTiltState_Leveling = 9,
};

// Event indices; 0 the pole stands still, 7 no RTK fix, 8 no GNSS position.
enum XMDynamicTiltStateEvent : std::int32_t {
    kXMDynamicTiltEvent_Stop = 0,
    kXMDynamicTiltEvent_NoFix = 7,
    kXMDynamicTiltEvent_NoPosition = 8,
    kXMDynamicTiltEventCount = 10,
};

// The tilt solution of one GNSS epoch.
struct XMDynamicTiltSolution {
    std::int32_t timeStamp = 0;
    std::int32_t mode = 0;
    std::int32_t state = 0;
    // Bit i stands for event index i, so a standing pole without an RTK fix reads 0x81.
    std::uint32_t events = 0;
    std::uint8_t attitudeValid = 0;
    float q[4] = {1, 0, 0, 0};
    // 1000 stands for "no accuracy known".
    float qRmse[3] = {1000, 1000, 1000};
    std::uint8_t opAreaValid = 0;
    float opAreaLat_deg = 0;
    float opAreaLon_deg = 0;
    std::uint8_t gnssPosType = 0;
    // Kept in double: near 6.4 million metres a float moves in steps of half a metre.
    double gnssEcefPos[3] = {0, 0, 0};
    float gnssEcefPosRmse[3] = {1000, 1000, 1000};

    void init() { *this = XMDynamicTiltSolution(); }
    bool getEvent(XMDynamicTiltStateEvent e) const {
        return e >= 0 && e <= 9 && ((events >> e) & 1u) != 0;
    }
    bool setEvent(bool on, XMDynamicTiltStateEvent e);
};

// Turns the navigation engine's debug solution and the GNSS epoch into the pole's tilt state.
class XMDynamicTiltEngine {
  public:
    explicit XMDynamicTiltEngine(XMDynamicTiltConfig& config);

    bool runInMode(XMDynamicTiltMode mode);
    void processGnssSolution(const XMGnssMeasurement& m);
    void processIntegratedDebugSolution(const xqm::VisorSolution2& v);
    void updateDynamicTiltSolution(int t);
    bool provideDynamicTiltSolution(XMDynamicTiltSolution& out) const;

    XMDynamicTiltMode getMode() const { return _mode; }
    XMDynamicTiltState getState() const { return _state; }
    // Changes the field alone, without the reset and the period that runInMode brings; start a
    // mode with runInMode.
    bool setMode(XMDynamicTiltMode m) {
        _mode = m;
        return true;
    }
    bool setState(XMDynamicTiltState s) {
        _state = s;
        return true;
    }
    bool getEvent(XMDynamicTiltStateEvent e) const;
    bool setEvent(bool on, XMDynamicTiltStateEvent e);
    const XMDynamicTiltConfig& config() const { return _cfg; }
    void resetEngine();
    void resetEvents();
    void resetIntSol();

  private:
    XMDynamicTiltConfig& _cfg;
    // In ms, as the settling and no-fix counts are multiplied by it and compared with about 3000.
    std::int32_t _gnssPeriod = 0;
    XMDynamicTiltMode _mode = kXMDynamicTiltMode_Off;
    XMDynamicTiltState _state = kXMDynamicTiltState_Off;
    bool _events[kXMDynamicTiltEventCount] = {};
    bool _opAreaValid = false;
    double _opArea[3] = {0, 0, 0};
    XGPSData _gnss{};
    // Time of the last navigation solution; it must equal the epoch's time for the attitude to be
    // put out.
    std::int32_t _navTime = 0;
    std::uint8_t _navState = 0;
    bool _attValid = false;
    double _q[4] = {1, 0, 0, 0};
    double _attRms[3] = {1000, 1000, 1000};
    // True from the yaw test, or from a long loss of fix, until enough fixed epochs have been
    // counted.
    bool _settlingPending = false;
    std::int32_t _settlingCount = 0;
    std::int32_t _noFixCount = 0;
    XMDynamicTiltSolution _solution;
};

using XMDynamicTiltSolutionCallback = void (*)(const XMDynamicTiltSolution&);

bool dtilt_init();
bool dtilt_isEnabled();
bool dtilt_enable(bool on);
bool dtilt_run(XMDynamicTiltMode mode);
bool dtilt_update();
XMDynamicTiltMode dtilt_getRunMode();
bool dtilt_cfg_getCopy(XMDynamicTiltConfig& out);
bool dtilt_cfg_apply(const XMDynamicTiltConfig& in);
bool dtilt_debug_getPrintEnabled();
bool dtilt_debug_setPrintEnabled(bool on);
int dtilt_debug_getPrintPort();
bool dtilt_debug_setPrintPort(int port);
void register_callback_for_dtilt_sol_output(XMDynamicTiltSolutionCallback cb);
void outputDynamicTiltSolution();
bool dtilt_msgs_clearLogBuffers();
bool dtilt_msgs_putSolutionToLogBuf(const XMDynamicTiltSolution& s);
