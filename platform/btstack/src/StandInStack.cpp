/*
 * Simulates a Bluetooth host stack in memory: calls on the stack interface are noted as text and
 * answered with queued events, and a second group of methods plays the remote devices, the
 * controller and the clock. Both groups share one mutex-guarded state. btstack_run_loop_execute
 * takes registrations, events and due timers from that state and runs their callbacks on its own
 * thread with the mutex released, so callbacks may call the stack again. Methods ending in Locked
 * expect the caller to hold the mutex, which is not recursive. A second thread usually drives the
 * simulation: it waits for the loop to run, triggers something, then calls settle or advanceTime
 * before it looks at the results.
 */
#include "btstack/StandInStack.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

namespace platform::bt {

namespace {

// Event fields of 16 bits are written low byte first, so 0x1234 goes out as lowByte 0x34 and then
// highByte 0x12.
std::uint8_t lowByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t highByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// Prints the six bytes in array order, the reverse of what appendAddress puts into events. The
// pointer must cover six bytes.
std::string addressText(const std::uint8_t* address) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", address[0], address[1], address[2],
                       address[3], address[4], address[5]);
}

// Events carry addresses least significant byte first.
void appendAddress(std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 6>& address) {
    // The reverse iterators turn the stored order around: an address held as 11 22 33 44 55 66 is
    // appended as 66 55 44 33 22 11.
    bytes.insert(bytes.end(), address.rbegin(), address.rend());
}

// Two upper-case digits per byte with no separator, so {0x02, 0x1A} becomes "021A" and an empty
// vector becomes an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        fmt::format_to(std::back_inserter(text), "{:02X}", b);
    }
    return text;
}

// The controller's answer to a command on an advertising set it does not have.
constexpr std::uint8_t kUnknownAdvertisingIdentifier = 0x42;

// Signed distance from now to a deadline on the wrapping millisecond clock.
std::int32_t untilDeadline(std::uint32_t deadline, std::uint32_t now) {
    // The unsigned subtraction wraps and the cast gives it a sign. With deadline 5 and now
    // 0xFFFFFFFB the result is 10, although the deadline is the smaller number. Zero or less means
    // due. This holds only while the two times are less than 2^31 ms (about 24 days) apart.
    return static_cast<std::int32_t>(deadline - now);
}

}  // namespace

// The local static is built on the first call, once even when threads race, and then lives until
// the process ends. State such as recorded calls, services and timers therefore carries over
// between users unless it is cleared.
StandInStack& standInStack() {
    static StandInStack stack;
    return stack;
}

// Hands out the same object through the interface type, so code that talks to hostStack() sees
// what is set up or injected through standInStack().
HostStack& hostStack() {
    return standInStack();
}

StandInStack::StandInStack() = default;

StandInStack::~StandInStack() = default;

// Switches between the steady clock and a clock that moves only through advanceTime.
void StandInStack::setManualClock(bool manual) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Manual time starts from the current real time, so deadlines of timers already armed keep
    // their distance. Asking for manual mode again while it is on leaves the manual time where it
    // is.
    if (manual && !_manualClock) {
        _manualNow = nowLocked();
    }
    _manualClock = manual;
    // The loop may be asleep for a time worked out with the other clock. Waking it makes it choose
    // its wait again.
    wakeLocked();
}

// Moves the manual clock forward in steps and lets the loop finish after each one. With ms = 100
// and a timer that re-arms itself for 30 ms, the steps are 30, 30, 30 and 10, so the timer runs
// three times, each at its own time. It has this effect only in manual mode, because nowLocked
// ignores _manualNow otherwise. It must not be called from a loop callback: it would wait for an
// idle state that the same thread has to reach.
void StandInStack::advanceTime(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The wait releases the mutex, which lets the loop thread work, and holds it again on return.
    // The list of timers may have changed by then, so the scan below starts afresh on each round.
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
            // Timers already due are left out: the loop runs them without any movement of the
            // clock, and a step of zero would make no progress. Among the others the nearest one
            // inside the span sets the step.
            if (until > 0 && static_cast<std::uint32_t>(until) <= step) {
                step = static_cast<std::uint32_t>(until);
                stop = true;
            }
        }
        _manualNow += step;
        left -= step;
        // This clears _idle before the wait. Otherwise the idle state from before the step could
        // end the wait before the loop has looked at the new time.
        wakeLocked();
        settleLocked();
        // Without a timer inside the span the whole remainder was taken in one step. With left at
        // 0 a timer sat exactly on the end of the span and has been handled by the wait above.
        if (!stop || left == 0) {
            break;
        }
    }
}

// Blocks, with no time limit, until some other thread is inside btstack_run_loop_execute.
void StandInStack::waitUntilRunning() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return _running; });
}

// Returns once the loop has nothing left that it could run now; timers due later do not hold it
// up. If the loop is not running it returns at once and queued events stay queued. Like
// advanceTime, it belongs on a thread other than the loop's.
void StandInStack::settle() {
    std::unique_lock<std::mutex> lock(_mutex);
    // _idle alone is not enough: on the real clock a timer can come due while the loop still
    // sleeps with _idle set, and readyLocked sees that.
    _changed.wait(lock, [&] { return !_running || (_idle && !readyLocked()); });
}

// Read when hci_power_control switches on, so it must be set before that call to matter.
void StandInStack::setPowerOnOutcome(PowerOn outcome) {
    std::lock_guard<std::mutex> lock(_mutex);
    _powerOn = outcome;
}

// The six bytes are kept in the order given and come back in that order from gap_local_bd_addr.
void StandInStack::setLocalAddress(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy(address, address + 6, _localAddress);
}

// The event must be a complete packet: code, length of what follows, then the parameters. Nothing
// here checks or completes it.
void StandInStack::injectHciEvent(std::vector<std::uint8_t> event) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A Delivery lists, in this order: whether it goes to the HCI handlers, the handler used
    // otherwise, the packet type, the channel, the bytes, and optionally a cid whose can-send flag
    // the loop clears and an action to run in place of a handler.
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(event)});
}

// Only sends the state event. _poweredOn stays as it is, so hci_power_control still acts on its
// own view of the power state.
void StandInStack::injectState(std::uint8_t state) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueStateLocked(state);
}

// The order matters. Without a running loop settle would return before anything was delivered, and
// the address has to be in place before the event, because a handler may ask for it as soon as it
// hears of the working state. Each step takes the mutex by itself, so this method must not hold
// it.
void StandInStack::reportWorking(const std::uint8_t address[6]) {
    waitUntilRunning();
    setLocalAddress(address);
    injectState(HCI_STATE_WORKING);
    settle();
}

// Gives a copy, so the caller can read it while the loop thread goes on adding entries.
std::vector<std::string> StandInStack::calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

void StandInStack::clearCalls() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

// Keeps the recorded order. The match is on plain text: "gap_connect" also finds
// "gap_connect_cancel", and an empty prefix finds everything.
std::vector<std::string> StandInStack::callsStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> found;
    for (const std::string& call : _calls) {
        // Starting rfind at position 0 allows a match only at the very beginning, so the rest of
        // the string is not searched.
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

// Counts timers that are added and not yet run or removed. A timer whose callback is running no
// longer counts, since the loop takes it out first.
std::size_t StandInStack::armedTimers() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _timers.size();
}

// Takes the mutex itself. A method that already holds it has to push to _calls directly, or it
// would lock the same mutex twice.
void StandInStack::record(std::string call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(std::move(call));
}

// Cutting the milliseconds to 32 bits makes the clock wrap about every 49 days. That is why times
// are compared through untilDeadline and not with a plain less-than.
std::uint32_t StandInStack::nowLocked() const {
    if (_manualClock) {
        return _manualNow;
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Picks the due timer with the earliest deadline, or null if none is due. At time 100 with
// deadlines 90, 70 and 120 it returns the one at 70. With equal deadlines the strict comparison
// keeps the one added first.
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

// Lists what the loop can act on at once. It has to match the cases in btstack_run_loop_execute:
// work of a kind that is missing here would not wake the loop.
bool StandInStack::readyLocked() const {
    return _exit || !_registrations.empty() || !_events.empty() || dueTimerLocked() != nullptr;
}

// Call after a change the loop has to notice. Clearing _idle ends the loop's sleep even when
// nothing is ready yet, for example to take a new timer into account, and it stops settle from
// accepting an idle state that is out of date.
void StandInStack::wakeLocked() {
    _idle = false;
    _changed.notify_all();
}

// The second byte is the length of the payload, here the single state byte.
void StandInStack::queueStateLocked(std::uint8_t state) {
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, {BTSTACK_EVENT_STATE, 1, state}});
}

// Deliveries enter here at the back and the loop takes them from the front, so events arrive in
// the order in which they were queued, across all handlers.
void StandInStack::queueLocked(Delivery delivery) {
    _events.push_back(std::move(delivery));
    wakeLocked();
}

// Like many setup and teardown calls below, this only leaves a trace in _calls. Queued events and
// armed timers are not touched.
void StandInStack::btstack_run_loop_init() {
    record("btstack_run_loop_init");
}

void StandInStack::btstack_run_loop_deinit() {
    record("btstack_run_loop_deinit");
}

