/*
 * Checks that the timestamps of a sample stream advance by a fixed step, and fills short gaps with
 * linearly interpolated records. Check first hands the last accepted timestamp to the
 * interpolator, then judges the new one against it, leaving out the time of samples that the
 * interpolator can supply. The records themselves come from Interpolate and have to be read before
 * the next Check or Update empties the buffer. A gap is evaluated once per sample and the answer
 * is kept until an Update, so repeated questions about one sample do not count its gap twice.
 */
#include "imuSubsystem/calibration/xm_timestamp.h"

#include "imuSubsystem/tools/xmlog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// _last keeps its old contents; the zero in _updates is what stops evaluateGap from measuring a
// gap against it.
void XM_Data_Interpolation_Internal::clear() {
    _createdCount = 0;
    _readPos = 0;
    _lastIsWhole = false;
    _gapEvaluated = false;
    _gap = 0;
    _needed = 0;
    _consecutiveGaps = 0;
    _createdTotal = 0;
    _updates = 0;
}

void XM_Data_Interpolation_Internal::Init(std::uint32_t step, std::uint32_t gapLimit, std::uint32_t totalLimit,
                                          std::uint32_t, std::uint32_t residualLimit) {
    _step = step;
    // A limit outside its range, zero included, falls back to the maximum: residualLimit 0 or 25
    // becomes 10.
    _residualLimit = residualLimit >= 1 && residualLimit <= 9 ? residualLimit : 10;
    _tolerance = 1;
    _totalLimit = totalLimit >= 1 && totalLimit <= 499 ? totalLimit : 500;
    // One gap may not take more than the whole stream is allowed: gapLimit 8 with totalLimit 5
    // gives 5.
    _gapLimit = std::min(_totalLimit, gapLimit >= 1 && gapLimit <= 9 ? gapLimit : 10u);
    clear();
}

void XM_Data_Interpolation_Internal::Start(std::uint32_t step, std::uint32_t gapLimit, std::uint32_t totalLimit,
                                           std::uint32_t unused, std::uint32_t residualLimit) {
    Init(step, gapLimit, totalLimit, unused, residualLimit);
    _active = true;
}

void XM_Data_Interpolation_Internal::Start(std::uint32_t step) {
    _step = step;
    _gapLimit = 10;
    _totalLimit = 500;
    _tolerance = 1;
    _residualLimit = 10;
    clear();
    _active = true;
}

void XM_Data_Interpolation_Internal::evaluateGap(std::uint32_t timestamp) {
    // Before the first Update there is no previous timestamp to measure from, and a sample already
    // evaluated must not raise the counters again.
    if (_gapEvaluated || !_active || _updates == 0) {
        return;
    }
    _gapEvaluated = true;
    // The unsigned difference read as signed survives the wrap of the 32-bit counter: from
    // 4294967290 to 4 the gap is 10.
    _gap = static_cast<std::int32_t>(timestamp - _last.timestamp);
    _needed = 0;
    // A zero step has no grid to count gaps on.
    if (_step == 0 || _gap < 1 || static_cast<std::uint32_t>(_gap) <= _step + _tolerance) {
        return;
    }
    // With step 10 a gap of 31 gives (31 + 5) / 10 = 3 steps, so 2 samples are needed; a gap of 12
    // gives 1 step and needs none.
    std::uint32_t n = (static_cast<std::uint32_t>(_gap) + (_step + 1) / 2) / _step;
    if (n == 0) {
        return;
    }
    _needed = n - 1;
    if (n != 1) {
        ++_consecutiveGaps;
    }
    _createdTotal += n - 1;
}

std::uint32_t XM_Data_Interpolation_Internal::Get_Number_Of_Interpolation_Items_Needed(std::uint32_t timestamp) {
    if (!_active) {
        return 0;
    }
    evaluateGap(timestamp);
    return _gapEvaluated ? _needed : 0;
}

