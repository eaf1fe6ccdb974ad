#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include <Poco/Logger.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "btstack/HostStack.h"

namespace zek::bluetooth {

// The one road from the Bluetooth subsystem to the host stack. The stack is single-threaded, so
// the adapter runs its loop on a thread of its own; callers on other threads only queue tasks,
// which the loop runs under the adapter's lock. Timers, stack events and every callback to the
// owner run on that thread too.
class BTstackAdapter final : public Poco::Runnable {
  public:
    enum BTSTACK_STATE : std::uint32_t { ERROR = 0, OFF = 1, INIT_FAILED = 3, READY = 4 };
    enum BTS_TASK_ID : std::uint32_t { GENERIC = 0, RFCOMM_CLIENT_CONNECT = 1, LE_GATT_CLIENT_CONNECT = 2 };

    using StateCallback = std::function<void(BTSTACK_STATE)>;
    // True when finished; false runs it again at a later pass.
    using Task = std::function<bool()>;

    // The process's adapter on the process's host stack.
    static BTstackAdapter& instance();

    // Initialises the stack's layers on the given stack and starts the loop thread; tests build
    // adapters of their own on a stand-in stack.
    explicit BTstackAdapter(platform::bt::HostStack& stack);
    ~BTstackAdapter() override;
    BTstackAdapter(const BTstackAdapter&) = delete;
    BTstackAdapter& operator=(const BTstackAdapter&) = delete;

    void start(StateCallback stateCallback);
    void stop();
    void scheduleBTstackExecution(Task task, std::uint32_t delayMs, BTS_TASK_ID id);
    void cancelBTstackExecution(BTS_TASK_ID id);

    std::string getState() const;
    std::string getDeviceAddress() const;
    // Both take effect at the next power-on.
    void setDeviceName(const std::string& name);
    void setDevicePincode(const std::string& pincode);
    void setPasskey(const std::string& passkey);
    // Powers the controller off and on again in one pass.
    void doHciReset();

    // Named user timers and deferred callbacks, run on the loop thread.
    void addUserTimer(std::string name, std::uint32_t periodMs, std::function<void()> callback,
                      bool singleShot);
    void removeUserTimer(std::string name);
    void addUserCallback(std::function<void()> callback);

    void run() override;

  private:
    struct QueuedTask {
        BTS_TASK_ID id;
        std::uint32_t deadline;
        Task callable;
        // Dropped while a pass runs: skipped, and unlinked when the pass ends.
        bool dropped = false;
    };
    struct bts_user_timer {
        platform::bt::TimerSource timer;
        BTstackAdapter* owner = nullptr;
        std::function<void()> callback;
        std::uint32_t period = 0;
        bool singleShot = false;
        bool removed = false;
    };
    struct UserCallback {
        platform::bt::ContextCallbackRegistration registration;
        BTstackAdapter* owner = nullptr;
        std::function<void()> callable;
    };

    // Loop thread.
    void handleBTstackCalls();
    void onBTstackAsyncCall();
    bool startImpl();
    bool stopImpl();
    bool setPasskeyImpl();
    void onBtStackStart();
    void startInitializationWatchdogTimer();
    void stopInitializationWatchdogTimer();
    void initializationWatchdogTimerHanler();
    void serviceTimerHanler();
    void packetHandler(std::uint8_t packetType, std::uint16_t channel, const std::uint8_t* packet,
                       std::uint16_t size);
    void onBTstackStateEvent(std::uint8_t state);
    void onBtStackReady();
    void report(BTSTACK_STATE state);
    bool addUserTimerImpl(std::string name, std::uint32_t periodMs, std::function<void()> callback,
                          bool singleShot);
    bool removeUserTimerImpl(const std::string& name);
    void userTimerHandler(void* context);
    bool addUserCallbackImpl(std::function<void()> callback);
    void userCallbackHandler(void* context);

    // Drops every queued task for which drop(id) is true; under mutex.
    template <typename Predicate>
    void dropTasksLocked(Predicate drop);

    platform::bt::HostStack& _stack;
    Poco::Logger& logger;
    mutable std::recursive_mutex mutex;
    std::string localAddressText = "00:00:00:00:00:00";
    std::string deviceName;
    std::string devicePincode;
    std::string passkey;
    std::uint32_t stackState = 0;
    std::string stateText;
    StateCallback stateCallback;
    std::list<QueuedTask> taskQueue;
    std::size_t taskCount = 0;
    bool passRunning = false;
    unsigned powerOnFailures = 0;

    // Loop thread only.
    std::unordered_multimap<std::string, bts_user_timer> userTimers;
    std::list<UserCallback> userCallbacks;
    std::size_t userCallbackCount = 0;

    // One of each per adapter: the wake-up request, the watchdog, the service tick and the HCI
    // and security-manager event handlers.
    platform::bt::ContextCallbackRegistration wakeUp;
    platform::bt::TimerSource watchdogTimer;
    platform::bt::TimerSource serviceTimer;
    platform::bt::PacketCallbackRegistration hciEventHandler;
    platform::bt::PacketCallbackRegistration smEventHandler;

    Poco::Thread thread{"BTstackAdapter"};
};

}  // namespace zek::bluetooth
