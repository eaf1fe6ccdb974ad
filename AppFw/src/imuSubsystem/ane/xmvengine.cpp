/*
 * Runs an inertial navigation engine as a state machine: IMU, GNSS, visor, inclinometer and
 * odometer measurements are pushed in and move it from waiting for a standstill, through
 * alignment, to calibration or navigation. IMU samples propagate the shared NavState s and serve
 * as the clock for averaging, while GNSS messages drive most transitions. In idle the data methods
 * drop their input; veStart arms the engine, and the next GNSS message performs the full reset and
 * picks the first working mode from the configuration. For output at a time t,
 * updateRoundedNavState has to run first, because the integrated solution, demo solution,
 * increments and getSolution2 depend on the state it leaves. Fatal conditions end in veStop,
 * recoverable ones return to init_state or wait_stop.
 */
#include "imuSubsystem/ane/xmvengine.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

constexpr double kVeRad2Deg = 57.29577951308232;
constexpr const char* kVeSource = "AppFw/src/imuSubsystem/ane/xmvengine";

// Indexed directly by the XMVState value, so the order here has to follow that enum. A new state
// needs an entry here and a wider bound in stateName.
const char* const kVeStateNames[] = {"idle",
                                     "init_state",
                                     "static_bias_est",
                                     "prestart_bias_est_wait_stop",
                                     "prestart_bias_est",
                                     "wait_stop",
                                     "alignment",
                                     "wait_start",
                                     "yaw_test",
                                     "calibration_1",
                                     "calibration_2",
                                     "working",
                                     "e_leveling"};

void veStore(double* out, const IMatrix<3, 1>& v) {
    for (int i = 0; i < 3; ++i) {
        out[i] = v(i);
    }
}

void veStoreF(float* out, const IMatrix<3, 1>& v) {
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(v(i));
    }
}

// Copies a 3x3 block whose top left corner lies on the diagonal at (r0, r0). With the state order
// used in this engine, r0 = 3 picks the velocity block of a 15x15 P and r0 = 9 the accelerometer
// bias block. The narrowing to float happens here, after the double precision arithmetic is done.
template <int N>
void veStoreCov(float (&out)[3][3], const IMatrix<N, N>& m, int r0 = 0) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = static_cast<float>(m(r0 + i, r0 + j));
        }
    }
}

// Tests for variances that have become negative. A zero variance is accepted, and a NaN compares
// false, so it does not count as negative here.
bool veNegativeDiag(const IMatrix<3, 3>& m) {
    return m(0, 0) < 0 || m(1, 1) < 0 || m(2, 2) < 0;
}

// isfinite rejects NaN and infinity, and the second test rejects zero and negative periods.
bool vePositiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

void veInfo(const std::string& line) {
    XmLogger::information(line);
}

}  // namespace

// Values outside 0..12 give an empty string rather than a null pointer, so the result can go
// straight into a %s format.
const char* XMVEngine::stateName(std::int32_t st) {
    return st >= 0 && st <= 12 ? kVeStateNames[st] : "";
}

void XMVEngine::Accumulator::clear() {
    *this = Accumulator();
}

// Keeps running sums of the values and their squares per axis. Past 50000 samples the sums are
// folded into their averages and count drops to 1, which leaves mean() unchanged at that moment:
// 50001 samples summing to 50001 * m become sum = m with count = 1. From then on the folded
// history weighs as much as one new sample.
void XMVEngine::Accumulator::add(const double* v) {
    for (int i = 0; i < 3; ++i) {
        sum[i] += v[i];
        sumSq[i] += v[i] * v[i];
    }
    ++count;
    if (count > 50000) {
        for (int i = 0; i < 3; ++i) {
            sum[i] /= count;
            sumSq[i] /= count;
        }
        count = 1;
    }
}

// An empty accumulator gives zeros instead of dividing by zero.
void XMVEngine::Accumulator::mean(double* out) const {
    for (int i = 0; i < 3; ++i) {
        out[i] = count ? sum[i] / count : 0.0;
    }
}

// The filters receive references to the same config and NavState, so a change made through one of
// them is seen by the others. The actual starting values come from veReset, which gives
// construction and a later restart one common path.
XMVEngine::XMVEngine(XIMUCFG& config)
    : cfg(config),
      s(&config),
      nav(config),
      ekf(config, s),
      vc(config, s),
      zsf(config),
      odc(config, s),
      ope(config, s),
      mi(config, s),
      va(config, s, mi),
      elvl(config) {
    veReset();
}

// Mirrors the state into s.solutionInfo, which the output methods test to decide whether a
// NavState was produced while working. Nothing is written when the state stays the same, so code
// that resets s without leaving the current state does not get solutionInfo restored here.
void XMVEngine::changeEngineState(XMVState to) {
    if (to != state) {
        state = to;
        s.solutionInfo = static_cast<std::uint8_t>(to);
    }
}

bool XMVEngine::visorPresentedAndEnabled() const {
    return cfg.visorParams.visorPresentedFlag && cfg.visorParams.visorEnabledFlag;
}

bool XMVEngine::zsfFlagsSet() const {
    return visorPresentedAndEnabled() && cfg.visorParams.visorZsfEstIsUsedFlag;
}

// Brings the engine back to idle, clears sensor data and counters, initialises the filters and
// recomputes the values derived from cfg. Matrices, lever arm and range limits are cached here, so
// a config change to them takes effect only after another veReset. It also clears
// needSaveConfigFlag, so a pending save request has to be handled before the engine is started
// again and receives GNSS data.
void XMVEngine::veReset() {
    state = idle;
    veInfo("\nXMVEngine::veReset() || state >> 'idle'\n\n");
    gnssSolState = rtkFixedSolState = vhdSolState = XMGnssSolState();
    s.nsReset();
    x1 = x2 = fi1 = fi2 = 0.0;
    imu = XIMUData{};
    incl = XInclinometerData{};
    // Clearing the status fields marks the last measurements as unusable without wiping the rest
    // of their contents.
    gps.solType = 0;
    gps.hasVelo = 0;
    visor.status = 0;
    for (XOdomData& o : odom) {
        o.status = 0;
    }
    needSaveConfigFlag = needCollectAndSaveConfigFlag = 0;

    vehicleDcm = mat33(cfg.imuParams.DCM_ImuBF2VehicleBF);
    instantSolution.init();
    roundedSolution.init();
    roundedNavState.nsReset();
    nav.initAutoNav();
    ekf.ekfInit();
    vc.vcInit();
    zsf.zsfInit();
    odc.odcInit();
    ope.opeInit();
    va.vaInit();
    elvl.elvlInit();
    tracker.reset();
    mi.mInit();
    incData.init();
    demoSol.init();

    const IMUParams& ip = cfg.imuParams;
    const IMatrix<3, 3> mf2bf = mat33(ip.DCM_ImuMF2ImuBF);
    // The product applies the misalignment correction first and the rotation from the sensor frame
    // to the IMU body frame second. Combining both here leaves one matrix multiplication per
    // sample in preprocessImuData.
    accDcm = mf2bf * mat33(ip.DCM_AccMisalign);
    gyroDcm = mf2bf * mat33(ip.DCM_GyroMisalign);
    for (int i = 0; i < 3; ++i) {
        gpsImuLeverArm[i] = ip.gps_imu[i];
    }
    inclDcm = mat33(cfg.inclinometerParams.DCM_MF2BF) * mat33(cfg.inclinometerParams.DCM_Misalign);
    // Converts the limit from g to m/s^2 with normal gravity at zero latitude and height, about
    // 9.78, so a 2 g limit becomes about 19.56. The gyro limit below goes from degrees to radians
    // per second: 300 dps becomes about 5.236.
    accMaxValue_mpss = ip.accMaxValue_g * normalgravity(0.0, 0.0);
    gyroMaxValue_rps = ip.gyroMaxValue_dps * M_PI / 180.0;
    // Without a visor calibration the mounting angles have no meaning, so neutral values are used.
    // fillIntegratedSolutionByNavState checks visorCalibrated itself before it uses either of
    // them.
    if (cfg.visorParams.visorCalibrated) {
        imuToVisorDcm = quaImu2VisorByCalibrationAngles(cfg.visorParams.fi1, cfg.visorParams.fi2).dcm();
        visorVectorBF = visorVectorInBF(cfg.visorParams.fi1, cfg.visorParams.fi2);
    } else {
        imuToVisorDcm = IMatrix<3, 3>::identity();
        visorVectorBF = IMatrix<3, 1>();
    }

    lastGnssTs = lastRtkFixedTs = lastVhdTs = 0;
    gnssCounter = visorCounter = sampleCounter = lastPrintedSampleCounter = 0;
    accAccumulator.clear();
    gyroAccumulator.clear();
    visorVectorAccumulator.clear();
    calibStagesNumber = calibStage = 0;
    needCalibrationStage1Flag = needCalibrationStage2Flag = 0;
    lastProgressTs = 0;
    // -1 stands for no calibration running; the calibration modes set it to 0 when they begin and
    // to 100 when they finish.
    calibrationProgress = -1;
}

// Only arms the engine. The reset and the choice of mode are left to makePrestartInit, which
// gpsData calls on the first GNSS message in init_state, so without GNSS data the engine stays
// there. If a period is rejected, the state is left as it was.
void XMVEngine::veStart() {
    // Every period and the time unit divide throughout the engine.
    const double periods[5] = {cfg.imuParams.imudt, cfg.gpsParams.gpsdt, cfg.visorParams.dt,
                               cfg.inclinometerParams.dt, cfg.algParams.s2ts};
    for (double p : periods) {
        if (!vePositiveFinite(p)) {
            XmLogger::error(
                format_string("XMVEngine::veStart || Can not start: imudt = %g, gpsdt = %g, visor dt = %g, "
                              "incl dt = %g, s2ts = %g must be finite and positive!\n",
                              periods[0], periods[1], periods[2], periods[3], periods[4]));
            return;
        }
    }
    // Both fields are written directly, so solutionInfo is set even if the engine was already in
    // init_state, where changeEngineState would do nothing.
    state = init_state;
    s.solutionInfo = init_state;
    veInfo("\nXMVEngine::veStart || state >> 'init_state'\n\n");
}

// Clears the live NavState together with the outputs derived from it, so that none of them can be
// read as a result of a run that has ended.
void XMVEngine::invalidateAllSolutions() {
    s.nsReset();
    roundedNavState.nsReset();
    incData.init();
    instantSolution.init();
    roundedSolution.init();
    demoSol.init();
}

// The solutions are reset before the state changes, so that changeEngineState writes the idle code
// into the freshly reset s. Configuration, needSaveConfigFlag and calibrationProgress are left
// alone, which lets a finished calibration still be reported and saved after the stop.
void XMVEngine::veStop() {
    invalidateAllSolutions();
    veInfo("\nXMVEngine::veStop || Invalidated all solutions!\n\n");
    changeEngineState(idle);
    veInfo("\nXMVEngine::veStop || state >> 'idle'\n\n");
}

