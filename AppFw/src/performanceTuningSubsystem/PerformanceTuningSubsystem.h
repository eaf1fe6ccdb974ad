#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <Poco/Logger.h>

#include "framework/BrandelSubsystem.h"

class BaseUtil;

// Applies the scheduling-priority profile of the receiver's role (base or rover) through the
// board's priority script: at start and whenever the receiver becomes a base.
class PerformanceTuningSubsystem : public BrandelSubsystem {
  public:
    PerformanceTuningSubsystem();
    ~PerformanceTuningSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    void stop() override;

    static void performTuningCheck(BaseUtil& baseUtil, bool force);
    static bool executeScript(const std::vector<std::string>& args);
    // The last applied profile is process-wide; tests start from rover.
    static void resetStateForTesting() { _lastStateOfCheckIsBaseCall = false; }

    // The interpreter and the script, as board paths.
    static constexpr const char* kInterpreter = "/home/root/application/usr/bin/python3";
    static constexpr const char* kScript = "/home/root/application/sbin/adjust_system_priorities.py";

  private:
    static Poco::Logger& logger();

    BaseUtil& _baseUtil;
    static std::atomic<bool> _lastStateOfCheckIsBaseCall;
};
