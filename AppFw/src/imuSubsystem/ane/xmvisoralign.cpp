/*
 * Builds the starting navigation state from averaged standstill data and then settles the heading.
 * Depending on the alignment state, incoming samples are averaged (horizontal) or integrated into
 * the shared NavState (azimuth). mainAlignmentProcedure turns the averages into biases, attitude,
 * position, velocity and covariance, with the heading taken from the VHD when that is in use.
 * dynamicAzimuthAlignment instead finds the heading by comparing the integrated velocity with the
 * GNSS velocity. Both procedures work on data fed beforehand and return 0 for keep waiting, 1 for
 * done and 2 for refused.
 */
#include "imuSubsystem/ane/xmvisoralign.h"

#include <cmath>

#include "imuSubsystem/ane/xmvisorcorrection.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

// Besides log text, this scales the rotation check in mainAlignmentProcedure, so it affects a
// decision as well as output.
constexpr double kVaRad2Deg = 57.29577951308232;

void vaLog(const std::string& line) {
    XmLogger::information(line);
}

}  // namespace

// vaInit runs in the body, after the member initialisers, so its values replace the class
// defaults. The three arguments are held by reference and must outlive this object.
XMVisorAlign::XMVisorAlign(const XIMUCFG& config, NavState& state, const MotionIndicator& motion)
    : cfg(config), nav(state), mi(motion), autoNav(config) {
    vaInit();
}

// The zero extremes are placeholders; imuData replaces them with the first sample after a clear.
void XMVisorAlign::clearStatistics() {
    accStat.clear();
    gyroStat.clear();
    inclStat.clear();
    for (int i = 0; i < 3; ++i) {
        accMin[i] = accMax[i] = 0.0;
    }
}

// Returns to idle and derives the mode flags and time tolerance from the configuration. These are
// cached, so a later configuration change takes effect only when this runs again.
void XMVisorAlign::vaInit() {
    clearStatistics();
    vhd.status = 0;
    tracker.reset();
    state = none;
    haveStaticImuDataFlag = false;
    const VisorParams& v = cfg.visorParams;
    useVhd = v.visorPresentedFlag && v.visorEnabledFlag && v.visorCalibrated;
    activeAzimuthMode = cfg.algParams.dynamicAzimuthAlignmentMode == 1;
    const double gpsdt = cfg.gpsParams.gpsdt;
    // One and a half intervals of the slower source. With gpsdt = 0.1 and a VHD interval of 0.2
    // the tolerance is 0.3 s; without the VHD it is 0.15 s.
    maxTsDelta = 1.5 * (useVhd && v.dt > gpsdt ? v.dt : gpsdt);
}

// Records carry increments over one sample interval, so dividing by imudt gives rates: 0.04905 m/s
// in 0.005 s is 9.81 m/s².
void XMVisorAlign::imuData(const XIMUData& d) {
    imu = d;
    const double dt = cfg.imuParams.imudt;
    if (state == horizontal) {
        double f[3], w[3];
        for (int i = 0; i < 3; ++i) {
            f[i] = d.acc[i] / dt;
            w[i] = d.gyro[i] / dt;
            // The count stays 0 for all three axes of the first sample, because the sample is
            // added to the mean only after this loop.
            if (accStat.count == 0) {
                accMin[i] = accMax[i] = f[i];
            } else {
                accMin[i] = f[i] < accMin[i] ? f[i] : accMin[i];
                accMax[i] = f[i] > accMax[i] ? f[i] : accMax[i];
            }
        }
        accStat.add(f);
        gyroStat.add(w);
        // One sample outside STOP drops the flag for the whole interval; only
        // startHorizontalAlignment raises it again. Without it the sample means are not used as a
        // source of biases.
        if (mi.roughState != MotionIndicator::STOP) {
            haveStaticImuDataFlag = false;
        }
    } else if (state == azimuth) {
        // Integrates the sample into nav with the heading still unsettled; dynamicAzimuthAlignment
        // later reads the heading error from the resulting velocity. The count serves as its
        // clock.
        autoNav.navigateSI(nav, d, true, false);
        ++azImuCount;
    }
}

