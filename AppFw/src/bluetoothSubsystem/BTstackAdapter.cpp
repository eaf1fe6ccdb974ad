#include "bluetoothSubsystem/BTstackAdapter.h"

#include <limits>

#include <fmt/format.h>

#include "bluetoothSubsystem/BtUtils.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

namespace zek::bluetooth {

namespace {

constexpr std::uint32_t kServiceTickMs = 1000;
constexpr std::uint32_t kWatchdogMs = 2000;
constexpr unsigned kMaxPowerOnFailures = 11;
constexpr std::uint32_t kClassOfDevice = 0x11F00;  // positioning service, uncategorised device
constexpr std::uint16_t kPanNetworkAccessPoint = 0x1116;
constexpr std::uint16_t kBnepMaxFrameSize = 1691;
constexpr std::uint32_t kUartBaudrate = 3000000;

// Run-loop time is later than the deadline, on the wrapping millisecond clock.
bool isLater(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

}  // namespace

BTstackAdapter& BTstackAdapter::instance() {
    static BTstackAdapter adapter(platform::bt::hostStack());
    return adapter;
}

BTstackAdapter::BTstackAdapter(platform::bt::HostStack& stack)
    : _stack(stack), logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")) {
    wakeUp.callback = [](void* context) { static_cast<BTstackAdapter*>(context)->onBTstackAsyncCall(); };
    wakeUp.context = this;
    watchdogTimer.process = [](platform::bt::TimerSource* timer) {
        static_cast<BTstackAdapter*>(timer->context)->initializationWatchdogTimerHanler();
    };
    watchdogTimer.context = this;
    serviceTimer.process = [](platform::bt::TimerSource* timer) {
        static_cast<BTstackAdapter*>(timer->context)->serviceTimerHanler();
    };
    serviceTimer.context = this;
    hciEventHandler.callback = [this](std::uint8_t type, std::uint16_t channel, const std::uint8_t* packet,
                                      std::uint16_t size) { packetHandler(type, channel, packet, size); };
    // Pairing events reach the subsystem's pairing code once it is there; nothing to do yet.
    smEventHandler.callback = [](std::uint8_t, std::uint16_t, const std::uint8_t*, std::uint16_t) {};

    std::string devTty;
    ConfigUtil::getInstance().getString("bluetooth_config.dev_tty", devTty);

    _stack.btstack_memory_init();
    _stack.btstack_run_loop_init();
    _stack.hci_init({devTty, kUartBaudrate, true});
    _stack.hci_add_event_handler(&hciEventHandler);
    _stack.btstack_run_loop_set_timer(&serviceTimer, kServiceTickMs);
    _stack.btstack_run_loop_add_timer(&serviceTimer);
    _stack.l2cap_init();
    _stack.rfcomm_init();
    _stack.sdp_init();
    _stack.sm_init();
    _stack.sm_add_event_handler(&smEventHandler);
    _stack.gatt_client_init();
    _stack.bnep_init();
    _stack.bnep_register_service(kPanNetworkAccessPoint, kBnepMaxFrameSize);
    _stack.hci_set_inquiry_mode(2);  // results with RSSI and extended inquiry response

    thread.start(*this);
}

BTstackAdapter::~BTstackAdapter() {
    _stack.btstack_run_loop_trigger_exit();
    thread.join();
    _stack.bnep_unregister_service(kPanNetworkAccessPoint);
    _stack.att_server_deinit();
    _stack.sm_remove_event_handler(&smEventHandler);
    _stack.sm_deinit();
    _stack.bnep_deinit();
    _stack.sdp_deinit();
    _stack.rfcomm_deinit();
    _stack.l2cap_deinit();
    _stack.btstack_run_loop_remove_timer(&serviceTimer);
    _stack.btstack_run_loop_remove_timer(&watchdogTimer);
    for (auto& [name, userTimer] : userTimers) {
        _stack.btstack_run_loop_remove_timer(&userTimer.timer);
    }
    _stack.hci_remove_event_handler(&hciEventHandler);
    _stack.hci_close();
    _stack.hci_deinit();
    _stack.btstack_memory_deinit();
    _stack.btstack_run_loop_deinit();
}

void BTstackAdapter::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    if (logger.trace()) {
        logger.trace("BTstackAdapter::run() --->");
    }
    _stack.btstack_run_loop_execute();
    if (logger.trace()) {
        logger.trace("BTstackAdapter::run() <---");
    }
}