// Resets the engine and picks the first mode by priority: static bias estimation, dynamic
// calibration, e-leveling, then normal navigation. The first matching branch wins, so a request
// for static estimation hides a simultaneous request for dynamic calibration. Because veReset
// leaves the state at idle, the changeEngineState calls below are real transitions and also write
// solutionInfo.
void XMVEngine::makePrestartInit() {
    veReset();
    AlgParams& alg = cfg.algParams;
    alg.haveGyroBiasStaticPrestartEstInConfig = 0;
    alg.haveAccBiasStaticPrestartEstInConfig = 0;
    bool needCalibrationFirst = false;
    if (alg.needStaticEstOfImuBiasesFlag) {
        calibStagesNumber = 1;
        calibStage = 1;
        accAccumulator.clear();
        gyroAccumulator.clear();
        sampleCounter = lastPrintedSampleCounter = 0;
        calibrationProgress = 0;
        veInfo("\nXMVEngine::makePrestartInit || state >> 'static_bias_est'\n\n");
        changeEngineState(static_bias_est);
    } else if (alg.needDynamicCalibrationFlag) {
        calibStagesNumber = calibStage = 0;
        calibrationProgress = -1;
        cfg.imuParams.accAndGyroBiasesCalibratedFlag = 0;
        calibStagesNumber += 1;
        // The stage flags are remembered here and acted on much later: gpsData tests the first
        // when the yaw test succeeds and the second when stage 1 runs out. calibStage stays 0
        // until the first stage really begins, and the stage count scales the progress percentage.
        needCalibrationStage1Flag = 1;
        if (visorPresentedAndEnabled()) {
            cfg.visorParams.visorCalibrated = 0;
            needCalibrationStage2Flag = 1;
            calibStagesNumber += 1;
        }
        const bool fast = alg.useFastDynamicCalibrationFlag != 0;
        // Durations in seconds, overwriting whatever the configuration held. They are turned into
        // measurement counts later: 120 s at a GNSS period of 0.1 s makes 1200 valid solutions.
        alg.calibrationTimeStage1 = fast ? 120.0 : 200.0;
        alg.calibrationTimeStage2 = fast ? 380.0 : 800.0;
        veInfo("\nXMVEngine::makePrestartInit || state >> 'prestart_bias_est_wait_stop'\n\n");
        changeEngineState(prestart_bias_est_wait_stop);
    } else if (alg.shouldRunELevelModeFlag) {
        veInfo("\nXMVEngine::makePrestartInit || state >> 'e_leveling'\n\n");
        // This mode uses only IMU and inclinometer data through elvl; gpsData has no case for it,
        // so GNSS messages do not move the engine out of it.
        changeEngineState(e_leveling);
    } else if (visorPresentedAndEnabled() && !cfg.visorParams.visorCalibrated) {
        // An enabled visor with unknown mounting angles blocks navigation even when the IMU biases
        // are already calibrated.
        needCalibrationFirst = true;
    } else if (cfg.imuParams.accAndGyroBiasesCalibratedFlag) {
        if (alg.shouldMakePrestartGyroBiasEstFlag || alg.prestartImuBiasEstMode != 0) {
            veInfo("\nXMVEngine::makePrestartInit || state >> 'prestart_bias_est_wait_stop'\n\n");
            changeEngineState(prestart_bias_est_wait_stop);
        } else {
            veInfo("\nXMVEngine::makePrestartInit || state >> 'wait_stop'\n\n");
            changeEngineState(wait_stop);
        }
    } else if (alg.prestartImuBiasEstMode == 3) {
        veInfo("\nXMVEngine::makePrestartInit || state >> 'prestart_bias_est_wait_stop'\n\n");
        changeEngineState(prestart_bias_est_wait_stop);
    } else {
        needCalibrationFirst = true;
    }
    // Refusing to start ends in idle, so later measurements are ignored until veStart is called
    // again.
    if (needCalibrationFirst) {
        XmLogger::error(
            "XMVEngine::makePrestartInit || Can not start navigation! Need calibration first!\n\n");
        veStop();
        return;
    }
    cfg.print();
}

// Corrects the sample in place: thermal biases come off first, while the values are still in
// sensor axes, and only then are the vectors rotated into the body frame. Swapping the steps would
// subtract sensor axis biases from body axis values. The thermal part is skipped when the sample
// carries no valid temperature.
void XMVEngine::preprocessImuData() {
    const IMUParams& ip = cfg.imuParams;
    if (ip.shouldApplyThermoModelsCoefsFlag == 1 && imu.temperatureValidFlag == 1) {
        const IMatrix<3, 1> ba =
            getBiasesFromThermoModel(imu.temperature, ip.thermoModelsMinTemperature,
                                     ip.thermoModelsMaxTemperature, ip.accThermoModelCoefs);
        const IMatrix<3, 1> bg =
            getBiasesFromThermoModel(imu.temperature, ip.thermoModelsMinTemperature,
                                     ip.thermoModelsMaxTemperature, ip.gyroThermoModelCoefs);
        for (int i = 0; i < 3; ++i) {
            imu.acc[i] -= ba(i);
            imu.gyro[i] -= bg(i);
        }
    }
    veStore(imu.acc, accDcm * vec3(imu.acc));
    veStore(imu.gyro, gyroDcm * vec3(imu.gyro));
}

// Same order as for the IMU: the thermal bias is removed in sensor axes, then misalignment and
// mounting rotation are applied in one product.
void XMVEngine::preprocessInclData() {
    const InclinometerParams& p = cfg.inclinometerParams;
    if (p.shouldApplyThermoModelCoefsFlag == 1 && incl.temperatureValidFlag == 1) {
        const IMatrix<3, 1> b = getBiasesFromThermoModel(incl.temperature, p.thermoModelMinTemperature,
                                                         p.thermoModelMaxTemperature, p.thermoModelCoefs);
        for (int i = 0; i < 3; ++i) {
            incl.acc[i] -= b(i);
        }
    }
    veStore(incl.acc, inclDcm * vec3(incl.acc));
}

// The sample holds increments over one IMU period, so they are divided by imudt before being
// compared with limits in m/s^2 and rad/s. With imudt = 0.005 a velocity increment of 0.1 m/s
// means 20 m/s^2. Exceeding a limit drops the engine to init_state, and the next GNSS message then
// restarts it through makePrestartInit.
void XMVEngine::makeChecksForImuRangeExceed() {
    // In init_state there is nothing left to protect, and returning here also keeps a lasting
    // overload from logging an error on each sample.
    if (state == idle || state == init_state) {
        return;
    }
    const double dt = cfg.imuParams.imudt;
    bool exceeded =
        std::fabs(imu.acc[0] / dt) > accMaxValue_mpss || std::fabs(imu.acc[1] / dt) > accMaxValue_mpss;
    for (int i = 0; i < 3; ++i) {
        exceeded = exceeded || std::fabs(imu.gyro[i] / dt) > gyroMaxValue_rps;
    }
    if (!exceeded) {
        return;
    }
    XmLogger::error(
        format_string("[%d] XMVEngine::makeChecksForImuRangeExceed || Allowed range exceeded! a = [%.2f, "
                      "%.2f, %.2f] mpss (ref = %.2f mpss), w = [%.2f, %.2f, %.2f] dps (ref = %.2f dps)\n",
                      imu.time, imu.acc[0] / dt, imu.acc[1] / dt, imu.acc[2] / dt, accMaxValue_mpss,
                      imu.gyro[0] / dt * kVeRad2Deg, imu.gyro[1] / dt * kVeRad2Deg,
                      imu.gyro[2] / dt * kVeRad2Deg, gyroMaxValue_rps * kVeRad2Deg));
    changeEngineState(init_state);
}

// Called once per IMU sample. The source counts as present while its last valid message is at most
// two of its periods old: with step = 0.1 s and 1000 ticks per second, an age of 200 is still ok
// and 201 is not. duration measures how long the present verdict has lasted, good or bad, and
// restarts from zero when the verdict flips, so it has to be read together with ok.
void XMVEngine::checkGnssSolState(XMGnssSolState& st, double& duration, int lastTs, int now, double step) {
    const std::int32_t ok = (now - lastTs) / cfg.algParams.s2ts <= 2.0 * step ? 1 : 0;
    if (ok == st.ok) {
        duration += cfg.imuParams.imudt;
    } else {
        st.ok = ok;
        duration = 0.0;
    }
}

void XMVEngine::checkVhdSolState(int now, double step) {
    checkGnssSolState(vhdSolState, vhdSolState.duration, lastVhdTs, now, step);
}

// Picks the outage length T that matters for the current settings and acts on it by state. When
// only RTK fixed solutions may correct the position, losing them counts as an outage even if other
// GNSS solutions still arrive. With no outage the method returns before T is used.
void XMVEngine::makeChecksForGnssOutage() {
    double T;
    if (!rtkFixedSolState.ok && cfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag == 1) {
        T = rtkFixedSolState.duration;
        if (!gnssSolState.ok && gnssSolState.duration > T) {
            veInfo(format_string(
                "WARNING: XMVEngine::makeChecksForGnssOutage || Somehow all gnss outage duration is more "
                "than RTK outage duration! (dt = %.5f [s])\n",
                gnssSolState.duration - T));
        }
    } else if (!gnssSolState.ok) {
        T = gnssSolState.duration;
    } else {
        return;
    }
    if (state == calibration_1 || state == calibration_2) {
        // A calibration cannot be continued over a long gap, so it is abandoned rather than
        // restarted. The state is idle after veStop, which makes the switch in imuData fall
        // through to its default branch for this same sample.
        if (T > 15.0) {
            XmLogger::error(
                format_string("[%d] XMVEngine::makeChecksForGnssOutage || Huge GNSS outage during "
                              "calibration. Will stop engine!\n\n",
                              s.time));
            veStop();
        }
    } else if (state == working) {
        const double maxT = cfg.algParams.maxDeadReckonNavTime;
        if (maxT < T) {
            XmLogger::warning(format_string(
                "[%d] XMVEngine::makeChecksForGnssOutage || Max dead reckon time exceeded!\n", s.time));
            XmLogger::warning(format_string(
                "[%d] XMVEngine::makeChecksForGnssOutage || state: 'working' >> 'init_state'\n\n", s.time));
            // During navigation the engine goes to init_state instead of idle, so it starts over
            // by itself with the next GNSS message.
            changeEngineState(init_state);
        } else {
            const int n = static_cast<int>(T);
            // T grows by imudt per sample, so this condition limits the warning to about one per
            // 20 s. With imudt = 0.005, T = 40.003 gives n = 40 and a remainder of 0.003, which
            // logs; at T = 40.008 the remainder is too large and nothing is printed. n > 0 keeps
            // it quiet at the very start of an outage.
            if (n > 0 && n % 20 == 0 && T - n <= cfg.imuParams.imudt) {
                veInfo(format_string(
                    "\nWARNING: [%d] XMVEngine::makeChecksForGnssOutage || Dead reckon nav time = %.0f "
                    "[s]. Left %.0f [s] before engine auto switch off!\n",
                    s.time, T, maxT - T));
            }
        }
    }
}

