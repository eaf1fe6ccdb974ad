/*
 * Sums the samples of each sensor during a calibration stage, works out from the sums which axis
 * and direction the stage covered, and stores the stage's mean and spread. The bias,
 * non-orthonormality and orientation routines then combine the stored results of opposite stages
 * into corrections. All of this shares one global state, so the order matters: reset once, then
 * for each stage start, add samples and finalize, and only then calculate. The rest are the
 * routines that apply corrections to samples or sums, the axis detectors, checksums and the 3x3
 * matrix helpers they build on.
 */
#include "imuSubsystem/calibration/xm_imu_calibration.h"

#include <cmath>
#include <cstring>

namespace {

// The axis and direction mean something only while `recorded` is true, since a reset clears just
// that flag.
struct XmAxisEntry {
    std::uint32_t axis = XM_COORD_NONE;
    std::uint32_t direction = XM_DIRECTION_POSITIVE;
    bool recorded = false;
};

// Plain sums and sums of squares are enough to get mean and sigma later without keeping the
// samples. The temperature sum also lets a correction linear in temperature be applied to the
// whole stage at once.
struct XmSensorAccumulator {
    double count = 0.0;
    double sumT = 0.0;
    double sum[3] = {0.0, 0.0, 0.0};
    double sqT = 0.0;
    double sq[3] = {0.0, 0.0, 0.0};
};

// The one accumulation state of the process; the calibration engine's callers serialise access.
struct XmCalibrationState {
    // Number of sensors in the current stage, cut to the array size when the stage starts, so
    // loops up to it stay inside the arrays.
    unsigned int sensors = 0;
    XmSensorAccumulator acc[XM_IMU_BOARD_MAX_SENSORS];
    // One bit per finished stage, with the stage number as bit position. Bits collect over several
    // stages until the accumulators are reset.
    std::uint32_t completed[XM_IMU_BOARD_MAX_SENSORS] = {0, 0, 0};
    // Per sensor, per axis of the reference sensor: this sensor's axis and direction.
    XmAxisEntry correspondence[XM_IMU_BOARD_MAX_SENSORS][3];
    bool checkTimestamps = false;
    XM_Timestamp_Check_Internal checkers[XM_IMU_BOARD_MAX_SENSORS];
    // An entry is current only if its bit in `completed` is set, because a reset leaves the old
    // numbers in place.
    XM_IMU_Calibration_Stage_Result results[XM_CALIBRATION_STAGES][XM_IMU_BOARD_MAX_SENSORS];
};

XmCalibrationState gXmCalib;

void xmAddSample(XmSensorAccumulator& a, const XM_IMU_Sensor_Data& s) {
    a.count += 1.0;
    a.sumT += s.temperature;
    a.sqT += s.temperature * s.temperature;
    for (int i = 0; i < 3; ++i) {
        a.sum[i] += s.value[i];
        a.sq[i] += s.value[i] * s.value[i];
    }
}

// Adds one sample for sensor j, along with any samples created to fill a gap before it. Without
// timestamp checking the sample goes straight into the sums.
XM_Error_Type xmAddOne(unsigned int j, const XM_IMU_Sensor_Data& s) {
    XmSensorAccumulator& a = gXmCalib.acc[j];
    if (!gXmCalib.checkTimestamps) {
        xmAddSample(a, s);
        return XM_OK;
    }
    XM_Timestamp_Check_Internal& checker = gXmCalib.checkers[j];
    XM_Error_Type rc = checker.Check(s.timestamp);
    // A sample with a refused timestamp is neither summed nor passed to Update.
    if (rc != XM_OK) {
        return rc;
    }
    rc = checker.Interpolate(s);
    // The timestamp has already passed Check here, so Update is still called although the sample
    // itself is not summed.
    if (rc < 0) {
        checker.Update(s);
        return rc;
    }
    // Created samples weigh as much as measured ones. For a gyroscope the sum is compared with the
    // rotation angle, so a gap left unfilled would make the angle come out too small.
    while (const XM_IMU_Sensor_Data* created = checker.Get_Next_Interpolated_Data()) {
        xmAddSample(a, *created);
    }
    xmAddSample(a, s);
    checker.Update(s);
    return XM_OK;
}

// Does not look at the completion bits, so callers must have made sure that the stage is finished.
const double* xmStageMean(unsigned int stage, unsigned int index) { return gXmCalib.results[stage][index].mean; }

// Demands every bit of `stages`, so an empty mask is met by any valid index. The index is tested
// first to keep the array access in range.
bool xmAllCompleted(unsigned int index, std::uint32_t stages) {
    return index < XM_IMU_BOARD_MAX_SENSORS && (gXmCalib.completed[index] & stages) == stages;
}

// Picks the component with the largest magnitude, then checks that it is large enough and the
// other two small enough. With sums of 0.2, -0.1 and 9.7, an expected 9.8 and shares of 0.9 and
// 0.1, the result is axis 2, positive: 9.7 is above 8.82 and the others are below 0.98.
XM_Error_Type xmAxisDetector(std::uint32_t* axis, std::uint32_t* direction, const double sum[3], double expected,
                             double mainShare, double otherShare) {
    if (axis == nullptr || direction == nullptr || sum == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < 3; ++i) {
        // On a tie the later axis wins, so a sum of all zeros yields axis 2.
        if (std::fabs(sum[i]) >= std::fabs(sum[best])) {
            best = i;
        }
    }
    *axis = best;
    *direction = sum[best] < 0.0 ? XM_DIRECTION_NEGATIVE : XM_DIRECTION_POSITIVE;
    // Without a positive expectation there is nothing to compare with, and the largest axis is
    // accepted as it is. The negated form also sends NaN this way.
    if (!(mainShare * expected > 0.0)) {
        return XM_OK;
    }
    // Axis and direction have already been written when an error is returned, so the return code
    // must be looked at before they are used.
    if (std::fabs(sum[best]) < mainShare * expected) {
        return XM_ERROR_NO_MATCHING_VALUE;
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (i != best && std::fabs(sum[i]) > otherShare * expected) {
            return XM_ERROR_TOO_MANY_VALUES_MATCH;
        }
    }
    return XM_OK;
}

struct XmPosition {
    std::uint32_t axis = XM_COORD_NONE;
    std::uint32_t direction = XM_DIRECTION_POSITIVE;
    bool valid = false;
};

// The first observation for a reference axis stays until the next reset. A later stage on the same
// axis in the other direction does not change the recorded relation between the sensors.
void xmRecord(unsigned int sensor, std::uint32_t refAxis, const XmPosition& p) {
    XmAxisEntry& e = gXmCalib.correspondence[sensor][refAxis];
    if (!e.recorded) {
        e.axis = p.axis;
        e.direction = p.direction;
        e.recorded = true;
    }
}

}  // namespace

