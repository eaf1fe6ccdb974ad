#include "btstack/StandInStack.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace platform::bt {

namespace {

// Signed distance from now to a deadline on the wrapping millisecond clock.
std::int32_t untilDeadline(std::uint32_t deadline, std::uint32_t now) {
    return static_cast<std::int32_t>(deadline - now);
}

}  // namespace

StandInStack& standInStack() {
    static StandInStack stack;
    return stack;
}

HostStack& hostStack() {
    return standInStack();
}

StandInStack::StandInStack() = default;

StandInStack::~StandInStack() = default;

void StandInStack::setManualClock(bool manual) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (manual && !_manualClock) {
        _manualNow = nowLocked();
    }
    _manualClock = manual;
    wakeLocked();
}

void StandInStack::advanceTime(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto settleLocked = [&] {
        _changed.wait(lock, [&] { return !_running || (_idle && !readyLocked()); });
    };
    std::uint32_t left = ms;
    while (true) {
        // Stop at the next timer inside the span, so that what it arms is seen at its own time.
        std::uint32_t step = left;
        bool stop = false;
        for (const TimerSource* timer : _timers) {
            const std::int32_t until = untilDeadline(timer->timeout, _manualNow);
            if (until > 0 && static_cast<std::uint32_t>(until) <= step) {
                step = static_cast<std::uint32_t>(until);
                stop = true;
            }
        }
        _manualNow += step;
        left -= step;
        wakeLocked();
        settleLocked();
        if (!stop || left == 0) {
            break;
        }
    }
}

void StandInStack::waitUntilRunning() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return _running; });
}

void StandInStack::settle() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return !_running || (_idle && !readyLocked()); });
}

void StandInStack::setPowerOnOutcome(PowerOn outcome) {
    std::lock_guard<std::mutex> lock(_mutex);
    _powerOn = outcome;
}

void StandInStack::setLocalAddress(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy(address, address + 6, _localAddress);
}

void StandInStack::injectHciEvent(std::vector<std::uint8_t> event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(std::move(event));
    wakeLocked();
}

void StandInStack::injectState(std::uint8_t state) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueStateLocked(state);
}

void StandInStack::reportWorking(const std::uint8_t address[6]) {
    waitUntilRunning();
    setLocalAddress(address);
    injectState(HCI_STATE_WORKING);
    settle();
}

std::vector<std::string> StandInStack::calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

void StandInStack::clearCalls() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

std::vector<std::string> StandInStack::callsStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> found;
    for (const std::string& call : _calls) {
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

std::size_t StandInStack::armedTimers() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _timers.size();
}

void StandInStack::record(std::string call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(std::move(call));
}

std::uint32_t StandInStack::nowLocked() const {
    if (_manualClock) {
        return _manualNow;
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

TimerSource* StandInStack::dueTimerLocked() const {
    const std::uint32_t now = nowLocked();
    TimerSource* earliest = nullptr;
    for (TimerSource* timer : _timers) {
        if (untilDeadline(timer->timeout, now) <= 0 &&
            (!earliest || untilDeadline(timer->timeout, earliest->timeout) < 0)) {
            earliest = timer;
        }
    }
    return earliest;
}

bool StandInStack::readyLocked() const {
    return _exit || !_registrations.empty() || !_events.empty() || dueTimerLocked() != nullptr;
}

void StandInStack::wakeLocked() {
    _idle = false;
    _changed.notify_all();
}

void StandInStack::queueStateLocked(std::uint8_t state) {
    _events.push_back({BTSTACK_EVENT_STATE, 1, state});
    wakeLocked();
}

void StandInStack::btstack_run_loop_init() {
    record("btstack_run_loop_init");
}

void StandInStack::btstack_run_loop_deinit() {
    record("btstack_run_loop_deinit");
}

void StandInStack::btstack_run_loop_execute() {
    std::unique_lock<std::mutex> lock(_mutex);
    _running = true;
    _changed.notify_all();
    while (!_exit) {
        _idle = false;
        if (!_registrations.empty()) {
            ContextCallbackRegistration* registration = _registrations.front();
            _registrations.pop_front();
            lock.unlock();
            registration->callback(registration->context);
            lock.lock();
            continue;
        }
        if (!_events.empty()) {
            const std::vector<std::uint8_t> event = std::move(_events.front());
            _events.pop_front();
            const std::vector<PacketCallbackRegistration*> handlers = _hciHandlers;
            lock.unlock();
            for (PacketCallbackRegistration* handler : handlers) {
                handler->callback(HCI_EVENT_PACKET, 0, event.data(),
                                  static_cast<std::uint16_t>(event.size()));
            }
            lock.lock();
            continue;
        }
        if (TimerSource* timer = dueTimerLocked()) {
            _timers.remove(timer);
            lock.unlock();
            timer->process(timer);
            lock.lock();
            continue;
        }
        _idle = true;
        _changed.notify_all();
        if (_manualClock || _timers.empty()) {
            _changed.wait(lock, [&] { return readyLocked() || !_idle; });
        } else {
            std::int32_t wait = INT32_MAX;
            for (const TimerSource* timer : _timers) {
                wait = std::min(wait, untilDeadline(timer->timeout, nowLocked()));
            }
            _changed.wait_for(lock, std::chrono::milliseconds(std::max<std::int32_t>(wait, 1)),
                              [&] { return readyLocked() || !_idle; });
        }
    }
    _running = false;
    _exit = false;
    _idle = true;
    _changed.notify_all();
}

void StandInStack::btstack_run_loop_trigger_exit() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("btstack_run_loop_trigger_exit");
    _exit = true;
    wakeLocked();
}

std::uint32_t StandInStack::btstack_run_loop_get_time_ms() {
    std::lock_guard<std::mutex> lock(_mutex);
    return nowLocked();
}

void StandInStack::btstack_run_loop_set_timer(TimerSource* timer, std::uint32_t timeoutMs) {
    std::lock_guard<std::mutex> lock(_mutex);
    timer->timeout = nowLocked() + timeoutMs;
}

void StandInStack::btstack_run_loop_add_timer(TimerSource* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _timers.remove(timer);
    _timers.push_back(timer);
    wakeLocked();
}

bool StandInStack::btstack_run_loop_remove_timer(TimerSource* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::size_t before = _timers.size();
    _timers.remove(timer);
    return _timers.size() != before;
}

void StandInStack::btstack_run_loop_execute_on_main_thread(ContextCallbackRegistration* registration) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (std::find(_registrations.begin(), _registrations.end(), registration) == _registrations.end()) {
        _registrations.push_back(registration);
    }
    wakeLocked();
}

