/*
 * Runs the board's priority script according to the receiver's role: without arguments for a base,
 * with -revert for a rover. start() forces a check, and performTuningCheck() compares the role
 * with one process-wide flag, so a repeated unforced check in the same role runs nothing. A failed
 * script is logged and reported as false by executeScript(), but the check itself returns nothing
 * to its caller.
 */
#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"

#include <fmt/format.h>

#include "baseStation/BaseUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

std::atomic<bool> PerformanceTuningSubsystem::_lastStateOfCheckIsBaseCall{false};

Poco::Logger& PerformanceTuningSubsystem::logger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("PerformanceTuningSubsystem");
    return logger;
}

PerformanceTuningSubsystem::PerformanceTuningSubsystem() : _baseUtil(BaseUtil::getInstance()) {
    logger().trace("Created");
}

PerformanceTuningSubsystem::~PerformanceTuningSubsystem() {
    logger().trace("Destroyed");
}

const char* PerformanceTuningSubsystem::name() const {
    return "PerformanceTuningSubsystem";
}

void PerformanceTuningSubsystem::initialize(Poco::Util::Application&) {
    logger().trace("Initializing...");
}

void PerformanceTuningSubsystem::uninitialize() {}

void PerformanceTuningSubsystem::start() {
    logger().trace("Starting...");
    performTuningCheck(_baseUtil, true);
    logger().trace("Started");
}

// The last profile stays in force after the program ends.
void PerformanceTuningSubsystem::stop() {}

bool PerformanceTuningSubsystem::executeScript(const std::vector<std::string>& args) {
    // An argument vector, not a shell line: nothing in an argument can change what runs.
    std::vector<std::string> argv = {platform::rooted(kInterpreter), platform::rooted(kScript)};
    argv.insert(argv.end(), args.begin(), args.end());
    // This text is for the log alone and shows the board paths; what runs is argv, whose paths are
    // rooted.
    std::string command = std::string(kInterpreter) + " " + kScript;
    for (const auto& arg : args) {
        command += " " + arg;
    }
    logger().trace(fmt::format("Executing script: {}", command));
    const int status = platform::commandRunner().runProgram(argv);
    if (status == 0) {
        logger().trace("Executing script: Success");
        return true;
    }
    logger().error(fmt::format("Script execution failed with return code: {}", status));
    return false;
}

void PerformanceTuningSubsystem::performTuningCheck(BaseUtil& baseUtil, bool force) {
    logger().trace("Performing tuning check...");
    const bool isBase = baseUtil.IsBase();
    // force has no say in this branch: a second forced check on a base still finds the flag set
    // and runs nothing.
    if (isBase) {
        // Recorded before the script runs and kept when it fails: a failed transition is not retried.
        if (!_lastStateOfCheckIsBaseCall.exchange(true)) {
            logger().debug("Transition to base priorities");
            if (!executeScript({})) {
                logger().error("Failed to apply base mode system priorities");
            }
        }
        return;
    }
    // The exchange stands first so that it also runs when force is set. With the operands swapped,
    // a forced check would leave the flag true and the next change to base would be taken for no
    // change.
    if (!_lastStateOfCheckIsBaseCall.exchange(false) && !force) {
        return;
    }
    logger().debug("Transition to rover priorities");
    if (!executeScript({"-revert"})) {
        logger().error("Failed to revert to rover mode system priorities");
    }
}