void BTstackAdapter::start(StateCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stateCallback = std::move(callback);
    scheduleBTstackExecution([this] { return startImpl(); }, 0, GENERIC);
}

void BTstackAdapter::stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    dropTasksLocked([](BTS_TASK_ID) { return true; });
    scheduleBTstackExecution([this] { return stopImpl(); }, 0, GENERIC);
}

void BTstackAdapter::scheduleBTstackExecution(Task task, std::uint32_t delayMs, BTS_TASK_ID id) {
    if (!task) {
        return;
    }
    const std::uint32_t deadline = delayMs == 0 ? 0 : _stack.btstack_run_loop_get_time_ms() + delayMs;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        taskQueue.push_back({id, deadline, std::move(task)});
        ++taskCount;
    }
    // A delayed task waits for a later pass, at the latest the service tick.
    if (delayMs == 0) {
        _stack.btstack_run_loop_execute_on_main_thread(&wakeUp);
    }
}

void BTstackAdapter::cancelBTstackExecution(BTS_TASK_ID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    dropTasksLocked([id](BTS_TASK_ID taskId) { return taskId == id; });
}

template <typename Predicate>
void BTstackAdapter::dropTasksLocked(Predicate drop) {
    for (auto it = taskQueue.begin(); it != taskQueue.end();) {
        if (it->dropped || !drop(it->id)) {
            ++it;
        } else if (passRunning) {
            // The running task may be among them: its callable lives until the pass ends.
            it->dropped = true;
            --taskCount;
            ++it;
        } else {
            it = taskQueue.erase(it);
            --taskCount;
        }
    }
}

void BTstackAdapter::handleBTstackCalls() {
    const std::uint32_t now = _stack.btstack_run_loop_get_time_ms();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    passRunning = true;
    // std::list keeps its iterators while tasks append to it, so new due tasks run in this pass.
    for (auto it = taskQueue.begin(); it != taskQueue.end(); ++it) {
        if (it->dropped || (it->deadline != 0 && !isLater(now, it->deadline))) {
            continue;
        }
        if (it->callable() && !it->dropped) {
            it->dropped = true;
            --taskCount;
        }
    }
    passRunning = false;
    taskQueue.remove_if([](const QueuedTask& task) { return task.dropped; });
}

void BTstackAdapter::onBTstackAsyncCall() {
    handleBTstackCalls();
}

std::string BTstackAdapter::getState() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return stateText;
}

std::string BTstackAdapter::getDeviceAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return localAddressText;
}

void BTstackAdapter::setDeviceName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    deviceName = name;
}

void BTstackAdapter::setDevicePincode(const std::string& pincode) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    devicePincode = pincode;
}

void BTstackAdapter::setPasskey(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    passkey = text;
    scheduleBTstackExecution([this] { return setPasskeyImpl(); }, 0, GENERIC);
}

void BTstackAdapter::doHciReset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    scheduleBTstackExecution([this] { return stopImpl(); }, 0, GENERIC);
    scheduleBTstackExecution([this] { return startImpl(); }, 0, GENERIC);
}

void BTstackAdapter::onBtStackStart() {
    std::string name;
    bool legacyPin = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        name = deviceName;
        legacyPin = !devicePincode.empty();
    }
    _stack.gap_set_local_name(name);
    _stack.gap_set_security_level(0);
    if (legacyPin) {
        _stack.gap_ssp_set_enable(false);
        _stack.gap_secure_connections_enable(false);
        _stack.gap_ssp_set_io_capability(0xFF);
    } else {
        _stack.gap_ssp_set_enable(true);
        _stack.gap_secure_connections_enable(true);
        _stack.gap_ssp_set_io_capability(3);  // no input, no output
    }
}