// Inclinometer samples count only during levelling, so their mean covers the same standstill as
// the accelerometer mean it is compared with.
void XMVisorAlign::inclData(const XInclinometerData& d) {
    if (state != horizontal) {
        return;
    }
    double f[3];
    for (int i = 0; i < 3; ++i) {
        f[i] = d.acc[i] / cfg.inclinometerParams.dt;
    }
    inclStat.add(f);
}

// The latest record is kept in any state and with any solution type, because the procedures check
// solType themselves. Only records with a solution reach the tracker.
void XMVisorAlign::gpsData(const XGPSData& g) {
    gps = g;
    if (state == azimuth) {
        ++azGnssCount;
    }
    if ((state == horizontal || state == azimuth) && g.solType != 0) {
        tracker.etUpdate(vec3(g.pos));
    }
}

void XMVisorAlign::visorData(const XVisorData& v) {
    if (useVhd) {
        vhd = v;
    } else {
        vhd.status = 0;
    }
}

// Returns false and keeps the running averages when already levelling. A fresh interval therefore
// needs the state to be left first, for instance with changeAlignmentState(none).
bool XMVisorAlign::startHorizontalAlignment() {
    if (state == horizontal) {
        return false;
    }
    clearStatistics();
    haveStaticImuDataFlag = true;
    state = horizontal;
    return true;
}

// Enters the azimuth state. The GNSS check comes before any change, so a refusal leaves state,
// tracker and navigation data as they were.
bool XMVisorAlign::beginAzimuth(bool copyPositionAndVelocity) {
    if (gps.solType == 0) {
        XmLogger::warning(
            "XMVisorAlign::changeAlignmentState || Can not switch to 'azimuth' state because GNSS solution "
            "is not valid!\n");
        return false;
    }
    // The tracker is centred on the current GNSS position first, because updateGvalue below works
    // from it.
    tracker.reset(vec3(gps.pos));
    autoNav.initAutoNav();
    autoNav.updateGvalue(tracker);
    state = azimuth;
    azImuCount = azGnssCount = 0;
    // With the copy, integration starts from the GNSS antenna position and velocity; without it,
    // from whatever nav already holds.
    if (copyPositionAndVelocity) {
        for (int i = 0; i < 3; ++i) {
            nav.x[i] = gps.pos[i];
            nav.v[i] = gps.velo[i];
        }
    }
    return true;
}

bool XMVisorAlign::startDynamicAzimuthAlignment() {
    if (state == azimuth) {
        return false;
    }
    return beginAzimuth(true);
}

// Returns true only if the state really changed. Azimuth entered this way keeps the position and
// velocity in nav, unlike startDynamicAzimuthAlignment.
bool XMVisorAlign::changeAlignmentState(VAState to) {
    if (state == to) {
        return false;
    }
    if (to == horizontal) {
        return startHorizontalAlignment();
    }
    if (to == azimuth) {
        return beginAzimuth(false);
    }
    state = none;
    return true;
}

// Splits a standstill accelerometer mean into gravity and bias. It takes the axis with the largest
// reading as vertical and assigns the excess over g0 to that axis. The flags decide what happens
// to the other two axes; with neither set they keep the values passed in.
void XMVisorAlign::estimateGravityBias(const double* v, double g0, double* ba, bool keepHorizontal,
                                       bool zeroHorizontal) const {
    int k = 0;
    if (std::fabs(v[1]) > std::fabs(v[0])) {
        k = 1;
    }
    if (std::fabs(v[2]) > std::fabs(v[k])) {
        k = 2;
    }
    // With a strongly tilted unit no axis stands out: gravity shared equally gives about 5.66 on
    // each. ba is then left untouched, which means zero for both callers in
    // mainAlignmentProcedure.
    if (std::fabs(v[k]) <= 6.0) {
        vaLog("\tCan not identify IMU vertical axis >>> can not estimate acc biases!\n");
        return;
    }
    // The sign tells whether the axis points up or down. With g0 = 9.81, a reading of 9.90 gives a
    // bias of 0.09 and -9.70 gives 0.11.
    ba[k] = v[k] > 0 ? v[k] - g0 : v[k] + g0;
    vaLog(format_string(
        "\tEstimated by gravity vertical acc bias: vert axis index = %d, ba_vert = %.3f [mpss]\n", k, ba[k]));
    if (zeroHorizontal) {
        vaLog("\tSet horizontal acc biases to ZERO (gravity estimation applied only to vertical acc)!\n");
        for (int i = 0; i < 3; ++i) {
            if (i != k) {
                ba[i] = 0.0;
            }
        }
    }
    // Takes the whole horizontal reading as bias, which holds only if the unit stood level when v
    // was measured.
    if (keepHorizontal) {
        std::string line = "\tEstimated by gravity horizontal acc biases: ";
        for (int i = 0; i < 3; ++i) {
            if (i != k) {
                ba[i] = v[i];
                line += format_string("ba[%d] = %.3f [mpss];", i, ba[i]);
            }
        }
        vaLog(line + "\n");
    }
    vaLog(format_string("\tAcc biases after using gravity estimation: {%.3f %.3f %.3f} [mpss]\n", ba[0],
                        ba[1], ba[2]));
}

