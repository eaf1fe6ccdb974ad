/*
 * Decides from GNSS velocity and IMU increments whether the vehicle stands or moves, and averages
 * the gyro at standstill into bias estimates. imu() runs per sample and updates the rate cues, the
 * block-to-block change detector and the bias timer. gps() runs per epoch, filters the horizontal
 * speed and steps the STOP/MOTION machine, which reads the cues imu() left behind. The resulting
 * roughState feeds back into imu(), where it gates the standstill means and the bias averaging.
 * mInit() must run first, as it loads the periods and filter coefficients.
 */
#include "imuSubsystem/ane/xmmotionindicator.h"

#include <cmath>
#include <cstdlib>

#include "imuSubsystem/tools/xmlog.h"

namespace {

constexpr double kMiRad2Deg = 57.29577951308232;

double miNorm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void miLogCoefs(const char* what, double fc, double fs, const double* a, const double* b) {
    XmLogger::information(
        format_string("MI || Calc SO butterworth coefs for %s params:\n\tfc = %4.3f\n\tfs = %4.3f\n\ta[0] = "
                      "%9.7f\n\ta[1] = "
                      "%9.7f\n\tb[0] = %9.7f\n\tb[1] = %9.7f\n\tb[2] = %9.7f\n",
                      what, fc, fs, a[0], a[1], b[0], b[1], b[2]));
}

}  // namespace

// The slot length is cut to whole samples; a period of 0.01 s gives N = 150.
void ImuMeanEstimator::imeInit(double period) {
    dt = period;
    N = static_cast<int>(1.5 / dt);
}

// Clearing slot 0 is enough: feed() clears the other slots as it enters them, and ready keeps
// getMean() from reading them before that.
void ImuMeanEstimator::imeReset() {
    ready = false;
    slot = 0;
    slotCounter = 0;
    acc[0].clear();
    gyro[0].clear();
}

// With N = 150 the first slot takes 151 samples and later ones 152, because the sample that opens
// a slot after a turnover is added without being counted.
void ImuMeanEstimator::feed(const XIMUData& d) {
    if (slotCounter > N) {
        slot = (slot + 1) % 3;
        // Slot 2 is first entered when slots 0 and 1 are both full, so from here on the slot next
        // in turn holds complete data.
        if (slot == 2) {
            ready = true;
        }
        slotCounter = 0;
        acc[slot].clear();
        gyro[slot].clear();
    } else {
        ++slotCounter;
    }
    acc[slot].add(d.acc);
    gyro[slot].add(d.gyro);
}

bool ImuMeanEstimator::getMean(IMatrix<3, 1>& accMean, IMatrix<3, 1>& gyroMean) const {
    if (!ready) {
        return false;
    }
    // The slot next in turn is the oldest; its last sample is roughly 1.5 to 3 s old, and the more
    // recent full slot is passed over.
    const int oldest = (slot + 1) % 3;
    acc[oldest].mean(accMean.a);
    gyro[oldest].mean(gyroMean.a);
    // The slots hold per-sample increments, so dividing by the period gives a rate: a mean of
    // 0.098 per 0.01 s sample becomes 9.8.
    accMean *= 1.0 / dt;
    gyroMean *= 1.0 / dt;
    return true;
}

MotionIndicator::MotionIndicator(const XIMUCFG& config, const NavState& state) : cfg(config), nav(state) {}

