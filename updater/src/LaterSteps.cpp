#include "Sequence.h"

// IMU and power-microcontroller installers are not on this build yet: both fail so that the run
// reports them.
namespace quor {

std::int64_t updateImu(const std::uint8_t*, std::uint32_t, const std::string&, std::shared_ptr<AbstractReporter> reporter) {
    reporter->report("IMU update is not available in this build");
    return -1;
}

std::int64_t updateMCU(const std::uint8_t*, std::uint32_t, const std::string&, AbstractReporter& reporter) {
    reporter.report("MCU update is not available in this build");
    return -1;
}

}  // namespace quor