// The sum is formed in 64 bits so that large arguments cannot wrap round to a small stage number,
// and stages of 32 and up give 0 because such a shift is undefined. Mode 1, axis 2, direction 1
// gives stage 1 + 4 + 6 = 11 and the flag 0x800.
std::uint32_t XM_IMU_Calibration__Make_Stage_Flag(std::uint32_t mode, std::uint32_t coords, std::uint32_t direction) {
    const std::uint64_t stage = static_cast<std::uint64_t>(direction) + 2ull * coords + 6ull * mode;
    return stage < 32 ? 1u << stage : 0u;
}

// Forgets which stages are finished and how the sensor axes correspond. The sums are not touched
// here; they are cleared at each stage start.
void XM_IMU_Calibration__Reset_Accumulators() {
    for (unsigned int i = 0; i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        gXmCalib.completed[i] = 0;
        for (auto& e : gXmCalib.correspondence[i]) {
            e.recorded = false;
        }
    }
}

XM_Error_Type XM_IMU_Calibration__Start_Accumulation_Stage(unsigned int sensors, bool checkTimestamps,
                                                           std::uint32_t step, bool interpolate,
                                                           std::uint32_t gapLimit, std::uint32_t totalLimit) {
    gXmCalib.sensors = sensors < XM_IMU_BOARD_MAX_SENSORS ? sensors : XM_IMU_BOARD_MAX_SENSORS;
    // A step of 0 gives no expected interval to check against, so it turns checking and gap
    // filling off.
    gXmCalib.checkTimestamps = checkTimestamps && step != 0;
    // All slots are cleared, also those beyond the sensor count, while finished stages and the
    // axis correspondence are kept for the calculations.
    for (auto& a : gXmCalib.acc) {
        a = XmSensorAccumulator();
    }
    if (gXmCalib.checkTimestamps) {
        for (unsigned int i = 0; i < gXmCalib.sensors; ++i) {
            // The sensor index serves as the stream number that appears in the checker's messages.
            gXmCalib.checkers[i].Start(step, i, true, interpolate, gapLimit, totalLimit);
        }
    }
    return XM_OK;
}