bool BTstackAdapter::startImpl() {
    if (logger.debug()) {
        logger.debug("BTS_TASK::POWER_ON");
    }
    onBtStackStart();
    _stack.hci_power_control(true);
    return true;
}

bool BTstackAdapter::stopImpl() {
    if (logger.debug()) {
        logger.debug("BTS_TASK::POWER_OFF");
    }
    _stack.hci_power_control(false);
    return true;
}

bool BTstackAdapter::setPasskeyImpl() {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        text = passkey;
    }
    // The run of digits at the start; what follows it is ignored.
    std::uint64_t number = 0;
    std::size_t digits = 0;
    bool fits = true;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + static_cast<unsigned>(text[digits] - '0');
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            fits = false;
            break;
        }
        ++digits;
    }
    if (digits == 0 || !fits) {
        _stack.sm_set_io_capabilities(3);  // no input, no output
        _stack.sm_set_authentication_requirements(0);
    } else {
        _stack.sm_set_io_capabilities(0);              // display only
        _stack.sm_set_authentication_requirements(4);  // MITM protection
        _stack.sm_use_fixed_passkey_in_display_role(static_cast<std::uint32_t>(number));
    }
    return true;
}

void BTstackAdapter::startInitializationWatchdogTimer() {
    _stack.btstack_run_loop_set_timer(&watchdogTimer, kWatchdogMs);
    _stack.btstack_run_loop_add_timer(&watchdogTimer);
}

void BTstackAdapter::stopInitializationWatchdogTimer() {
    _stack.btstack_run_loop_remove_timer(&watchdogTimer);
}

void BTstackAdapter::initializationWatchdogTimerHanler() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        dropTasksLocked([](BTS_TASK_ID) { return true; });
    }
    stopImpl();
    // Reported after the mutex is released: the owner re-initialises from here, and its own lock
    // comes before the adapter's.
    report(INIT_FAILED);
}

void BTstackAdapter::serviceTimerHanler() {
    handleBTstackCalls();
    _stack.btstack_run_loop_set_timer(&serviceTimer, kServiceTickMs);
    _stack.btstack_run_loop_add_timer(&serviceTimer);
}

void BTstackAdapter::packetHandler(std::uint8_t packetType, std::uint16_t, const std::uint8_t* packet,
                                   std::uint16_t size) {
    if (packetType != platform::bt::HCI_EVENT_PACKET || size < 2) {
        return;
    }
    switch (packet[0]) {
        case platform::bt::BTSTACK_EVENT_STATE:
            if (size >= 3) {
                onBTstackStateEvent(packet[2]);
            }
            break;
        case platform::bt::BTSTACK_EVENT_POWERON_FAILED: {
            bool giveUp = false;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                stateText = "error";
                giveUp = ++powerOnFailures >= kMaxPowerOnFailures;
            }
            if (giveUp) {
                logger.error("Bluetooth power-on FAILURE... stop trying");
                stopImpl();
            }
            break;
        }
        default:
            break;
    }
}

void BTstackAdapter::onBTstackStateEvent(std::uint8_t state) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stackState = state;
    }
    const auto setText = [this](const char* text) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stateText = text;
    };
    switch (state) {
        case platform::bt::HCI_STATE_OFF:
            setText("off");
            report(OFF);
            break;
        case platform::bt::HCI_STATE_INITIALIZING:
            setText("init");
            startInitializationWatchdogTimer();
            break;
        case platform::bt::HCI_STATE_WORKING:
            stopInitializationWatchdogTimer();
            onBtStackReady();
            setText("ready");
            report(READY);
            break;
        case platform::bt::HCI_STATE_HALTING:
        case platform::bt::HCI_STATE_SLEEPING:
        case platform::bt::HCI_STATE_FALLING_ASLEEP:
            setText("off");
            break;
        default:
            setText("error");
            report(ERROR);
            break;
    }
}