// Only the second calibration stage depends on the visor, so a visor outage stops the engine there
// and is ignored in other states.
void XMVEngine::makeChecksForVhdOutage() {
    if (state == calibration_2 && !vhdSolState.ok && vhdSolState.duration > 15.0) {
        XmLogger::error(
            format_string("[%d] XMVEngine::makeChecksForVhdOutage || Huge VHD outage during calibration. "
                          "Will stop engine!\n\n",
                          s.time));
        veStop();
    }
}

// Handles one IMU sample. Correction comes before the range check, and the outage checks come
// before the state switch, so a transition they cause already decides what happens to this sample.
// The instant solution and the error check run after the switch because they look at the
// propagated state.
void XMVEngine::imuData(const XMImuMeasurement& m) {
    if (state == idle) {
        return;
    }
    imu.idInit(m);
    preprocessImuData();
    makeChecksForImuRangeExceed();
    const int t = imu.time;
    checkGnssSolState(gnssSolState, gnssSolState.duration, lastGnssTs, t, cfg.gpsParams.gpsdt);
    checkGnssSolState(rtkFixedSolState, rtkFixedSolState.duration, lastRtkFixedTs, t, cfg.gpsParams.gpsdt);
    checkVhdSolState(t, cfg.visorParams.dt);
    makeChecksForGnssOutage();
    makeChecksForVhdOutage();
    // The motion indicator is fed in every state other than idle, since the standstill detection
    // that starts alignment depends on it before any filter runs.
    mi.imu(imu);
    switch (state) {
        case static_bias_est:
        case prestart_bias_est:
            accAccumulator.add(imu.acc);
            gyroAccumulator.add(imu.gyro);
            // Counts the averaged samples. The estimation methods run at GNSS rate but measure
            // elapsed time through this counter, as samples times imudt.
            ++sampleCounter;
            // The navigator does not run in these states, so the time of s is advanced by hand.
            s.time = m.time;
            break;
        case prestart_bias_est_wait_stop:
        case wait_stop:
        case alignment:
        case wait_start:
        case yaw_test:
            va.imuData(imu);
            s.time = m.time;
            break;
        case init_state:
            s.time = m.time;
            break;
        case calibration_1:
        case calibration_2:
        case working:
            // When the tracker reports an update for the current position, gravity is refreshed
            // before the navigation step that uses it. The step then advances s, and the filters
            // after it are called with the state already at the new time.
            if (tracker.etUpdate(vec3(s.x))) {
                nav.updateGvalue(tracker);
            }
            nav.navigateSI(s, imu, true, false);
            ekf.insUpdate(true);
            zsf.imu(s, tracker.frame);
            break;
        case e_leveling:
            elvl.imuData(imu);
            break;
        default:
            break;
    }
    updateInstantIntegratedSolution();
    if (errorCheck(kVeSource, 613)) {
        veStop();
    }
}

// The latest sample is corrected and stored in every state but idle, yet it is passed on only
// during alignment and its waiting states, where va takes it, and in e_leveling, where elvl does.
void XMVEngine::inclData(const XMInclinometerMeasurement& m) {
    if (state == idle) {
        return;
    }
    incl.incldInit(m);
    preprocessInclData();
    switch (state) {
        case prestart_bias_est_wait_stop:
        case wait_stop:
        case alignment:
        case wait_start:
        case yaw_test:
            va.inclData(incl);
            break;
        case e_leveling:
            elvl.inclData(incl);
            break;
        default:
            break;
    }
}

// Prepares the filters once alignment has produced an attitude. The frame origins are set only if
// they are still empty, so the ones gpsData chose at standstill are kept. uframe's origin is the
// point from which errorCheck measures distance.
void XMVEngine::startEkf() {
    nav.initAutoNav();
    if (!uframe.originSet) {
        uframe.setOrigin(gps.pos);
    }
    if (!tracker.frame.originSet) {
        tracker.reset(vec3(gps.pos));
    }
    nav.updateGvalue(tracker);
    ekf.ekfInit();
    vc.vcInit();
    ope.opeInit();
    odc.odcInit();
}

// Stores the message, updates the motion indicator and then performs one step of the state
// machine. The indicator has to come first, because stop below and the in-run bias correction both
// depend on its verdict for this message.
void XMVEngine::gpsData(const XMGnssMeasurement& m) {
    if (state == idle) {
        return;
    }
    gps.gdInit(m);
    mi.gps(gps);
    // Has to precede applyInRunStaticEstGyroBiasIfPossible, which reads s.ms.
    s.updateMS(mi.msCode);
    // A message without a solution still drives the state machine but does not refresh lastGnssTs,
    // so the outage check in imuData sees it as missing. Type 4 is the RTK fixed solution and
    // refreshes its own timestamp as well.
    if (m.solType != 0) {
        lastGnssTs = m.time;
        ++gnssCounter;
        applyInRunStaticEstGyroBiasIfPossible();
        if (m.solType == 4) {
            lastRtkFixedTs = m.time;
        }
    }
    const int t = gps.time;
    const bool stop = mi.roughState == MotionIndicator::STOP;
    switch (state) {
        case init_state:
            makePrestartInit();
            break;
        case static_bias_est:
            staticImuBiasesEstimation();
            break;
        case prestart_bias_est_wait_stop:
            if (stop) {
                // Averaging begins from empty accumulators at each standstill, so samples from an
                // earlier interrupted attempt cannot leak into the new mean. The two flags are
                // cleared too, and are set again only when the new averaging completes.
                accAccumulator.clear();
                gyroAccumulator.clear();
                sampleCounter = lastPrintedSampleCounter = 0;
                cfg.algParams.haveGyroBiasStaticPrestartEstInConfig = 0;
                cfg.algParams.haveAccBiasStaticPrestartEstInConfig = 0;
                changeEngineState(prestart_bias_est);
                veInfo(
                    format_string("\n[%d] XMVEngine::gpsData || state: 'prestart_bias_est_wait_stop' >> "
                                  "'prestart_bias_est'\n",
                                  t));
            }
            break;
        case prestart_bias_est:
            prestartImuBiasEstimation();
            break;
        case wait_stop:
            // Alignment needs a standstill, a valid solution in this very message and more than
            // ten valid solutions since gnssCounter was last cleared. The position of this message
            // becomes the origin of both frames, so it has to be valid.
            if (gnssCounter > 10 && m.solType != 0 && stop) {
                uframe.setOrigin(gps.pos);
                tracker.reset(vec3(gps.pos));
                s.nsReset();
                va.vaInit();
                va.gpsData(gps);
                if (va.startHorizontalAlignment()) {
                    changeEngineState(alignment);
                    veInfo(
                        format_string("\n[%d] XMVEngine::gpsData || state: 'wait_stop' >> 'alignment'\n", t));
                } else {
                    XmLogger::warning(
                        format_string("[%d] XMVEngine::gpsData || Failed to start horizontal alignment! "
                                      "Proceed wait stop!\n",
                                      t));
                }
            }
            break;
        case alignment:
            // A standstill is required for the whole alignment. Leaving through wait_stop means
            // the next attempt sets the origins and resets va again instead of reusing data mixed
            // with motion.
            if (!stop) {
                XmLogger::warning(format_string(
                    "\n[%d] XMVEngine::gpsData || Motion detected during alignment! Need stop!\n", t));
                veInfo(format_string("[%d] XMVEngine::gpsData || state: 'alignment' >> 'wait_stop'\n\n", t));
                changeEngineState(wait_stop);
                break;
            }
            va.gpsData(gps);
            // The alignment calls share one result convention: 1 is success, 2 is failure, and
            // other values mean more data is needed and the state is kept.
            switch (va.gnssAlignment()) {
                case 1:
                    // In the active mode the azimuth test starts right after horizontal alignment.
                    // Otherwise the engine goes to wait_start and begins the test when motion is
                    // detected.
                    if (cfg.algParams.dynamicAzimuthAlignmentMode == 1) {
                        veInfo("XMVEngine::gpsData || Active azimuth alignment start is used!\n");
                        if (va.startDynamicAzimuthAlignment()) {
                            changeEngineState(yaw_test);
                            veInfo(format_string(
                                "\n[%d] XMVEngine::gpsData || state: 'alignment' >> 'yaw_test'\n", t));
                        } else {
                            XmLogger::warning(
                                format_string("[%d] XMVEngine::gpsData || Failed to start azimuth alignment! "
                                              "Restart alignment!\n",
                                              t));
                            veInfo(format_string(
                                "[%d] XMVEngine::gpsData || state: 'alignment' >> 'wait_stop'\n\n", t));
                            changeEngineState(wait_stop);
                        }
                    } else {
                        veInfo("XMVEngine::gpsData || Passive azimuth alignment start is used!\n");
                        changeEngineState(wait_start);
                        veInfo(format_string(
                            "\n[%d] XMVEngine::gpsData || state: 'alignment' >> 'wait_start'\n", t));
                    }
                    break;
                case 2:
                    XmLogger::warning(format_string(
                        "[%d] XMVEngine::gpsData || Horizontal alignment failed! Restart alignment!\n", t));
                    veInfo(
                        format_string("[%d] XMVEngine::gpsData || state: 'alignment' >> 'wait_stop'\n\n", t));
                    changeEngineState(wait_stop);
                    break;
                default:
                    break;
            }
            break;
        case wait_start:
            va.gpsData(gps);
            // Losing the solution or the motion verdict here discards the finished horizontal
            // alignment. Continued standstill matches neither branch, so the engine simply keeps
            // waiting.
            if (m.solType == 0 || mi.roughState == MotionIndicator::UNDEFINED) {
                changeEngineState(wait_stop);
                veInfo(format_string("\n[%d] XMVEngine::gpsData || state: 'wait_start' >> 'wait_stop'\n", t));
            } else if (mi.roughState == MotionIndicator::MOTION) {
                if (va.startDynamicAzimuthAlignment()) {
                    changeEngineState(yaw_test);
                    veInfo(
                        format_string("\n[%d] XMVEngine::gpsData || state: 'wait_start' >> 'yaw_test'\n", t));
                } else {
                    XmLogger::warning(format_string(
                        "[%d] XMVEngine::gpsData || Failed to start azimuth alignment! Restart alignment!\n",
                        t));
                    veInfo(format_string("[%d] XMVEngine::gpsData || state: 'wait_start' >> 'wait_stop'\n\n",
                                         t));
                    changeEngineState(wait_stop);
                }
            }
            break;
        case yaw_test:
            va.gpsData(gps);
            switch (va.dynamicAzimuthAlignment()) {
                case 1:
                    // The filters are initialised before the state changes, because the next IMU
                    // sample in calibration_1 or working already runs them.
                    startEkf();
                    if (needCalibrationStage1Flag) {
                        ++calibStage;
                        // Stage 1 is measured in valid GNSS solutions counted from this point, so
                        // the ones collected during alignment must not count.
                        gnssCounter = 0;
                        calibrationProgress = 0;
                        lastProgressTs = t;
                        changeEngineState(calibration_1);
                        veInfo(format_string(
                            "\n[%d] XMVEngine::gpsData || state: 'yaw_test' >> 'calibration_1'\n", t));
                    } else {
                        changeEngineState(working);
                        veInfo(format_string("\n[%d] XMVEngine::gpsData || state: 'yaw_test' >> 'working'\n",
                                             t));
                    }
                    break;
                case 2:
                    XmLogger::warning(format_string(
                        "[%d] XMVEngine::gpsData || Azimuth estimation failed! Restart alignment!\n", t));
                    XmLogger::warning(
                        format_string("[%d] XMVEngine::gpsData || state: 'yaw_test' >> 'wait_stop'\n\n", t));
                    changeEngineState(wait_stop);
                    break;
                default:
                    break;
            }
            break;
        // Runs the filter as in normal navigation until enough valid solutions have been counted.
        // Since messages without a solution are not counted, gaps make the stage last longer than
        // its nominal time.
        case calibration_1: {
            ekf.TOV(m.time, true);
            ekf.gpsUpdate(gps, true);
            const double d1 = cfg.algParams.calibrationTimeStage1;
            const double gpsdt = cfg.gpsParams.gpsdt;
            if (gnssCounter > d1 / gpsdt) {
                lastProgressTs = t;
                if (needCalibrationStage2Flag) {
                    ++calibStage;
                    // The counter and the vector average start fresh, so the visor data of stage 2
                    // alone decides the mounting angles and the stage length.
                    visorCounter = 0;
                    visorVectorAccumulator.clear();
                    changeEngineState(calibration_2);
                    veInfo(format_string(
                        "\n[%d] XMVEngine::gpsData || state: 'calibration1' >> 'calibration_2' (zsf = %f)\n",
                        t, zsf.scale()));
                } else {
                    finishCalibration("\n[%d] XMVEngine::gpsData || Calibration finished!\n", t);
                }
            } else {
                const double p = gnssCounter * 100.0 * gpsdt / d1;
                // Maps progress within the stage onto the whole calibration. In stage 2 of 2 at p
                // = 50 this gives 1 * 100 / 2 + 50 / 2 = 75, and in stage 1 of 2 at the same p it
                // gives 25. The cast truncates.
                calibrationProgress = static_cast<std::int32_t>((calibStage - 1) * 100.0 / calibStagesNumber +
                                                                p / calibStagesNumber);
                // Limits the progress message to one per 15 s of measurement time.
                if ((t - lastProgressTs) / cfg.algParams.s2ts > 15.0) {
                    lastProgressTs = t;
                    veInfo(
                        format_string("[%d] XMVEngine::gpsData || calibration 1: %.0f %%  complete\n", t, p));
                }
            }
            break;
        }
        // The GNSS side only keeps the navigation filter corrected here; the end of this stage is
        // decided in visorData.
        case calibration_2:
            ekf.TOV(m.time, true);
            ekf.gpsUpdate(gps, true);
            break;
        case working:
            ope.opeGnssUpdate(gps);
            ekf.TOV(gps.time, true);
            ekf.gpsUpdate(gps, true);
            break;
        default:
            break;
    }
    // Checked after the switch, so a filter error caused by this message stops the engine before
    // the next measurement arrives.
    if (errorCheck(kVeSource, 1407)) {
        veStop();
    }
}