// Also switches the four print flags off, so the setPrint calls belong after it.
void MotionIndicator::mInit() {
    s2ts = cfg.algParams.s2ts;
    imudt = cfg.imuParams.imudt;
    dtGnss = cfg.gpsParams.gpsdt;
    XmLogger::information("\n");
    XmLogger::information(format_string("MotionIndicator::mInit || dtGnss = %4.3f\n", dtGnss));
    ime = ImuMeanEstimator();
    ime.imeInit(imudt);
    ime.imeReset();

    roughState = UNDEFINED;
    stopCounter = 0;
    lastGnssTs = 0;
    plainSpeedRaw = plainSpeedPrev = plainSpeed = 0.0;
    for (int i = 0; i < 3; ++i) {
        plainVelocityEnu[i] = plainVelocityFiltered[i] = gyroFiltered[i] = 0.0;
        prevGyroMean[i] = prevAccMean[i] = prevGyroSpread[i] = prevAccSpread[i] = 0.0;
        gyroBiasEstimate[i] = 0.0;
        gyroWindow[i].clear();
        accWindow[i].clear();
    }
    frame = ENUframe();
    navStateUsable = false;
    motionOmegaStartFlag = false;
    for (float& z : zRing) {
        z = 0.0f;
    }
    zSum = 0.0f;
    zCounter = 0;
    alpha = omega = 0.0;
    diffState = -1;
    motionDetectorState = -1;
    steadyCount = avgCount = waitCount = 0;
    averagingActive = estimatePending = biasesCanBeApplied = false;
    gyroAverage.clear();
    lastVhdTs = 0;
    msCode = static_cast<ximu::MotionStatus>(0);
    printRough = printBiasInfo = printDiffStates = printDiffValues = false;

    // Cutoffs are 4 Hz for the gyro rates and 0.5 Hz for the GNSS velocity. The coefficients
    // depend on the sample rate, so a changed period needs a new mInit().
    double a[2], b[3];
    const double fsImu = 1.0 / imudt;
    calcSecondOrderButterworthFilterCoefs(4.0, fsImu, a, b);
    for (QuickPolyFilter2& f : imuFilter) {
        f.qfInit(a, b);
    }
    miLogCoefs("IMU", 4.0, fsImu, a, b);
    const double fsGnss = 1.0 / dtGnss;
    calcSecondOrderButterworthFilterCoefs(0.5, fsGnss, a, b);
    for (QuickPolyFilter2& f : gnssFilter) {
        f.qfInit(a, b);
    }
    miLogCoefs("GNSS", 0.5, fsGnss, a, b);
    XmLogger::information("\n");
}

void MotionIndicator::resetFilters() {
    for (int i = 0; i < 3; ++i) {
        imuFilter[i].qfReset();
        gnssFilter[i].qfReset();
    }
}

// Called from both imu() and gps(), so whichever runs first notices the change. The filters
// restart in either direction, so values smoothed under the former state do not reach the cues.
void MotionIndicator::checkNavState() {
    const bool usable = nav.solutionInfo == 11;
    if (usable != navStateUsable) {
        navStateUsable = usable;
        resetFilters();
    }
}

void MotionIndicator::imu(const XIMUData& d) {
    // The gyro value is an angle increment, so the bias, a rate, is multiplied by the period
    // before it is taken off.
    const float dz = static_cast<float>(d.gyro[2] - imudt * nav.bg[2]);
    const int idx = static_cast<int>(zCounter % kZRing);
    // Running sum over the ring: the new increment goes in and the one it overwrites goes out.
    zSum = zSum + dz - zRing[idx];
    zRing[idx] = dz;
    ++zCounter;
    // Rounding errors of the float additions pile up in zSum, so it is rebuilt from the ring every
    // million samples.
    if (zCounter % 1000000 == 0) {
        zSum = 0.0f;
        for (float z : zRing) {
            zSum += z;
        }
    }
    // Mean z rate over the ring in deg/s. At a period of 0.01 s a sum of 0.005 rad gives 100 / 50
    // * 57.3 * 0.005 = 0.573, above the 0.5 that starts a motion. Until the ring has filled once,
    // its zeros pull the value down.
    alpha = (1.0 / imudt) / kZRing * kMiRad2Deg * std::fabs(zSum);

    checkNavState();
    double w[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = d.gyro[i] / imudt;
        // The filter gets the bias-corrected rate, but the windows and gyroAverage get the raw
        // one: the raw mean at standstill is itself the bias estimate.
        gyroFiltered[i] = imuFilter[i].next(w[i] - nav.bg[i]);
        gyroWindow[i].push(w[i]);
        accWindow[i].push(d.acc[i] / imudt);
    }
    omega = miNorm3(gyroFiltered);
    if (roughState == STOP) {
        ime.feed(d);
        // Latches a short rate peak between two GNSS epochs; omega may have dropped again by the
        // time roughStateMachine() looks.
        if (navStateUsable && omega > 0.01) {
            motionOmegaStartFlag = true;
        }
    }
    // This order lets the bias timer see the diffState of the current sample.
    updateImuDiffMotionDetectorState();
    checkIfGyroBiasesCanBeStaticallyEstimatedAndApplied();
    // Placed after the check, so the sample that starts the averaging is already part of it.
    if (averagingActive) {
        gyroAverage.add(w);
        ++avgCount;
    }
}