// The samples are packed without holes for the sensors left out: mask 0b101 takes samples[0] for
// sensor 0 and samples[1] for sensor 2. The array must therefore hold one sample per set bit, and
// bits beyond the last sensor slot are ignored.
XM_Error_Type XM_IMU_Calibration__Add_Data_Subset_To_Accumulators(const XM_IMU_Sensor_Data* samples,
                                                                  std::uint32_t mask) {
    // Tested before the pointer, so an empty mask succeeds even with null samples.
    if (mask == 0) {
        return XM_OK;
    }
    if (samples == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    const XM_IMU_Sensor_Data* next = samples;
    for (unsigned int j = 0; j < XM_IMU_BOARD_MAX_SENSORS; ++j) {
        if ((mask & (1u << j)) == 0) {
            continue;
        }
        XM_Error_Type rc = xmAddOne(j, *next++);
        // The first failure ends the call. Sensors with a lower index have already taken their
        // sample by then, those with a higher one have not.
        if (rc != XM_OK) {
            return rc;
        }
    }
    return XM_OK;
}

XM_Error_Type XM_IMU_Calibration__Add_Data_To_Accumulators(const XM_IMU_Sensor_Data* samples) {
    // Sets the lowest bits, one per sensor: three sensors give mask 7, none gives 0 and the call
    // does nothing.
    return XM_IMU_Calibration__Add_Data_Subset_To_Accumulators(samples, (1u << gXmCalib.sensors) - 1u);
}

// Closes the current stage. It corrects the sums if a calibration is given, decides between
// rotation and rest, finds each sensor's axis and direction, and files the results under the stage
// that follows from them. `referenceValues` holds one entry per sensor: the expected angle sum for
// the gyroscope, the gravity per sample for the others.
XM_Error_Type XM_IMU_Calibration__Finalize_Accumulation_Stage(const XM_IMU_Board_Config* config,
                                                              const XM_IMU_Calibr_Data* calibration,
                                                              const double* referenceValues) {
    if (config == nullptr || referenceValues == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    const unsigned int n = gXmCalib.sensors;
    double sums[XM_IMU_BOARD_MAX_SENSORS][3];
    for (unsigned int i = 0; i < n; ++i) {
        const XmSensorAccumulator& a = gXmCalib.acc[i];
        std::memcpy(sums[i], a.sum, sizeof sums[i]);
        if (calibration != nullptr) {
            // The correction is linear, so correcting the sum once gives the same as correcting
            // each sample and adding them up.
            XM_IMU_Calibration__Apply_Calibration_To_Sum(sums[i], a.sum, a.sumT, a.count, &calibration[i]);
        }
    }

    const int gyro = XM_IMU_Config__Find_Sensor_Index(config, XM_SENSOR_GYROSCOPE);
    XmPosition pos[XM_IMU_BOARD_MAX_SENSORS];
    bool rotation = false;
    if (gyro >= 0 && static_cast<unsigned int>(gyro) < n) {
        // Detection writes into a separate position because it fills in an axis even when it
        // fails; pos[gyro] must stay invalid in that case.
        XmPosition p;
        if (XM_Gyroscope_Axis_Detector(&p.axis, &p.direction, sums[gyro], gXmCalib.acc[gyro].count,
                                       referenceValues[gyro]) == XM_OK) {
            rotation = true;
            p.valid = true;
            pos[gyro] = p;
        }
    }
    // No clear rotation means a stage at rest, in which each sensor other than a gyroscope has to
    // show gravity on one axis. If one does not, the call returns before anything is recorded or
    // any stage is marked finished.
    if (!rotation) {
        for (unsigned int i = 0; i < n; ++i) {
            if (config->sensors[i].kind == XM_SENSOR_GYROSCOPE) {
                continue;
            }
            XM_Error_Type rc = XM_Gravity_Axis_Detector(&pos[i].axis, &pos[i].direction, sums[i],
                                                        gXmCalib.acc[i].count, referenceValues[i]);
            if (rc < 0) {
                return rc;
            }
            pos[i].valid = true;
        }
    }

    // The reference is the valid sensor with the lowest index. In a rotation stage that is the
    // gyroscope, the only valid one so far.
    int ref = -1;
    for (unsigned int i = 0; i < n && ref < 0; ++i) {
        if (pos[i].valid) {
            ref = static_cast<int>(i);
        }
    }
    if (ref >= 0) {
        for (unsigned int i = 0; i < n; ++i) {
            if (pos[i].valid) {
                // The row is the reference sensor's axis, the content is what sensor i saw in the
                // same stage. Rotation stages rely on these rows to carry an axis from one sensor
                // to another.
                xmRecord(i, pos[ref].axis, pos[i]);
            }
        }
    }

    if (!rotation) {
        // A gyroscope takes the position of an accelerometer on its own chip.
        for (unsigned int g = 0; g < n; ++g) {
            const XM_IMU_Board_Sensor& gs = config->sensors[g];
            if (gs.kind != XM_SENSOR_GYROSCOPE || gs.driver == nullptr || gs.driver->accelerometer.present == 0) {
                continue;
            }
            for (unsigned int a = 0; a < n; ++a) {
                const XM_IMU_Board_Sensor& as = config->sensors[a];
                // An equal driver pointer is what marks two sensors as being on the same chip. The
                // first match is used, and a gyroscope without one gets no result for this stage.
                if (a == g || as.kind == XM_SENSOR_GYROSCOPE || as.driver != gs.driver || !pos[a].valid) {
                    continue;
                }
                pos[g] = pos[a];
                // Looks up the row in which the accelerometer has this axis, so that the
                // gyroscope's entry lands in the same row and the two can be matched later.
                for (std::uint32_t r = 0; r < 3; ++r) {
                    const XmAxisEntry& e = gXmCalib.correspondence[a][r];
                    if (e.recorded && e.axis == pos[a].axis) {
                        xmRecord(g, r, pos[g]);
                        break;
                    }
                }
                break;
            }
        }
    } else if (ref >= 0) {
        // The others take the axis that corresponds to the gyroscope's rotation axis.
        const auto& refTable = gXmCalib.correspondence[ref];
        // Row of the correspondence table in which the gyroscope has its current rotation axis.
        // While it stays -1 the loop below does not run.
        int z = -1;
        for (int r = 0; r < 3 && z < 0; ++r) {
            if (refTable[r].recorded && refTable[r].axis == pos[ref].axis) {
                z = r;
            }
        }
        for (unsigned int i = 0; z >= 0 && i < n; ++i) {
            const XmAxisEntry& e = gXmCalib.correspondence[i][z];
            // Sensors with no recorded counterpart for this axis stay invalid and get no result
            // for the rotation stage.
            if (pos[i].valid || !e.recorded) {
                continue;
            }
            pos[i].axis = e.axis;
            // Flips the direction if the two sensors were recorded with opposite signs. If the
            // gyroscope was recorded as positive and this sensor as negative, a negative rotation
            // now gives this sensor a positive direction.
            pos[i].direction = pos[ref].direction ^ (e.direction != refTable[z].direction ? 1u : 0u);
            pos[i].valid = true;
        }
    }

    for (unsigned int i = 0; i < n; ++i) {
        if (!pos[i].valid) {
            continue;
        }
        // Rest takes stages 0 to 5 and rotation 6 to 11: axis 2 positive at rest is stage 4, axis
        // 2 negative in rotation is 1 + 4 + 6 = 11. Each sensor uses its own axis, so one run can
        // fill different stages for different sensors.
        const unsigned int stage = pos[i].direction + 2 * pos[i].axis + (rotation ? 6 : 0);
        const XmSensorAccumulator& a = gXmCalib.acc[i];
        XM_IMU_Calibration_Stage_Result& r = gXmCalib.results[stage][i];
        // Avoids dividing by zero for a sensor that received no samples.
        const double count = a.count > 0.0 ? a.count : 1.0;
        r.meanTemperature = a.sumT / count;
        r.sigmaTemperature = XM_Calculate_Sigma(a.sumT, a.sqT, a.count);
        for (int k = 0; k < 3; ++k) {
            // The sum is stored next to the mean because the gyroscope matrix is built from whole
            // rotation angles.
            r.sum[k] = sums[i][k];
            r.mean[k] = sums[i][k] / count;
            // The spread is that of the raw samples: their squares were never corrected.
            r.sigma[k] = XM_Calculate_Sigma(a.sum[k], a.sq[k], a.count);
        }
        // Marked only once the numbers are in place. Repeating a stage overwrites its earlier
        // result.
        gXmCalib.completed[i] |= 1u << stage;
    }
    // Success does not mean that each sensor got a result, since those without a position were
    // skipped; the completion bits tell which did.
    return XM_OK;
}

// Gyroscopes need the rotation stages as well, other sensors only those at rest. A count of 0 is
// trivially complete.
bool XM_IMU_Calibration__Are_All_The_Stages_Completed_Successfully(const XM_IMU_Board_Config* config,
                                                                   unsigned int sensors) {
    if (config == nullptr) {
        return false;
    }
    for (unsigned int i = 0; i < sensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        const std::uint32_t need = config->sensors[i].kind == XM_SENSOR_GYROSCOPE
                                       ? XM_CALIBRATION_ALL_STAGES_MASK
                                       : XM_CALIBRATION_STATIC_STAGES_MASK;
        if (!xmAllCompleted(i, need)) {
            return false;
        }
    }
    return true;
}

std::uint32_t XM_IMU_Calibration__Get_Completed_Stages(unsigned int index) {
    return index < XM_IMU_BOARD_MAX_SENSORS ? gXmCalib.completed[index] : 0;
}

// The pointer leads into the shared state, so finalizing the same stage again changes what it
// points to. It is returned for unfinished stages too; the completion bits tell whether the
// content counts.
const XM_IMU_Calibration_Stage_Result* XM_IMU_Calibration__Get_Stage_Result(unsigned int stage, unsigned int index) {
    return stage < XM_CALIBRATION_STAGES && index < XM_IMU_BOARD_MAX_SENSORS ? &gXmCalib.results[stage][index]
                                                                              : nullptr;
}

// Averages the means of the two opposite directions of each axis, in which gravity cancels and the
// bias remains: 9.9 and -9.7 give 0.1. It reads the rest stages 0 to 5, so `stages` should include
// all of them.
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_All_Axes(double out[3], unsigned int index,
                                                                        std::uint32_t kind, std::uint32_t stages,
                                                                        bool ownAxis) {
    if (out == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (!xmAllCompleted(index, stages)) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    double p[3][3];
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < 3; ++k) {
            p[axis][k] = (xmStageMean(2 * axis, index)[k] + xmStageMean(2 * axis + 1, index)[k]) / 2.0;
        }
    }
    for (int k = 0; k < 3; ++k) {
        // With `ownAxis`, component k comes only from the pair of stages in which axis k itself
        // lay along gravity. Otherwise, and for a gyroscope in any case, the three pairs are
        // averaged.
        out[k] = ownAxis && kind != XM_SENSOR_GYROSCOPE ? p[k][k] : (p[0][k] + p[1][k] + p[2][k]) / 3.0;
    }
    return XM_OK;
}

// Uses a single pair of opposite stages, so gravity still cancels but only two orientations are
// needed.
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Axis(double out[3], unsigned int index,
                                                                        std::uint32_t, std::uint32_t stages,
                                                                        std::uint32_t axis) {
    if (out == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS || axis > XM_COORD_Z) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (!xmAllCompleted(index, stages)) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = (xmStageMean(2 * axis, index)[k] + xmStageMean(2 * axis + 1, index)[k]) / 2.0;
    }
    return XM_OK;
}