void StandInStack::btstack_memory_init() {
    record("btstack_memory_init");
}
void StandInStack::btstack_memory_deinit() {
    record("btstack_memory_deinit");
}

void StandInStack::hci_init(const UartConfig& uart) {
    record(fmt::format("hci_init {} {} {}", uart.devicePath, uart.baudrate, uart.flowControl ? 1 : 0));
}

void StandInStack::hci_close() {
    record("hci_close");
}
void StandInStack::hci_deinit() {
    record("hci_deinit");
}

void StandInStack::hci_add_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("hci_add_event_handler");
    _hciHandlers.push_back(handler);
}

void StandInStack::hci_remove_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("hci_remove_event_handler");
    std::erase(_hciHandlers, handler);
}

void StandInStack::l2cap_init() {
    record("l2cap_init");
}
void StandInStack::l2cap_deinit() {
    record("l2cap_deinit");
}
void StandInStack::rfcomm_init() {
    record("rfcomm_init");
}
void StandInStack::rfcomm_deinit() {
    record("rfcomm_deinit");
}
void StandInStack::sdp_init() {
    record("sdp_init");
}
void StandInStack::sdp_deinit() {
    record("sdp_deinit");
}
void StandInStack::sm_init() {
    record("sm_init");
}
void StandInStack::sm_deinit() {
    record("sm_deinit");
}

void StandInStack::sm_add_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("sm_add_event_handler");
    _smHandlers.push_back(handler);
}

void StandInStack::sm_remove_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("sm_remove_event_handler");
    std::erase(_smHandlers, handler);
}

void StandInStack::att_server_deinit() {
    record("att_server_deinit");
}
void StandInStack::gatt_client_init() {
    record("gatt_client_init");
}
void StandInStack::bnep_init() {
    record("bnep_init");
}
void StandInStack::bnep_deinit() {
    record("bnep_deinit");
}

int StandInStack::bnep_register_service(std::uint16_t serviceUuid, std::uint16_t maxFrameSize) {
    record(fmt::format("bnep_register_service {:04X} {}", serviceUuid, maxFrameSize));
    return 0;
}

void StandInStack::bnep_unregister_service(std::uint16_t serviceUuid) {
    record(fmt::format("bnep_unregister_service {:04X}", serviceUuid));
}

int StandInStack::hci_power_control(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("hci_power_control {}", on ? 1 : 0));
    if (on && !_poweredOn) {
        _poweredOn = true;
        queueStateLocked(HCI_STATE_INITIALIZING);
        if (_powerOn == PowerOn::Works) {
            queueStateLocked(HCI_STATE_WORKING);
        } else if (_powerOn == PowerOn::Fails) {
            _poweredOn = false;
            _events.push_back({BTSTACK_EVENT_POWERON_FAILED, 0});
        }
    } else if (!on && _poweredOn) {
        _poweredOn = false;
        queueStateLocked(HCI_STATE_HALTING);
        queueStateLocked(HCI_STATE_OFF);
    }
    return 0;
}

void StandInStack::hci_set_inquiry_mode(std::uint8_t mode) {
    record(fmt::format("hci_set_inquiry_mode {}", mode));
}
void StandInStack::gap_set_local_name(const std::string& name) {
    record("gap_set_local_name " + name);
}

void StandInStack::gap_set_class_of_device(std::uint32_t classOfDevice) {
    record(fmt::format("gap_set_class_of_device {:06X}", classOfDevice));
}

void StandInStack::gap_local_bd_addr(std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy(_localAddress, _localAddress + 6, address);
}

void StandInStack::gap_set_security_level(int level) {
    record(fmt::format("gap_set_security_level {}", level));
}
void StandInStack::gap_ssp_set_enable(bool enable) {
    record(fmt::format("gap_ssp_set_enable {}", enable ? 1 : 0));
}

void StandInStack::gap_secure_connections_enable(bool enable) {
    record(fmt::format("gap_secure_connections_enable {}", enable ? 1 : 0));
}

void StandInStack::gap_ssp_set_io_capability(int ioCapability) {
    record(fmt::format("gap_ssp_set_io_capability {}", ioCapability));
}

void StandInStack::sm_set_io_capabilities(int ioCapability) {
    record(fmt::format("sm_set_io_capabilities {}", ioCapability));
}

void StandInStack::sm_set_authentication_requirements(std::uint8_t requirements) {
    record(fmt::format("sm_set_authentication_requirements {}", requirements));
}

void StandInStack::sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) {
    record(fmt::format("sm_use_fixed_passkey_in_display_role {}", passkey));
}

}  // namespace platform::bt