// Does one piece of work per round and then starts over, so _exit is looked at between callbacks
// and the order of preference holds: registrations first, then events, then timers. The mutex is
// held except while a callback runs or the loop sleeps. Blocks the calling thread until
// btstack_run_loop_trigger_exit.
void StandInStack::btstack_run_loop_execute() {
    std::unique_lock<std::mutex> lock(_mutex);
    _running = true;
    // Releases threads blocked in waitUntilRunning.
    _changed.notify_all();
    while (!_exit) {
        // A sleep can end because a timer came due, with no call to wakeLocked. The flag is
        // cleared here so that settle does not mistake the coming work for idleness.
        _idle = false;
        if (!_registrations.empty()) {
            ContextCallbackRegistration* registration = _registrations.front();
            // Removed before its callback runs, so the callback can register the same object
            // again. While it is still queued, btstack_run_loop_execute_on_main_thread ignores a
            // repeat.
            _registrations.pop_front();
            lock.unlock();
            // Only the pointer was queued, so the registration has to stay alive until this call
            // is over.
            registration->callback(registration->context);
            lock.lock();
            continue;
        }
        if (!_events.empty()) {
            const Delivery event = std::move(_events.front());
            _events.pop_front();
            if (event.canSendCid != 0) {
                const auto channel = _channels.find(event.canSendCid);
                if (channel != _channels.end()) {
                    // Cleared before the handler runs: a request made inside the handler must
                    // queue a new event, and grantRfcommLocked queues none while this flag is set.
                    // The channel may be gone by now, hence the lookup.
                    channel->second.canSendEventPending = false;
                }
            }
            // The handlers may add or remove registrations while they run, which would upset a
            // walk over the live list. The copy is taken at delivery, so a handler added after the
            // event was queued still gets it. A registration removed by another handler during
            // this delivery is still in the copy, so its object must last until the delivery is
            // over.
            const std::vector<PacketCallbackRegistration*> handlers = _hciHandlers;
            lock.unlock();
            const auto size = static_cast<std::uint16_t>(event.bytes.size());
            // An action takes the place of any packet. Otherwise the event goes to the HCI
            // handlers or to its one handler, and it is dropped if that handler is empty.
            if (event.action) {
                event.action();
            } else if (event.toHci) {
                for (PacketCallbackRegistration* handler : handlers) {
                    handler->callback(event.type, event.channel, event.bytes.data(), size);
                }
            } else if (event.handler) {
                event.handler(event.type, event.channel, event.bytes.data(), size);
            }
            lock.lock();
            continue;
        }
        if (TimerSource* timer = dueTimerLocked()) {
            // Taken off the list first, so a timer fires once per btstack_run_loop_add_timer and
            // its callback can arm it again.
            _timers.remove(timer);
            lock.unlock();
            timer->process(timer);
            lock.lock();
            continue;
        }
        // Reached only when no registration, event or due timer is left. Threads in settle and
        // advanceTime are waiting for this state.
        _idle = true;
        _changed.notify_all();
        // On the manual clock time does not pass by itself, so a timed sleep would serve no
        // purpose; advanceTime wakes the loop after each step. With no timers there is no deadline
        // to sleep towards.
        if (_manualClock || _timers.empty()) {
            _changed.wait(lock, [&] { return readyLocked() || !_idle; });
        } else {
            // Looks for the shortest time to a deadline. With timers due in 500 ms and 120 ms the
            // loop sleeps for up to 120 ms, or less if something wakes it.
            std::int32_t wait = INT32_MAX;
            for (const TimerSource* timer : _timers) {
                wait = std::min(wait, untilDeadline(timer->timeout, nowLocked()));
            }
            // A timer can come due between the check above and this point, which makes wait zero
            // or negative. It is raised to 1 ms, and since the condition is tested before
            // sleeping, the due timer ends the wait at once.
            _changed.wait_for(lock, std::chrono::milliseconds(std::max<std::int32_t>(wait, 1)),
                              [&] { return readyLocked() || !_idle; });
        }
    }
    // Leaves the object ready for another run: _exit is reset, and events and timers that were not
    // handled stay for the next call. The notification frees threads in settle, which would
    // otherwise wait for a loop that has ended.
    _running = false;
    _exit = false;
    _idle = true;
    _changed.notify_all();
}

// A callback that is running is allowed to finish, but nothing queued behind it is delivered in
// this run. If the loop has not started yet, the request is kept and the next
// btstack_run_loop_execute returns at once.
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

// Only works out the deadline; btstack_run_loop_add_timer is what arms the timer. The sum may
// wrap, which untilDeadline allows for.
void StandInStack::btstack_run_loop_set_timer(TimerSource* timer, std::uint32_t timeoutMs) {
    std::lock_guard<std::mutex> lock(_mutex);
    timer->timeout = nowLocked() + timeoutMs;
}

// The list holds the caller's pointer, so the timer object must exist until it has run or has been
// removed.
void StandInStack::btstack_run_loop_add_timer(TimerSource* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Removing it first keeps a timer on the list at most once, even if it is added again while
    // armed, so it does not fire twice.
    _timers.remove(timer);
    _timers.push_back(timer);
    // The new deadline may be nearer than the one the loop is sleeping towards.
    wakeLocked();
}

// True only if the timer was still on the list. It is false for one that was not added and also
// for one the loop has already taken out to run. The loop needs no wake-up: at worst it wakes at
// the old deadline and finds nothing due.
bool StandInStack::btstack_run_loop_remove_timer(TimerSource* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::size_t before = _timers.size();
    _timers.remove(timer);
    return _timers.size() != before;
}

// May be called from any thread; the callback runs on the loop's thread. A registration that is
// still waiting is not queued a second time, so several calls before it runs lead to one callback.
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

// Stores the pointer without looking for duplicates: a handler added twice gets its events twice.
void StandInStack::hci_add_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("hci_add_event_handler");
    _hciHandlers.push_back(handler);
}

void StandInStack::hci_remove_event_handler(PacketCallbackRegistration* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("hci_remove_event_handler");
    // Takes out every entry equal to the pointer, so one removal also undoes a double
    // registration.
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

// Kept apart from the HCI handlers. These receive the pairing results that remoteLePair produces.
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

// One handler serves the whole of BNEP, so a later registration replaces it. The UUID and the
// frame size are only noted in the record.
int StandInStack::bnep_register_service(PacketHandler handler, std::uint16_t serviceUuid,
                                        std::uint16_t maxFrameSize) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("bnep_register_service {:04X} {}", serviceUuid, maxFrameSize));
    _bnepHandler = std::move(handler);
    return 0;
}

void StandInStack::bnep_unregister_service(std::uint16_t serviceUuid) {
    record(fmt::format("bnep_unregister_service {:04X}", serviceUuid));
}

// Acts only on a change: switching on twice or off twice is recorded but queues no further events.
// The return value is 0 in both cases; success or failure on switching on is told by events.
int StandInStack::hci_power_control(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("hci_power_control {}", on ? 1 : 0));
    if (on && !_poweredOn) {
        _poweredOn = true;
        // INITIALIZING is sent whatever the outcome. Works adds WORKING and Fails adds the failure
        // event. Any other setting stops here, and injectState or reportWorking can then supply
        // the next state.
        queueStateLocked(HCI_STATE_INITIALIZING);
        if (_powerOn == PowerOn::Works) {
            queueStateLocked(HCI_STATE_WORKING);
        } else if (_powerOn == PowerOn::Fails) {
            // Counts as off again, so a later attempt to switch on is not ignored.
            _poweredOn = false;
            queueLocked({true, {}, HCI_EVENT_PACKET, 0, {BTSTACK_EVENT_POWERON_FAILED, 0}});
        }
    } else if (!on && _poweredOn) {
        _poweredOn = false;
        // The links go down with the controller.
        for (auto& [cid, channel] : _channels) {
            if (channel.open) {
                // Must come before _channels is cleared, because the handler for the event is
                // looked up there. Channels that were offered but not opened get no closing event.
                queueToChannelLocked(cid, {RFCOMM_EVENT_CHANNEL_CLOSED, 2, lowByte(cid), highByte(cid)});
            }
        }
        _channels.clear();
        // The waiting continuations are dropped without being called; the channels they would have
        // opened are already gone.
        _pairings.clear();
        for (const auto& [handle, link] : _leLinks) {
            // Stays inside the loop over _leLinks without harm to the iteration, since the called
            // method changes only the listeners and the event queue.
            queueLeDisconnectionLocked(handle, ERROR_CODE_CONNECTION_TERMINATED_BY_LOCAL_HOST, link.central);
        }
        _leLinks.clear();
        _gattListeners.clear();
        _connecting = false;
        // Removes the advertising sets as well. The counter for new handles is not reset, so a
        // handle from before the power-off does not come back right away for a new set.
        _advertising = {};
        _leScanning = false;
        _inquiring = false;
        // Queued last, so handlers hear of the closed channels and links before they hear HALTING
        // and OFF.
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

// Writes six bytes to the caller's buffer, the address last given to setLocalAddress.
void StandInStack::gap_local_bd_addr(std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy(_localAddress, _localAddress + 6, address);
}

void StandInStack::gap_set_security_level(int level) {
    record(fmt::format("gap_set_security_level {}", level));
}
// Besides the record this changes behaviour: while it is on, remoteConnect offers a channel
// without asking for a PIN.
void StandInStack::gap_ssp_set_enable(bool enable) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_ssp_set_enable {}", enable ? 1 : 0));
    _ssp = enable;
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
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("sm_set_authentication_requirements {}", requirements));
    // Tests the single bit with value 4: requirements of 5 keep the passkey, requirements of 1
    // drop it.
    if ((requirements & 4) == 0) {
        _hasFixedPasskey = false;  // no MITM protection: nothing to enter
    }
}

// Has to come after sm_set_authentication_requirements if that call leaves out the bit with value
// 4, because it would discard the passkey set here.
void StandInStack::sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("sm_use_fixed_passkey_in_display_role {}", passkey));
    _fixedPasskey = passkey;
    _hasFixedPasskey = true;
}

// Plays a peer that connects to a registered service. Returns the new channel's id, or 0 when no
// service has that channel number. The channel is not open yet: the handler first gets
// INCOMING_CONNECTION and decides with rfcomm_accept_connection or rfcomm_decline_connection.
std::uint16_t StandInStack::remoteConnect(const Address& address, std::uint8_t channel,
                                          const std::string& pin) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto service = _services.find(channel);
    if (service == _services.end()) {
        return 0;
    }
    const std::uint16_t cid = _nextCid++;
    Channel& entry = _channels[cid];
    // The channel has its own copy of the handler, so it goes on working after the service is
    // unregistered.
    entry.handler = service->second.handler;
    entry.address = address;
    entry.connectionHandle = _nextConnectionHandle++;
    entry.serverChannel = channel;
    entry.incoming = true;
    entry.role = 1;  // the peer paged us
    // Both sides must be able to take a frame: a service limit of 1000 and a remote limit of 500
    // give 500. The value is fixed for the life of the channel.
    entry.maxFrameSize = std::min(service->second.maxFrameSize, _remoteFrameSize);
    // Runs now or later from answerPairingLocked, in both cases with the mutex held. It captures
    // by value because this method's arguments may be gone by then.
    const auto offer = [this, cid, address, channel](bool paired) {
        if (!paired) {
            // After a failed pairing the channel vanishes without an event, as the handler has not
            // been told of it yet.
            _channels.erase(cid);
            return;
        }
        // The length 9 is six address bytes, one for the server channel and two for the cid.
        std::vector<std::uint8_t> event{RFCOMM_EVENT_INCOMING_CONNECTION, 9};
        appendAddress(event, address);
        event.insert(event.end(), {channel, lowByte(cid), highByte(cid)});
        queueToChannelLocked(cid, std::move(event));
    };
    // The level is the one in force when the service was registered, not the current one. A bonded
    // peer passes through pairThenLocked without a PIN request.
    if (service->second.securityLevel >= 2 && !_ssp) {
        pairThenLocked(address, pin, offer);
    } else {
        offer(true);
    }
    return cid;
}