// Works from a single stage, so gravity cannot cancel and the expected value has to be subtracted
// instead.
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Measurement(double out[3], unsigned int index,
                                                                               std::uint32_t, std::uint32_t stages,
                                                                               std::uint32_t axis, double expected) {
    if (out == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS || axis > XM_COORD_Z) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t done = gXmCalib.completed[index];
    if ((done & stages) == 0) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    unsigned int stage = 2 * axis;
    // The positive direction is preferred. If only the negative one was measured, the expected
    // value changes sign: for axis 2, a mean of -9.7 with 9.8 expected leaves a bias of -9.7 + 9.8
    // = 0.1.
    if ((done & (1u << stage)) == 0) {
        stage += 1;
        expected = -expected;
    }
    const double* m = xmStageMean(stage, index);
    out[0] = m[0];
    out[1] = m[1];
    out[2] = m[2] - expected;
    return XM_OK;
}

// Half the difference of opposite stages, divided by the reference, is the sensor's response to a
// unit input, free of bias. Inverting that response gives the correction. A sensor reading 2% high
// on one axis has 1.02 there, the inverse is about 0.9804, and about -0.0196 is stored.
XM_Error_Type XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(double out[3][3], unsigned int index,
                                                                std::uint32_t kind, double reference,
                                                                std::uint32_t stages) {
    if (out == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS || reference == 0.0) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (!xmAllCompleted(index, stages)) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    const bool gyro = kind == XM_SENSOR_GYROSCOPE;
    const unsigned int first = gyro ? 6 : 0;
    double d[3][3];
    for (unsigned int i = 0; i < 3; ++i) {
        const XM_IMU_Calibration_Stage_Result& p = gXmCalib.results[first + 2 * i][index];
        const XM_IMU_Calibration_Stage_Result& q = gXmCalib.results[first + 2 * i + 1][index];
        for (unsigned int j = 0; j < 3; ++j) {
            // A gyroscope is compared by its summed angle over the whole rotation, the others by
            // their mean per sample.
            d[i][j] = gyro ? (p.sum[j] - q.sum[j]) / (2.0 * reference) : (p.mean[j] - q.mean[j]) / (2.0 * reference);
        }
    }
    // Row i holds the response to input along axis i; transposing makes that a column, so the
    // matrix maps true values to measured ones. Both helpers accept the same matrix as input and
    // output.
    XM_Transpose_Matrix_3x3(d, d);
    XM_Error_Type rc = XM_Inverse_Matrix_3x3(d, d);
    if (rc < 0) {
        return rc;
    }
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    // The identity is taken off because correction matrices are stored as the difference from it
    // and the multiplication adds the vector back.
    return XM_Subtract_Matrices_3x3(out, d, identity);
}