// Compares mean and spread of consecutive blocks of at least 0.1 s, 10 samples at 0.01 s. Between
// block ends diffState keeps its last value. Steady movement with constant readings looks still
// here, which is why the bias timer also asks roughState.
void MotionIndicator::updateImuDiffMotionDetectorState() {
    if (gyroWindow[0].size() * imudt < 0.1 || accWindow[0].size() * imudt < 0.1) {
        return;
    }
    const int previous = diffState;
    diffState = -1;
    const bool idle = nav.solutionInfo == 0;
    double dGm[3], dAm[3], dGd[3], dAd[3];
    for (int i = 0; i < 3; ++i) {
        double gm = 0, am = 0, gd = 0, ad = 0;
        // While idle the stored values become zero. The next block, like the first after mInit(),
        // is compared with those zeros, so gravity alone exceeds the 0.2 limit and the block
        // counts as motion.
        if (!idle) {
            gm = gyroWindow[i].mean();
            am = accWindow[i].mean();
            gd = gyroWindow[i].getMaxElem() - gyroWindow[i].getMinElem();
            ad = accWindow[i].getMaxElem() - accWindow[i].getMinElem();
        }
        dGm[i] = gm - prevGyroMean[i];
        dAm[i] = am - prevAccMean[i];
        dGd[i] = gd - prevGyroSpread[i];
        dAd[i] = ad - prevAccSpread[i];
        prevGyroMean[i] = gm;
        prevAccMean[i] = am;
        prevGyroSpread[i] = gd;
        prevAccSpread[i] = ad;
        gyroWindow[i].clear();
        accWindow[i].clear();
    }
    int accMeanMotion = -1, gyroMeanMotion = -1, accDispMotion = -1, gyroDispMotion = -1;
    if (!idle) {
        accMeanMotion = gyroMeanMotion = accDispMotion = gyroDispMotion = 0;
        for (int i = 0; i < 3; ++i) {
            accMeanMotion |= std::fabs(dAm[i]) > 0.2;
            gyroMeanMotion |= std::fabs(dGm[i]) > 0.005;
            accDispMotion |= std::fabs(dAd[i]) > 0.4;
            gyroDispMotion |= std::fabs(dGd[i]) > 0.01;
        }
        diffState = (accMeanMotion || gyroMeanMotion || accDispMotion || gyroDispMotion) ? 1 : 0;
    }
    if (diffState != previous && printBiasInfo) {
        XmLogger::information(
            format_string("MI | Gyro Bias StaticEst DIFF MI state changed: %d, ROUGH MI state: %d\n",
                          diffState, roughState));
    }
    if (printDiffStates) {
        XmLogger::information(
            format_string("MI | accMeanMotion = %d, gyroMeanMotion = %d, accDispMotion = %d, gyroDispMotion "
                          "= %d, totalMotion = %d\n",
                          accMeanMotion, gyroMeanMotion, accDispMotion, gyroDispMotion, diffState));
    }
    if (printDiffValues) {
        XmLogger::information(
            format_string("MI | aMx = %3.2f, aMy = %3.2f, aMz = %3.2f, gMx = %5.4f, gMy = %5.4f, gMz = "
                          "%5.4f, aDx = %3.2f, aDy = %3.2f, "
                          "aDz = %3.2f, gDx = %4.3f, gDy = %4.3f, gDz = %4.3f\n",
                          std::fabs(dAm[0]), std::fabs(dAm[1]), std::fabs(dAm[2]), std::fabs(dGm[0]),
                          std::fabs(dGm[1]), std::fabs(dGm[2]), std::fabs(dAd[0]), std::fabs(dAd[1]),
                          std::fabs(dAd[2]), std::fabs(dGd[0]), std::fabs(dGd[1]), std::fabs(dGd[2])));
    }
}