// Tells rfcomm_create_channel which peers answer. An empty PIN stands for a server that opens
// without pairing, and adding the same address and channel again replaces the PIN.
void StandInStack::addRemoteServer(const Address& address, std::uint8_t channel, const std::string& pin) {
    std::lock_guard<std::mutex> lock(_mutex);
    _remoteServers[{address, channel}] = pin;
}

// Data for an unknown channel or one not yet opened is dropped without a sign.
void StandInStack::remoteSend(std::uint16_t cid, const std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _channels.find(cid);
    if (it == _channels.end() || !it->second.open) {
        return;
    }
    // A peer sends no frame above the channel's frame size, and a packet's size has 16 bits.
    const std::size_t frame = it->second.maxFrameSize > 0 ? it->second.maxFrameSize : 0xFFFFu;
    // With a frame size of 100, 250 bytes arrive as packets of 100, 100 and 50. Empty data queues
    // no packet.
    for (std::size_t at = 0; at < data.size(); at += frame) {
        const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + frame));
        queueLocked({false, it->second.handler, RFCOMM_DATA_PACKET, cid,
                     std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at), end)});
    }
}

// Goes out even if the channel is not open yet. queueToChannelLocked drops it for an unknown cid.
void StandInStack::remoteModemStatus(std::uint16_t cid, std::uint8_t signals) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueToChannelLocked(cid, {RFCOMM_EVENT_REMOTE_MODEM_STATUS, 3, lowByte(cid), highByte(cid), signals});
}

void StandInStack::remoteDisconnect(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Queued before the erase, because the handler is found through the channel's entry.
    queueToChannelLocked(cid, {RFCOMM_EVENT_CHANNEL_CLOSED, 2, lowByte(cid), highByte(cid)});
    _channels.erase(cid);
}

// Applies to channels created from now on, incoming or outgoing. Existing ones keep their size.
void StandInStack::setRemoteFrameSize(std::uint16_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    _remoteFrameSize = size;
}

void StandInStack::setCanSendCommand(bool can) {
    std::lock_guard<std::mutex> lock(_mutex);
    _canSendCommand = can;
}

// Makes rfcomm_send fail even after a can-send event, which lets a caller's handling of refusals
// be seen.
void StandInStack::setRefuseSends(bool refuse) {
    std::lock_guard<std::mutex> lock(_mutex);
    _refuseSends = refuse;
}

// Sets how many frames rfcomm_send will accept: a negative number lifts the limit and is stored as
// -1, 0 blocks sending, and a positive number is used up one per accepted frame. The value
// replaces what was left and is not added to it.
void StandInStack::setRfcommCredits(long long frames) {
    std::lock_guard<std::mutex> lock(_mutex);
    _rfcommCredits = frames < 0 ? -1 : frames;
    if (_rfcommCredits == 0) {
        return;
    }
    for (auto& [cid, channel] : _channels) {
        // Channels that asked while there was no credit get their event now. Granting does not
        // spend credit: with 1 credit and two waiting channels both are told they can send, and
        // the second frame to be sent is refused.
        if (channel.canSendWaiting && channel.open) {
            grantRfcommLocked(cid, channel);
        }
    }
}

// Gives the channel the right to one send and makes sure exactly one can-send event is on its way.
void StandInStack::grantRfcommLocked(std::uint16_t cid, Channel& channel) {
    channel.canSendWaiting = false;
    // Requests made before the event arrives are answered by that one event.
    channel.canSend = true;
    if (!channel.canSendEventPending) {
        channel.canSendEventPending = true;
        // The last field repeats the cid so that the loop can clear canSendEventPending just
        // before it delivers this event.
        queueLocked({false,
                     channel.handler,
                     HCI_EVENT_PACKET,
                     cid,
                     {RFCOMM_EVENT_CAN_SEND_NOW, 2, lowByte(cid), highByte(cid)},
                     cid});
    }
}

// When off, rfcomm_send still counts bytes but keeps neither their content nor the sizes, so a
// long transfer does not fill memory.
void StandInStack::setKeepSentData(bool keep) {
    std::lock_guard<std::mutex> lock(_mutex);
    _keepSent = keep;
}

// Counts bytes from accepted sends only, and goes on counting while the content is not kept.
std::uint64_t StandInStack::sentByteCount(std::uint16_t cid) const {
    return channelRecord(cid, &Channel::sentCount);
}

// One value for the whole simulation: gap_read_rssi reports it for whichever connection is asked
// about.
void StandInStack::setRemoteRssi(std::int8_t rssi) {
    std::lock_guard<std::mutex> lock(_mutex);
    _remoteRssi = rssi;
}

std::vector<std::uint8_t> StandInStack::sentOn(std::uint16_t cid) const {
    return channelRecord(cid, &Channel::sent);
}

// One entry per accepted rfcomm_send while sent data is kept, so the split into frames can be
// checked, which the joined bytes of sentOn do not show.
std::vector<std::size_t> StandInStack::sendSizesOn(std::uint16_t cid) const {
    return channelRecord(cid, &Channel::sendSizes);
}

std::vector<std::uint8_t> StandInStack::modemStatusesOn(std::uint16_t cid) const {
    return channelRecord(cid, &Channel::modemStatuses);
}

// Leaves out channels that still wait for pairing or for the service to accept. hasChannel counts
// those too.
std::vector<std::uint16_t> StandInStack::openChannels() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::uint16_t> open;
    for (const auto& [cid, channel] : _channels) {
        if (channel.open) {
            open.push_back(cid);
        }
    }
    return open;
}

// True from the moment the id is assigned until the channel is closed, declined or fails to open,
// whether or not it has opened.
bool StandInStack::hasChannel(std::uint16_t cid) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _channels.count(cid) != 0;
}

// Counts wrong PINs as well as refused requests. Switching the power off does not reset it.
unsigned StandInStack::failedPairings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _failedPairings;
}

// The delivery gets its own copy of the handler, so the event still arrives if the channel is
// erased right after this call. It must therefore be called before the erase; for an unknown cid
// it does nothing.
void StandInStack::queueToChannelLocked(std::uint16_t cid, std::vector<std::uint8_t> bytes) {
    const auto it = _channels.find(cid);
    if (it != _channels.end()) {
        queueLocked({false, it->second.handler, HCI_EVENT_PACKET, cid, std::move(bytes)});
    }
}

// Completes a connection in either direction. Status 0 opens the channel; any other value is
// reported to the handler and removes it. If the channel has gone in the meantime, as after a
// disconnect during pairing, nothing happens.
void StandInStack::openChannelLocked(std::uint16_t cid, std::uint8_t status) {
    const auto it = _channels.find(cid);
    if (it == _channels.end()) {
        return;
    }
    Channel& channel = it->second;
    // The length 15 adds up as status 1, address 6, connection handle 2, direction 1, server
    // channel 1, cid 2 and frame size 2.
    std::vector<std::uint8_t> event{RFCOMM_EVENT_CHANNEL_OPENED, 15, status};
    appendAddress(event, channel.address);
    event.insert(event.end(),
                 {lowByte(channel.connectionHandle), highByte(channel.connectionHandle),
                  static_cast<std::uint8_t>(channel.incoming ? 1 : 0), channel.serverChannel, lowByte(cid),
                  highByte(cid), lowByte(channel.maxFrameSize), highByte(channel.maxFrameSize)});
    queueToChannelLocked(cid, std::move(event));
    if (status == 0) {
        // Set at once, before the handler has seen the event. Data sent by the peer from now on is
        // queued behind that event, so the handler still sees the opening first.
        channel.open = true;
    } else {
        _channels.erase(it);
    }
}

// Runs then with the result of authentication: at once if a key is stored, otherwise when the PIN
// request is answered. The mutex is held in both cases, so then may use only Locked methods.
void StandInStack::pairThenLocked(const Address& address, const std::string& remotePin,
                                  std::function<void(bool)> then) {
    // Bonded before: the stored key authenticates, no PIN is asked.
    std::uint8_t key[16];
    std::uint8_t type = 0;
    // A stored key is enough; its content is not compared with anything. Without a key database
    // this is skipped and the PIN is requested each time.
    if (_linkKeys && _linkKeys->get_link_key(address.data(), key, &type)) {
        then(true);
        return;
    }
    // One pairing is kept per address. Entering it before the request is queued makes sure an
    // answer finds it.
    _pairings[address] = {remotePin, std::move(then)};
    std::vector<std::uint8_t> event{HCI_EVENT_PIN_CODE_REQUEST, 6};
    appendAddress(event, address);
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(event)});
}

// Ends the pairing for this address. A null pin means the request was refused. An answer with no
// pairing waiting has no effect.
void StandInStack::answerPairingLocked(const Address& address, const std::string* pin) {
    const auto it = _pairings.find(address);
    if (it == _pairings.end()) {
        return;
    }
    // An empty remote PIN matches nothing, not even an empty answer.
    const bool paired = pin && !it->second.remotePin.empty() && *pin == it->second.remotePin;
    // Moved out first because erasing the entry destroys the function that still has to be called.
    const std::function<void(bool)> then = std::move(it->second.then);
    _pairings.erase(it);
    if (!paired) {
        ++_failedPairings;
    } else if (_linkKeys) {
        // A key of the pairing's own, the same for the same peer.
        std::uint8_t key[16];
        for (int i = 0; i < 16; ++i) {
            // Derived from the address alone, so pairing again gives the same key. For i = 7 the
            // byte is address[1] ^ 0x61, since 7 % 6 is 1 and 0x5A + 7 is 0x61.
            key[i] = static_cast<std::uint8_t>(address[i % 6] ^ (0x5A + i));
        }
        // Once stored, the key lets the next connection with this peer pass pairThenLocked without
        // a PIN. The database is called with the mutex held, so it must not call back into this
        // object.
        _linkKeys->put_link_key(address.data(), key, 0x04);
    }
    then(paired);
}

bool StandInStack::hci_can_send_command_packet_now() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _canSendCommand;
}