// Finds the tilt from the two stages along Z and builds the rotation that removes it. Other axes
// are refused.
XM_Error_Type XM_IMU_Calibration__Calc_Orientation_Correction_Matrix(double out[3][3], unsigned int index,
                                                                     double reference, std::uint32_t axis,
                                                                     std::uint32_t stages) {
    if (axis != XM_COORD_Z || out == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS || reference == 0.0) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (!xmAllCompleted(index, stages)) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    const double* up = xmStageMean(4, index);
    const double* down = xmStageMean(5, index);
    // f and e are the X and Y shares of the reference seen while Z points along it; the
    // subtraction removes the bias.
    const double f = (up[0] - down[0]) / (2.0 * reference);
    const double e = (up[1] - down[1]) / (2.0 * reference);
    // The test is on the squared tilt share, so it refuses shares from about 0.087 upwards. It
    // also keeps the square root below real and 1 + h away from zero.
    if (f * f + e * e >= 0.0076) {
        return XM_ERROR_INCORRECT_DEVICE_POSITIONING;
    }
    const double h = std::sqrt(1.0 - f * f - e * e);
    // (f, e, h) is the measured unit direction and this matrix turns it onto (0, 0, 1). Without
    // tilt, f and e are 0, h is 1 and the matrix is the identity, so the stored correction is
    // zero.
    const double r[3][3] = {{1.0 - f * f / (1.0 + h), -f * e / (1.0 + h), -f},
                            {-f * e / (1.0 + h), 1.0 - e * e / (1.0 + h), -e},
                            {f, e, h}};
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    return XM_Subtract_Matrices_3x3(out, r, identity);
}