// At a period of 0.01 s the path is 150 still samples, 200 averaged and 150 waited, so about 5 s
// of standstill pass before biasesCanBeApplied is set.
void MotionIndicator::checkIfGyroBiasesCanBeStaticallyEstimatedAndApplied() {
    int state = -1;
    // Motion from either detector wins and stillness needs both. The rest, such as an UNDEFINED
    // roughState with diffState 0, is unknown (-1) and cancels a running average just as motion
    // does.
    if (roughState == MOTION || diffState == 1) {
        state = 1;
    } else if (diffState == 0 && roughState == STOP) {
        state = 0;
    }
    if (state == motionDetectorState) {
        ++steadyCount;
        if (state != 0) {
            return;
        }
    } else {
        if (printBiasInfo) {
            XmLogger::information(
                format_string("MI | Gyro bias static est MOTION DETECTOR state changed: %d, Gyro Bias "
                              "StaticEst DIFF MI state: %d, ROUGH MI state: %d\n",
                              state, diffState, roughState));
        }
        motionDetectorState = state;
        steadyCount = 1;
        if (state != 0) {
            averagingActive = false;
            biasesCanBeApplied = false;
            return;
        }
    }
    if (steadyCount * imudt < 1.5) {
        averagingActive = false;
        return;
    }
    if (!averagingActive) {
        if (printBiasInfo) {
            XmLogger::information("MI | Gyro bias static estimation gyro data averaging started!\n");
        }
        gyroAverage.clear();
        avgCount = 0;
        waitCount = 0;
        gyroBiasEstimate[0] = gyroBiasEstimate[1] = gyroBiasEstimate[2] = 0.0;
        biasesCanBeApplied = false;
        averagingActive = true;
        estimatePending = false;
        return;
    }
    const unsigned waitedBefore = waitCount;
    if (avgCount * imudt >= 2.0) {
        if (printBiasInfo) {
            XmLogger::information("MI | GyroDataAveragingFinished\n");
        }
        // averagingActive stays set, so a new average starts at once and replaces the estimate 2 s
        // later.
        gyroAverage.mean(gyroBiasEstimate);
        gyroAverage.clear();
        avgCount = 0;
        estimatePending = true;
    } else if (!estimatePending) {
        return;
    }
    // The wait shows that the standstill outlasted the averaging. A movement meanwhile clears
    // averagingActive above, and the next start drops the pending estimate.
    if (waitedBefore * imudt < 1.5) {
        if (printBiasInfo) {
            XmLogger::information("MI | Waiting for gyro biases to be applied!\n");
        }
        ++waitCount;
    } else {
        if (printBiasInfo) {
            XmLogger::information("MI | Estimated gyro biases can be applied!\n");
        }
        waitCount = 0;
        biasesCanBeApplied = true;
        estimatePending = false;
    }
}

// The components are filtered before the speed is formed: the norm of noisy values is positive
// even at rest, so filtering the speed itself would leave an offset. The vertical component enters
// neither speed.
void MotionIndicator::updatePlainVelocity(const IMatrix<3, 1>& ecefVelocity) {
    const IMatrix<3, 1> enu = frame.getEnuVelocity(ecefVelocity);
    for (int i = 0; i < 3; ++i) {
        plainVelocityEnu[i] = enu(i);
        plainVelocityFiltered[i] = gnssFilter[i].next(enu(i));
    }
    plainSpeedRaw = std::hypot(enu(0), enu(1));
    plainSpeed = std::hypot(plainVelocityFiltered[0], plainVelocityFiltered[1]);
}

// Leaves msCode to gps(), whose two calls need different codes. Zeroing stopCounter starts the
// UNDEFINED dwell anew.
void MotionIndicator::goUndefined(const XGPSData& g, int noGpsFlag) {
    roughState = UNDEFINED;
    stopCounter = 0;
    ime.imeReset();
    if (printRough) {
        XmLogger::information(
            format_string("MI::gps | %d | Rough motion detector state changed to UNDEFINED. navStateUsable = "
                          "%d, noGpsFlag = %d\n",
                          g.time, navStateUsable ? 1 : 0, noGpsFlag));
        XmLogger::information(
            format_string("MI::gps | %d | Gnss solution info: status = %d, hasVelo = %d, vRMS = %f\n", g.time,
                          g.solType, g.hasVelo, miNorm3(g.veloRms)));
    }
}

void MotionIndicator::gps(const XGPSData& g) {
    checkNavState();
    // Must precede updatePlainVelocity(), which rotates into this frame. Later epochs keep the
    // origin until mInit() replaces the frame.
    if (!frame.originSet && g.solType != 0) {
        frame.setOrigin(g.pos);
    }
    const bool usable = g.solType != 0 && g.hasVelo && miNorm3(g.veloRms) <= 1.0;
    if (usable) {
        // After more than half a second without a usable velocity, the filter history no longer
        // joins up with the new value.
        if (g.time - lastGnssTs > 0.5 * s2ts) {
            for (QuickPolyFilter2& f : gnssFilter) {
                f.qfReset();
            }
        }
        lastGnssTs = g.time;
        updatePlainVelocity(vec3(g.velo[0], g.velo[1], g.velo[2]));
    } else {
        const int gap = g.time - lastGnssTs;
        if (gap <= 0) {
            lastGnssTs = 0;
        }
        // Short outages are bridged. With s2ts = 1000 and the last usable velocity at 10000, an
        // epoch at 12400 carries on with the old speed if the navigation state is usable, while
        // one at 12600 ends in UNDEFINED.
        if (gap > 2.5 * s2ts) {
            goUndefined(g, 1);
            if (msCode == 2) {
                msCode = static_cast<ximu::MotionStatus>(0);
            } else if (msCode == 3 || msCode == 4) {
                msCode = static_cast<ximu::MotionStatus>(1);
            }
            return;
        }
        if (!navStateUsable) {
            goUndefined(g, 0);
            msCode = static_cast<ximu::MotionStatus>(3);
            return;
        }
    }
    roughStateMachine(g.time);
}

