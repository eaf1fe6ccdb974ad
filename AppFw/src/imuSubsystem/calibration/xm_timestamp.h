/*
 * Declares the sample record, a gap filler for a stream of such records, and a timestamp checker
 * that owns one filler and forwards the interpolation calls to it. The checker has to be started
 * before Check, which otherwise returns a not-initialized error. A filler that is not active
 * reports that nothing is needed and creates nothing.
 */
#pragma once

#include "imuSubsystem/calibration/xm_error.h"

#include <cstdint>

// One sample of one sensor: increments over one output period.
struct XM_IMU_Sensor_Data {
    std::uint32_t timestamp = 0;  // ms
    double temperature = 0.0;     // Celsius
    double value[3] = {0.0, 0.0, 0.0};
};

// Fills one-sample gaps of a stream by linear interpolation so that stage sums stay complete.
class XM_Data_Interpolation_Internal {
public:
    // Equals the largest gap limit that Init lets through, so a gap within the limit fits the
    // buffer.
    static constexpr unsigned int kMaxCreated = 10;

    XM_Data_Interpolation_Internal() = default;

    void Start(std::uint32_t step, std::uint32_t gapLimit, std::uint32_t totalLimit, std::uint32_t unused,
               std::uint32_t residualLimit);
    void Init(std::uint32_t step, std::uint32_t gapLimit, std::uint32_t totalLimit, std::uint32_t unused,
              std::uint32_t residualLimit);
    void Start(std::uint32_t step);
    void Stop() { _active = false; }
    bool Is_Active() const { return _active; }

    std::uint32_t Get_Number_Of_Interpolation_Items_Needed(std::uint32_t timestamp);
    bool Is_Interpolation_Possible_If_Needed(std::uint32_t timestamp);
    XM_Error_Type Interpolate(const XM_IMU_Sensor_Data& sample);
    // Counts unread records, so it falls with each record taken.
    unsigned int Get_Number_Of_Interpolated_Data() const { return _createdCount - _readPos; }
    const XM_IMU_Sensor_Data* Get_Next_Interpolated_Data();

    void Update(const XM_IMU_Sensor_Data& sample);
    void Update(std::uint32_t timestamp);
    void update_internal(std::uint32_t timestamp);

private:
    void clear();
    void evaluateGap(std::uint32_t timestamp);

    // Caps both the run of consecutive gaps and the records created for one gap.
    std::uint32_t _gapLimit = 10;
    // Compared with _createdTotal, which runs from the last Start or Init.
    std::uint32_t _totalLimit = 500;
    // In ms: widens the step before a gap counts, and is allowed once per needed sample in the
    // residual.
    std::uint32_t _tolerance = 1;
    std::uint32_t _residualLimit = 10;
    std::uint32_t _step = 0;
    XM_IMU_Sensor_Data _created[kMaxCreated];
    unsigned int _createdCount = 0;
    unsigned int _readPos = 0;
    XM_IMU_Sensor_Data _last;
    // True while the values in _last belong to its timestamp; an Update by timestamp alone can
    // clear it.
    bool _lastIsWhole = false;
    // While true, _gap and _needed hold the answer for the current sample.
    bool _gapEvaluated = false;
    std::int32_t _gap = 0;  // ms before the sample under evaluation
    std::uint32_t _needed = 0;
    std::uint32_t _consecutiveGaps = 0;
    std::uint32_t _createdTotal = 0;
    // Zero means that _last has no timestamp to measure from yet.
    std::uint32_t _updates = 0;
    bool _active = false;
};

// Watches one sample stream for a fixed step: small jitter passes, steps backwards, repeats and
// drift off the grid are refused.
class XM_Timestamp_Check_Internal {
public:
    XM_Timestamp_Check_Internal() = default;

    void Init(std::uint32_t step, std::uint32_t stepDeviationLimit, std::uint32_t integralDeviationLimit,
              std::uint32_t streamNumber, bool report);
    void Start(std::uint32_t step, std::uint32_t stepDeviationLimit, std::uint32_t integralDeviationLimit,
               std::uint32_t streamNumber, bool report, bool interpolate, std::uint32_t gapLimit,
               std::uint32_t totalLimit);
    void Start(std::uint32_t step, std::uint32_t streamNumber, bool report, bool interpolate, std::uint32_t gapLimit,
               std::uint32_t totalLimit);
    XM_Error_Type Check(std::uint32_t timestamp);

    XM_Error_Type Interpolate(const XM_IMU_Sensor_Data& sample) { return _interpolator.Interpolate(sample); }
    unsigned int Get_Number_Of_Interpolated_Data() const { return _interpolator.Get_Number_Of_Interpolated_Data(); }
    const XM_IMU_Sensor_Data* Get_Next_Interpolated_Data() { return _interpolator.Get_Next_Interpolated_Data(); }
    void Update(const XM_IMU_Sensor_Data& sample) { _interpolator.Update(sample); }

    std::int32_t Get_Integral_Deviation() const { return _integralDeviation; }
    std::uint32_t Get_Count() const { return _count; }

private:
    // The implicit this is argument 1, so the format is argument 2 and its values start at 3.
    XM_Error_Type refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    XM_Data_Interpolation_Internal _interpolator;
    // Largest deviation from the step, in ms, for a single sample.
    std::uint32_t _stepDeviationLimit = 1;
    std::uint32_t _integralDeviationLimit = 10;
    std::uint32_t _step = 0;
    std::uint32_t _streamNumber = 0;
    bool _report = false;
    std::int32_t _integralDeviation = 0;
    std::uint32_t _lastTimestamp = 0;
    // Accepted timestamps so far, and so the zero-based index of the next one in the messages.
    std::uint32_t _count = 0;
    bool _interpolate = false;
    bool _started = false;
};