// Needs a valid GNSS record and a current nav.angularVelocity, since both enter the lever arm
// correction.
void XMVisorAlign::rotateHeadingAndPlace(double misalignment, const IMatrix<3, 3>& enuToEcef) {
    // The turn is about the up axis of ENU, expressed in ECEF. It multiplies from the left because
    // nav.q maps body to ECEF.
    const Qua qRot(enuToEcef * vec3(0, 0, misalignment), "qRot");
    nav.setAttitude(qRot * nav.q);
    const IMatrix<3, 1> L = vec3(cfg.imuParams.gps_imu);
    const IMatrix<3, 1> w = vec3(nav.angularVelocity);
    // nav.Cbn must already hold the turned attitude here, otherwise the lever arm would be
    // subtracted in the old direction.
    const IMatrix<3, 1> x = vec3(gps.pos) - nav.Cbn * L;
    // A turning body moves the antenna relative to the IMU by w x L, so that part is taken out of
    // the GNSS velocity.
    const IMatrix<3, 1> v = vec3(gps.velo) - nav.Cbn * cross(w, L);
    for (int i = 0; i < 3; ++i) {
        nav.x[i] = x(i);
        nav.v[i] = v(i);
    }
}

// Runs all checks before touching biases, attitude or covariance. A return of 0 or 2 leaves the
// state and the averages in place, so the call can be repeated as data arrives.
int XMVisorAlign::mainAlignmentProcedure() {
    // Cleared up front so that each early return leaves the navigation state marked as not ready.
    nav.ok = 0;
    const double imudt = cfg.imuParams.imudt;
    const double s2ts = cfg.algParams.s2ts;
    // At imudt = 0.005 this asks for 300 samples. They are gathered only in the horizontal state.
    if (accStat.count * imudt < 1.5) {
        return 0;
    }
    if (gps.solType == 0 || gps.hasVelo == 0 || !tracker.frame.originSet) {
        XmLogger::warning(
            "XMVisorAlign::mainAlignmentProcedure() || GNSS data is invalid or ENU tracker is not "
            "located!\n");
        return 2;
    }
    if (useVhd && vhd.status == 0) {
        XmLogger::warning("XMVisorAlign::mainAlignmentProcedure() || VHD data is invalid\n");
        return 2;
    }
    // Timestamps are integer ticks and s2ts is ticks per second: 150 ticks at 1000 per second are
    // 0.15 s.
    const double dImuGps = (imu.time - gps.time) / s2ts;
    if (std::fabs(dImuGps) > maxTsDelta) {
        XmLogger::warning(
            format_string("XMVisorAlign::mainAlignmentProcedure() || Too big delta between IMU and GNSS "
                          "timestamps (%0.2f sec)\n",
                          dImuGps));
        return 2;
    }
    if (useVhd) {
        const double dImuVhd = (imu.time - vhd.time) / s2ts;
        const double dGpsVhd = (gps.time - vhd.time) / s2ts;
        if (std::fabs(dImuVhd) > maxTsDelta || std::fabs(dGpsVhd) > maxTsDelta) {
            XmLogger::warning(
                format_string("XMVisorAlign::mainAlignmentProcedure() || Too big delta between VHD and IMU "
                              "timestamps (%0.2f sec) or VHD and GNSS timestamps (%0.2f sec)\n",
                              dImuVhd, dGpsVhd));
            return 2;
        }
    }
    // Only an unknown motion status is refused here. Known movement passes, but has already
    // cleared haveStaticImuDataFlag, and the limits below still apply.
    if (mi.roughState == MotionIndicator::UNDEFINED) {
        XmLogger::warning("XMVisorAlign::mainAlignmentProcedure() || Motion status is undefined\n");
        return 2;
    }
    double gm[3], am[3];
    gyroStat.mean(gm);
    accStat.mean(am);
    double deltaAcc[3], rotAngle[3];
    // The allowed accelerometer spread scales with local gravity: about 1.03 m/s² for 9.81.
    const double ref =
        normalgravity(tracker.frame.originLLA[0], tracker.frame.originLLA[2]) * 0.10452846326765347;
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
        deltaAcc[i] = accMax[i] - accMin[i];
        // Count times mean times interval is the total angle turned. 300 samples averaging 0.07
        // rad/s at 0.005 s give 0.105 rad, or 6.02 deg, which counts as motion. The gyro bias is
        // still included.
        rotAngle[i] = gyroStat.count * gm[i] * imudt * kVaRad2Deg;
        moved = moved || std::fabs(rotAngle[i]) > 6.0 || deltaAcc[i] > ref;
    }
    // The extremes span the whole interval, so a single jolt keeps this check failing until the
    // statistics are cleared.
    if (moved) {
        XmLogger::warning(format_string(
            "XMVisorAlign::mainAlignmentProcedure() || Detected significant motion by IMU data: deltaAcc = "
            "[%.3f, %.3f, "
            "%.3f] mpss (ref = %.3f mpss), rotAngle = [%.2f, %.2f, %.2f] deg (ref = %.2f deg)\n",
            deltaAcc[0], deltaAcc[1], deltaAcc[2], ref, rotAngle[0], rotAngle[1], rotAngle[2], 6.0));
        return 2;
    }
    // Needs more than 1.2 s of inclinometer data; at 0.01 s per sample, 121 samples are enough.
    const bool haveIncl = inclStat.count * cfg.inclinometerParams.dt > 1.2000000000000002;
    const AlgParams& alg = cfg.algParams;
    const IMUParams& ip = cfg.imuParams;
    const VisorParams& vp = cfg.visorParams;
    vaLog(format_string(
        "\nXMVisorAlign::align || Begin align with params:\n\taccAndGyroBiasesCalibratedFlag = "
        "%d\n\tuseAccBiasFromConfig = %d\n\tuseGyroBiasFromConfig = "
        "%d\n\thaveGyroBiasStaticPrestartEstInConfig = %d\n\thaveAccBiasStaticPrestartEstInConfig = "
        "%d\n\thaveStaticImuDataFlag = %d\n\thaveEnoughInclDataForAlignmentFlag = %d\n\tmotion = %d\n",
        ip.accAndGyroBiasesCalibratedFlag, alg.useAccBiasFromConfig, alg.useGyroBiasFromConfig,
        alg.haveGyroBiasStaticPrestartEstInConfig, alg.haveAccBiasStaticPrestartEstInConfig,
        haveStaticImuDataFlag ? 1 : 0, haveIncl ? 1 : 0, mi.roughState));
    vaLog("\n=============================================\n");
    vaLog("====== Performing alignment procedure ======\n\n");
    vaLog(format_string("\timu_ts = %d, gps_ts = %d, imu items = %d\n\n", imu.time, gps.time,
                        static_cast<int>(accStat.count)));
    vaLog(format_string("\tUse VHD for alignment = %s\n", useVhd ? "YES:" : "NO"));
    if (useVhd) {
        vaLog(format_string("\tvhd_ts = %d\n", vhd.time));
        vaLog(
            format_string("\tVHD cfg params: calibrated = %s; fi = {%.2f, %.2f} [deg];  alpha = %.2f [deg], "
                          "ksi = %.2f [deg]\n",
                          vp.visorCalibrated ? "YES" : "NO", vp.fi1 * kVaRad2Deg, vp.fi2 * kVaRad2Deg,
                          vhd.heading * kVaRad2Deg, vhd.inclination * kVaRad2Deg));
    }
    vaLog("\n");

    // The reset comes first because the bias, attitude, velocity and position variances are
    // written over it further down.
    nav.resetPmatrix(cfg.p0);

    // The first available source wins: prestart estimate, configuration, standstill mean, then
    // zero. Each carries its own sigma, which sets how freely the filter may move the bias later.
    double bg[3] = {0, 0, 0};
    double bgSigma;
    if (alg.haveGyroBiasStaticPrestartEstInConfig) {
        for (int i = 0; i < 3; ++i) {
            bg[i] = alg.prestartEstGyroData[i];
        }
        bgSigma = 1.2e-05;
        vaLog(format_string(
            "\tInit gyro bias with prestart est bias: cfg.alg.prestartEstGyroData = {%.3f, %.3f, %.3f} "
            "[dps]\n",
            bg[0] * kVaRad2Deg, bg[1] * kVaRad2Deg, bg[2] * kVaRad2Deg));
    } else if (alg.useGyroBiasFromConfig || ip.accAndGyroBiasesCalibratedFlag) {
        for (int i = 0; i < 3; ++i) {
            bg[i] = ip.gyroBias[i];
        }
        bgSigma = 0.0005;
        vaLog(format_string(
            "\tInit gyro bias with data from cfg: cfg.imu.gyroBias = {%.3f, %.3f, %.3f} [dps]\n",
            bg[0] * kVaRad2Deg, bg[1] * kVaRad2Deg, bg[2] * kVaRad2Deg));
    } else if (haveStaticImuDataFlag) {
        for (int i = 0; i < 3; ++i) {
            bg[i] = gm[i];
        }
        bgSigma = 1.5e-05;
        vaLog(format_string("\tInit gyro bias with static gyro data: gm = {%.3f, %.3f, %.3f} [dps]\n",
                            bg[0] * kVaRad2Deg, bg[1] * kVaRad2Deg, bg[2] * kVaRad2Deg));
    } else {
        bgSigma = 0.001;
        vaLog("\tInit gyro bias with ZERO values, because have no other ways to init\n");
    }
    for (int i = 0; i < 3; ++i) {
        nav.bg[i] = bg[i];
        // The rate needs the bias just chosen, and must be set before the lever arm velocity and
        // the velocity covariance are computed from it.
        nav.angularVelocity[i] = imu.gyro[i] / imudt - bg[i];
    }
    nav.changeGyroBiasCov(vec3(bgSigma, bgSigma, bgSigma));
    vaLog(format_string("\tFinally used gyro bias: s.bg = {%.3f, %.3f, %.3f} [dps]\n", bg[0] * kVaRad2Deg,
                        bg[1] * kVaRad2Deg, bg[2] * kVaRad2Deg));
    vaLog("\n");

    const ENUframe gnssFrame(gps.pos);
    const double g0 = normalgravity(gnssFrame.originLLA[0], gnssFrame.originLLA[2]);
    // The order differs from the gyro: prestart estimate, inclinometer, configuration, standstill
    // mean, zero. The inclinometer has the smallest sigma, 0.03, and zero the largest, 0.25.
    double ba[3] = {0, 0, 0};
    double baSigma;
    double im[3];
    inclStat.mean(im);
    if (alg.haveAccBiasStaticPrestartEstInConfig) {
        baSigma = 0.1;
        vaLog(format_string(
            "\tWill init acc bias with prestart est data: cfg.alg.prestartEstAccData = {%.3f, %.3f, %.3f} "
            "[mpss]\n",
            alg.prestartEstAccData[0], alg.prestartEstAccData[1], alg.prestartEstAccData[2]));
        // The horizontal readings are kept as bias: {0.2, 0.1, 9.9} with g0 = 9.81 becomes {0.2,
        // 0.1, 0.09}.
        estimateGravityBias(alg.prestartEstAccData, g0, ba, true, false);
    } else if (haveIncl) {
        baSigma = 0.03;
        for (int i = 0; i < 3; ++i) {
            // At standstill both sensors see the same gravity, so the tilt cancels and the
            // difference is left as accelerometer bias.
            ba[i] = am[i] - im[i];
        }
        vaLog(format_string(
            "\tWill init acc bias by inclinometer data: ba = {%.3f, %.3f, %.3f} [mpss] (accMean = {%.3f, "
            "%.3f, %.3f} [mpss], inclMean = {%.3f, %.3f, %.3f} [mpss])\n",
            ba[0], ba[1], ba[2], am[0], am[1], am[2], im[0], im[1], im[2]));
        if (accStat.count != inclStat.count) {
            vaLog(format_string(
                "\tAcc and incl mean values contain different number of measurements! Acc count = %d, "
                "incl count = %d\n",
                static_cast<int>(accStat.count), static_cast<int>(inclStat.count)));
        }
    } else if (alg.useAccBiasFromConfig || ip.accAndGyroBiasesCalibratedFlag) {
        baSigma = 0.05;
        for (int i = 0; i < 3; ++i) {
            ba[i] = ip.accBias[i];
        }
        vaLog(format_string(
            "\tWill init acc bias with data from cfg: cfg.imu.accBias = {%.3f, %.3f, %.3f} [mpss]\n", ba[0],
            ba[1], ba[2]));
    } else if (haveStaticImuDataFlag) {
        baSigma = 0.15;
        vaLog(format_string("\tWill init acc bias with static acc data: am = {%.3f, %.3f, %.3f} [mpss]\n",
                            am[0], am[1], am[2]));
        // Tilt and horizontal bias cannot be told apart from one standstill mean, so horizontal
        // readings count as tilt. {0.2, 0.1, 9.9} gives a bias of {0, 0, 0.09} and leaves {0.2,
        // 0.1, 9.81} for levelling.
        estimateGravityBias(am, g0, ba, false, true);
    } else {
        baSigma = 0.25;
        vaLog("\tInit acc bias with ZERO values, because have no other ways to init\n");
    }
    for (int i = 0; i < 3; ++i) {
        nav.ba[i] = ba[i];
    }
    nav.changeAccBiasCov(vec3(baSigma, baSigma, baSigma));
    vaLog("\n");
    vaLog(format_string("\tFinally used initial acc bias: s.ba = {%.3f, %.3f, %.3f} [mpss]\n\n", ba[0], ba[1],
                        ba[2]));

    // With enough inclinometer data its mean is used directly, whichever source supplied the bias.
    const IMatrix<3, 1> gravity = haveIncl ? vec3(im) : vec3(am) - vec3(ba);
    // Gravity fixes roll and pitch but says nothing about heading. The levelled attitude is
    // relative to ENU, and the left factor carries it into ECEF.
    nav.setAttitude(gnssFrame.qEnu2Ecef * orientationFromAccelerations(gravity));
    constexpr double kAttVar = 0.000779820594653974;
    // Without a heading the lever arm cannot be turned into ECEF, so the antenna position and
    // velocity are taken as they are. initPosAndVeloCovByGnssData widens the variances by the
    // lever arm length.
    if (!useVhd) {
        for (int i = 0; i < 3; ++i) {
            nav.P(i, i) = kAttVar;
            nav.x[i] = gps.pos[i];
            nav.v[i] = gps.velo[i];
        }
    } else {
        const IMatrix<3, 1> vhdImuBF = visorVectorInBF(vp.fi1, vp.fi2);
        // The calibrated VHD direction as the levelled attitude would place it in ENU. Its
        // horizontal angle to the measured direction is the heading error.
        const IMatrix<3, 1> est = gnssFrame.R_e2n * nav.Cbn * vhdImuBF;
        const IMatrix<3, 1> real = visorVectorInENU(vhd);
        vaLog(format_string(
            "\tvhdEnuEst = [%.1f %.1f %.1f]; vhdEnuReal = [%.1f %.1f %.1f]; vhdImuBF = [%.1f %.1f %.1f]\n",
            est(0), est(1), est(2), real(0), real(1), real(2), vhdImuBF(0), vhdImuBF(1), vhdImuBF(2)));
        // Angles run counterclockwise from east, matching a positive turn about up. A VHD heading
        // of 30 deg gives 60 deg here; an estimate at 50 deg then needs a turn of +10 deg.
        const double vhdHeading = std::atan2(real(1), real(0));
        const double kfHeading = std::atan2(est(1), est(0));
        // The difference is not wrapped, so the logged value can pass 180 deg: 170 minus -170
        // gives 340.
        const double mis = vhdHeading - kfHeading;
        vaLog(format_string(
            "\tHeading misalignment value = %.1f [deg]  (vhdHeading = %.1f [deg], kfHeading = %.1f [deg])\n",
            mis * kVaRad2Deg, vhdHeading * kVaRad2Deg, kfHeading * kVaRad2Deg));
        rotateHeadingAndPlace(mis, gnssFrame.R_n2e);
        vaLog("\n");
        for (int i = 0; i < 3; ++i) {
            nav.P(i, i) = kAttVar;
        }
    }
    const IMatrix<3, 1> gv = gnssFrame.getEnuVelocity(vec3(gps.velo));
    vaLog(format_string("\tInit velocity = {%.2f %.2f %.2f} [mps]\n\tInit position = {%.3f %.3f %.3f} [m]\n",
                        nav.v[0], nav.v[1], nav.v[2], nav.x[0], nav.x[1], nav.x[2]));
    vaLog(format_string("\tGnss status = %u; vRms[0] = %.4f [mps]; pRms[0] = %.4f [m]; hasVelo=%u\n",
                        gps.solType, gps.veloRms[0], gps.posRms[0], gps.hasVelo));
    vaLog(format_string("\tGnss plain velo %.2f [mps]\n", std::hypot(gv(0), gv(1))));
    vaLog("\n");
    // Has to follow the choice of nav.angularVelocity, which enters the velocity variance.
    initPosAndVeloCovByGnssData(gps);
    vaLog("============================================\n");
    vaLog("============================================\n\n");
    nav.time = imu.time;
    // Set only after every part of the state is filled in. Leaving the horizontal state then stops
    // the averaging.
    nav.ok = 1;
    state = none;
    return 1;
}