// Each command is accepted and answered with a COMMAND_COMPLETE event; what differs is the return
// parameters. The command itself changes no state here.
int StandInStack::hci_send_cmd(std::uint16_t opcode, const std::vector<std::uint8_t>& parameters) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("hci_send_cmd {:04X} {}", opcode, hex(parameters)));
    constexpr std::uint16_t kLeReadPhy = 0x2030;
    // The second byte is a placeholder for the length, filled in once the parameters are known.
    // The opcode lets the receiver match the answer to its command.
    std::vector<std::uint8_t> complete{HCI_EVENT_COMMAND_COMPLETE, 0, 1, lowByte(opcode), highByte(opcode)};
    if (opcode == kLeReadPhy && parameters.size() >= 2) {
        // Status 0, then the connection handle copied from the first two parameter bytes, then the
        // two values given to setLePhy. With fewer than two bytes the command gets the plain
        // answer below.
        complete.insert(complete.end(), {0, parameters[0], parameters[1], _phyTx, _phyRx});
    } else if ((opcode >> 10) == 0x3F) {
        // The top six bits of an opcode are its group, and 0x3F is the vendor group: 0xFC01 >> 10
        // is 0x3F. The status comes from setVendorCommandStatus, or is 0 if none was set.
        const auto status = _vendorStatus.find(opcode);
        complete.push_back(status == _vendorStatus.end() ? 0 : status->second);
    } else {
        complete.push_back(0);
    }
    // The length leaves out the code and the length byte themselves. An answer with only a status
    // has 6 bytes, so it says 4; the PHY answer has 10 and says 8.
    complete[1] = static_cast<std::uint8_t>(complete.size() - 2);
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(complete)});
    return 0;
}

// The value arrives as an event, not as the return value, and the handle is not checked against
// existing connections. The signed reading travels as its two's complement byte: -60 becomes 0xC4.
int StandInStack::gap_read_rssi(std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_read_rssi {:04X}", connectionHandle));
    queueLocked({true,
                 {},
                 HCI_EVENT_PACKET,
                 0,
                 {GAP_EVENT_RSSI_MEASUREMENT, 3, lowByte(connectionHandle), highByte(connectionHandle),
                  static_cast<std::uint8_t>(_remoteRssi)}});
    return 0;
}

void StandInStack::gap_discoverable_control(bool enable) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_discoverable_control {}", enable ? 1 : 0));
    queueLocked({true,
                 {},
                 HCI_EVENT_PACKET,
                 0,
                 {BTSTACK_EVENT_DISCOVERABLE_ENABLED, 2, static_cast<std::uint8_t>(enable ? 1 : 0), 1}});
}

// Finds the role through an RFCOMM channel on that connection and gives 0xFF when there is none.
// LE links are not searched.
std::uint8_t StandInStack::gap_get_role(std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [cid, channel] : _channels) {
        if (channel.connectionHandle == connectionHandle) {
            return channel.role;
        }
    }
    return 0xFF;
}

// The switch succeeds at once. The role belongs to the link with the peer, so each channel to that
// address is changed. The event goes out even if no channel matched.
int StandInStack::gap_request_role(const std::uint8_t address[6], std::uint8_t role) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_request_role {} {}", addressText(address), role));
    Address peer;
    std::copy(address, address + 6, peer.begin());
    for (auto& [cid, channel] : _channels) {
        if (channel.address == peer) {
            channel.role = role;
        }
    }
    // The length 8 is the status, six address bytes and the new role.
    std::vector<std::uint8_t> event{HCI_EVENT_ROLE_CHANGE, 8, 0};
    appendAddress(event, peer);
    event.push_back(role);
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(event)});
    return 0;
}

void StandInStack::gap_pin_code_response(const std::uint8_t address[6], const std::string& pin) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The record never holds the PIN itself.
    _calls.push_back("gap_pin_code_response " + addressText(address));
    Address peer;
    std::copy(address, address + 6, peer.begin());
    // With the right PIN the waiting connection goes on inside this call, still under the mutex,
    // but the events it causes are delivered later by the loop.
    answerPairingLocked(peer, &pin);
}

void StandInStack::gap_pin_code_negative(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_pin_code_negative " + addressText(address));
    Address peer;
    std::copy(address, address + 6, peer.begin());
    // The null pin counts as a failed pairing, so an outgoing channel is reported as an
    // authentication failure and an incoming one disappears.
    answerPairingLocked(peer, nullptr);
}

// The pointer is kept and used with the mutex held, so the database must outlive its use here and
// must not call the stack. Null means that no keys are looked up or stored.
void StandInStack::hci_set_link_key_db(LinkKeyDb* db) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("hci_set_link_key_db");
    _linkKeys = db;
}

// Affects only services registered after this call, since rfcomm_register_service takes a copy of
// the level. It must therefore come first.
void StandInStack::rfcomm_set_required_security_level(int level) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_set_required_security_level {}", level));
    _securityLevel = level;
}

// A second registration for the same channel is turned down and the first one stays as it was.
int StandInStack::rfcomm_register_service(PacketHandler handler, std::uint8_t channel,
                                          std::uint16_t maxFrameSize) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_register_service {} {}", channel, maxFrameSize));
    if (_services.count(channel)) {
        return 0x62;  // channel already registered
    }
    _services[channel] = {std::move(handler), _securityLevel, maxFrameSize};
    return 0;
}

// New connections to this channel find no service from now on. Channels that exist already keep
// their copy of the handler and are not closed.
void StandInStack::rfcomm_unregister_service(std::uint8_t channel) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_unregister_service {}", channel));
    _services.erase(channel);
}

// Returns 0 even if the peer cannot be reached: the outcome comes as an
// RFCOMM_EVENT_CHANNEL_OPENED with its status. The new id is written to cid before any event is
// queued, so the caller can match that event to its request.
int StandInStack::rfcomm_create_channel(PacketHandler handler, const std::uint8_t address[6],
                                        std::uint8_t channel, std::uint16_t* cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_create_channel {} {}", addressText(address), channel));
    Address peer;
    std::copy(address, address + 6, peer.begin());
    const std::uint16_t id = _nextCid++;
    *cid = id;
    Channel& entry = _channels[id];
    entry.handler = std::move(handler);
    entry.address = peer;
    entry.connectionHandle = _nextConnectionHandle++;
    entry.serverChannel = channel;
    entry.maxFrameSize = _remoteFrameSize;
    const auto server = _remoteServers.find({peer, channel});
    if (server == _remoteServers.end()) {
        // No server was added for this address and channel, so the attempt fails as if the peer
        // did not answer, and the channel entry is removed again.
        openChannelLocked(id, ERROR_CODE_PAGE_TIMEOUT);
    } else if (!server->second.empty()) {
        // Only the id is captured, not the entry, because the channel may be closed before the PIN
        // is answered. openChannelLocked then finds nothing and returns.
        pairThenLocked(peer, server->second, [this, id](bool paired) {
            openChannelLocked(id, paired ? 0 : ERROR_CODE_AUTHENTICATION_FAILURE);
        });
    } else {
        openChannelLocked(id, 0);
    }
    return 0;
}

// Also works for a channel that is not open yet. Returns 1 for an unknown id.
int StandInStack::rfcomm_disconnect(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_disconnect {:04X}", cid));
    const auto it = _channels.find(cid);
    if (it == _channels.end()) {
        return 1;
    }
    // Has to precede the erase, as in remoteDisconnect. The handler hears of a close it asked for
    // in the same way as of one by the peer.
    queueToChannelLocked(cid, {RFCOMM_EVENT_CHANNEL_CLOSED, 2, lowByte(cid), highByte(cid)});
    _channels.erase(cid);
    return 0;
}

// Returns 0 even when the channel has gone in the meantime, in which case no event follows.
int StandInStack::rfcomm_accept_connection(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_accept_connection {:04X}", cid));
    openChannelLocked(cid, 0);
    return 0;
}

// The handler gets no closing event, since the channel was not opened.
int StandInStack::rfcomm_decline_connection(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_decline_connection {:04X}", cid));
    _channels.erase(cid);
    return 0;
}

// Asks for one can-send event. Returns 1 if the channel is unknown or not open.
int StandInStack::rfcomm_request_can_send_now_event(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _channels.find(cid);
    if (it == _channels.end() || !it->second.open) {
        return 1;
    }
    if (_rfcommCredits == 0) {
        // Out of credit: the request is remembered and answered when setRfcommCredits gives a
        // value other than 0.
        it->second.canSendWaiting = true;
        return 0;
    }
    grantRfcommLocked(cid, it->second);
    return 0;
}

// Accepts or refuses the data at once and queues no event. A frame may be exactly as long as the
// channel's maximum, but not longer.
int StandInStack::rfcomm_send(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _channels.find(cid);
    // Like the real stack: only after a can-send event, and never more than a frame.
    if (it == _channels.end() || !it->second.canSend || length > it->second.maxFrameSize || _refuseSends ||
        _rfcommCredits == 0) {
        // Only refused sends are put into the call record; accepted ones show in sentOn,
        // sendSizesOn and sentByteCount.
        _calls.push_back(fmt::format("rfcomm_send {:04X} {} refused", cid, length));
        if (it != _channels.end()) {
            // A refusal uses up the permission too, so the caller has to request a new can-send
            // event before it tries again.
            it->second.canSend = false;
        }
        return 1;
    }
    // One can-send event allows one frame. A second send without a new request is refused.
    it->second.canSend = false;
    // A value of -1 means no limit and must not be counted down.
    if (_rfcommCredits > 0) {
        --_rfcommCredits;
    }
    it->second.sentCount += length;
    if (_keepSent) {
        it->second.sent.insert(it->second.sent.end(), data, data + length);
        it->second.sendSizes.push_back(length);
    }
    return 0;
}

// Each value is added to the list that modemStatusesOn returns. The channel must exist but need
// not be open.
int StandInStack::rfcomm_send_modem_status(std::uint16_t cid, std::uint8_t signals) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("rfcomm_send_modem_status {:04X} {:02X}", cid, signals));
    const auto it = _channels.find(cid);
    if (it == _channels.end()) {
        return 1;
    }
    it->second.modemStatuses.push_back(signals);
    return 0;
}

int StandInStack::sdp_register_service(const std::vector<std::uint8_t>& record, std::uint32_t* handle) {
    std::lock_guard<std::mutex> lock(_mutex);
    *handle = _nextSdpHandle++;
    // The parameter named record hides the method of that name here, and the mutex is held
    // already, so the entry is pushed directly. Only the size of the record is kept, not its
    // bytes.
    _calls.push_back(fmt::format("sdp_register_service {} {:X}", record.size(), *handle));
    return 0;
}