// Subtracts c0 + c1 * T for n samples at once: c0 counts n times, c1 goes with the sum of the
// temperatures. Each component is read before it is written, so out may be the same array as sum.
XM_Error_Type XM_IMU_Calibration__Apply_Thermo_Model_To_Sum(double out[3], const double sum[3],
                                                            double temperatureSum, double n,
                                                            const XM_IMU_Thermo_Model* model) {
    if (out == nullptr || sum == nullptr || model == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = sum[k] - n * model->c0[k] - temperatureSum * model->c1[k];
    }
    return XM_OK;
}

// Removes the offset and its temperature part from the sum first, then applies the correction
// matrix. This order must match the per-sample correction, or stage sums and corrected samples
// would disagree.
XM_Error_Type XM_IMU_Calibration__Apply_Calibration_To_Sum(double out[3], const double sum[3],
                                                           double temperatureSum, double n,
                                                           const XM_IMU_Calibr_Data* calibration) {
    if (out == nullptr || sum == nullptr || calibration == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    double v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = sum[k] - n * calibration->c0[k] - temperatureSum * calibration->c1[k];
    }
    return XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(out, calibration->matrix, v);
}

// Corrects n samples, one per sensor, in two passes: offset, temperature and matrix first, then
// the influence of another sensor.
XM_Error_Type XM_IMU_Calibration__Apply(XM_IMU_Sensor_Data* out, const XM_IMU_Sensor_Data* in,
                                        const XM_IMU_Calibr_Data* calibrations, unsigned int n) {
    if (out == nullptr || in == nullptr || calibrations == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (out != in) {
        // The whole sample is copied first because temperature and timestamp must reach the output
        // too; memmove allows the two arrays to overlap.
        std::memmove(static_cast<void*>(out), in, n * sizeof(XM_IMU_Sensor_Data));
    }
    for (unsigned int i = 0; i < n; ++i) {
        const XM_IMU_Calibr_Data& c = calibrations[i];
        double v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = out[i].value[k] - (c.c0[k] + out[i].temperature * c.c1[k]);
        }
        XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(out[i].value, c.matrix, v);
    }
    // A separate loop, because the source sensor may have a higher index than j and must already
    // be corrected when its values are used. A source that is negative or not below n means that
    // nothing is added.
    for (unsigned int j = 0; j < n; ++j) {
        const std::int32_t k = calibrations[j].sensitivitySource;
        if (k >= 0 && static_cast<unsigned int>(k) < n) {
            double g[3];
            XM_Multiply_Matrix_3x3_By_Vector_3d(g, calibrations[j].sensitivity, out[k].value);
            for (int a = 0; a < 3; ++a) {
                out[j].value[a] += g[a];
            }
        }
    }
    return XM_OK;
}