// The result has to be collected into cfg before veStop, because veStop resets s and with it the
// estimated biases and covariances. line is used as a format string and must contain exactly one
// %d, for the time.
void XMVEngine::finishCalibration(const char* line, int time) {
    calibrationProgress = 100;
    cfg.imuParams.accAndGyroBiasesCalibratedFlag = 1;
    saveInfoInConfig();
    needSaveConfigFlag = 1;
    veInfo(format_string(line, time));
    veStop();
}

// Feeds the visor measurement to zsf and copies its scale factor and covariance for the z gyro
// axis into s. During a zsf outage, or before it runs, s keeps its previous values.
void XMVEngine::makeZsfUpdate() {
    if (!zsfFlagsSet()) {
        return;
    }
    zsf.visor(visor);
    if (zsf.running && !zsf.outage) {
        s.gyroScale[2] = zsf.scale();
        s.zGyroScaleCov = zsf.scaleCov();
    }
}

// Stores the visor measurement and uses it according to the state. If no visor is configured, the
// status is forced to 0, so later readers of visor see no valid data.
void XMVEngine::visorData(const XMVhdMeasurement& m) {
    if (state == idle) {
        return;
    }
    if (!cfg.visorParams.visorPresentedFlag) {
        visor.status = 0;
        return;
    }
    visor.vdInit(m);
    // Only measurements with a nonzero status refresh the outage timer and advance visorCounter,
    // which is also the clock of calibration stage 2.
    if (m.status != 0) {
        lastVhdTs = m.time;
        ++visorCounter;
    }
    mi.visor(visor);
    const int t = visor.time;
    switch (state) {
        case alignment:
            va.visorData(visor);
            // With a visor the azimuth can come from the measurement itself, so success here leads
            // straight to working without wait_start or yaw_test. The filters and zsf are started
            // before the state changes.
            switch (va.gnssAndVhdAlignment()) {
                case 1:
                    veInfo(format_string("\n[%d] XMVEngine::visorData || visor alignment OK\n", t));
                    startEkf();
                    zsf.start(visor);
                    veInfo(
                        format_string("[%d] XMVEngine::visorData || state: 'alignment' >> 'working'\n", t));
                    changeEngineState(working);
                    break;
                case 2:
                    XmLogger::warning(format_string(
                        "[%d] XMVEngine::visorData || Alignment failed! Restart alignment!\n", t));
                    XmLogger::warning(format_string(
                        "[%d] XMVEngine::visorData || state: 'alignment' >> 'wait_stop'\n\n", t));
                    changeEngineState(wait_stop);
                    break;
                default:
                    break;
            }
            break;
        case calibration_1:
            makeZsfUpdate();
            break;
        case calibration_2:
            makeZsfUpdate();
            // The mounting angles are written into cfg before finishCalibration, so they are
            // already in place when saving is requested there.
            if (visorCalibration()) {
                cfg.visorParams.fi1 = fi1;
                cfg.visorParams.fi2 = fi2;
                cfg.visorParams.visorCalibrated = 1;
                finishCalibration("[%d] XMVEngine::visorData || Calibration finished!\n", t);
            } else {
                const double d2 = cfg.algParams.calibrationTimeStage2;
                const double p = visorCounter * 100.0 * cfg.visorParams.dt / d2;
                calibrationProgress = static_cast<std::int32_t>((calibStage - 1) * 100.0 / calibStagesNumber +
                                                                p / calibStagesNumber);
                if ((t - lastProgressTs) / cfg.algParams.s2ts > 20.0) {
                    lastProgressTs = t;
                    veInfo(
                        format_string("[%d] XMVEngine::visorData || calibration 2: %.1f  complete\n", t, p));
                }
            }
            break;
        case working:
            vc.vcUpdate(visor, tracker.frame, true);
            makeZsfUpdate();
            break;
        default:
            break;
    }
    if (errorCheck(kVeSource, 2649)) {
        veStop();
    }
}

void XMVEngine::odomData(const XMOdomMeasurement& m) {
    if (state == idle) {
        return;
    }
    // Channels above 4 are dropped before the index is used on odom.
    if (m.odomChannelIndex > 4) {
        veInfo("ERROR : XMVEngine::odomData || odomChannelIndex out of range! Odom data not processed!\n");
        return;
    }
    const int c = m.odomChannelIndex;
    odom[c].odInit(m);
    // The channel data is stored in every state but idle, but it reaches the two odometer filters
    // only while navigating normally.
    if (state == working) {
        ope.opeOdomUpdate(c, odom[c]);
        odc.odcUpdate(c, odom[c]);
    }
}