void StandInStack::sdp_unregister_service(std::uint32_t handle) {
    record(fmt::format("sdp_unregister_service {:X}", handle));
}

void StandInStack::gap_advertisements_set_params(std::uint16_t intervalMin, std::uint16_t intervalMax,
                                                 std::uint8_t advType, std::uint8_t directAddressType,
                                                 const std::uint8_t directAddress[6], std::uint8_t channelMap,
                                                 std::uint8_t filterPolicy) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_advertisements_set_params {} {} {} {} {} {} {}", intervalMin,
                                 intervalMax, advType, directAddressType, addressText(directAddress),
                                 channelMap, filterPolicy));
    // The only parameter that has an effect later: advertisesConnectable judges by it.
    _advertising.legacyType = advType;
}

void StandInStack::gap_advertisements_set_data(std::uint8_t length, const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Replaces the earlier data with a copy; a length of 0 leaves it empty.
    _advertising.legacyData.assign(data, data + length);
    _calls.push_back("gap_advertisements_set_data " + hex(_advertising.legacyData));
}

void StandInStack::gap_scan_response_set_data(std::uint8_t length, const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    _advertising.scanResponse.assign(data, data + length);
    _calls.push_back("gap_scan_response_set_data " + hex(_advertising.scanResponse));
}

void StandInStack::gap_advertisements_enable(bool enable) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_advertisements_enable {}", enable ? 1 : 0));
    _advertising.legacy = enable;
}

// Shared path of the calls that work on an existing set: looks up the handle, records the call and
// applies change with the mutex held, so change must not call a method that locks. For an unknown
// handle nothing is changed and the error is added to the record, as in
// "gap_extended_advertising_stop 7 -> 42".
int StandInStack::onAdvertisingSet(std::uint8_t handle, std::string call,
                                   const std::function<void(AdvertisingSet&)>& change) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _advertising.sets.find(handle);
    if (it == _advertising.sets.end()) {
        _calls.push_back(fmt::format("{} -> {:02X}", call, kUnknownAdvertisingIdentifier));
        return kUnknownAdvertisingIdentifier;
    }
    _calls.push_back(std::move(call));
    change(it->second);
    return 0;
}

// Creates a set and returns its handle through the pointer. Of the parameters only the event
// properties are stored with the set; the others can be read from the record, which ends with the
// new handle.
int StandInStack::gap_extended_advertising_setup(const LeExtendedAdvertisingParameters& p,
                                                 std::uint8_t* handle) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Handles are not used again, so a call with the handle of a cleared set shows.
    while (_nextAdvertisingHandle == 255 || _advertising.sets.count(_nextAdvertisingHandle) != 0) {
        // Passes over 255 and over handles that are still in use.
        ++_nextAdvertisingHandle;
    }
    *handle = _nextAdvertisingHandle++;
    _advertising.sets[*handle].eventProperties = p.eventProperties;
    _calls.push_back(fmt::format(
        "gap_extended_advertising_setup {:04X} {} {} {} {} {} {} {} {} {} {} {} {} {} -> {}",
        p.eventProperties, p.primaryIntervalMin, p.primaryIntervalMax, p.primaryChannelMap, p.ownAddressType,
        p.peerAddressType, addressText(p.peerAddress), p.filterPolicy, p.txPower, p.primaryPhy,
        p.secondaryMaxSkip, p.secondaryPhy, p.sid, p.scanRequestNotification, *handle));
    return 0;
}

int StandInStack::gap_extended_advertising_set_adv_data(std::uint8_t handle, std::uint16_t length,
                                                        const std::uint8_t* data) {
    return onAdvertisingSet(
        handle,
        fmt::format("gap_extended_advertising_set_adv_data {} {}", handle, hex({data, data + length})),
        [&](AdvertisingSet& set) { set.data.assign(data, data + length); });
}

// The duration and the number of events are recorded but not acted on: the set counts as started
// until it is stopped or the power goes off.
int StandInStack::gap_extended_advertising_start(std::uint8_t handle, std::uint16_t duration,
                                                 std::uint8_t maxEvents) {
    return onAdvertisingSet(
        handle, fmt::format("gap_extended_advertising_start {} {} {}", handle, duration, maxEvents),
        [](AdvertisingSet& set) { set.started = true; });
}

int StandInStack::gap_extended_advertising_stop(std::uint8_t handle) {
    return onAdvertisingSet(handle, fmt::format("gap_extended_advertising_stop {}", handle),
                            [](AdvertisingSet& set) { set.started = false; });
}

// Needs no change to the set. The shared path is used for its check, so an unknown handle gives
// the error code.
int StandInStack::gap_periodic_advertising_set_params(std::uint8_t handle, std::uint16_t intervalMin,
                                                      std::uint16_t intervalMax, std::uint16_t properties) {
    return onAdvertisingSet(handle,
                            fmt::format("gap_periodic_advertising_set_params {} {} {} {}", handle,
                                        intervalMin, intervalMax, properties),
                            [](AdvertisingSet&) {});
}

int StandInStack::gap_periodic_advertising_set_data(std::uint8_t handle, std::uint16_t length,
                                                    const std::uint8_t* data) {
    // Capturing by reference is enough in these calls because onAdvertisingSet runs the function
    // before it returns.
    return onAdvertisingSet(
        handle, fmt::format("gap_periodic_advertising_set_data {} {}", handle, hex({data, data + length})),
        [&](AdvertisingSet& set) { set.periodicData.assign(data, data + length); });
}

int StandInStack::gap_periodic_advertising_start(std::uint8_t handle, std::uint8_t includeAdi) {
    return onAdvertisingSet(handle, fmt::format("gap_periodic_advertising_start {} {}", handle, includeAdi),
                            [](AdvertisingSet& set) { set.periodicStarted = true; });
}

int StandInStack::gap_periodic_advertising_stop(std::uint8_t handle) {
    return onAdvertisingSet(handle, fmt::format("gap_periodic_advertising_stop {}", handle),
                            [](AdvertisingSet& set) { set.periodicStarted = false; });
}

// A snapshot under the mutex; later changes do not show in it.
StandInStack::Advertising StandInStack::advertising() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _advertising;
}

// True if legacy advertising or at least one started extended set can be connected to.
bool StandInStack::advertisesConnectable() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Legacy types 0 and 1 are the connectable ones.
    if (_advertising.legacy && _advertising.legacyType <= 1) {
        return true;
    }
    return std::any_of(_advertising.sets.begin(), _advertising.sets.end(), [](const auto& entry) {
        // Bit 0 of the event properties marks a connectable set: 0x0013 has it, 0x0010 has not. A
        // set that is configured but not started does not count.
        return entry.second.started && (entry.second.eventProperties & 0x0001) != 0;
    });
}

bool StandInStack::leScanning() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _leScanning;
}

void StandInStack::gap_set_scan_phys(std::uint8_t phys) {
    record(fmt::format("gap_set_scan_phys {}", phys));
}

void StandInStack::gap_set_scan_params(std::uint8_t scanType, std::uint16_t interval, std::uint16_t window,
                                       std::uint8_t filterPolicy) {
    record(fmt::format("gap_set_scan_params {} {} {} {}", scanType, interval, window, filterPolicy));
}

// Sets the flag that leScanning reports and produces no advertising reports. Those come from
// remoteExtendedAdvertising.
void StandInStack::gap_start_scan() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_start_scan");
    _leScanning = true;
}
void StandInStack::gap_stop_scan() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_stop_scan");
    _leScanning = false;
}

// The entry is only recorded and filters nothing: injected reports and connections do not depend
// on it.
int StandInStack::gap_whitelist_add(std::uint8_t addressType, const std::uint8_t address[6]) {
    record(fmt::format("gap_whitelist_add {} {}", addressType, addressText(address)));
    return 0;
}

int StandInStack::gap_periodic_advertiser_list_clear() {
    record("gap_periodic_advertiser_list_clear");
    return 0;
}

int StandInStack::gap_periodic_advertiser_list_add(std::uint8_t addressType, const std::uint8_t address[6],
                                                   std::uint8_t sid) {
    record(fmt::format("gap_periodic_advertiser_list_add {} {} {}", addressType, addressText(address), sid));
    return 0;
}

// Creates no sync and queues no event. The result is supplied by remoteSyncEstablished.
int StandInStack::gap_periodic_advertising_create_sync(std::uint8_t options, std::uint8_t sid,
                                                       std::uint8_t addressType,
                                                       const std::uint8_t address[6], std::uint16_t skip,
                                                       std::uint16_t syncTimeout, std::uint8_t cteType) {
    record(fmt::format("gap_periodic_advertising_create_sync {} {} {} {} {} {} {}", options, sid, addressType,
                       addressText(address), skip, syncTimeout, cteType));
    return 0;
}

int StandInStack::gap_periodic_advertising_create_sync_cancel() {
    record("gap_periodic_advertising_create_sync_cancel");
    return 0;
}

int StandInStack::gap_periodic_advertising_terminate_sync(std::uint16_t syncHandle) {
    record(fmt::format("gap_periodic_advertising_terminate_sync {:04X}", syncHandle));
    return 0;
}

// Injects one advertising report. It does not look at _leScanning, so the report is delivered
// whether or not a scan was started.
void StandInStack::remoteExtendedAdvertising(const Address& address, std::uint8_t sid,
                                             std::uint16_t periodicInterval, std::int8_t rssi,
                                             const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> event{HCI_EVENT_LE_META,
                                    0,
                                    HCI_SUBEVENT_LE_EXTENDED_ADVERTISING_REPORT,
                                    1,
                                    0x01,
                                    0x00,   // event type: connectable
                                    0x00};  // public address
    appendAddress(event, address);
    event.insert(event.end(), {0x03, 0x03, sid, 0x7F, static_cast<std::uint8_t>(rssi),
                               lowByte(periodicInterval), highByte(periodicInterval), 0x00, 0, 0, 0, 0, 0, 0,
                               static_cast<std::uint8_t>(data.size())});
    event.insert(event.end(), data.begin(), data.end());
    // The fixed part of the event is 28 bytes, so the length is 26 plus the data: 10 data bytes
    // give 36. Data must stay within 229 bytes for the length to fit into one byte.
    event[1] = static_cast<std::uint8_t>(event.size() - 2);
    injectHciEvent(std::move(event));
}