bool XM_Data_Interpolation_Internal::Is_Interpolation_Possible_If_Needed(std::uint32_t timestamp) {
    if (!_active) {
        return false;
    }
    evaluateGap(timestamp);
    if (!_gapEvaluated || _needed == 0) {
        // A sample without a gap ends the run of consecutive gaps. False here means there is
        // nothing to fill, not that a limit was exceeded.
        _consecutiveGaps = 0;
        return false;
    }
    const std::int64_t k = _needed;
    // How far the gap lies off the grid. Each needed sample allows _tolerance of it: with step 10
    // a gap of 32 needs 2 samples and its residual of 2 passes, while a gap of 33 has residual 3
    // and fails.
    const std::int64_t residual = std::llabs((k + 1) * static_cast<std::int64_t>(_step) - _gap);
    return _consecutiveGaps <= _gapLimit && _createdTotal <= _totalLimit && residual <= _residualLimit &&
           residual <= k * _tolerance;
}

XM_Error_Type XM_Data_Interpolation_Internal::Interpolate(const XM_IMU_Sensor_Data& current) {
    if (!_active) {
        return XM_OK;
    }
    evaluateGap(current.timestamp);
    XM_Error_Type result = XM_OK;
    // Unread records are not overwritten, so a second call for the same sample creates nothing
    // while some are left.
    if (_gapEvaluated && _needed > 0 && Get_Number_Of_Interpolated_Data() == 0) {
        _createdCount = 0;
        _readPos = 0;
        // Without the neighbour's values there is nothing to interpolate from.
        if (!_lastIsWhole) {
            result = XM_ERROR_INVALID_PARAMETER;
        }
        for (std::uint32_t i = 0; result == XM_OK && i < _needed; ++i) {
            // Records made before a failure stay readable, so only the result code tells a partial
            // fill from a full one.
            if (i >= _gapLimit || i >= kMaxCreated) {
                result = XM_ERROR_INVALID_PARAMETER;
                break;
            }
            const XM_IMU_Sensor_Data& prev = i == 0 ? _last : _created[i - 1];
            // Each record is placed from the one before it, which spreads the rounding over the
            // gap. From 100 to 132 with 2 needed, h = (32 + 2) / 3 = 11 gives 111, then h = (21 +
            // 1) / 2 = 11 gives 122, which leaves 10 to the real sample.
            const std::uint32_t r = _needed - i;
            const std::uint32_t span = current.timestamp - prev.timestamp;
            const std::uint32_t h = (span + (r + 2) / 2) / (r + 1);
            if (h == 0) {
                result = XM_ERROR_INVALID_PARAMETER;
                break;
            }
            XM_IMU_Sensor_Data& out = _created[i];
            out.timestamp = prev.timestamp + h;
            // Dividing by span / h moves the values by the same share of the way as the rounded
            // timestamp.
            const double parts = static_cast<double>(span) / h;
            out.temperature = prev.temperature + (current.temperature - prev.temperature) / parts;
            for (int a = 0; a < 3; ++a) {
                out.value[a] = prev.value[a] + (current.value[a] - prev.value[a]) / parts;
            }
            ++_createdCount;
        }
    }
    // The sample becomes the neighbour for the next gap even when filling failed.
    _last = current;
    _lastIsWhole = true;
    return result;
}

const XM_IMU_Sensor_Data* XM_Data_Interpolation_Internal::Get_Next_Interpolated_Data() {
    // The pointer leads into _created, so a later Interpolate may overwrite the record behind it.
    return _readPos < _createdCount ? &_created[_readPos++] : nullptr;
}

void XM_Data_Interpolation_Internal::update_internal(std::uint32_t timestamp) {
    if (!_active) {
        return;
    }
    // Has to run while _last is still the previous sample. It counts the gap even if nobody asked
    // about it.
    evaluateGap(timestamp);
    _createdCount = 0;
    _readPos = 0;
}

void XM_Data_Interpolation_Internal::Update(const XM_IMU_Sensor_Data& sample) {
    if (_active) {
        update_internal(sample.timestamp);
        _last = sample;
        _lastIsWhole = true;
        ++_updates;
    }
    _gapEvaluated = false;
}

void XM_Data_Interpolation_Internal::Update(std::uint32_t timestamp) {
    if (_active) {
        update_internal(timestamp);
        // The values stay those of the sample with this timestamp, if that is what they belong to.
        if (_last.timestamp != timestamp) {
            _lastIsWhole = false;
        }
        _last.timestamp = timestamp;
        ++_updates;
    }
    _gapEvaluated = false;
}