// Averages 10 s of standstill data and writes the biases into cfg. It is called once per GNSS
// message but counts IMU samples: with imudt = 0.005 it needs 2000. The comparison with needed is
// a lower bound, so samples that arrive before the next GNSS message are simply included in the
// mean.
void XMVEngine::staticImuBiasesEstimation() {
    const double imudt = cfg.imuParams.imudt;
    const double needed = 10.0 / imudt;
    if (sampleCounter < needed) {
        calibrationProgress = static_cast<std::int32_t>((calibStage - 1) * 100.0 / calibStagesNumber +
                                                        (sampleCounter / needed) * 100.0 / calibStagesNumber);
        if ((sampleCounter - lastPrintedSampleCounter) * imudt >= 1.0) {
            lastPrintedSampleCounter = sampleCounter;
            veInfo(
                format_string("XMVEngine::staticImuBiasesEstimation || Static imu bias est progress: %d %%\n",
                              static_cast<int>(sampleCounter / needed * 100.0)));
        }
        return;
    }
    veInfo("\nXMVEngine::staticImuBiasesEstimation || Static imu bias est finished!\n");
    const int mode = cfg.algParams.imuBiasesStaticEstMode;
    IMUParams& ip = cfg.imuParams;
    // Mode 0 estimates the gyro biases, mode 1 the accelerometer biases and mode 2 both.
    if (mode == 0 || mode == 2) {
        double bg[3];
        gyroAccumulator.mean(bg);
        for (double& b : bg) {
            // The accumulated values are increments over one sample, so dividing their mean by
            // imudt gives a rate.
            b /= imudt;
        }
        veInfo(format_string(
            "\tEstimated gyro bias: bg = {%.3f, %.3f, %.3f} [dps] (in-cfg values: {%.3f, %.3f, %.3f} "
            "[dps] will be rewritten)\n",
            bg[0] * kVeRad2Deg, bg[1] * kVeRad2Deg, bg[2] * kVeRad2Deg, ip.gyroBias[0] * kVeRad2Deg,
            ip.gyroBias[1] * kVeRad2Deg, ip.gyroBias[2] * kVeRad2Deg));
        for (int i = 0; i < 3; ++i) {
            ip.gyroBias[i] = bg[i];
        }
        cfg.algParams.useGyroBiasFromConfig = 1;
    }
    if (mode == 1 || mode == 2) {
        double a[3];
        accAccumulator.mean(a);
        for (double& v : a) {
            v /= imudt;
        }
        veInfo(format_string("\tAveraged acc data: a0 = {%.3f, %.3f, %.3f} [mpss]\n", a[0], a[1], a[2]));
        // The axis with the largest absolute reading is taken as the vertical one, so the IMU
        // should stand roughly level on one of its faces. On a tie between axes 0 and 1, axis 0 is
        // kept; a tie with axis 2 also keeps the earlier choice.
        int k = std::fabs(a[1]) > std::fabs(a[0]) ? 1 : 0;
        if (std::fabs(a[k]) < std::fabs(a[2])) {
            k = 2;
        }
        veInfo(format_string("\tIndex of determined acc vertical axis: %d\n", k));
        // The configured gravity is the fallback. With a valid GNSS solution it is replaced by
        // normal gravity at the current latitude and height, which matters because an error in g
        // goes directly into the vertical bias.
        double g = cfg.algParams.g;
        if (gps.solType != 0) {
            ENUframe f;
            f.setOrigin(gps.pos);
            if (f.originSet) {
                veInfo("\tGravity value is calculated for current position (GNSS solution is valid)\n");
                g = normalgravity(f.originLLA[0], f.originLLA[2]);
            }
        }
        veInfo(format_string("\tGravity value: %.3f [mpss]\n", g));
        // Gravity is removed with the sign of the reading, so either orientation works: 9.90 with
        // g = 9.81 leaves 0.09, and -9.70 leaves 0.11. The other two axes are taken as pure bias,
        // so any tilt ends up in them.
        a[k] = a[k] > 0 ? a[k] - g : a[k] + g;
        veInfo(format_string(
            "\tEstimated acc biases: ba = {%.3f, %.3f, %.3f} [mpss] (in-cfg values: {%.3f, %.3f, %.3f} "
            "[mpss] will be rewritten)\n",
            a[0], a[1], a[2], ip.accBias[0], ip.accBias[1], ip.accBias[2]));
        for (int i = 0; i < 3; ++i) {
            ip.accBias[i] = a[i];
        }
        cfg.algParams.useAccBiasFromConfig = 1;
    }
    veInfo("\n");
    calibrationProgress = 100;
    // The request is cleared so that the next start goes on to another mode instead of repeating
    // the estimation. The save flag is raised so the changed configuration gets stored.
    cfg.algParams.needStaticEstOfImuBiasesFlag = 0;
    needSaveConfigFlag = 1;
    veStop();
}

// Averages 5 s of standstill data before alignment. Unlike the static estimation it leaves the
// configured biases alone: the averages go into the prestart fields of cfg.algParams, and flags
// tell which of them may be used.
void XMVEngine::prestartImuBiasEstimation() {
    AlgParams& alg = cfg.algParams;
    // Motion invalidates the average, so the engine goes back to waiting. The accumulators are
    // cleared in gpsData when the next standstill is found.
    if (mi.roughState != MotionIndicator::STOP) {
        veInfo(
            format_string("\nERROR: XMVEngine::prestartImuBiasEstimation || Prestart gyro bias est "
                          "INTERRUPTED (motion status: %d)!\n",
                          mi.roughState));
        veInfo("XMVEngine::prestartImuBiasEstimation || state >> 'prestart_bias_est_wait_stop'\n\n");
        changeEngineState(prestart_bias_est_wait_stop);
        return;
    }
    const double imudt = cfg.imuParams.imudt;
    const double needed = 5.0 / imudt;
    if (sampleCounter < needed) {
        if ((sampleCounter - lastPrintedSampleCounter) * imudt >= 0.5) {
            lastPrintedSampleCounter = sampleCounter;
            veInfo(format_string(
                "XMVEngine::prestartImuBiasEstimation || Prestart imu bias est progress: %d %%\n",
                static_cast<int>(sampleCounter / needed * 100.0)));
        }
        return;
    }
    double w[3], f[3];
    gyroAccumulator.mean(w);
    accAccumulator.mean(f);
    for (int i = 0; i < 3; ++i) {
        w[i] /= imudt;
        f[i] /= imudt;
    }
    const double* cb = cfg.imuParams.gyroBias;
    veInfo("\nXMVEngine::prestartImuBiasEstimation || Prestart static imu data averaging is finished!\n");
    veInfo(format_string(
        "\tAver gyro data: {%.3f, %.3f, %.3f} [dps] (in-cfg bias values: {%.3f, %.3f, %.3f} [dps])\n",
        w[0] * kVeRad2Deg, w[1] * kVeRad2Deg, w[2] * kVeRad2Deg, cb[0] * kVeRad2Deg, cb[1] * kVeRad2Deg,
        cb[2] * kVeRad2Deg));
    veInfo(format_string("\tAver acc data: {%.3f, %.3f, %.3f} [mpss]\n", f[0], f[1], f[2]));
    for (int i = 0; i < 3; ++i) {
        alg.prestartEstGyroData[i] = w[i];
        alg.prestartEstAccData[i] = f[i];
    }
    const int mode = alg.prestartImuBiasEstMode;
    // Mode 1 enables the accelerometer average, mode 2 the gyro average and mode 3 both.
    // shouldMakePrestartGyroBiasEstFlag enables the gyro part whatever the mode.
    alg.haveAccBiasStaticPrestartEstInConfig = (mode == 1 || mode == 3) ? 1 : 0;
    alg.haveGyroBiasStaticPrestartEstInConfig = (mode == 2 || mode == 3) ? 1 : 0;
    if (alg.shouldMakePrestartGyroBiasEstFlag == 1) {
        alg.haveGyroBiasStaticPrestartEstInConfig = 1;
    }
    veInfo("XMVEngine::prestartImuBiasEstimation || state: 'prestart_bias_est' >> 'wait_stop'\n\n");
    changeEngineState(wait_stop);
}

// Replaces the gyro biases in s with the motion indicator's estimate from a standstill. The gyros
// should then read only bias and earth rotation, so this is limited to a detected stop in
// wait_start or while navigating, and to estimates the indicator has released.
void XMVEngine::applyInRunStaticEstGyroBiasIfPossible() {
    if (!(state == wait_start || navigating()) || mi.roughState != MotionIndicator::STOP || s.ms > 3 ||
        !mi.biasesCanBeApplied) {
        return;
    }
    const double* e = mi.gyroBiasEstimate;
    const double oldNorm = std::sqrt(s.bg[0] * s.bg[0] + s.bg[1] * s.bg[1] + s.bg[2] * s.bg[2]);
    const double newNorm = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    // The threshold of 0.0009 rad/s, about 0.05 dps, decides only whether a warning is printed;
    // the new biases are applied either way. It compares the lengths of the two vectors, so a
    // change in direction alone is not reported.
    if (std::fabs(oldNorm - newNorm) > 0.0009) {
        veInfo(format_string(
            "WARNING: [%d] XMVEngine::applyInRunStaticEstGyroBiasIfPossible || Gyro bias correction "
            "(from {%.3f %.3f %.3f} to {%.3f %.3f %.3f} [dps])\n",
            gps.time, s.bg[0] * kVeRad2Deg, s.bg[1] * kVeRad2Deg, s.bg[2] * kVeRad2Deg, e[0] * kVeRad2Deg,
            e[1] * kVeRad2Deg, e[2] * kVeRad2Deg));
    }
    for (int i = 0; i < 3; ++i) {
        s.bg[i] = e[i];
    }
    // Consumes the estimate, so the same one is not applied again with the next GNSS message.
    mi.biasesCanBeApplied = false;
}

// Averages the direction of the visor axis in the IMU body frame and derives the two mounting
// angles from it. Returns true once enough valid visor measurements have been counted, with the
// result in fi1 and fi2; before that x1 and x2 hold the angles of the latest single measurement.
bool XMVEngine::visorCalibration() {
    if (!visorPresentedAndEnabled() || visor.status == 0) {
        return false;
    }
    const IMatrix<3, 1> u = visorVectorInENU(visor);
    NavState s1(&cfg);
    // Brings a copy of the navigation state to the visor timestamp, since the attitude at the last
    // IMU sample may differ from the one at the measurement. s itself is not moved.
    s1.feed(s, visor.time, cfg.algParams.s2ts, true);
    if (s1.time != ekf.savedState.time) {
        assert_failed(kVeSource, 3015, "s1.time == ekf.savedState.time");
    }
    // The visor direction goes from the local ENU frame to ECEF with the tracker's rotation and
    // from there to the body frame with Cnb. If the attitude is right and the visor is rigidly
    // mounted, the result stays constant while the vehicle turns, which is what makes averaging
    // meaningful.
    IMatrix<3, 1> w = s1.Cnb * tracker.frame.R_n2e * u;
    w.normalize();
    visorVectorAccumulator.add(w.a);
    // The first angle is measured from the body y axis towards x, the second is the elevation out
    // of the x-y plane. A vector (0.5, 0.866, 0) gives 30 and 0 degrees.
    x1 = std::atan2(w(0), w(1));
    x2 = std::asin(w(2));
    // The duration is converted to a count: 380 s at a visor period of 0.05 s is 7600
    // measurements.
    if (visorCounter > cfg.algParams.calibrationTimeStage2 / cfg.visorParams.dt) {
        double m[3];
        visorVectorAccumulator.mean(m);
        // The vectors are averaged rather than the angles, because angles wrap: 179 and -179
        // degrees would average to 0, while their vectors average to a direction at 180.
        fi1 = std::atan2(m[0], m[1]);
        fi2 = std::asin(m[2]);
        veInfo(format_string("[%d] XMVEngine::visorCalibration || Finished! fi1 = %.5f, fi2 = %.5f [deg]\n\n",
                             visor.time, fi1 * kVeRad2Deg, fi2 * kVeRad2Deg));
        return true;
    }
    return false;
}

// Re-seeds position and velocity from the GNSS measurement. That measurement refers to the
// antenna, so the rotated lever arm and the velocity caused by rotation around the IMU are
// subtracted, the inverse of what fillIntegratedSolutionByNavState adds. The attitude is kept, and
// P is adjusted afterwards because the old uncertainties no longer describe the new values.
void XMVEngine::recoverFromOutage() {
    const IMatrix<3, 1> l = vec3(cfg.imuParams.gps_imu);
    const IMatrix<3, 1> w = vec3(s.angularVelocity);
    veStore(s.x, vec3(gps.pos) - s.Cbn * l);
    veStore(s.v, vec3(gps.velo) - s.Cbn * cross(w, l));
    s.changePmatrix(gps);
    veInfo(format_string("[%d] XMVEngine::recoverFromOutage || Called!\n", gps.time));
}