void StandInStack::remoteSyncEstablished(std::uint8_t status, std::uint16_t syncHandle, std::uint8_t sid,
                                         const Address& address) {
    // The length 16 is the subevent, status, two handle bytes, sid, address type, six address
    // bytes and the four bytes at the end.
    std::vector<std::uint8_t> event{HCI_EVENT_LE_META,
                                    16,
                                    HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_ESTABLISHMENT,
                                    status,
                                    lowByte(syncHandle),
                                    highByte(syncHandle),
                                    sid,
                                    0x00};
    appendAddress(event, address);
    event.insert(event.end(), {0x03, 0x50, 0x00, 0x00});
    injectHciEvent(std::move(event));
}

// Does not check that a sync with this handle was established; the caller keeps the handles
// consistent.
void StandInStack::remotePeriodicReport(std::uint16_t syncHandle, std::int8_t rssi,
                                        const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> event{HCI_EVENT_LE_META,
                                    0,
                                    HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_REPORT,
                                    lowByte(syncHandle),
                                    highByte(syncHandle),
                                    0x7F,
                                    static_cast<std::uint8_t>(rssi),
                                    0xFF,
                                    0x00,
                                    static_cast<std::uint8_t>(data.size())};
    event.insert(event.end(), data.begin(), data.end());
    // Ten fixed bytes less the first two give 8 plus the data, so 20 data bytes give a length of
    // 28. Up to 247 data bytes fit the length byte.
    event[1] = static_cast<std::uint8_t>(event.size() - 2);
    injectHciEvent(std::move(event));
}

void StandInStack::remoteSyncLost(std::uint16_t syncHandle) {
    injectHciEvent({HCI_EVENT_LE_META, 3, HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_LOST, lowByte(syncHandle),
                    highByte(syncHandle)});
}

// Adds a device that answers each later gap_inquiry_start with one result, in the order in which
// the devices were added.
void StandInStack::addInquiryResponder(const Address& address, std::uint32_t classOfDevice, std::int8_t rssi,
                                       const std::vector<std::uint8_t>& eir) {
    std::lock_guard<std::mutex> lock(_mutex);
    _responders.push_back({address, classOfDevice, rssi, eir});
}

std::vector<std::uint8_t> StandInStack::extendedInquiryResponse() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _eir;
}

// Queues the results of all known responders at once; the duration is recorded but not timed. The
// inquiry stays active until gap_inquiry_stop or power-off.
int StandInStack::gap_inquiry_start(std::uint8_t durationUnits) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_inquiry_start {}", durationUnits));
    _inquiring = true;
    for (const Responder& responder : _responders) {
        // The length 0xFF fits exactly: 1 for the count, 6 for the address, 8 fixed fields and 240
        // bytes of response data make 255.
        std::vector<std::uint8_t> event{HCI_EVENT_EXTENDED_INQUIRY_RESULT, 0xFF, 1};
        appendAddress(event, responder.address);
        // The class of device is split into three bytes, low byte first: 0x5A020C becomes 0C 02
        // 5A.
        event.insert(event.end(), {0x01, 0x00, static_cast<std::uint8_t>(responder.classOfDevice & 0xFF),
                                   static_cast<std::uint8_t>((responder.classOfDevice >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((responder.classOfDevice >> 16) & 0xFF), 0x00,
                                   0x00, static_cast<std::uint8_t>(responder.rssi)});
        std::vector<std::uint8_t> eir = responder.eir;
        // The data field of this event has a fixed size. Shorter data is filled with zeros, longer
        // data is cut, and either way the length above stays right.
        eir.resize(240, 0);
        event.insert(event.end(), eir.begin(), eir.end());
        queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(event)});
    }
    return 0;
}

int StandInStack::gap_inquiry_stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_inquiry_stop");
    // INQUIRY_COMPLETE is sent only if an inquiry was active, so a second stop is recorded without
    // an event.
    if (_inquiring) {
        _inquiring = false;
        queueLocked({true, {}, HCI_EVENT_PACKET, 0, {HCI_EVENT_INQUIRY_COMPLETE, 1, 0}});
    }
    return 0;
}

void StandInStack::gap_set_extended_inquiry_response(const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_set_extended_inquiry_response");
    // Reads 240 bytes whatever the content, so the caller must pass a buffer of that size.
    _eir.assign(data, data + 240);
}

// The two handlers are called later on the loop's thread, when remoteAttRead or remoteAttWrite
// plays a client's request.
void StandInStack::att_server_init(AttReadHandler read, AttWriteHandler write) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("att_server_init");
    _attRead = std::move(read);
    _attWrite = std::move(write);
}

void StandInStack::att_server_register_packet_handler(PacketHandler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("att_server_register_packet_handler");
    _attEvents = std::move(handler);
}

// The connection is ignored: one flag, set through setAttCanSend, stands for all connections.
bool StandInStack::att_server_can_send_packet_now(std::uint16_t) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _attCanSend;
}

// Queues the callback at once if sending is possible, otherwise keeps it until
// setAttCanSend(true). A registration that is already waiting is not added again.
int StandInStack::att_server_request_to_send_notification(ContextCallbackRegistration* registration,
                                                          std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& request : _attRequests) {
        if (request.first == registration) {
            return 0;
        }
    }
    _attRequests.emplace_back(registration, connectionHandle);
    grantAttRequestsLocked();
    return 0;
}

void StandInStack::grantAttRequestsLocked() {
    grantLocked(_attRequests, _attCanSend);
}

// Turns the waiting requests into queued callbacks and empties the list, so one request leads to
// one callback. While can is false the requests stay. Shared by the ATT server and the GATT
// client.
void StandInStack::grantLocked(std::vector<std::pair<ContextCallbackRegistration*, std::uint16_t>>& requests,
                               bool can) {
    if (!can) {
        return;
    }
    for (const auto& request : requests) {
        ContextCallbackRegistration* granted = request.first;
        // Run as an action from the loop and not directly, because the mutex is held here and the
        // callback will usually want to send. Only the pointer is captured, so the registration
        // must last until then.
        queueLocked(
            {true, {}, HCI_EVENT_PACKET, 0, {}, 0, [granted] { granted->callback(granted->context); }});
    }
    requests.clear();
}

// Stores the value under its connection and value handle for notificationsOn. The existence of the
// link is not checked, and a value is lost to the record if sending is blocked.
int StandInStack::att_server_notify(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                    const std::uint8_t* data, std::uint16_t length) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_attCanSend) {
        return 0x57;  // no buffer
    }
    _notifications[{connectionHandle, valueHandle}].emplace_back(data, data + length);
    return 0;
}

// Plays a client that connects to the local ATT server. The link exists when this returns, while
// the two events wait for the loop: first the HCI one, then the one for the ATT handler.
std::uint16_t StandInStack::remoteAttConnect(const Address& address) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint16_t handle = _nextConnectionHandle++;
    _leLinks[handle].address = address;
    queueLeConnectionCompleteLocked(0, handle, 1, address);
    // The length 9 is the address type, six address bytes and the connection handle.
    std::vector<std::uint8_t> event{ATT_EVENT_CONNECTED, 9, 0x00};
    appendAddress(event, address);
    event.insert(event.end(), {lowByte(handle), highByte(handle)});
    queueLocked({false, _attEvents, HCI_EVENT_PACKET, 0, std::move(event)});
    return handle;
}

// Only reports the new MTU to the ATT handler. The mtu stored with the link, which limits GATT
// client writes, is not changed.
void StandInStack::remoteAttMtu(std::uint16_t connectionHandle, std::uint16_t mtu) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueLocked({false,
                 _attEvents,
                 HCI_EVENT_PACKET,
                 0,
                 {ATT_EVENT_MTU_EXCHANGE_COMPLETE, 4, lowByte(connectionHandle), highByte(connectionHandle),
                  lowByte(mtu), highByte(mtu)}});
}

void StandInStack::remoteAttWrite(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                  const std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Copied under the mutex, so a later att_server_init does not affect a write that is already
    // queued. The action owns a copy of the data as well, because the caller's vector may be gone
    // when it runs.
    const AttWriteHandler write = _attWrite;
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, {}, 0, [write, connectionHandle, attributeHandle, data] {
                     if (write) {
                         write(connectionHandle, attributeHandle, 0, 0, data.data(),
                               static_cast<std::uint16_t>(data.size()));
                     }
                 }});
}

// Queues a read on the loop and waits for it, so it needs a running loop and a caller on another
// thread. The result has at most size bytes and is empty if no read handler is set.
std::vector<std::uint8_t> StandInStack::remoteAttRead(std::uint16_t connectionHandle,
                                                      std::uint16_t attributeHandle, std::uint16_t offset,
                                                      std::uint16_t size) {
    // Shared between this method and the queued action, so the buffer stays valid whichever of
    // them finishes first.
    auto result = std::make_shared<std::vector<std::uint8_t>>(size);
    {
        // The inner block ends the lock before settle, which takes the same mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        const AttReadHandler read = _attRead;
        queueLocked(
            {true, {}, HCI_EVENT_PACKET, 0, {}, 0, [read, result, connectionHandle, attributeHandle, offset] {
                 const std::uint16_t n = read
                                             ? read(connectionHandle, attributeHandle, offset, result->data(),
                                                    static_cast<std::uint16_t>(result->size()))
                                             : 0;
                 // The handler returns how many bytes it wrote. A number above the buffer size is
                 // cut to it, so the result does not grow.
                 result->resize(std::min<std::size_t>(n, result->size()));
             }});
    }
    settle();
    return *result;
}

void StandInStack::remoteAttDisconnect(std::uint16_t connectionHandle) {
    remoteLeDisconnect(connectionHandle, 0x13);  // remote user terminated
}

// Values are in the order sent, and the list is empty if there were none. They stay available
// after the link has gone.
std::vector<std::vector<std::uint8_t>> StandInStack::notificationsOn(std::uint16_t connectionHandle,
                                                                     std::uint16_t valueHandle) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _notifications.find({connectionHandle, valueHandle});
    return it == _notifications.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

// Switching to true also releases the requests that were waiting. Switching to false does not take
// back callbacks already queued.
void StandInStack::setAttCanSend(bool can) {
    std::lock_guard<std::mutex> lock(_mutex);
    _attCanSend = can;
    grantAttRequestsLocked();
}

