#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <Poco/Logger.h>

class MosaicControllerIF;

// Whether this receiver works as a base station (it outputs corrections), and the action that
// makes it one. Decided once from the base-mode outputs in the configuration; afterwards only set.
class BaseUtil {
  public:
    static BaseUtil& getInstance();
    virtual ~BaseUtil() = default;
    BaseUtil(const BaseUtil&) = delete;
    BaseUtil& operator=(const BaseUtil&) = delete;

    bool IsBase();
    int Initialize();
    bool CheckIsBase();
    void SetAsBase();
    int ResetBase();
    void logError(const std::string& text);

    // The module controller to use instead of the application's (null: look it up).
    void setModuleController(MosaicControllerIF* module) { _module = module; }

  protected:
    BaseUtil() = default;

  private:
    Poco::Logger& logger();
    MosaicControllerIF* moduleController();
    void postCellCheck(const char* traceText);

    std::atomic<bool> _isBase{false};
    bool _initialized = false;
    bool _tr9Radio = false;
    std::atomic<Poco::Logger*> _logger{nullptr};
    // The first IsBase runs the set-up, which re-enters IsBase on the same thread through the
    // tuning check: a recursive lock lets it in, other threads wait for the end of the set-up.
    std::recursive_mutex _setupMutex;
    std::atomic<bool> _ready{false};
    MosaicControllerIF* _module = nullptr;
};