void BTstackAdapter::onBtStackReady() {
    _stack.gap_set_class_of_device(kClassOfDevice);
    std::uint8_t address[6] = {};
    _stack.gap_local_bd_addr(address);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    localAddressText = utils::btaddr_to_str(address);
    powerOnFailures = 0;
}

void BTstackAdapter::report(BTSTACK_STATE state) {
    StateCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        callback = stateCallback;
    }
    if (callback) {
        callback(state);
    }
}

void BTstackAdapter::addUserTimer(std::string name, std::uint32_t periodMs, std::function<void()> callback,
                                  bool singleShot) {
    scheduleBTstackExecution(
        [this, name = std::move(name), periodMs, callback = std::move(callback), singleShot]() mutable {
            return addUserTimerImpl(std::move(name), periodMs, std::move(callback), singleShot);
        },
        0, GENERIC);
}

void BTstackAdapter::removeUserTimer(std::string name) {
    scheduleBTstackExecution([this, name = std::move(name)] { return removeUserTimerImpl(name); }, 0,
                             GENERIC);
}

void BTstackAdapter::addUserCallback(std::function<void()> callback) {
    scheduleBTstackExecution(
        [this, callback = std::move(callback)]() mutable { return addUserCallbackImpl(std::move(callback)); },
        0, GENERIC);
}

bool BTstackAdapter::addUserTimerImpl(std::string name, std::uint32_t periodMs,
                                      std::function<void()> callback, bool singleShot) {
    auto it = userTimers.emplace(std::move(name), bts_user_timer{});
    bts_user_timer& entry = it->second;
    entry.owner = this;
    entry.callback = std::move(callback);
    entry.period = periodMs;
    entry.singleShot = singleShot;
    entry.timer.context = &entry;
    entry.timer.process = [](platform::bt::TimerSource* timer) {
        auto* userTimer = static_cast<bts_user_timer*>(timer->context);
        userTimer->owner->userTimerHandler(userTimer);
    };
    _stack.btstack_run_loop_set_timer(&entry.timer, periodMs);
    _stack.btstack_run_loop_add_timer(&entry.timer);
    return true;
}

bool BTstackAdapter::removeUserTimerImpl(const std::string& name) {
    auto [first, last] = userTimers.equal_range(name);
    for (auto it = first; it != last; ++it) {
        it->second.removed = true;
    }
    return true;
}

void BTstackAdapter::userTimerHandler(void* context) {
    auto it = userTimers.begin();
    while (it != userTimers.end() && &it->second != context) {
        ++it;
    }
    if (it == userTimers.end()) {
        return;
    }
    bts_user_timer& entry = it->second;
    if (!entry.removed) {
        if (entry.callback) {
            entry.callback();
        }
        _stack.btstack_run_loop_set_timer(&entry.timer, entry.period);
        _stack.btstack_run_loop_add_timer(&entry.timer);
        if (!entry.singleShot && !entry.removed) {
            return;
        }
    }
    _stack.btstack_run_loop_remove_timer(&entry.timer);
    userTimers.erase(it);
}

bool BTstackAdapter::addUserCallbackImpl(std::function<void()> callback) {
    UserCallback& entry = userCallbacks.emplace_back();
    entry.owner = this;
    entry.callable = std::move(callback);
    entry.registration.context = &entry;
    entry.registration.callback = [](void* context) {
        static_cast<UserCallback*>(context)->owner->userCallbackHandler(context);
    };
    ++userCallbackCount;
    _stack.btstack_run_loop_execute_on_main_thread(&entry.registration);
    return true;
}

void BTstackAdapter::userCallbackHandler(void* context) {
    for (auto it = userCallbacks.begin(); it != userCallbacks.end(); ++it) {
        if (&*it == context) {
            std::function<void()> callable = std::move(it->callable);
            userCallbacks.erase(it);
            --userCallbackCount;
            if (callable) {
                callable();
            }
            return;
        }
    }
}

}  // namespace zek::bluetooth