// Collects the estimates of a finished calibration into cfg. The check comes first, so a bad P
// matrix, or a non-positive scale covariance when the scale is being learned, leaves the
// configuration untouched.
void XMVEngine::saveInfoInConfig() {
    const bool learnScale = zsfFlagsSet();
    const bool okToCollect = !s.badP() && (!learnScale || s.zGyroScaleCov > 0);
    if (!okToCollect) {
        XmLogger::error(
            format_string("[%d] XMVEngine::saveInfoInConfig() || Failed: s.badP() OR s.zGyroScaleCov <= "
                          "ZERO! Can not collect config!\n",
                          s.time));
        return;
    }
    double* groups[5] = {cfg.p0.P0_orientation, cfg.p0.P0_velocity, cfg.p0.P0_coord, cfg.p0.P0_accBias,
                         cfg.p0.P0_gyroBias};
    for (int i = 0; i < 15; ++i) {
        // The 15 states come in groups of three: attitude, velocity, position, accelerometer bias,
        // gyro bias. i = 7 lands in P0_coord[1]. The stored value is a standard deviation taken
        // from a variance enlarged by 1.8, so a variance of 0.04 gives about 0.268 instead of 0.2
        // and the next run starts a little less confident.
        groups[i / 3][i % 3] = std::sqrt(1.8 * s.P(i, i));
    }
    for (int i = 0; i < 3; ++i) {
        cfg.imuParams.accBias[i] = s.ba[i];
        cfg.imuParams.gyroBias[i] = s.bg[i];
    }
    cfg.algParams.useAccBiasFromConfig = 1;
    cfg.algParams.useGyroBiasFromConfig = 1;
    if (learnScale) {
        cfg.imuParams.gyroScale[2] = s.gyroScale[2];
    }
    veInfo("XMVEngine::saveInfoInConfig() || Cfg collected!\n");
}

// Returns true after logging the first problem found, but does not stop anything itself; the
// callers in this engine respond with veStop. file and line only end up in the log and serve to
// tell the call sites apart.
bool XMVEngine::errorCheck(const char* file, unsigned line) {
    if (ekf.calculationErrorFlag) {
        XmLogger::error("XMVEngine::errorCheck || ekf.calculationErrorFlag detected\n");
    } else if (s.badP()) {
        XmLogger::error(
            format_string("XMVEngine::errorCheck || bad P matrix detected; state=%s\n", stateName(state)));
    } else {
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = s.x[i] - uframe.originEcef[i];
            d2 += d * d;
        }
        // The squared limit of 1e10 m^2 is 100 km from the uframe origin. It applies only while
        // navigating, because in other states s.x need not hold a position near that origin.
        if (!(navigating() && d2 > 1.0e10)) {
            return false;
        }
        XmLogger::error("XMVEngine::errorCheck || solution is too far away\n");
    }
    XmLogger::error(format_string("XMVEngine::errorCheck || Error info: file %s line %d time [%d, %d]\n",
                                  file, static_cast<int>(line), imu.time, gps.time));
    return true;
}

// Prints details only for the states that have something specific to show. During alignment these
// include the time gaps between the sensors, converted to seconds, which reveal a stream that is
// lagging behind.
void XMVEngine::vePrint() {
    veInfo("\n===================================================\n");
    veInfo("============== XMVEngine print begin ==============\n\n");
    veInfo(format_string("state = %s\n", stateName(state)));
    const double s2ts = cfg.algParams.s2ts;
    if (state == alignment) {
        veInfo(format_string("va: am.counter=%u  gm.counter=%u   gps.status=%d     vd.ok = %d\n",
                             va.accStat.count, va.gyroStat.count, va.gps.solType, va.vhd.status));
        veInfo(format_string("dt: gps %.4f  visor %.4f  gps-visor %.4f  \n",
                             (va.imu.time - va.gps.time) / s2ts, (va.imu.time - va.vhd.time) / s2ts,
                             (va.gps.time - va.vhd.time) / s2ts));
        veInfo(format_string("time: imu %u, gps %u, visor %u\n", static_cast<unsigned>(va.imu.time),
                             static_cast<unsigned>(va.gps.time), static_cast<unsigned>(va.vhd.time)));
    } else if (state == yaw_test) {
        const IMatrix<3, 1> v = tracker.frame.getEnuVelocity(vec3(s.v));
        veInfo(format_string("\tnav velo = %.2f \n", std::hypot(v(0), v(1))));
    } else if (state == calibration_2) {
        veInfo(format_string("\tvisorCounter = %u\n", visorCounter));
        veInfo(format_string("\tfi1=%.2f  \tfi2=%.2f  \tx1=%.2f  \tx1=%.2f [degree]\n", fi1 * kVeRad2Deg,
                             fi2 * kVeRad2Deg, x1 * kVeRad2Deg, x2 * kVeRad2Deg));
        s.nsPrint(uframe);
    } else if (state == working) {
        s.nsPrint(uframe);
    }
    veInfo("\n=============== XMVEngine print end ===============\n");
    veInfo("===================================================\n\n");
}

// ---- solutions and increments ----

void XMVEngine::fillIntegratedSolutionByNavState(XMIntegratedSolution& sol, const NavState& n) {
    // Resetting first means that the early returns below leave a solution whose validity flags are
    // not set, rather than the previous one.
    sol.init();
    if (state != working) {
        return;
    }
    if (!n.ok || n.solutionInfo != working) {
        veInfo(format_string(
            "WARNING! XMVEngine::fillIntegratedSolutionByNavState() || Nav state is not suitable! Can "
            "not fill integrated solution! state = %d, aux_s.ok = %d, aux_s.solutionInfo = %d\n",
            11, n.ok, n.solutionInfo));
        return;
    }
    sol.timestamp = n.time;
    const IMatrix<3, 1> l = vec3(gpsImuLeverArm);
    const IMatrix<3, 1> w = vec3(n.angularVelocity);
    const IMatrix<3, 1> wl = cross(w, l);
    // The navigation state refers to the IMU, while the output refers to the antenna. The lever
    // arm is rotated into ECEF and added to the position, and its rotational velocity w x l is
    // added to the velocity.
    IMatrix<3, 1> p = vec3(n.x) + n.Cbn * l;
    veStore(sol.antEcefPos_m, p);
    ecef2LLA(p.a, sol.antLLaPos_rrm);
    const IMatrix<3, 1> u = vec3(n.v) + n.Cbn * wl;
    veStoreF(sol.antEcefVelo_mps, u);
    IMatrix<3, 3> R;
    LLA2ENURotation(sol.antLLaPos_rrm, R);
    veStoreF(sol.antEnuVelo_mps, R * u);
    // Takes ECEF vectors to the IMU body frame and on to the vehicle frame. It serves the
    // velocity, its covariance and the vehicle attitude below.
    const IMatrix<3, 3> M = vehicleDcm * n.Cnb;
    veStoreF(sol.antVehicleFrameVelo_mps, M * u);

    // Position and velocity covariances at the antenna, with the attitude's share through the lever arm.
    IMatrix<3, 6> Hp, Hv;
    // An attitude error moves the antenna in proportion to the lever arm. With l = (1, 0, 0), an
    // identity Cbn and an attitude variance of 1e-4 rad^2, the y and z position variances each
    // grow by 1e-4 m^2 and x does not change.
    const IMatrix<3, 3> Lp = -(n.Cbn * crossform2(l));
    const IMatrix<3, 3> Lv = -(n.Cbn * crossform2(wl));
    IMatrix<6, 6> Dp, Dv;
    for (int i = 0; i < 3; ++i) {
        Hp(i, i) = Hv(i, i) = 1.0;
        for (int j = 0; j < 3; ++j) {
            Hp(i, 3 + j) = Lp(i, j);
            Hv(i, 3 + j) = Lv(i, j);
        }
        // D takes just the diagonal of P, so correlations between the states are left out of the
        // antenna covariances. P holds attitude at 0, velocity at 3 and position at 6, hence the
        // offsets.
        Dp(i, i) = n.P(6 + i, 6 + i);
        Dv(i, i) = n.P(3 + i, 3 + i);
        Dp(3 + i, 3 + i) = Dv(3 + i, 3 + i) = n.P(i, i);
    }
    const IMatrix<3, 3> posCov = Hp * Dp * Hp.transposed();
    if (veNegativeDiag(posCov)) {
        assert_failed(kVeSource, 1535,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of L1 ECEF coordinates "
                      "covariance matrix diag elements are LESS ZERO!");
    }
    const IMatrix<3, 3> velCov = Hv * Dv * Hv.transposed();
    if (veNegativeDiag(velCov)) {
        assert_failed(kVeSource, 1536,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of L1 ECEF velocity "
                      "covariance matrix diag elements are LESS ZERO!");
    }
    // A covariance changes frame by multiplying with the rotation on both sides. The result is
    // checked again after each change of frame, since rounding could push a tiny variance below
    // zero.
    const IMatrix<3, 3> enuPosCov = R * posCov * R.transposed();
    if (veNegativeDiag(enuPosCov)) {
        assert_failed(kVeSource, 1543,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of L1 ENU coordinates "
                      "covariance matrix diag elements are LESS ZERO!");
    }
    const IMatrix<3, 3> enuVelCov = R * velCov * R.transposed();
    if (veNegativeDiag(enuVelCov)) {
        assert_failed(kVeSource, 1544,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of L1 ENU velocity "
                      "covariance matrix diag elements are LESS ZERO!");
    }
    const IMatrix<3, 3> vfVelCov = M * velCov * M.transposed();
    if (veNegativeDiag(vfVelCov)) {
        assert_failed(kVeSource, 1550,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of L1 Vehicle Frame "
                      "velocity covariance matrix diag elements are LESS ZERO!");
    }
    veStoreCov(sol.antEcefPosCov_m2, posCov);
    veStoreCov(sol.antEcefVeloCov_mps2, velCov);
    veStoreCov(sol.antEnuPosCov_m2, enuPosCov);
    veStoreCov(sol.antEnuVeloCov_mps2, enuVelCov);
    veStoreCov(sol.antVehicleFrameVeloCov_mps2, vfVelCov);

    IMatrix<3, 3> Pa;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Here the full attitude block is taken, including correlations, because it is rotated
            // into other frames and the off-diagonal terms then feed into the diagonal ones.
            Pa(i, j) = n.P(i, j);
        }
    }
    const IMatrix<3, 3> RC = R * n.Cbn;
    // The visor part needs calibrated mounting angles. Without them its validity flag stays unset
    // while position, velocity and vehicle attitude are still delivered.
    if (cfg.visorParams.visorPresentedFlag && cfg.visorParams.visorCalibrated) {
        const IMatrix<3, 1> pv = RC * visorVectorBF;
        // A visor axis that points almost straight up or down has no usable horizontal direction,
        // so its heading is poorly defined. This is only reported; the computation goes on.
        if (std::hypot(pv(0), pv(1)) < 8.881784197001252e-16) {
            veInfo(format_string(
                "WARNING: [%d] XMVEngine::fillIntegratedSolutionByNavState(): Small projection of VHD "
                "vector on horizontal plain!\n",
                n.time));
        }
        const IMatrix<3, 1> angles = visorAnglesFromDCM(imuToVisorDcm * RC.transposed());
        veStoreF(sol.vhdFrameAttitude, angles);
        const IMatrix<3, 1> wv = imuToVisorDcm * w;
        veStoreF(sol.vhdFrameAngularVelo, wv);
        const double th = angles(1), ph = angles(2);
        // Turns body rates into the rate of the heading angle from inclination th and spin ph.
        // With both at zero it reduces to minus the z rate. The division by cos(th) makes the
        // value grow without limit as the inclination approaches 90 degrees.
        sol.vhdHeadingRate =
            static_cast<float>(-(-std::sin(ph) * wv(0) + std::cos(ph) * wv(2)) / std::cos(th));
        // A is the attitude covariance in ENU axes and B the same in visor axes. Heading is a
        // rotation about the vertical, so it uses A(2, 2); inclination uses both horizontal axes
        // of A; spin is about the visor's own y axis and uses B(1, 1).
        const IMatrix<3, 3> A = R * (n.Cbn * Pa * n.Cnb) * R.transposed();
        const IMatrix<3, 3> B = imuToVisorDcm * Pa * imuToVisorDcm.transposed();
        if (veNegativeDiag(B)) {
            assert_failed(kVeSource, 1639,
                          "XMVEngine::fillIntegratedSolutionByNavState() || Some of VHD frame attitude "
                          "covariance matrix diag elements are LESS ZERO!");
        }
        // The reported values are five times the standard deviation of the filter, as for the
        // vehicle attitude below. A variance of 1e-6 rad^2 is reported as 0.005 rad.
        sol.vhdFrameAttitudeRms[0] = static_cast<float>(5 * std::sqrt(A(2, 2)));
        sol.vhdFrameAttitudeRms[1] = static_cast<float>(5 * std::sqrt(A(0, 0) + A(1, 1)));
        sol.vhdFrameAttitudeRms[2] = static_cast<float>(5 * std::sqrt(B(1, 1)));
        sol.vhdFrameAttitudeValidFlag = 1;
    }
    IMatrix<3, 3> enuToVehicle = M * R.transposed();
    veStoreF(sol.vehicleFrameAttitude, dcm2euler(enuToVehicle));
    const IMatrix<3, 3> C = vehicleDcm * Pa * vehicleDcm.transposed();
    if (veNegativeDiag(C)) {
        assert_failed(kVeSource, 1659,
                      "XMVEngine::fillIntegratedSolutionByNavState() || Some of Vehicle frame attitude "
                      "covariance matrix diag elements are LESS ZERO!");
    }
    for (int i = 0; i < 3; ++i) {
        sol.vehicleFrameAttitudeRms[i] = static_cast<float>(5 * std::sqrt(C(i, i)));
    }
    veStoreF(sol.vehicleFrameAngularVelo, vehicleDcm * w);
    // Set last, so the flags are raised only once the fields they cover have been filled.
    sol.posValidFlag = sol.veloValidFlag = sol.vehicleFrameAttitudeValidFlag = 1;
}