// Steps once per epoch with hysteresis: one cue above 0.18, 0.01 or 0.5 starts a motion at once,
// while a stop needs them below 0.08, 0.007 and 0.4 for 0.5 s. A speed of 0.1 by itself changes
// neither state.
void MotionIndicator::roughStateMachine(int time) {
    const double stamp = time * 0.001;
    if (roughState == STOP) {
        const bool speedCue = plainSpeed > 0.18;
        const bool omegaCue = navStateUsable && omega > 0.01;
        const bool alphaCue = navStateUsable && alpha > 0.5;
        if (speedCue || omegaCue || alphaCue || motionOmegaStartFlag) {
            roughState = MOTION;
            stopCounter = 0;
            ime.imeReset();
            if (printRough) {
                std::string line = format_string("[%.3f]\tmotion: ", stamp);
                if (alphaCue) {
                    line += format_string(" alpha = %.4f ", alpha);
                }
                if (speedCue) {
                    line += format_string("velo = %.3f ", plainSpeed);
                }
                if (omegaCue) {
                    line += format_string("omega = %.5f ", omega);
                }
                if (motionOmegaStartFlag) {
                    line += " motionOmegaStartFlag! ";
                }
                XmLogger::information(line + "\n");
            }
            motionOmegaStartFlag = false;
        }
    } else if (roughState == MOTION) {
        bool still = plainSpeed < 0.08;
        // Without a usable navigation state the speed decides alone, since omega and alpha rely on
        // its gyro bias.
        if (navStateUsable) {
            still = still && omega < 0.007 && alpha < 0.4;
        }
        // One epoch that fails the test restarts the count; at dtGnss = 0.1 five in a row are
        // needed.
        stopCounter = still ? stopCounter + 1 : 0;
        if (stopCounter * dtGnss >= 0.5) {
            roughState = STOP;
            stopCounter = 0;
            ime.imeReset();
            motionOmegaStartFlag = false;
            if (printRough) {
                std::string line = format_string("[%.3f]\tstop: ", stamp);
                if (navStateUsable && alpha < 0.4) {
                    line += format_string(" alpha = %.4f ", alpha);
                }
                if (plainSpeed < 0.08) {
                    line += format_string("velo = %.3f ", plainSpeed);
                }
                if (navStateUsable && omega < 0.007) {
                    line += format_string("omega = %.5f ", omega);
                }
                XmLogger::information(line + "\n");
            }
        }
    } else {
        ++stopCounter;
        // At dtGnss = 0.1 the choice falls on the third epoch. It uses the unfiltered speeds of
        // this epoch and the one before, because a 0.5 Hz filter does not settle within 0.3 s.
        if (stopCounter * dtGnss >= 0.3) {
            ime.imeReset();
            stopCounter = 0;
            roughState = (plainSpeedRaw >= 0.25 || plainSpeedPrev >= 0.25) ? MOTION : STOP;
            if (printRough) {
                XmLogger::information(format_string(roughState == MOTION ? "[%.3f]\tmotion:  alpha = %.4f \n"
                                                                         : "[%.3f]\tstop:  alpha = %.4f \n",
                                                    stamp, alpha));
            }
        }
    }
    // Has to follow the UNDEFINED branch, which still needs the value of the epoch before.
    plainSpeedPrev = plainSpeedRaw;
    msCode = static_cast<ximu::MotionStatus>(roughState == MOTION ? 4 : 3);
}

// Moves msCode between 0 and 1 or between 2 and 3 and leaves 4 alone. A report without status
// within 2.5 s of the last good one is treated like a good one.
void MotionIndicator::visor(const XVisorData& v) {
    if (!cfg.visorParams.visorPresentedFlag || !cfg.visorParams.visorEnabledFlag) {
        return;
    }
    if (v.status) {
        lastVhdTs = v.time;
    } else if (v.time - lastVhdTs > 2.5 * s2ts) {
        if (msCode == 1) {
            msCode = static_cast<ximu::MotionStatus>(0);
        } else if (msCode == 3) {
            msCode = static_cast<ximu::MotionStatus>(2);
        }
        return;
    }
    if (msCode == 0) {
        msCode = static_cast<ximu::MotionStatus>(1);
    } else if (msCode == 2) {
        msCode = static_cast<ximu::MotionStatus>(3);
    }
}