// Works on what imuData has integrated since azimuth was entered, and changes nav only once all
// conditions hold.
int XMVisorAlign::dynamicAzimuthAlignment() {
    if (gps.solType == 0 || gps.hasVelo == 0 || !tracker.frame.originSet) {
        XmLogger::warning(
            "XMVisorAlign::dynamicAzimuthAlignment() || Last GNSS data is invalid or ENU tracker is not "
            "located!\n");
        return 2;
    }
    const double imudt = cfg.imuParams.imudt;
    const double dt = (imu.time - gps.time) / cfg.algParams.s2ts;
    if (std::fabs(dt) > maxTsDelta) {
        XmLogger::error(
            format_string("XMVisorAlign::dynamicAzimuthAlignment() || Too big delta between IMU and GNSS "
                          "timestamps (%0.2f sec)\n",
                          dt));
        return 2;
    }
    const ENUframe& frame = tracker.frame;
    const IMatrix<3, 1> gv = frame.getEnuVelocity(vec3(gps.velo));
    const double vGps = std::hypot(gv(0), gv(1));
    if (!activeAzimuthMode) {
        // The passive mode simply waits for 3 s of samples, 600 at imudt = 0.005.
        if (azImuCount < 3.0 / imudt) {
            return 0;
        }
    } else {
        // The active mode allows 5 s, 1000 samples at 0.005. The limit is tested before the speed,
        // so movement detected later is not accepted.
        if (azImuCount > 5.0 / imudt) {
            XmLogger::warning(
                "XMVisorAlign::dynamicAzimuthAlignment() || Timeout of initial dynamic azimuth alignment "
                "movement expired!\n");
            return 2;
        }
        const unsigned perSecond = static_cast<unsigned>(1.0 / cfg.gpsParams.gpsdt);
        // Logs about once per second of GNSS records, every tenth at gpsdt = 0.1. An interval
        // above 1 s truncates perSecond to 0, and the test avoids a modulo by zero.
        if (perSecond != 0 && azGnssCount % perSecond == 0) {
            vaLog(format_string(
                "XMVisorAlign::dynamicAzimuthAlignment() || Wait for initial dynamic azimuth alignment "
                "movement... %0.1f seconds left.\n",
                5.0 - azImuCount * imudt));
        }
        const double rms = std::sqrt(gps.veloRms[0] * gps.veloRms[0] + gps.veloRms[1] * gps.veloRms[1] +
                                     gps.veloRms[2] * gps.veloRms[2]);
        // Below 0.4 m/s, or with a combined velocity rms above 0.15, the GNSS course is too
        // uncertain to serve as heading reference.
        if (vGps < 0.4 || rms > 0.15) {
            return 0;
        }
        vaLog(
            "XMVisorAlign::dynamicAzimuthAlignment() || Detected appropriate initial movement for dynamic "
            "azimuth "
            "alignment!\n");
    }
    // Velocity integrated with a wrong heading points off the GNSS course by that error, so the
    // angle between the two horizontal directions is the correction.
    const IMatrix<3, 1> nv = frame.getEnuVelocity(vec3(nav.v));
    vaLog(format_string("\tDynamic azimuth alignment: Vgps = %.2f, Vimu = %.2f\n", vGps,
                        std::hypot(nv(0), nv(1))));
    const double gpsYaw = std::atan2(gv(1), gv(0));
    const double imuYaw = std::atan2(nv(1), nv(0));
    const double mis = gpsYaw - imuYaw;
    vaLog(format_string(
        "\tAzimuth misalignment value = %.1f [deg]  (gpsYaw = %.1f [deg], imuYaw = %.1f [deg])\n",
        mis * kVaRad2Deg, gpsYaw * kVaRad2Deg, imuYaw * kVaRad2Deg));
    rotateHeadingAndPlace(mis, frame.R_n2e);
    initPosAndVeloCovByGnssData(gps);
    state = none;
    return 1;
}