// Called at the end of each processed IMU sample. Unless the engine is working, the option is on
// and s is valid, the instant solution is reset, so readers do not get an outdated one.
void XMVEngine::updateInstantIntegratedSolution() {
    if (state == idle) {
        return;
    }
    if (state == working && cfg.algParams.shouldCalcIntegratedSolutionAtImuRateFlag) {
        if (s.ok && s.solutionInfo == working) {
            fillIntegratedSolutionByNavState(instantSolution, s);
            return;
        }
        veInfo(format_string(
            "WARNING! XMVEngine::updateInstantIntegratedSolution() || Nav state is not suitable! Can not "
            "update instant integrated solution! s.ok = %d, s.solutionInfo = %d\n",
            s.ok, s.solutionInfo));
    }
    instantSolution.init();
}

// Brings a copy of s to the output time t. It has to be called before the other update methods for
// the same t, because they compare their t with the time of this state or of the solution built
// from it.
void XMVEngine::updateRoundedNavState(int t) {
    if (state == idle) {
        return;
    }
    roundedNavState.feed(s, t, cfg.algParams.s2ts, true);
}

void XMVEngine::updateRoundedIntegratedSolution(int t) {
    if (state == idle) {
        return;
    }
    if (state == working) {
        const NavState& r = roundedNavState;
        if (r.ok && r.solutionInfo == working) {
            // Accepts the state only for exactly the requested time; a mismatch means
            // updateRoundedNavState was not called for t or could not reach it.
            if (r.time == t) {
                fillIntegratedSolutionByNavState(roundedSolution, r);
                return;
            }
            veInfo(format_string(
                "WARNING! XMVEngine::updateRoundedIntegratedSolution() || Have no rounded nav state for "
                "requested timestamp! timestamp = %d, roundedNavState.time = %d\n",
                t, r.time));
        } else {
            veInfo(format_string(
                "WARNING! XMVEngine::updateRoundedIntegratedSolution() || Rounded nav state is not "
                "suitable! state = %d, roundedNavState.ok = %d, roundedNavState.solutionInfo = %d\n",
                11, r.ok, r.solutionInfo));
        }
    }
    roundedSolution.init();
    // The timestamp is set even on an empty solution, so updateDemoComplexSol3D accepts it as
    // belonging to t and finds the data invalid through its flags.
    roundedSolution.timestamp = t;
}

// Condenses the rounded solution of the same t, so updateRoundedIntegratedSolution(t) has to run
// first. Position and visor attitude have separate validity flags, and either can be missing
// without the other.
void XMVEngine::updateDemoComplexSol3D(int t) {
    if (state == idle) {
        return;
    }
    demoSol.init();
    demoSol.solTime = t;
    if (state != working) {
        return;
    }
    if (t != roundedSolution.timestamp) {
        veInfo(
            "WARNING! XMVEngine::updateDemoComplexSol3D() || Have no rounded integrated solution for "
            "requested "
            "timestamp!\n");
        return;
    }
    demoSol.solType = gps.solType;
    if (roundedSolution.posValidFlag && roundedSolution.veloValidFlag) {
        demoSol.posSolValid = 1;
        demoSol.antHeight = roundedSolution.antLLaPos_rrm[2];
        // Horizontal speed only; the vertical component is not part of it.
        demoSol.antVelocity =
            std::hypot(roundedSolution.antEnuVelo_mps[0], roundedSolution.antEnuVelo_mps[1]);
    }
    if (roundedSolution.vhdFrameAttitudeValidFlag) {
        demoSol.attitudeSolValid = 1;
        demoSol.heading = roundedSolution.vhdFrameAttitude[0];
        demoSol.inclination = roundedSolution.vhdFrameAttitude[1];
        demoSol.spin = roundedSolution.vhdFrameAttitude[2];
    }
}

// Closes the antenna increment interval opened by the previous call and opens the next one at t,
// so consecutive calls deliver adjoining intervals. The first call after a reset finds no open
// interval, delivers nothing and only opens one. Leaving the working state discards a partly
// summed interval.
void XMVEngine::updateInertialIncrementsData(int t) {
    if (state == idle) {
        return;
    }
    if (state != working) {
        incData.init();
        s.resetInertialIncrementsData();
        return;
    }
    const NavState& r = roundedNavState;
    if (!s.ok || !r.ok || s.solutionInfo != working || r.solutionInfo != working) {
        veInfo(format_string(
            "WARNING! [%d] XMVEngine::updateInertialIncrementsData() || Used nav states are not valid! "
            "s.ok = %d, aux_s.ok = %d, s.solutionInfo = %d, aux_s.solutionInfo = %d\n",
            t, s.ok, r.ok, s.solutionInfo, r.solutionInfo));
        incData.init();
        s.resetInertialIncrementsData();
        return;
    }
    // Signed gap in seconds between the output time and the last IMU sample, negative when s has
    // already passed t. More than two IMU periods is considered too far to bridge with the single
    // correction d.
    const double m = (t - s.time) / cfg.algParams.s2ts;
    const bool usable = std::fabs(m) <= 2.0 * cfg.imuParams.imudt;
    const IMatrix<3, 1> l = vec3(gpsImuLeverArm);
    // Antenna movement between the rounded state at t and the live state s. It splits the
    // increment sum at t: with t = 1000 and s.time = 1004, the sum already contains 4 ticks too
    // many, so d is taken out of the closing interval and put into the new one.
    const IMatrix<3, 1> d = (vec3(s.x) + s.Cbn * l) - (vec3(r.x) + r.Cbn * l);
    const IMatrix<3, 1> w = vec3(r.v) + r.Cbn * cross(vec3(r.angularVelocity), l);
    incData.init();
    XMInertialIncrementsAuxData& aux = s.bufAuxIncData;
    if (!aux.active) {
        veInfo(
            format_string("ERROR! [%d] XMVEngine::updateInertialIncrementsData() || Aux inc data invalid! "
                          "Can not finish inc calc!\n",
                          t));
    } else {
        if (!usable) {
            veInfo(format_string(
                "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || deltaT_affordableFlag == false! "
                "time = %d ms, s.time = %d ms\n",
                t, t, s.time));
        }
        // The conditions are tested one after another without leaving early, so the log names
        // every reason why an interval could not be closed.
        bool closes = usable;
        if (r.time != t) {
            veInfo(format_string(
                "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || "
                "haveRoundedNavStateOnRequestedTimestampFlag == false! time = %d ms, aux_s.time = %d ms\n",
                t, t, r.time));
            closes = false;
        }
        if (!(aux.startTs < t)) {
            veInfo(format_string(
                "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || time <= incAuxData.startTs! "
                "time = %d ms, incAuxData.startTs = %d ms\n",
                t, t, aux.startTs));
            closes = false;
        }
        if (aux.addedIncrementsCounter == 0) {
            veInfo(format_string(
                "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || "
                "incAuxData.addedIncrementsCounter == 0! time = %d ms, incAuxData.startTs = %d ms\n",
                t, t, aux.startTs));
            closes = false;
        }
        if (!closes) {
            veInfo(format_string(
                "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || Failed to finish inc calc (safe "
                "checks triggered)!\n",
                t));
        } else {
            for (int i = 0; i < 3; ++i) {
                aux.posIncSum[i] -= d(i);
            }
            const double dT = (t - aux.startTs) / cfg.algParams.s2ts;
            incData.valid = 1;
            incData.startTs = aux.startTs;
            incData.endTs = t;
            for (int i = 0; i < 3; ++i) {
                incData.posInc[i] = aux.posIncSum[i];
                for (int j = 0; j < 3; ++j) {
                    const double vp = aux.startVelPosCov(i, j);
                    const double vv = aux.startVelCov(i, j);
                    // Covariance growth over dT from the velocity uncertainty at the start: 2 * dT
                    // * vp + dT^2 * vv. With dT = 0.1, vp = 0.01 and vv = 0.04 this is 0.002 +
                    // 0.0004 = 0.0024. On the diagonal the cross term is taken as an absolute
                    // value, so a negative correlation cannot reduce the variance.
                    incData.posIncCov[i][j] = static_cast<float>(
                        i == j ? std::fabs(2 * dT * vp) + dT * dT * vv : 2 * dT * vp + dT * dT * vv);
                }
            }
            // The velocity-position block of P need not be symmetric, but a covariance must be, so
            // one half is copied over the other when the two differ.
            if (incData.posIncCov[1][0] != incData.posIncCov[0][1]) {
                // Mirror the upper triangle.
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < i; ++j) {
                        incData.posIncCov[i][j] = incData.posIncCov[j][i];
                    }
                }
            }
            veStore(incData.velo, w);
            veStoreCov(incData.veloCov, s.P, 3);
            IMatrix<3, 1> a;
            s.getAccelerationWithoutGravityForTimestampIfPossible(t, a);
            veStore(incData.accl, r.Cbn * vec3(s.accelerationWithoutGravity));
            veStoreCov(incData.acclCov, s.P, 9);
        }
    }
    // The old sums are wiped only after they have been copied into incData. aux is marked active
    // again on the last line, so the return below leaves no interval open and the next call has
    // nothing to close.
    aux.init();
    if (!usable) {
        veInfo(format_string(
            "ERROR! [%d] XMVEngine::updateInertialIncrementsData() || deltaT_affordableFlag == false! "
            "time = %d ms, s.time = %d ms\n",
            t, t, s.time));
        veInfo(
            format_string("ERROR! [%d] XMVEngine::updateInertialIncrementsData() || Failed to start new inc "
                          "calc (safe checks triggered)!\n",
                          t));
        return;
    }
    aux.startTs = t;
    // Only when s is already past t does part of the movement belong to the new interval; it
    // becomes the first increment and is counted as one.
    if (m < 0) {
        veStore(aux.posIncSum, d);
        aux.addedIncrementsCounter = 1;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The covariances are frozen at the start of the interval, because the closing call
            // propagates the increment uncertainty from there.
            aux.startVelPosCov(i, j) = s.P(3 + i, 6 + j);
            aux.startVelCov(i, j) = s.P(3 + i, 3 + j);
            aux.startGyroBiasCov(i, j) = s.P(12 + i, 12 + j);
        }
    }
    aux.active = 1;
}