// Shared by incoming links, which pass role 1, and links made by gap_connect, which pass role 0.
// It only queues the event; the entry in _leLinks is the caller's task.
void StandInStack::queueLeConnectionCompleteLocked(std::uint8_t status, std::uint16_t handle,
                                                   std::uint8_t role, const Address& address) {
    // The length 19 is 6 bytes up to the address type, 6 for the address and 7 for the connection
    // parameters.
    std::vector<std::uint8_t> event{HCI_EVENT_LE_META,
                                    19,
                                    HCI_SUBEVENT_LE_CONNECTION_COMPLETE,
                                    status,
                                    lowByte(handle),
                                    highByte(handle),
                                    role,
                                    0x00};
    appendAddress(event, address);
    event.insert(event.end(), {lowByte(_leInterval), highByte(_leInterval), 0, 0, 0xF4, 0x01, 0x00});
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, std::move(event)});
}

// Plays the peer's side of pairing with three outcomes. No fixed passkey: success, but not
// authenticated. The right passkey: success and authenticated. A wrong one: an event with an error
// status, and the link stays up without authentication. An unknown connection is ignored.
void StandInStack::remoteLePair(std::uint16_t connectionHandle, std::uint32_t passkey) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return;
    }
    // Without a passkey to display, pairing is "just works": encrypted, not authenticated.
    const bool right = _hasFixedPasskey && passkey == _fixedPasskey;
    link->second.authenticated = right;
    // The length 11 is two handle bytes, the address type, six address bytes and two bytes for the
    // status and reason.
    std::vector<std::uint8_t> event{SM_EVENT_PAIRING_COMPLETE, 11, lowByte(connectionHandle),
                                    highByte(connectionHandle), 0x00};
    appendAddress(event, link->second.address);
    event.insert(event.end(), {static_cast<std::uint8_t>(right || !_hasFixedPasskey ? 0 : 0x05),
                               static_cast<std::uint8_t>(right || !_hasFixedPasskey ? 0 : 0x01)});
    // The list is copied when the result is queued, unlike HCI events, whose handlers are looked
    // up at delivery. A handler added later misses this event, and one that is removed must remain
    // valid until it has been delivered.
    const std::vector<PacketCallbackRegistration*> handlers = _smHandlers;
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, {}, 0, [handlers, event] {
                     for (PacketCallbackRegistration* handler : handlers) {
                         handler->callback(HCI_EVENT_PACKET, 0, event.data(),
                                           static_cast<std::uint16_t>(event.size()));
                     }
                 }});
}

// Reports a new interval for one connection. The default for later connections, set by
// setLeConnectionInterval, is not changed.
void StandInStack::remoteLeConnectionUpdate(std::uint16_t connectionHandle, std::uint16_t intervalUnits) {
    injectHciEvent({HCI_EVENT_LE_META, 10, HCI_SUBEVENT_LE_CONNECTION_UPDATE_COMPLETE, 0,
                    lowByte(connectionHandle), highByte(connectionHandle), lowByte(intervalUnits),
                    highByte(intervalUnits), 0, 0, 0xF4, 0x01});
}

// Used in the connection-complete events of links made after this call.
void StandInStack::setLeConnectionInterval(std::uint16_t intervalUnits) {
    std::lock_guard<std::mutex> lock(_mutex);
    _leInterval = intervalUnits;
}

void StandInStack::setLePhy(std::uint8_t tx, std::uint8_t rx) {
    std::lock_guard<std::mutex> lock(_mutex);
    _phyTx = tx;
    _phyRx = rx;
}

// Stays in force for this opcode until it is set again. hci_send_cmd looks it up only for opcodes
// of the vendor group, so a value for another opcode has no effect.
void StandInStack::setVendorCommandStatus(std::uint16_t opcode, std::uint8_t status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _vendorStatus[opcode] = status;
}

// False for an unknown connection, as well as for one that is encrypted without a passkey.
bool StandInStack::gap_authenticated(std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    return link != _leLinks.end() && link->second.authenticated;
}

int StandInStack::gap_disconnect(std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_disconnect {:04X}", connectionHandle));
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return 0x02;  // unknown connection
    }
    // Read before the erase, which ends the entry's life. The flag decides whether the ATT handler
    // is told as well.
    const bool central = link->second.central;
    _leLinks.erase(link);
    queueLeDisconnectionLocked(connectionHandle, ERROR_CODE_CONNECTION_TERMINATED_BY_LOCAL_HOST, central);
    return 0;
}

void StandInStack::gap_set_connection_phys(std::uint8_t phys) {
    record(fmt::format("gap_set_connection_phys {}", phys));
}

// The return value only says whether the attempt was started; the connection itself is reported by
// an event. A peer added with addGattPeer connects at once. Any other address leaves the attempt
// open and blocks further ones until gap_connect_cancel or power-off.
int StandInStack::gap_connect(const std::uint8_t address[6], std::uint8_t addressType) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gap_connect {} {}", addressText(address), addressType));
    if (_connecting) {
        return 0x0C;  // command disallowed: one connection at a time
    }
    Address target;
    std::copy(address, address + 6, target.begin());
    if (_gattPeers.count(target) == 0) {
        // Nobody answers: the connection stays pending until cancelled.
        _connecting = true;
        // Kept so that the event caused by a cancel can name the address.
        _connectingTo = target;
        return 0;
    }
    const std::uint16_t handle = _nextConnectionHandle++;
    LeLink& link = _leLinks[handle];
    link.address = target;
    // Marks a link made from this side. gattConnectionTo and service discovery accept only such
    // links.
    link.central = true;
    queueLeConnectionCompleteLocked(0, handle, 0, target);
    return 0;
}

int StandInStack::gap_connect_cancel() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("gap_connect_cancel");
    if (_connecting) {
        _connecting = false;
        // The pending attempt ends with a connection-complete event that carries an error status
        // and handle 0, so the receiver must check the status first. If nothing is pending, a
        // cancel is only recorded.
        queueLeConnectionCompleteLocked(0x02, 0, 0, _connectingTo);
    }
    return 0;
}

int StandInStack::gap_request_connection_parameter_update(std::uint16_t connectionHandle,
                                                          std::uint16_t intervalMin,
                                                          std::uint16_t intervalMax, std::uint16_t latency,
                                                          std::uint16_t supervisionTimeout) {
    record(fmt::format("gap_request_connection_parameter_update {:04X} {} {} {} {}", connectionHandle,
                       intervalMin, intervalMax, latency, supervisionTimeout));
    return 0;
}

// Adding the same address again replaces its services and MTU. An attempt already pending for this
// address is not completed by it; the peer must be added before gap_connect.
void StandInStack::addGattPeer(const Address& address, std::vector<RemoteService> services,
                               std::uint16_t mtu) {
    std::lock_guard<std::mutex> lock(_mutex);
    _gattPeers[address] = {std::move(services), mtu};
}

// Looks only at links made by gap_connect, so an incoming link from the same address is not
// returned. 0xFFFF means there is none.
std::uint16_t StandInStack::gattConnectionTo(const Address& address) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [handle, link] : _leLinks) {
        if (link.central && link.address == address) {
            return handle;
        }
    }
    return 0xFFFF;
}

// Queues the whole answer in one go: the MTU, one result per service in the order given to
// addGattPeer, then the completion. An unknown or incoming link gives an error code and no events.
int StandInStack::gatt_client_discover_primary_services(PacketHandler handler,
                                                        std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gatt_client_discover_primary_services {:04X}", connectionHandle));
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end() || !link->second.central) {
        return 0x02;
    }
    const auto peer = _gattPeers.find(link->second.address);
    // 23 is the MTU that ATT uses when nothing larger was agreed.
    const std::uint16_t mtu = peer == _gattPeers.end() ? 23 : peer->second.mtu;
    // The client exchanges the MTU before its first query.
    link->second.mtu = mtu;
    queueLocked({false,
                 handler,
                 HCI_EVENT_PACKET,
                 0,
                 {GATT_EVENT_MTU, 4, lowByte(connectionHandle), highByte(connectionHandle), lowByte(mtu),
                  highByte(mtu)}});
    if (peer != _gattPeers.end()) {
        for (const RemoteService& service : peer->second.services) {
            // The length 22 is the connection handle, the first and last attribute handle with two
            // bytes each, and the 16-byte UUID.
            std::vector<std::uint8_t> event{GATT_EVENT_SERVICE_QUERY_RESULT,
                                            22,
                                            lowByte(connectionHandle),
                                            highByte(connectionHandle),
                                            lowByte(service.start),
                                            highByte(service.start),
                                            lowByte(service.end),
                                            highByte(service.end)};
            event.insert(event.end(), service.uuid128.begin(), service.uuid128.end());
            queueLocked({false, handler, HCI_EVENT_PACKET, 0, std::move(event)});
        }
    }
    // Comes last, as it tells the handler that no more results follow. It is sent even if the peer
    // offers no services.
    queueLocked({false,
                 handler,
                 HCI_EVENT_PACKET,
                 0,
                 {GATT_EVENT_QUERY_COMPLETE, 3, lowByte(connectionHandle), highByte(connectionHandle), 0}});
    return 0;
}

// The notification object belongs to the caller and only its pointer is kept. It must exist until
// listening is stopped or the link goes down, which removes it from the list.
void StandInStack::gatt_client_listen_for_characteristic_value_updates(
    GattClientNotification* notification, PacketHandler handler, std::uint16_t connectionHandle,
    const GattClientCharacteristic* characteristic) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gatt_client_listen_for_characteristic_value_updates {:04X} {:04X}",
                                 connectionHandle, characteristic->valueHandle));
    notification->callback = std::move(handler);
    notification->connectionHandle = connectionHandle;
    notification->valueHandle = characteristic->valueHandle;
    // Listening again with the same object updates its handler and handles but does not enter it
    // twice, which would double each notification.
    if (std::find(_gattListeners.begin(), _gattListeners.end(), notification) == _gattListeners.end()) {
        _gattListeners.push_back(notification);
    }
}

// The object is still read for the record, so it must be valid here. Notifications already queued
// carry their own copy of the handler and still arrive.
void StandInStack::gatt_client_stop_listening_for_characteristic_value_updates(
    GattClientNotification* notification) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gatt_client_stop_listening_for_characteristic_value_updates {:04X}",
                                 notification->valueHandle));
    _gattListeners.erase(std::remove(_gattListeners.begin(), _gattListeners.end(), notification),
                         _gattListeners.end());
}

