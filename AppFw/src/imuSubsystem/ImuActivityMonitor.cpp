/*
 * Compares each counter's growth since the last check with the growth before that and warns when
 * the two differ or when a channel stands still.
 */
#include "imuSubsystem/ImuActivityMonitor.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

// Indexed like the counters passed to check(), so both orders must change together.
const char* const ImuActivityMonitor::kChannelNames[kChannels] = {
    "ximuFlagsProcessing",
    "ximuStateProcessing",
    "ximuImuOutageProcessing",
    "ximuTakeNewGnssSolution",
    "ximuProcessGpsData",
    "ximuUpdateIntegratedSolutions",
    "dtilt_update",
    "outputDynamicTiltSolution_enter",
    "outputDynamicTiltSolution_exit",
    "imu_sensor_reader_activity_poll",
    "xm_imu_controller_process_data_enter",
    "xm_imu_controller_process_data_exit",
};

// Readings of 300, 600, 600, 600 log "0 -> 300", nothing, "300 -> 0" and then "No activity";
// further idle checks stay silent. A channel at 0 from the beginning is reported at the first
// check.
void ImuActivityMonitor::check(const std::array<std::uint32_t, kChannels>& counters, Poco::Logger& logger) {
    for (int i = 0; i < kChannels; ++i) {
        Channel& c = _channels[static_cast<std::size_t>(i)];
        const std::uint32_t v = counters[static_cast<std::size_t>(i)];
        const std::uint32_t delta = v - c.previousValue;  // modulo 2^32 across a wrap
        if (delta != c.previousDelta) {
            if (logger.warning()) {
                logger.warning(fmt::format("{} delta changed: {} -> {}", kChannelNames[i], c.previousDelta, delta));
            }
            c.previousDelta = delta;
            c.previousValue = v;
            c.repeats = 0;
        } else {
            c.previousValue = v;
            ++c.repeats;
            if (c.repeats == 1 && delta == 0 && logger.warning()) {
                logger.warning(fmt::format("No activity detected on channel: {}", kChannelNames[i]));
            }
        }
    }
}