// Sets the full attitude from one IMU sample and one VHD record, without averaging. It expects
// valid biases in nav, a valid VHD record, a located tracker and a unit that is not accelerating,
// since f is taken as pure gravity.
bool XMVisorAlign::attitudeAlignmentByVhdAndGravity(const XVisorData& v, const XIMUData& sample,
                                                    const ENUTracker& enuTracker) {
    if (!useVhd) {
        return false;
    }
    const double imudt = cfg.imuParams.imudt;
    double f[3];
    for (int i = 0; i < 3; ++i) {
        nav.angularVelocity[i] = sample.gyro[i] / imudt - nav.bg[i];
        f[i] = sample.acc[i] / imudt - nav.ba[i];
    }
    const ENUframe& frame = enuTracker.frame;
    const double g0 = normalgravity(frame.originLLA[0], frame.originLLA[2]);
    // Two directions known in both ENU and body frames fix all three angles: gravity gives the
    // tilt and the VHD direction the heading.
    const Qua q = rotationFromTwoVectors(vec3(0, 0, g0), vec3(f), visorVectorInENU(v),
                                         visorVectorInBF(cfg.visorParams.fi1, cfg.visorParams.fi2));
    nav.setAttitude(frame.qEnu2Ecef * q);
    return true;
}

// Writes only the diagonal entries: 3 to 5 for velocity, 6 to 8 for position.
void XMVisorAlign::initPosAndVeloCovByGnssData(const XGPSData& gnss) {
    const IMatrix<3, 1> L = vec3(cfg.imuParams.gps_imu);
    const double r = std::sqrt((L.transposed() * L)(0));
    const IMatrix<3, 1> w = vec3(nav.angularVelocity);
    // Rate times lever arm length is the upper bound of the antenna's speed relative to the IMU,
    // whatever the direction of rotation.
    const double s = std::sqrt((w.transposed() * w)(0)) * r;
    for (int i = 0; i < 3; ++i) {
        double p = gnss.posRms[i];
        // Solution types other than 4 are not credited with better than 0.8 m, however small the
        // reported rms.
        if (gnss.solType != 4 && p < 0.8) {
            p = 0.8;
        }
        // The lever arm length is added to the rms. With a 1 m arm and a floored rms of 0.8 the
        // sigma is 2.88 m, so the variance is about 8.29.
        const double sp = (r + p) * 1.6;
        const double sv = (s + gnss.veloRms[i]) * 1.6;
        nav.P(6 + i, 6 + i) = sp * sp;
        nav.P(3 + i, 3 + i) = sv * sv;
    }
}