void XM_Timestamp_Check_Internal::Init(std::uint32_t step, std::uint32_t stepDeviationLimit,
                                       std::uint32_t integralDeviationLimit, std::uint32_t streamNumber, bool report) {
    _step = step;
    _stepDeviationLimit = stepDeviationLimit;
    _integralDeviationLimit = integralDeviationLimit;
    _streamNumber = streamNumber;
    _report = report;
    _integralDeviation = 0;
    _count = 0;
}

void XM_Timestamp_Check_Internal::Start(std::uint32_t step, std::uint32_t stepDeviationLimit,
                                        std::uint32_t integralDeviationLimit, std::uint32_t streamNumber, bool report,
                                        bool interpolate, std::uint32_t gapLimit, std::uint32_t totalLimit) {
    Init(step, stepDeviationLimit, integralDeviationLimit, streamNumber, report);
    _interpolate = interpolate;
    if (interpolate) {
        _interpolator.Start(step, gapLimit, totalLimit, 1, 10);
    } else {
        _interpolator.Stop();
    }
    _started = true;
}

void XM_Timestamp_Check_Internal::Start(std::uint32_t step, std::uint32_t streamNumber, bool report, bool interpolate,
                                        std::uint32_t gapLimit, std::uint32_t totalLimit) {
    Start(step, 1, 10, streamNumber, report, interpolate, gapLimit, totalLimit);
}

// Returns the error code so that Check can refuse in one statement. The text is formatted only
// when reporting is on, and is cut at 511 characters.
XM_Error_Type XM_Timestamp_Check_Internal::refuse(const char* format, ...) {
    if (_report) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        DtLogger::information(std::string(text) + "\n");
    }
    return XM_ERROR_INVALID_TIMESTAMP;
}

XM_Error_Type XM_Timestamp_Check_Internal::Check(std::uint32_t timestamp) {
    if (!_started) {
        return XM_ERROR_NOT_INITIALIZED;
    }
    if (_count == 0) {
        _lastTimestamp = timestamp;
        _count = 1;
        return XM_OK;
    }
    // Makes the last accepted timestamp the interpolator's reference and drops the cached gap, so
    // that the new timestamp is evaluated afresh, also after a refusal.
    _interpolator.Update(_lastTimestamp);
    std::int64_t d = static_cast<std::int32_t>(timestamp - _lastTimestamp);
    if (d < 0) {
        return refuse("Error in data stream %u: negative offset between timestamps %u (%u) and %u (%u)", _streamNumber,
                      _count - 1, _lastTimestamp, _count, timestamp);
    }
    if (d == 0) {
        return refuse("Error in data stream %u: timestamps %u and %u are equal (%u)", _streamNumber, _count - 1, _count,
                      timestamp);
    }
    if (_interpolate && _interpolator.Is_Interpolation_Possible_If_Needed(timestamp)) {
        // With step 10 a timestamp 31 ms after the last needs 2 samples, so d becomes 31 - 20 = 11
        // and only 1 ms counts as deviation.
        d -= static_cast<std::int64_t>(_interpolator.Get_Number_Of_Interpolation_Items_Needed(timestamp)) * _step;
    }
    const std::int64_t e = d - static_cast<std::int64_t>(_step);
    if (std::llabs(e) > _stepDeviationLimit) {
        return refuse("Error in data stream %u: difference between timestamps %u (%u) and %u (%u) is too big (%d)",
                      _streamNumber, _count - 1, _lastTimestamp, _count, timestamp, static_cast<int>(e));
    }
    // Signed deviations cancel for jitter and add up for drift: with step 10 and a limit of 10, a
    // steady 11 ms passes ten times and is refused the eleventh.
    _integralDeviation += static_cast<std::int32_t>(e);
    if (std::abs(_integralDeviation) > static_cast<std::int64_t>(_integralDeviationLimit)) {
        return refuse("Error in data stream %u: integral timestamp deviation has become too big at item %u:  %d",
                      _streamNumber, _count, _integralDeviation);
    }
    // Only an accepted timestamp gets here; after a refusal the next one is still measured from
    // the last accepted one.
    _lastTimestamp = timestamp;
    ++_count;
    return XM_OK;
}