// Expects n times the gravity per sample on the main axis. For 100 samples of 9.8 the main sum
// must reach 882 and the others may not exceed 98.
XM_Error_Type XM_Gravity_Axis_Detector(std::uint32_t* axis, std::uint32_t* direction, const double sum[3], double n,
                                       double gravityPerSample) {
    return xmAxisDetector(axis, direction, sum, n * gravityPerSample, 0.9, 0.1);
}

// The sum is compared with the angle of the whole rotation, so the sample count is not used. For
// an angle of 360 the main axis must reach 216 and the others stay within 36.
XM_Error_Type XM_Gyroscope_Axis_Detector(std::uint32_t* axis, std::uint32_t* direction, const double sum[3], double,
                                         double rotationAngle) {
    return xmAxisDetector(axis, direction, sum, rotationAngle, 0.6, 0.1);
}

// Latitude is in degrees and enters only through its squared sine, so north and south give the
// same value. At the equator and height 0 only the first constant, about 9.78, remains.
double XM_Calculate_Normal_Gravity(double latitudeDeg, double height) {
    const double s = std::sin(latitudeDeg * M_PI / 180.0);
    const double s2 = s * s;
    return 9.7803267715 * (1.0 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2) +
           (0.000000004397731 * s2 - 0.000003087691089) * height + 0.000000000000721 * height * height;
}

// Sample variance with n - 1 in the divisor, computed from the sums alone. The values 2 and 4 give
// sum 6, squares 20 and (20 * 2 - 36) / 2 / 1 = 2. One sample or none gives 0.
double XM_Calculate_Variance(double sum, double sumOfSquares, double n) {
    return n > 1.0 ? (sumOfSquares * n - sum * sum) / n / (n - 1.0) : 0.0;
}