int StandInStack::gatt_client_write_client_characteristic_configuration(
    PacketHandler handler, std::uint16_t connectionHandle, const GattClientCharacteristic* characteristic,
    std::uint16_t configuration) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("gatt_client_write_client_characteristic_configuration {:04X} {:04X} {}",
                                 connectionHandle, characteristic->valueHandle, configuration));
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return 0x02;
    }
    // Remembered per value. remoteGattNotify delivers only if this is 1, so listening alone is not
    // enough to receive anything.
    link->second.configurations[characteristic->valueHandle] = configuration;
    queueLocked({false,
                 handler,
                 HCI_EVENT_PACKET,
                 0,
                 {GATT_EVENT_QUERY_COMPLETE, 3, lowByte(connectionHandle), highByte(connectionHandle), 0}});
    return 0;
}

// The counterpart of att_server_request_to_send_notification for client writes; here
// setGattCanWrite decides when the callback comes.
int StandInStack::gatt_client_request_to_write_without_response(ContextCallbackRegistration* registration,
                                                                std::uint16_t connectionHandle) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& request : _gattRequests) {
        if (request.first == registration) {
            return 0;
        }
    }
    _gattRequests.emplace_back(registration, connectionHandle);
    grantGattRequestsLocked();
    return 0;
}

void StandInStack::grantGattRequestsLocked() {
    grantLocked(_gattRequests, _gattCanWrite);
}

int StandInStack::gatt_client_write_value_of_characteristic_without_response(std::uint16_t connectionHandle,
                                                                             std::uint16_t valueHandle,
                                                                             std::uint16_t length,
                                                                             const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return 0x02;
    }
    // The write carries 3 bytes of header in front of the value. With an MTU of 23, a value of 20
    // bytes passes and one of 21 is refused.
    if (length + 3 > link->second.mtu) {
        return GATT_CLIENT_VALUE_TOO_LONG;
    }
    // Stored with the link, so gattWritesOn can return the values only while the link exists.
    link->second.writes[valueHandle].emplace_back(data, data + length);
    return 0;
}

// Plays a notification from the peer. Every listener for this connection and value gets its own
// event, in the order in which they began to listen.
void StandInStack::remoteGattNotify(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                    const std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    // The lookup creates an entry of 0 for a value that was not configured. That changes nothing
    // for gattConfigurationOf, which returns 0 for a missing entry too.
    if (link == _leLinks.end() || link->second.configurations[valueHandle] != 1) {
        return;
    }
    for (const GattClientNotification* listener : _gattListeners) {
        if (listener->connectionHandle == connectionHandle && listener->valueHandle == valueHandle) {
            std::vector<std::uint8_t> event{GATT_EVENT_NOTIFICATION,
                                            0,
                                            lowByte(connectionHandle),
                                            highByte(connectionHandle),
                                            lowByte(valueHandle),
                                            highByte(valueHandle),
                                            lowByte(static_cast<std::uint16_t>(data.size())),
                                            highByte(static_cast<std::uint16_t>(data.size()))};
            event.insert(event.end(), data.begin(), data.end());
            // One byte cannot hold longer lengths, so it stops at 255. The real size is in the two
            // bytes before the data: 300 bytes give 0xFF here and 0x012C there, so a receiver has
            // to use the latter.
            event[1] = static_cast<std::uint8_t>(std::min<std::size_t>(event.size() - 2, 255));
            queueLocked({false, listener->callback, HCI_EVENT_PACKET, 0, std::move(event)});
        }
    }
}

// 0 stands for not configured, for an unknown value and for an unknown link alike.
std::uint16_t StandInStack::gattConfigurationOf(std::uint16_t connectionHandle,
                                                std::uint16_t valueHandle) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return 0;
    }
    const auto it = link->second.configurations.find(valueHandle);
    return it == link->second.configurations.end() ? 0 : it->second;
}

// Empty once the link has gone, because the writes are erased with it. Read them before
// disconnecting.
std::vector<std::vector<std::uint8_t>> StandInStack::gattWritesOn(std::uint16_t connectionHandle,
                                                                  std::uint16_t valueHandle) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return {};
    }
    const auto it = link->second.writes.find(valueHandle);
    return it == link->second.writes.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

// Switching to true also releases the waiting write requests.
void StandInStack::setGattCanWrite(bool can) {
    std::lock_guard<std::mutex> lock(_mutex);
    _gattCanWrite = can;
    grantGattRequestsLocked();
}

// Plays a loss of the link from the far side, with the given reason. An unknown or already closed
// connection is ignored, so only one disconnection is reported.
void StandInStack::remoteLeDisconnect(std::uint16_t connectionHandle, std::uint8_t reason) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto link = _leLinks.find(connectionHandle);
    if (link == _leLinks.end()) {
        return;
    }
    const bool central = link->second.central;
    _leLinks.erase(link);
    queueLeDisconnectionLocked(connectionHandle, reason, central);
}

// Called after the link is taken out of _leLinks, or just before the whole map is cleared. It
// removes the listeners of this connection, then queues the HCI event and, for an incoming link,
// the ATT one.
void StandInStack::queueLeDisconnectionLocked(std::uint16_t connectionHandle, std::uint8_t reason,
                                              bool central) {
    _gattListeners.erase(std::remove_if(_gattListeners.begin(), _gattListeners.end(),
                                        [connectionHandle](const GattClientNotification* n) {
                                            return n->connectionHandle == connectionHandle;
                                        }),
                         _gattListeners.end());
    queueLocked({true,
                 {},
                 HCI_EVENT_PACKET,
                 0,
                 {HCI_EVENT_DISCONNECTION_COMPLETE, 4, 0, lowByte(connectionHandle),
                  highByte(connectionHandle), reason}});
    // A phone's link is the ATT server's too.
    if (!central) {
        queueLocked({false,
                     _attEvents,
                     HCI_EVENT_PACKET,
                     0,
                     {ATT_EVENT_DISCONNECTED, 2, lowByte(connectionHandle), highByte(connectionHandle)}});
    }
}

void StandInStack::device_information_service_server_init() {
    record("device_information_service_server_init");
}
// The text must be a null-terminated string. It is copied into the record, so the caller's buffer
// is not needed afterwards.
void StandInStack::device_information_service_server_set_manufacturer_name(const char* text) {
    record(fmt::format("device_information_service_server_set_manufacturer_name {}", text));
}
void StandInStack::device_information_service_server_set_model_number(const char* text) {
    record(fmt::format("device_information_service_server_set_model_number {}", text));
}
void StandInStack::device_information_service_server_set_serial_number(const char* text) {
    record(fmt::format("device_information_service_server_set_serial_number {}", text));
}
void StandInStack::device_information_service_server_set_hardware_revision(const char* text) {
    record(fmt::format("device_information_service_server_set_hardware_revision {}", text));
}
void StandInStack::device_information_service_server_set_software_revision(const char* text) {
    record(fmt::format("device_information_service_server_set_software_revision {}", text));
}

// Plays a peer that opens a BNEP channel. Ids come from the same counter as RFCOMM channels but
// are not entered in _channels, so hasChannel and openChannels do not know them.
std::uint16_t StandInStack::remoteBnepConnect(const Address& address) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint16_t cid = _nextCid++;
    const std::uint16_t handle = _nextConnectionHandle++;
    // The length 17 is the status, two bytes each for the cid, two UUIDs and the frame size of
    // 1691, then six address bytes and the connection handle.
    std::vector<std::uint8_t> event{BNEP_EVENT_CHANNEL_OPENED,
                                    17,
                                    0,
                                    lowByte(cid),
                                    highByte(cid),
                                    0x15,
                                    0x11,
                                    0x16,
                                    0x11,
                                    lowByte(1691),
                                    highByte(1691)};
    appendAddress(event, address);
    event.insert(event.end(), {lowByte(handle), highByte(handle)});
    queueLocked({false, _bnepHandler, HCI_EVENT_PACKET, cid, std::move(event)});
    return cid;
}

// Only sends the closing event. Nothing is stored per BNEP connection, so neither the id nor an
// earlier close is checked.
void StandInStack::remoteBnepDisconnect(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueLocked({false,
                 _bnepHandler,
                 HCI_EVENT_PACKET,
                 cid,
                 {BNEP_EVENT_CHANNEL_CLOSED, 2, lowByte(cid), highByte(cid)}});
}

// Plays a packet that the local network interface wants to send. It reaches the function given to
// btstack_network_init on the loop's thread, and it is dropped if there is none.
void StandInStack::networkPacketOut(const std::vector<std::uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Copied together with the packet, so the action uses what was valid at the time of the call
    // and does not need the mutex when it runs.
    const auto send = _networkSend;
    queueLocked({true, {}, HCI_EVENT_PACKET, 0, {}, 0, [send, packet] {
                     if (send) {
                         send(packet.data(), static_cast<std::uint16_t>(packet.size()));
                     }
                 }});
}

std::vector<std::vector<std::uint8_t>> StandInStack::bnepSentOn(std::uint16_t cid) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _bnepSent.find(cid);
    return it == _bnepSent.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

bool StandInStack::networkUp() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _networkUp;
}

// Accepts each packet and keeps a copy per cid for bnepSentOn, without asking for a can-send event
// first.
int StandInStack::bnep_send(std::uint16_t cid, const std::uint8_t* packet, std::uint16_t length) {
    std::lock_guard<std::mutex> lock(_mutex);
    _bnepSent[cid].emplace_back(packet, packet + length);
    return 0;
}

// There is no flow control for BNEP: each request is answered with its own event, and repeated
// requests are not merged as they are for RFCOMM.
int StandInStack::bnep_request_can_send_now_event(std::uint16_t cid) {
    std::lock_guard<std::mutex> lock(_mutex);
    queueLocked({false,
                 _bnepHandler,
                 HCI_EVENT_PACKET,
                 cid,
                 {BNEP_EVENT_CAN_SEND_NOW, 2, lowByte(cid), highByte(cid)}});
    return 0;
}

// The function is not called from here. networkPacketOut passes packets to it through the loop.
void StandInStack::btstack_network_init(std::function<void(const std::uint8_t*, std::uint16_t)> send) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("btstack_network_init");
    _networkSend = std::move(send);
}

// Only sets the flag that networkUp reports; no network interface is created on the system.
int StandInStack::btstack_network_up(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(fmt::format("btstack_network_up {}", addressText(address)));
    _networkUp = true;
    return 0;
}

int StandInStack::btstack_network_down() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("btstack_network_down");
    _networkUp = false;
    return 0;
}

std::string StandInStack::btstack_network_get_name() {
    return "bnep0";
}

void StandInStack::btstack_network_packet_sent() {
    record("btstack_network_packet_sent");
}

}  // namespace platform::bt