// Common reader for the rounded and the instant solution. It returns 0 and leaves the output
// arguments untouched when the engine is not working or the solution has no valid visor attitude,
// so callers must check the result before using them.
int XMVEngine::readVisorSolution(const XMIntegratedSolution& r, long& time, double& heading,
                                 double& inclination, double& spin, double& headingRms,
                                 double& inclinationRms, double& spinRms, double& headingRate) const {
    if (state != working || !r.vhdFrameAttitudeValidFlag) {
        return 0;
    }
    time = r.timestamp;
    heading = r.vhdFrameAttitude[0];
    inclination = r.vhdFrameAttitude[1];
    spin = r.vhdFrameAttitude[2];
    headingRms = r.vhdFrameAttitudeRms[0];
    inclinationRms = r.vhdFrameAttitudeRms[1];
    spinRms = r.vhdFrameAttitudeRms[2];
    headingRate = r.vhdHeadingRate;
    return 1;
}

int XMVEngine::getVisorSolution(long& time, double& heading, double& inclination, double& spin,
                                double& headingRms, double& inclinationRms, double& spinRms,
                                double& headingRate) const {
    return readVisorSolution(roundedSolution, time, heading, inclination, spin, headingRms, inclinationRms,
                             spinRms, headingRate);
}

// Reads the solution refreshed at IMU rate, which is filled only if
// shouldCalcIntegratedSolutionAtImuRateFlag is on. angularVelo may be null when the caller does
// not need it.
int XMVEngine::getCurrentVisorSolution(long& time, double& heading, double& inclination, double& spin,
                                       double& headingRms, double& inclinationRms, double& spinRms,
                                       double& headingRate, double* angularVelo) const {
    if (!readVisorSolution(instantSolution, time, heading, inclination, spin, headingRms, inclinationRms,
                           spinRms, headingRate)) {
        return 0;
    }
    if (angularVelo) {
        for (int i = 0; i < 3; ++i) {
            angularVelo[i] = instantSolution.vhdFrameAngularVelo[i];
        }
    }
    return 1;
}

// Fills the combined output for time t and returns 1, or returns 0 without writing to out. The
// navigation fields come from the rounded state at t, whereas the GNSS, visor, zsf, motion and
// correction fields are simply the latest values; gnssTime tells how old the GNSS part is.
int XMVEngine::getSolution2(xqm::VisorSolution2& out, int t) const {
    if (state == idle) {
        return 0;
    }
    // In this mode only the time, the state code, the navigating flag and the quaternion are
    // written; the remaining fields of out keep what the caller had in them.
    if (state == e_leveling) {
        out.time = static_cast<std::uint32_t>(t);
        out.solutionInfo = 12;
        out.navigatingFlag = 0;
        const Qua q = elvl.getElevelQuat();
        out.q[0] = static_cast<float>(q.q0);
        out.q[1] = static_cast<float>(q.q1);
        out.q[2] = static_cast<float>(q.q2);
        out.q[3] = static_cast<float>(q.q3);
        return 1;
    }
    const NavState& r = roundedNavState;
    // A solutionInfo of 0 is the idle code, which means that no usable state has been fed into
    // roundedNavState.
    if (r.solutionInfo == 0) {
        XmLogger::warning(
            format_string("XMVEngine::getSolution2(...) || Rounded nav state is not suitable! Can not "
                          "provide solution! s2->solutionInfo = %d\n",
                          r.solutionInfo));
        return 0;
    }
    if (r.time != t) {
        XmLogger::warning(
            format_string("XMVEngine::getSolution2(...) || Requested time doesnt't correspond to available "
                          "solution time! Can not provide solution! time = %d, s2->time = %d\n",
                          t, r.time));
        return 0;
    }
    out.time = static_cast<std::uint32_t>(r.time);
    out.solutionInfo = r.solutionInfo;
    for (int i = 0; i < 3; ++i) {
        out.pos[i] = r.x[i];
        out.velo[i] = static_cast<float>(r.v[i]);
        out.ba[i] = static_cast<float>(r.ba[i]);
        out.bg[i] = static_cast<float>(r.bg[i]);
        out.angularVelo[i] = static_cast<float>(r.angularVelocity[i]);
        out.gnssPos[i] = gps.pos[i];
        out.gnssVelo[i] = static_cast<float>(gps.velo[i]);
        out.gnssPosRms[i] = static_cast<float>(gps.posRms[i]);
        out.gnssVeloRms[i] = static_cast<float>(gps.veloRms[i]);
    }
    out.q[0] = static_cast<float>(r.q.q0);
    out.q[1] = static_cast<float>(r.q.q1);
    out.q[2] = static_cast<float>(r.q.q2);
    out.q[3] = static_cast<float>(r.q.q3);
    // Codes 9 to 11 are the two calibration stages and working, the states in which imuData runs
    // the navigator.
    out.navigatingFlag = r.solutionInfo >= 9 && r.solutionInfo <= 11;
    for (int i = 0; i < 15; ++i) {
        out.pDiag[i] = static_cast<float>(r.P(i, i));
        out.ekfCorrections[i] = static_cast<float>(ekf.dxPos[i]);
        // The 30 element array holds the latest position update corrections in 0..14 and the
        // velocity update corrections in 15..29, both in the state order of P.
        out.ekfCorrections[15 + i] = static_cast<float>(ekf.dxVel[i]);
        out.vcCorrection[i] = static_cast<float>(vc.dx[i]);
    }
    // Four fields packed one per byte: position outlier, velocity outlier, visor correction not
    // applied, and motion state in the top byte. A position outlier with no visor correction and
    // motion state 2 gives 0x02010001. Note that the third byte is inverted: 0 means the
    // correction was applied.
    out.flags = static_cast<std::uint32_t>(ekf.posOutlierFlag) |
                (static_cast<std::uint32_t>(ekf.velOutlierFlag) << 8) |
                (static_cast<std::uint32_t>(vc.correctionApplied ? 0 : 1) << 16) |
                (static_cast<std::uint32_t>(mi.roughState & 0xFF) << 24);
    out.msCode = static_cast<std::uint8_t>(mi.msCode);
    out.omega = static_cast<float>(mi.omega);
    out.alpha = static_cast<float>(mi.alpha);
    out.plainSpeed = static_cast<float>(mi.plainSpeed);
    out.zsfScale = static_cast<float>(zsf.scale());
    out.zsfScaleCov = static_cast<float>(zsf.scaleCov());
    out.zsfHeading = static_cast<float>(zsf.heading());
    out.zsfHeadingCov = static_cast<float>(zsf.headingCov());
    out.zsfHeadingRate = static_cast<float>(zsf.headingRate());
    // Comes from the integrated solution, not from r, so a reader can compare it with out.time to
    // see whether the visor attitude below belongs to the same moment.
    out.solTime = roundedSolution.timestamp;
    out.vhdAttValidFlag = roundedSolution.vhdFrameAttitudeValidFlag;
    out.vhdAtt[0] = roundedSolution.vhdFrameAttitude[0];
    out.vhdAtt[1] = roundedSolution.vhdFrameAttitude[1];
    // Slots 2 and 3 hold the heading and inclination deviations and slot 4 the heading rate; the
    // spin angle is not passed on here.
    out.vhdAtt[2] = roundedSolution.vhdFrameAttitudeRms[0];
    out.vhdAtt[3] = roundedSolution.vhdFrameAttitudeRms[1];
    out.vhdAtt[4] = roundedSolution.vhdHeadingRate;
    out.gnssTime = gps.time;
    out.visorStatus = visor.status;
    out.visorAngles[0] = static_cast<float>(visor.heading);
    out.visorAngles[1] = static_cast<float>(visor.inclination);
    out.visorRms[0] = static_cast<float>(visor.headingRms);
    out.visorRms[1] = static_cast<float>(visor.inclinationRms);
    out.gnssSolType = gps.solType;
    return 1;
}