double XM_Calculate_Sigma(double sum, double sumOfSquares, double n) {
    if (n < 2.0) {
        return 0.0;
    }
    const double v = XM_Calculate_Variance(sum, sumOfSquares, n);
    // Rounding can leave a constant stream's variance a hair below zero.
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

// Bitwise CRC, highest bit first, with polynomial 0x1021 and no final inversion. The result can
// therefore be passed as `initial` to continue over a further block, and null or empty data
// returns `initial` unchanged.
std::uint16_t XM_Calculate_CRC16(const void* data, std::size_t length, std::uint16_t initial) {
    std::uint16_t crc = initial;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; p != nullptr && i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) {
            // The cast drops the bit shifted out at the top, which has already decided whether the
            // polynomial is applied.
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Same scheme as the 16-bit CRC with an 8-bit register and polynomial 0x07, so it can be continued
// over several blocks in the same way.
std::uint8_t XM_Calculate_CRC8(const void* data, std::size_t length, std::uint8_t initial) {
    std::uint8_t crc = initial;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; p != nullptr && i < length; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Rotates the running value left by two bits before each byte is mixed in, which makes the result
// depend on byte order. The bytes 1, 2 give 1, then 4 ^ 2 = 6, and the last rotation makes 24.
std::uint8_t XM_Calculate_8bit_Checksum(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (p == nullptr || length == 0) {
        return 0;
    }
    auto rotl2 = [](std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 6)); };
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < length; ++i) {
        s = static_cast<std::uint8_t>(rotl2(s) ^ p[i]);
    }
    return rotl2(s);
}

XM_Error_Type XM_Set_Zero_Matrix_3x3(double m[3][3]) {
    if (m == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = 0.0;
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Set_Identity_Matrix_3x3(double m[3][3]) {
    if (m == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = i == j ? 1.0 : 0.0;
        }
    }
    return XM_OK;
}

// Compares exactly, without a tolerance, so a tiny rounding remainder counts as non-zero. A null
// matrix counts as zero.
bool XM_Is_Matrix_3x3_Zero(const double m[3][3]) {
    if (m == nullptr) {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (m[i][j] != 0.0) {
                return false;
            }
        }
    }
    return true;
}

XM_Error_Type XM_Copy_Matrix_3x3(double out[3][3], const double a[3][3]) {
    if (out == nullptr || a == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (out != a) {
        std::memmove(out, a, 9 * sizeof(double));
    }
    return XM_OK;
}

// Works element by element, so out may be a or b; the subtraction below allows the same.
XM_Error_Type XM_Add_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]) {
    if (out == nullptr || a == nullptr || b == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][j] + b[i][j];
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Subtract_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]) {
    if (out == nullptr || a == nullptr || b == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][j] - b[i][j];
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Transpose_Matrix_3x3(double out[3][3], const double a[3][3]) {
    if (out == nullptr || a == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    // The temporary allows out and a to be the same matrix; writing directly would overwrite
    // elements still to be read.
    double t[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t[j][i] = a[i][j];
        }
    }
    return XM_Copy_Matrix_3x3(out, t);
}

XM_Error_Type XM_Multiply_Matrix_3x3_By_Constant(double out[3][3], const double a[3][3], double c) {
    if (out == nullptr || a == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][j] * c;
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Multiply_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]) {
    if (out == nullptr || a == nullptr || b == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    // Collected in a temporary so that out may be either factor.
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    return XM_Copy_Matrix_3x3(out, r);
}

// Inverts by cofactors. They are all computed before out is written, so out may be a, and on
// failure out keeps its content.
XM_Error_Type XM_Inverse_Matrix_3x3(double out[3][3], const double a[3][3]) {
    if (out == nullptr || a == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    double c[3][3];
    c[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    c[0][1] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    c[0][2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    c[1][0] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    c[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    c[1][2] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    c[2][0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    c[2][1] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    c[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
    // Refuses matrices that are singular, nearly so or mirrored (negative determinant); the
    // negated comparison also catches NaN. Response matrices of usable sensors are near the
    // identity, with a determinant near 1.
    if (!(det >= 0.1)) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The swapped indices transpose the cofactors, as the inverse requires.
            out[i][j] = c[j][i] / det;
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Multiply_Matrix_3x3_By_Vector_3d(double out[3], const double m[3][3], const double v[3]) {
    if (out == nullptr || m == nullptr || v == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    double r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    std::memcpy(out, r, sizeof r);
    return XM_OK;
}

// Computes (I + m) * v, the counterpart of storing corrections without their identity part. A zero
// matrix leaves the vector as it is, and 0.01 on the diagonal turns 10 into 10.1. The temporary
// lets out and v be the same array.
XM_Error_Type XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(double out[3], const double m[3][3],
                                                             const double v[3]) {
    if (out == nullptr || m == nullptr || v == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    double r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] + v[i];
    }
    std::memcpy(out, r, sizeof r);
    return XM_OK;
}
