/*
 * Runs the Bluetooth host stack on one run-loop thread and gives the rest of the program a front
 * to it. Callers store settings under mutex and queue tasks; handleBTstackCalls runs these on the
 * loop, after a wake-up or on the one-second service timer, and keeps those that return false for
 * the next pass. Events enter through the packet handlers, update the RFCOMM, ATT or GATT tables,
 * each under a mutex of its own, and go on to the owner through copied callbacks. Outgoing data
 * waits in queues until the stack grants a send.
 */
#include "bluetoothSubsystem/BTstackAdapter.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "bluetoothSubsystem/BtUtils.h"
#include "btstack/RemoteSide.h"
#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"

namespace zek::bluetooth {

namespace {

// Period of the service timer. It bounds how long a delayed or unfinished task waits for its next
// pass when no wake-up comes sooner.
constexpr std::uint32_t kServiceTickMs = 1000;
constexpr std::uint32_t kWatchdogMs = 2000;
constexpr unsigned kMaxPowerOnFailures = 11;
constexpr std::uint32_t kClassOfDevice = 0x11F00;  // positioning service, uncategorised device
constexpr std::uint16_t kPanNetworkAccessPoint = 0x1116;
constexpr std::uint16_t kBnepMaxFrameSize = 1691;
constexpr std::uint32_t kUartBaudrate = 3000000;
const char* const kLinkKeyPath = "/home/root/config/bt_link_keys";

constexpr std::uint16_t kRfcommMaxFrameSize = 0xFFFF;
// First size of the FIFO of an RFCOMM connection; sendRfcommData grows it on demand up to
// kSendFifoCeiling.
constexpr std::size_t kSendFifoSize = 8192;
constexpr std::uint32_t kClientRetryMs = 5000;
constexpr std::uint32_t kSendRetryMs = 1000;
// Compared with the elapsed loop time on the service tick, so a poll falls on the first tick at or
// after 11 s.
constexpr std::uint32_t kRssiPollMs = 11000;
constexpr std::uint32_t kTxPowerPollMs = 31000;
constexpr std::uint32_t kRoleRequestMs = 10000;
constexpr std::uint16_t kOpChangeConnectionPacketType = 0x040F;
constexpr std::uint16_t kOpReadTransmitPowerLevel = 0x0C2D;
constexpr std::uint16_t kOpLeReadPhy = 0x2030;
constexpr std::uint16_t kOpLeSetPhy = 0x2032;
// The controller maker's vendor commands.
constexpr std::uint16_t kOpNxpWriteBleTxPower = 0xFC87;
constexpr std::uint16_t kOpNxpUpdateTxMaxPower = 0xFCEE;
constexpr std::uint16_t kOpNxpReadCalibrationData = 0xFC62;
constexpr std::uint32_t kGattRetryMs = 5000;
constexpr std::uint8_t kStatusUnknownConnection = 0x02;
constexpr std::uint16_t kSupervisionTimeout = 500;  // 10 ms units: 5 s
// DM1, DH1, DM3, DH3, DM5, DH5, and the bits that forbid the 2- and 3-Mbit packets.
constexpr std::uint16_t kBasicRatePacketTypes = 0xFF1E;

// Port status bits and the V.24 signals they stand for.
constexpr std::pair<std::uint8_t, std::uint8_t> kPortSignals[] = {{1, 0x08}, {2, 0x04}, {4, 0x40}, {8, 0x80}};

// Translates port status bits into signals through kPortSignals; bits without an entry are
// dropped. Status 5 (bits 1 and 4) gives 0x08 | 0x40 = 0x48.
std::uint8_t toSignals(std::uint8_t portStatus) {
    std::uint8_t signals = 0;
    for (const auto& [bit, signal] : kPortSignals) {
        if (portStatus & bit) {
            signals |= signal;
        }
    }
    return signals;
}

// The inverse of toSignals over the same table: signals 0x48 give status 5. Signal bits outside
// the table are ignored.
std::uint8_t toPortStatus(std::uint8_t signals) {
    std::uint8_t portStatus = 0;
    for (const auto& [bit, signal] : kPortSignals) {
        if (signals & signal) {
            portStatus |= bit;
        }
    }
    return portStatus;
}

// Low byte first: the bytes 0x34 0x12 give 0x1234. The caller has to make sure that two bytes are
// there.
std::uint16_t little16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Event addresses come least significant byte first.
void readAddress(const std::uint8_t* bytes, std::uint8_t address[6]) {
    // The last of the six event bytes becomes address[0], so the result is in the order in which
    // addresses are written.
    for (int i = 0; i < 6; ++i) {
        address[i] = bytes[5 - i];
    }
}

// Run-loop time is later than the deadline, on the wrapping millisecond clock.
bool isLater(std::uint32_t now, std::uint32_t deadline) {
    // The signed difference keeps the order across the wrap: now 5 and deadline 0xFFFFFFFB differ
    // by 10, so the deadline has passed. This holds while the two are less than 2^31 ms, about
    // 24.8 days, apart. Equal times do not count as later.
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// The process's stack; on the stand-in, its remote side listens where the root's settings say
// (only test and demonstration roots name a port).
platform::bt::HostStack& processStack() {
    platform::bt::HostStack& stack = platform::bt::hostStack();
    unsigned port = 0;
    // A missing key or port 0 leaves the stack without a remote side. A bad port or a failed start
    // is logged, and the stack is returned all the same, so the adapter can still be built.
    if (ConfigUtil::getInstance().getUInt("bluetooth_config.standin_remote_port", port) == 0 && port > 0) {
        Poco::Logger& logger = DebugLogger::getInstance().getLogger("BluetoothSubsystem");
        if (port > 0xFFFF) {
            logger.error(fmt::format("bluetooth_config.standin_remote_port {} is no port", port));
            return stack;
        }
        try {
            std::string why;
            const std::uint16_t bound =
                platform::bt::startProcessRemoteSide(static_cast<std::uint16_t>(port), why);
            if (bound != 0)
                logger.information(fmt::format("Bluetooth stand-in: remote side on 127.0.0.1:{}", bound));
            else
                logger.warning(
                    fmt::format("Bluetooth stand-in: {}; tried again every second, the rest serves", why));
        } catch (const std::exception& e) {
            logger.error(std::string("Bluetooth stand-in: ") + e.what());
        }
    }
    return stack;
}

// How many bonds the link-key store keeps: any device that knows the PIN can bond.
std::size_t bondCapacity(Poco::Logger& logger) {
    constexpr const char* kKey = "bluetooth_config.max_bonds";
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned bonds = LinkKeyFile::kDefaultCapacity;
    // A missing key means the default without a word; a key that is present but unreadable, zero
    // or above the maximum is logged and replaced by the default rather than clamped.
    if (config.has(kKey) &&
        (config.getUInt(kKey, bonds) != 0 || bonds < 1 || bonds > LinkKeyFile::kMaxCapacity)) {
        logger.error(fmt::format("{} is not a number of bonds from 1 to {}; {} kept", kKey,
                                 LinkKeyFile::kMaxCapacity, LinkKeyFile::kDefaultCapacity));
        // Set again because the call above may have put the out-of-range setting into bonds.
        bonds = LinkKeyFile::kDefaultCapacity;
    }
    return bonds;
}

// How many LE links the ATT server keeps at once: the board's controller holds no more.
std::size_t leLinkCapacity(Poco::Logger& logger) {
    constexpr const char* kKey = "bluetooth_config.max_le_links";
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned links = BTstackAdapter::kDefaultLeLinks;
    // The same rule as for the bonds: 0 or 65 is reported and the default used, 1 and 64 are
    // accepted.
    if (config.has(kKey) && (config.getUInt(kKey, links) != 0 || links < 1 || links > 64)) {
        logger.error(fmt::format("{} is not a number of LE links from 1 to 64; {} kept", kKey,
                                 BTstackAdapter::kDefaultLeLinks));
        links = BTstackAdapter::kDefaultLeLinks;
    }
    return links;
}

}  // namespace

// Built at first use, which initialises the stack and starts its thread; C++ makes concurrent
// first calls wait for the one that constructs.
BTstackAdapter& BTstackAdapter::instance() {
    static BTstackAdapter adapter(processStack());
    return adapter;
}

// Wires the callbacks, initialises the stack layers and starts the loop thread last, so the set-up
// calls are done before the loop begins and cannot race with it. The power-on is left to start.
// Timers, registrations and lambdas carry this as their context, so the object must stay at its
// address and outlive the loop.
BTstackAdapter::BTstackAdapter(platform::bt::HostStack& stack)
    : _stack(stack),
      logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")),
      maxLeLinks(leLinkCapacity(logger)),
      linkKeys(platform::rooted(kLinkKeyPath), logger, bondCapacity(logger)) {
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
    inquiryTimer.process = [](platform::bt::TimerSource* timer) {
        static_cast<BTstackAdapter*>(timer->context)->inquiryTimerHanler();
    };
    inquiryTimer.context = this;
    hciEventHandler.callback = [this](std::uint8_t type, std::uint16_t channel, const std::uint8_t* packet,
                                      std::uint16_t size) { packetHandler(type, channel, packet, size); };
    smEventHandler.callback = [this](std::uint8_t type, std::uint16_t, const std::uint8_t* packet,
                                     std::uint16_t size) {
        // Packets of other types are dropped here, so onSmEvent can take its bytes for an event.
        if (type == platform::bt::HCI_EVENT_PACKET) {
            onSmEvent(packet, size);
        }
    };
    gattClientHandler = [this](std::uint8_t type, std::uint16_t channel, const std::uint8_t* packet,
                               std::uint16_t size) { packetHandlerGattClient(type, channel, packet, size); };

    std::string devTty;
    ConfigUtil::getInstance().getString("bluetooth_config.dev_tty", devTty);

    _stack.btstack_memory_init();
    _stack.btstack_run_loop_init();
    _stack.hci_init({devTty, kUartBaudrate, true});
    _stack.hci_add_event_handler(&hciEventHandler);
    // Armed once here and then by its own handler. The tick does not depend on the power state, so
    // delayed tasks are looked at while the stack is off too.
    _stack.btstack_run_loop_set_timer(&serviceTimer, kServiceTickMs);
    _stack.btstack_run_loop_add_timer(&serviceTimer);
    _stack.l2cap_init();
    _stack.rfcomm_init();
    _stack.sdp_init();
    _stack.sm_init();
    _stack.sm_add_event_handler(&smEventHandler);
    _stack.att_server_init(
        [this](std::uint16_t connection, std::uint16_t attribute, std::uint16_t offset, std::uint8_t* buffer,
               std::uint16_t size) { return onAttReadCallback(connection, attribute, offset, buffer, size); },
        [this](std::uint16_t connection, std::uint16_t attribute, std::uint16_t, std::uint16_t offset,
               const std::uint8_t* data,
               std::uint16_t size) { return onAttWriteCallback(connection, attribute, offset, data, size); });
    _stack.att_server_register_packet_handler(
        [this](std::uint8_t type, std::uint16_t channel, const std::uint8_t* packet, std::uint16_t size) {
            packetHandlerAtt(type, channel, packet, size);
        });
    _stack.gatt_client_init();
    _stack.bnep_init();
    // The BNEP service stays registered until the destructor; startPanServer and stopPanServer
    // only add and remove the SDP record that announces it.
    _stack.bnep_register_service(
        [this](std::uint8_t type, std::uint16_t channel, const std::uint8_t* packet, std::uint16_t size) {
            packetHandlerBnep(type, channel, packet, size);
        },
        kPanNetworkAccessPoint, kBnepMaxFrameSize);
    _stack.btstack_network_init(
        [this](const std::uint8_t* packet, std::uint16_t size) { onNetworkSendCallback(packet, size); });
    _stack.hci_set_inquiry_mode(2);  // results with RSSI and extended inquiry response

    thread.start(*this);
}

// Ends the loop and waits for its thread first: after the join no loop callback can run, and the
// rest is taken down from this thread without locks. The timers, including the user timers whose
// entries this object owns, leave the loop before their storage goes.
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
    _stack.btstack_run_loop_remove_timer(&inquiryTimer);
    for (auto& [name, userTimer] : userTimers) {
        _stack.btstack_run_loop_remove_timer(&userTimer.timer);
    }
    _stack.hci_remove_event_handler(&hciEventHandler);
    _stack.hci_close();
    _stack.hci_deinit();
    _stack.btstack_memory_deinit();
    _stack.btstack_run_loop_deinit();
}

// Thread body: stays inside the run loop until the destructor triggers its exit. Queued tasks,
// timers and packet handlers run within this one call.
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

// Returns before anything is powered, as startImpl runs on the loop. The outcome arrives later
// through the callback as READY, OFF, INIT_FAILED or ERROR, called on the loop thread.
void BTstackAdapter::start(StateCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    powerWanted = true;
    stateCallback = std::move(callback);
    scheduleBTstackExecution([this] { return startImpl(); }, 0, GENERIC);
}

// Lowers powerWanted first, so that a doHciReset still on its way does nothing. The queue is
// emptied before the power-off is queued; in the other order the drop would remove stopImpl as
// well.
void BTstackAdapter::stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    powerWanted = false;
    // Switched off, nothing is to come back by itself; the owners start again what they want.
    advertisingOn = extAdvertisingOn = paAdvertisingOn = false;
    dropTasksLocked([](BTS_TASK_ID) { return true; });
    scheduleBTstackExecution([this] { return stopImpl(); }, 0, GENERIC);
}

// Queues a task for the loop thread. A task that returns true is finished; false keeps it for the
// next pass, which is how steps wait for a working stack or a free command slot. An empty task is
// ignored, and id is what cancelBTstackExecution later finds it by.
void BTstackAdapter::scheduleBTstackExecution(Task task, std::uint32_t delayMs, BTS_TASK_ID id) {
    if (!task) {
        return;
    }
    // 0 marks a task as due at once; other deadlines are loop times. At loop time 10000 a delay of
    // 1500 gives 11500, and the first pass later than that runs the task, which the one-second
    // tick normally brings.
    const std::uint32_t deadline = delayMs == 0 ? 0 : _stack.btstack_run_loop_get_time_ms() + delayMs;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        taskQueue.push_back({id, deadline, std::move(task)});
        ++taskCount;
    }
    // A delayed task waits for a later pass, at the latest the service tick.
    if (delayMs == 0) {
        // Each pass walks the whole queue, so this one shared registration serves whatever tasks
        // are waiting.
        _stack.btstack_run_loop_execute_on_main_thread(&wakeUp);
    }
}

// Drops the waiting tasks that carry this id. GENERIC is shared by many unrelated steps, so a step
// that must be cancelled alone needs an id of its own, such as RFCOMM_CLIENT_CONNECT.
void BTstackAdapter::cancelBTstackExecution(BTS_TASK_ID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    dropTasksLocked([id](BTS_TASK_ID taskId) { return taskId == id; });
}

// The caller holds mutex. Outside a pass the matching entries are erased; during one they are only
// marked, because handleBTstackCalls still holds an iterator into the list. taskCount falls once
// for an entry either way, since entries already dropped are passed over.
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

// One pass over the queue on the loop thread, with mutex held throughout, so other threads that
// want to queue a task wait until it ends. Finished tasks are marked and removed together after
// the loop. A task that returns false keeps its place while those behind it still run, so a
// waiting task can be overtaken by its followers.
void BTstackAdapter::handleBTstackCalls() {
    const std::uint32_t now = _stack.btstack_run_loop_get_time_ms();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    passRunning = true;
    // std::list keeps its iterators while tasks append to it, so new due tasks run in this pass.
    for (auto it = taskQueue.begin(); it != taskQueue.end(); ++it) {
        // A task with a deadline runs only in a pass later than it; one with deadline 0 is tried
        // in each pass until it succeeds.
        if (it->dropped || (it->deadline != 0 && !isLater(now, it->deadline))) {
            continue;
        }
        // The callable may have dropped its own entry through a cancel. dropTasksLocked has then
        // lowered taskCount already, and counting the entry again here would make the number
        // wrong.
        if (it->callable() && !it->dropped) {
            it->dropped = true;
            --taskCount;
        }
    }
    passRunning = false;
    // Only now is no iterator into the list in use, so the marked entries can go.
    taskQueue.remove_if([](const QueuedTask& task) { return task.dropped; });
}

void BTstackAdapter::onBTstackAsyncCall() {
    handleBTstackCalls();
}

// Returned by value under the lock, because the loop thread rewrites the text on state events.
std::string BTstackAdapter::getState() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return stateText;
}

std::string BTstackAdapter::getDeviceAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return localAddressText;
}

// Takes effect at the next power-on, when onBtStackStart hands the name to the stack.
void BTstackAdapter::setDeviceName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    deviceName = name;
}

// An empty PIN selects simple pairing at the next power-on, another value legacy PIN pairing. PIN
// requests that come in meanwhile are answered from the new value at once.
void BTstackAdapter::setDevicePincode(const std::string& pincode) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    devicePincode = pincode;
}

// The task reads passkey when it runs, so of several quick calls the last text counts.
void BTstackAdapter::setPasskey(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    passkey = text;
    scheduleBTstackExecution([this] { return setPasskeyImpl(); }, 0, GENERIC);
}

void BTstackAdapter::doHciReset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A reset asked for by an event that was on its way when the owner stopped the stack must not
    // power it on again.
    if (!powerWanted) {
        return;
    }
    // Queued in this order, and each finished after its first run, so the power-off comes before
    // the power-on.
    scheduleBTstackExecution([this] { return stopImpl(); }, 0, GENERIC);
    scheduleBTstackExecution([this] { return startImpl(); }, 0, GENERIC);
}

// Applies the name and the pairing mode before the controller is powered. A configured PIN turns
// simple pairing and secure connections off, since peers that support them would otherwise pair
// without being asked for it. Without a PIN both are on, and the device declares that it has no
// input and no output.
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

// Powers the controller off and clears what goes with it: the RFCOMM table, the advertising
// handles and the PAN channel. It runs as a queued task, from the start watchdog and after too
// many power-on failures, and can be repeated: a second run finds the tables empty.
bool BTstackAdapter::stopImpl() {
    if (logger.debug()) {
        logger.debug("BTS_TASK::POWER_OFF");
    }
    _stack.hci_power_control(false);
    bool clientLinkLost = false;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        clientLinkLost = std::any_of(rfcommConnections.begin(), rfcommConnections.end(),
                                     [](const rfcomm_comm& connection) { return !connection.incoming; });
        rfcommConnections.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The closing events find the table empty; a reset, not a switch-off, connects the client
        // again as a closed link does.
        clientLinkLost = clientLinkLost && powerWanted && !clientAddressText.empty();
        // The controller's advertising sets go with it.
        extAdvHandle = 255;
        // 255 means that there is no advertising set; the next enable then creates one instead of
        // using a handle the controller no longer knows.
        paHandle = 255;
    }
    if (clientLinkLost) {
        // Status 0 is not the code for a hang-up by this side, so this queues a client attempt
        // after the usual delay.
        onRfcommClientDisconnect(0);
    }
    // The BNEP channel goes with the controller.
    BnepCallback down;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // 0xFFFF means that there is no PAN channel. Without one there is no interface to take
        // down and nobody to tell.
        if (bnepChannel == 0xFFFF) {
            return true;
        }
        bnepChannel = 0xFFFF;
        down = bnepDownCallback;
        name = networkInterfaceName;
    }
    _stack.btstack_network_down();
    // A packet still held for the old channel is given up, so it cannot go out on the next one.
    networkPacketLength = 0;
    if (down) {
        down(name);
    }
    return true;
}

// Turns the text into a fixed passkey for LE pairing or, without usable digits, selects pairing
// without one. "123456 abc" gives 123456; "abc" and an empty text give no passkey; "4294967296"
// does not fit 32 bits and gives none either.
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
        // Checked after each digit, so number is at most 4294967295 before the next step, and ten
        // times that plus nine stays far within 64 bits.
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

// Armed when the stack starts to initialise and removed when it reports working. If that takes
// longer than kWatchdogMs, the handler powers the stack off and reports INIT_FAILED.
void BTstackAdapter::startInitializationWatchdogTimer() {
    _stack.btstack_run_loop_set_timer(&watchdogTimer, kWatchdogMs);
    _stack.btstack_run_loop_add_timer(&watchdogTimer);
}

void BTstackAdapter::stopInitializationWatchdogTimer() {
    _stack.btstack_run_loop_remove_timer(&watchdogTimer);
}

// Gives up a start that hangs. The queued tasks are dropped first, so that steps waiting for a
// working stack do not turn up in a later start; whoever is told decides what to start again.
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

// The one-second heartbeat: a pass over the queue, then, on a working stack, the RSSI and power
// polls and the role requests. It arms itself again at the end, so a long pass delays the next
// tick instead of letting ticks pile up.
void BTstackAdapter::serviceTimerHanler() {
    handleBTstackCalls();
    if (stackState == platform::bt::HCI_STATE_WORKING) {
        handleRssiUpdate();
        handleTransmitPowerUpdate();
        optimiseConnectionRoles();
    }
    _stack.btstack_run_loop_set_timer(&serviceTimer, kServiceTickMs);
    _stack.btstack_run_loop_add_timer(&serviceTimer);
}

// Entry for HCI and stack events on the loop thread. Byte 0 is the event code, byte 1 its
// parameter length, and the parameters start at byte 2. Each handler checks that the bytes it
// reads are there and ignores a shorter event.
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
                // Counts the failures since the stack last became ready: the first ten only set
                // the error text, the eleventh powers the stack off.
                giveUp = ++powerOnFailures >= kMaxPowerOnFailures;
            }
            if (giveUp) {
                logger.error("Bluetooth power-on FAILURE... stop trying");
                stopImpl();
            }
            break;
        }
        case platform::bt::BTSTACK_EVENT_DISCOVERABLE_ENABLED:
            onBTstackDicoverableEvent(packet, size);
            break;
        case platform::bt::HCI_EVENT_PIN_CODE_REQUEST:
            onPinCodeRequest(packet, size);
            break;
        case platform::bt::HCI_EVENT_ROLE_CHANGE:
            onRoleChange(packet, size);
            break;
        case platform::bt::GAP_EVENT_RSSI_MEASUREMENT:
            onRssiMeasurement(packet, size);
            break;
        case platform::bt::HCI_EVENT_CONNECTION_PACKET_TYPE_CHANGED:
            onConnPacketTypeChanged(packet, size);
            break;
        case platform::bt::HCI_EVENT_LE_META:
            onLEHciEvents(packet, size);
            break;
        case platform::bt::HCI_EVENT_COMMAND_COMPLETE:
            onHciCommandComplete(packet, size);
            break;
        case platform::bt::HCI_EVENT_DISCONNECTION_COMPLETE:
            onDisconnectionComplete(packet, size);
            break;
        case platform::bt::HCI_EVENT_EXTENDED_INQUIRY_RESULT: {
            InquiryResult result;
            if (parseExtendedInquiryResult(packet, size, result)) {
                // The copy lets the callback run without this lock, so the owner may call the
                // adapter or replace the callback from within it.
                const InquiryResultCallback callback = copied(inquiryResultCallback);
                if (callback) {
                    callback(result);
                }
            }
            break;
        }
        case platform::bt::HCI_EVENT_INQUIRY_COMPLETE: {
            std::function<void()> callback;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // Cleared before the callback, so a client attempt or an inquiry asked for from
                // within it sees the old inquiry as over.
                inquiryActive = false;
                callback = inquiryCompleteCallback;
            }
            if (callback) {
                callback();
            }
            break;
        }
        default:
            break;
    }
}

// Follows the power state of the stack: stores it for stackWorking, drives the start watchdog,
// sets the status text and reports OFF, READY or ERROR. In the working state the adapter does its
// own set-up before the text and the report, so an owner that reacts to READY finds that set-up
// done or queued.
void BTstackAdapter::onBTstackStateEvent(std::uint8_t state) {
    std::uint32_t previous = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        previous = stackState;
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
            // Working after initialising is a controller fresh from its reset; waking from sleep
            // keeps what it had.
            if (previous == platform::bt::HCI_STATE_INITIALIZING) {
                onControllerReset();
            }
            setText("ready");
            report(READY);
            break;
        // Halting and sleeping show as off in the text but are not reported; the owner hears only
        // of the final off state.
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

// Runs each time the stack reports working, after a wake from sleep too. It gives the stack the
// device class and the link-key store, takes over the local address, clears the failure count and
// sends the radio power limits.
void BTstackAdapter::onBtStackReady() {
    _stack.gap_set_class_of_device(kClassOfDevice);
    std::uint8_t address[6] = {};
    _stack.gap_local_bd_addr(address);
    _stack.hci_set_link_key_db(&linkKeys);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        localAddressText = utils::btaddr_to_str(address);
        powerOnFailures = 0;
    }
    updateDiscoverability();
    nxpWriteBleTxPower();
    // The regulatory BR/EDR limit; an unchanged value queues nothing, so the reset that applies a
    // new one does not repeat.
    const int brEdr = WirelessRegSettings::instance()->getBluetoothBrEdrMaxTransmitPower();
    // The command carries the limit as one signed byte, in which 200 dBm would wrap to -56; such a
    // value is logged and left out.
    if (brEdr < std::numeric_limits<std::int8_t>::min() || brEdr > std::numeric_limits<std::int8_t>::max()) {
        logger.warning(fmt::format("BR/EDR max TX power {} dBm is out of range, not applied", brEdr));
    } else {
        setBrEdrMaxTxPower(static_cast<std::int8_t>(brEdr));
    }
}

// The reset emptied the controller: its advertising sets are gone, and what advertised before is
// set up again with its latest data. Each step looks again when it runs, so a stop queued before
// it wins.
void BTstackAdapter::onControllerReset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    extAdvHandle = 255;
    paHandle = 255;
    // The flags hold what was last asked for, so only the kinds that were on are started again.
    if (advertisingOn) {
        scheduleBTstackExecution([this] { return !advertisingOn || enableAdvertisingImpl(true); }, 0,
                                 GENERIC);
    }
    if (extAdvertisingOn) {
        scheduleBTstackExecution([this] { return !extAdvertisingOn || enableExtendedAdvertisingImpl(true); },
                                 0, GENERIC);
    }
    if (paAdvertisingOn) {
        scheduleBTstackExecution([this] { return !paAdvertisingOn || enablePeriodicAdvertisingImpl(true); },
                                 0, GENERIC);
    }
    if (inquiryActive || scanActive || paState != PA_STATE::OFF) {
        scheduleBTstackExecution([this] { return resumeSearchesImpl(); }, 0, GENERIC);
    }
}

// The searches that ran when the controller was reset go on: the inquiry until its timer ends
// it, the LE scan until its completion step, the subscription as after a lost sync.
bool BTstackAdapter::resumeSearchesImpl() {
    if (!stackWorking()) {
        return false;
    }
    std::uint16_t inquirySeconds = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The time already spent is not subtracted: the inquiry starts again with its full length,
        // and inquiryTimer, still running from the first start, ends it on the old schedule. 0
        // means that there is nothing to resume.
        inquirySeconds = inquiryActive ? inquiryDuration : 0;
    }
    if (inquirySeconds > 0) {
        _stack.gap_inquiry_start(inquiryUnits(inquirySeconds));
    }
    if (scanActive) {
        beginLeScan();
    }
    // A sync handle does not survive a controller reset; 0xFFFF marks that there is none.
    paSyncHandle = 0xFFFF;
    switch (paState.load()) {
        case PA_STATE::OFF:
            break;
        case PA_STATE::SCANNING:
            startPaScanning();
            break;
        case PA_STATE::SYNCED:
            // The loss is announced first; then the subscription goes on in the way of an
            // interrupted sync attempt.
            paState = PA_STATE::OFF;
            notifyPaStateChanged();
            [[fallthrough]];
        case PA_STATE::SYNCING:
            // 255 means that the advertiser's set id has not been learned yet, so it has to be
            // found by scanning; with a known id the sync is asked for directly.
            if (paSid == 255) {
                startPaScanning();
            } else {
                startPaSync(paSid);
            }
            break;
    }
    return true;
}

// Copies a callback under mutex so that it can be called after the lock is released; one that is
// replaced in between still runs this once through the copy.
template <typename Callback>
Callback BTstackAdapter::copied(const Callback& slot) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return slot;
}

// Guard of the queued steps: those that return false with it stay in the queue until the stack
// works.
bool BTstackAdapter::stackWorking() {
    if (stackState == platform::bt::HCI_STATE_WORKING) {
        return true;
    }
    if (logger.debug()) {
        logger.debug("BTStack is not ready");
    }
    return false;
}

void BTstackAdapter::report(BTSTACK_STATE state) {
    const StateCallback callback = copied(stateCallback);
    if (callback) {
        callback(state);
    }
}

// Only queues the request, because userTimers is used on the loop thread and has no lock. Several
// timers may carry the same name, and removeUserTimer then ends all of them.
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

// The callback goes through the stack's own main-thread queue instead of being called inside the
// pass, where mutex is held while a task runs.
void BTstackAdapter::addUserCallback(std::function<void()> callback) {
    scheduleBTstackExecution(
        [this, callback = std::move(callback)]() mutable { return addUserCallbackImpl(std::move(callback)); },
        0, GENERIC);
}

bool BTstackAdapter::addUserTimerImpl(std::string name, std::uint32_t periodMs,
                                      std::function<void()> callback, bool singleShot) {
    // A multimap entry keeps its address, so the timer can point back at it as its context while
    // other timers come and go.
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

// Only marks the entries; userTimerHandler erases each one when it next fires. A marked timer does
// not call back again, and an entry is not destroyed while its timer is still in the loop.
bool BTstackAdapter::removeUserTimerImpl(const std::string& name) {
    auto [first, last] = userTimers.equal_range(name);
    for (auto it = first; it != last; ++it) {
        it->second.removed = true;
    }
    return true;
}

// Finds the entry by its address, which fails for one that is already erased. After the callback a
// repeating timer stays armed for its next period, while a single-shot or removed one leaves both
// the loop and the map.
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

// The entry holds the callable together with the registration that leads back to it, so its
// address must not change until userCallbackHandler erases it.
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
            // Moved out and erased first, so the callback may add another one while it runs.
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

// Queues a raw HCI command until the controller can take it. The task returns false while no
// command slot is free or the stack is not working, so a command given early waits for the working
// state.
void BTstackAdapter::sendHciCmd(std::uint16_t opcode, std::vector<std::uint8_t> parameters) {
    scheduleBTstackExecution(
        [this, opcode, parameters = std::move(parameters)] {
            if (!_stack.hci_can_send_command_packet_now() || stackState != platform::bt::HCI_STATE_WORKING) {
                return false;
            }
            _stack.hci_send_cmd(opcode, parameters);
            return true;
        },
        0, GENERIC);
}

// The peer that the RFCOMM client is set to connect to gets the client's PIN, another device the
// device PIN. The address of the asking device starts at byte 2.
void BTstackAdapter::onPinCodeRequest(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 8) {
        return;
    }
    std::uint8_t address[6];
    readAddress(packet + 2, address);
    const std::string addressText = utils::btaddr_to_str(address);
    std::string pin;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        pin = !clientAddressText.empty() && addressText == clientAddressText ? clientPinText : devicePincode;
    }
    // Only a configured PIN answers; the PIN itself never reaches the log.
    if (pin.empty()) {
        logger.notice("PIN request from " + addressText + " refused: no PIN configured");
        _stack.gap_pin_code_negative(address);
    } else {
        if (logger.debug()) {
            logger.debug("PIN request from " + addressText + " answered");
        }
        _stack.gap_pin_code_response(address, pin);
    }
}

// Byte 2 is the status, bytes 3 to 8 are the address and byte 9 is the new role (0 master, 1
// slave). Each RFCOMM connection with that address is updated, since several channels can share
// one link.
void BTstackAdapter::onRoleChange(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 10 || packet[2] != 0) {
        return;
    }
    std::uint8_t address[6];
    readAddress(packet + 3, address);
    std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
    for (rfcomm_comm& connection : rfcommConnections) {
        if (std::equal(address, address + 6, connection.address)) {
            connection.role = packet[9];
        }
    }
}

// A link without an RFCOMM entry is reported too, with 0xFF in place of its role.
void BTstackAdapter::onRssiMeasurement(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 5) {
        return;
    }
    const std::uint16_t handle = little16(packet + 2);
    // Signed dBm: the byte 0xC4 is -60.
    const auto rssi = static_cast<std::int8_t>(packet[4]);
    std::uint32_t role = 0xFF;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        const auto it = rfcommConnectionsFindByConHandle(handle);
        if (it != rfcommConnections.end()) {
            role = it->role;
        }
    }
    const LinkStatusCallback callback = copied(linkStatusCallback);
    if (callback) {
        callback(handle, rssi, utils::role_to_str(static_cast<std::uint8_t>(role)));
    }
}

// Only logs. The bits of the 2- and 3-Mbit packets work the other way round from the basic ones: a
// set bit means that the packet type must not be used.
void BTstackAdapter::onConnPacketTypeChanged(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 7 || !logger.debug()) {
        return;
    }
    const std::uint16_t types = little16(packet + 5);
    const auto bit = [types](std::uint16_t mask) { return (types & mask) ? "yes" : "no"; };
    logger.debug(fmt::format("Packet types changed for conn. 0x{:04x} {}", little16(packet + 3),
                             packet[2] == 0 ? "OK" : "NOK"));
    logger.debug(
        fmt::format("Shall NOT be used:: 2-DH1: {}, 3-DH1: {}, 2-DH3: {}, 3-DH3: {}, 2-DH5: {}, 3-DH5: {} ",
                    bit(0x0002), bit(0x0004), bit(0x0100), bit(0x0200), bit(0x1000), bit(0x2000)));
    logger.debug(fmt::format("May be used:: DH1: {}, DM3: {}, DH3: {}, DM5: {}, DH5: {}", bit(0x0010),
                             bit(0x0400), bit(0x0800), bit(0x4000), bit(0x8000)));
}

// Stores role, limit and EDR choice of the channel before the registration is queued, so a
// connection that comes in right after it finds them. A maxIncoming of 0 or less becomes 0, which
// stands for no limit.
void BTstackAdapter::startRfcommServer(std::uint16_t channel, const std::vector<std::uint8_t>& sdpRecord,
                                       bool secured, BT_CONNECTION_ROLE role, int maxIncoming,
                                       bool disableEdr) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    serverRole[channel] = role;
    serverMaxIncoming[channel] = maxIncoming > 0 ? static_cast<std::uint32_t>(maxIncoming) : 0;
    serverDisableEdr[channel] = disableEdr;
    scheduleBTstackExecution(
        [this, channel, sdpRecord, secured] { return startRfcommServerImpl(channel, sdpRecord, secured); }, 0,
        GENERIC);
}

// BTstack wants the security level set before the service is registered. The SDP record is
// published only after a successful registration, so peers do not find a channel that is not
// there; its handle is kept for stopRfcommServerImpl. A refused registration is logged and not
// tried again.
bool BTstackAdapter::startRfcommServerImpl(std::uint16_t channel, const std::vector<std::uint8_t>& sdpRecord,
                                           bool secured) {
    _stack.rfcomm_set_required_security_level(secured ? 2 : 0);
    const int status = _stack.rfcomm_register_service(
        [this](std::uint8_t type, std::uint16_t cid, const std::uint8_t* packet, std::uint16_t size) {
            packetHandlerRfcomm(type, cid, packet, size);
        },
        static_cast<std::uint8_t>(channel), kRfcommMaxFrameSize);
    if (status != 0) {
        logger.warning(fmt::format("rfcomm_register_service returned {}", status));
    } else if (!sdpRecord.empty()) {
        std::uint32_t handle = 0;
        _stack.sdp_register_service(sdpRecord, &handle);
        std::lock_guard<std::recursive_mutex> lock(mutex);
        serverSdpHandle[channel] = handle;
    }
    return true;
}

void BTstackAdapter::stopRfcommServer(std::uint16_t channel) {
    scheduleBTstackExecution([this, channel] { return stopRfcommServerImpl(channel); }, 0, GENERIC);
}

// Withdraws the channel and its SDP record, then closes the connections that came in on it. The
// cids are collected first and disconnected without rfcommMutex, because a closing event erases
// from the table that the first loop walks.
bool BTstackAdapter::stopRfcommServerImpl(std::uint16_t channel) {
    _stack.rfcomm_unregister_service(static_cast<std::uint8_t>(channel & 0xFF));
    std::uint32_t handle = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = serverSdpHandle.find(channel);
        if (it != serverSdpHandle.end()) {
            handle = it->second;
        }
    }
    _stack.sdp_unregister_service(handle);
    std::vector<std::uint16_t> cids;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        for (const rfcomm_comm& connection : rfcommConnections) {
            if (connection.incoming && connection.channel == channel) {
                cids.push_back(connection.cid);
            }
        }
    }
    for (std::uint16_t cid : cids) {
        _stack.rfcomm_disconnect(cid);
    }
    return true;
}

// Stores the target, then queues the connect step under its own id so that stopRfcommClient and
// startInquiry can cancel it. The step reads the stored values when it runs, so a later call
// overrides an earlier one.
void BTstackAdapter::startRfcommClient(const std::string& address, const std::string& pin,
                                       std::uint16_t channel, BT_CONNECTION_ROLE role, bool disableEdr) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    clientAddressText = address;
    clientPinText = pin;
    clientChannel = channel;
    clientRole = role;
    clientDisableEdr = disableEdr;
    scheduleBTstackExecution([this] { return startRfcommClientImpl(); }, 0, RFCOMM_CLIENT_CONNECT);
}

// Tries once to open the client channel. No address, channel 0 or an existing connection count as
// done; a stack that is not working keeps the task queued. An accepted request is not yet a
// connection: the result comes with the channel-opened event, which queues another attempt on
// failure.
bool BTstackAdapter::startRfcommClientImpl() {
    if (!stackWorking()) {
        return false;
    }
    std::string address;
    std::uint16_t channel = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        address = clientAddressText;
        channel = clientChannel;
    }
    if (address.empty() || channel == 0 || isRfcommClientConnected()) {
        return true;
    }
    std::uint8_t bytes[6];
    utils::str_to_btaddr(address, bytes);
    std::uint16_t cid = 0;
    const int status = _stack.rfcomm_create_channel(
        [this](std::uint8_t type, std::uint16_t id, const std::uint8_t* packet, std::uint16_t size) {
            packetHandlerRfcomm(type, id, packet, size);
        },
        bytes, static_cast<std::uint8_t>(channel), &cid);
    if (status != 0) {
        logger.warning(fmt::format("rfcomm_create_channel to {} returned {}", address, status));
        // A request refused at once goes the way of a failed connection: another attempt after the
        // retry delay.
        onRfcommClientDisconnect(static_cast<std::uint8_t>(status));
    }
    return true;
}

// Clears the target first, so an attempt or a closing event still on its way finds nothing to
// connect to, then cancels the waiting attempt and queues the disconnect.
void BTstackAdapter::stopRfcommClient(std::uint16_t channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    clientAddressText.clear();
    clientChannel = 0;
    cancelBTstackExecution(RFCOMM_CLIENT_CONNECT);
    scheduleBTstackExecution([this, channel] { return stopRfcommClientImpl(channel); }, 0, GENERIC);
}

// Collects first and disconnects afterwards, as stopRfcommServerImpl does, but for the outgoing
// connections on the channel.
bool BTstackAdapter::stopRfcommClientImpl(std::uint16_t channel) {
    std::vector<std::uint16_t> cids;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        for (const rfcomm_comm& connection : rfcommConnections) {
            if (!connection.incoming && connection.channel == channel) {
                cids.push_back(connection.cid);
            }
        }
    }
    for (std::uint16_t cid : cids) {
        _stack.rfcomm_disconnect(cid);
    }
    return true;
}

void BTstackAdapter::closeRfcommConnection(std::uint16_t cid) {
    _stack.rfcomm_disconnect(cid);
}

// The five are replaced together; an empty function switches its report off.
void BTstackAdapter::setRfcommCallbacks(RfcommOpenedCallback opened, RfcommClosedCallback closed,
                                        RfcommDataCallback data, RfcommPortStatusCallback portStatus,
                                        RfcommClientEventCallback clientEvent) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    rfcommOpenedCallback = std::move(opened);
    rfcommClosedCallback = std::move(closed);
    rfcommDataCallback = std::move(data);
    rfcommPortStatusCallback = std::move(portStatus);
    rfcommClientEventCallback = std::move(clientEvent);
}

void BTstackAdapter::setLinkStatusCallback(LinkStatusCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    linkStatusCallback = std::move(callback);
}

void BTstackAdapter::setSendProgressCallback(std::function<void()> callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    sendProgressCallback = std::move(callback);
}

// Tells the owner that bytes have left a queue, so that it can ask rfcommProgress, attProgress or
// gattProgress again. The senders call it after they have released the lock of their queue.
void BTstackAdapter::reportSendProgress() {
    const std::function<void()> callback = copied(sendProgressCallback);
    if (callback) {
        callback();
    }
}

// The caller holds rfcommMutex for as long as it uses the iterator; end() means that the channel
// is gone.
std::vector<BTstackAdapter::rfcomm_comm>::iterator BTstackAdapter::rfcommConnectionsFindByCid(
    std::uint16_t cid) {
    return std::find_if(rfcommConnections.begin(), rfcommConnections.end(),
                        [cid](const rfcomm_comm& connection) { return connection.cid == cid; });
}

// Several channels can share one link, and the first of them is returned. That is enough for the
// role, which onRoleChange sets on all of them.
std::vector<BTstackAdapter::rfcomm_comm>::iterator BTstackAdapter::rfcommConnectionsFindByConHandle(
    std::uint16_t connectionHandle) {
    return std::find_if(
        rfcommConnections.begin(), rfcommConnections.end(),
        [connectionHandle](const rfcomm_comm& c) { return c.connectionHandle == connectionHandle; });
}

unsigned BTstackAdapter::rfcommGetConnectionsNum(bool incoming, std::uint16_t channel) {
    std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
    return static_cast<unsigned>(std::count_if(rfcommConnections.begin(), rfcommConnections.end(),
                                               [incoming, channel](const rfcomm_comm& c) {
                                                   return c.incoming == incoming && c.channel == channel;
                                               }));
}

// Channel 0 means that no client is configured, so it counts as not connected.
bool BTstackAdapter::isRfcommClientConnected() {
    std::uint16_t channel = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        channel = clientChannel;
    }
    return channel != 0 && rfcommGetConnectionsNum(false, channel) > 0;
}

// One handler for server and client channels. For a data packet the channel argument is the cid
// and the packet is pure payload; for an event the handlers read the cid from the packet itself.
void BTstackAdapter::packetHandlerRfcomm(std::uint8_t packetType, std::uint16_t channel,
                                         const std::uint8_t* packet, std::uint16_t size) {
    if (packetType == platform::bt::RFCOMM_DATA_PACKET) {
        onRfcommDataPacket(channel, packet, size);
        return;
    }
    if (packetType != platform::bt::HCI_EVENT_PACKET || size < 2) {
        return;
    }
    switch (packet[0]) {
        case platform::bt::RFCOMM_EVENT_REMOTE_MODEM_STATUS:
            onRfcommPortStatus(packet, size);
            break;
        case platform::bt::RFCOMM_EVENT_CAN_SEND_NOW:
            onRfcommCanSendEvent(packet, size);
            break;
        case platform::bt::RFCOMM_EVENT_CHANNEL_OPENED:
            onRfcommChanOpenEvent(packet, size);
            break;
        case platform::bt::RFCOMM_EVENT_CHANNEL_CLOSED:
            onRfcommChanClosedEvent(packet, size);
            break;
        case platform::bt::RFCOMM_EVENT_INCOMING_CONNECTION:
            onRfcommIncomingConnectionEvent(packet, size);
            break;
        default:
            break;
    }
}

// Handles both outcomes. Layout: status at 2, address at 3, link handle at 9, direction at 11,
// server channel at 12, cid at 13, frame size at 15. A failure goes to the client-event callback
// and, for our own client, queues another attempt; a success enters the table and goes to the
// opened callback.
void BTstackAdapter::onRfcommChanOpenEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 17) {
        return;
    }
    const std::uint8_t status = packet[2];
    rfcomm_comm connection;
    readAddress(packet + 3, connection.address);
    connection.connectionHandle = little16(packet + 9);
    connection.incoming = packet[11] != 0;
    connection.channel = packet[12];
    connection.cid = little16(packet + 13);
    connection.maxFrameSize = little16(packet + 15);
    const std::string addressText = utils::btaddr_to_str(connection.address);
    if (status != 0) {
        std::string client;
        RfcommClientEventCallback callback;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            client = clientAddressText;
            callback = rfcommClientEventCallback;
        }
        // Only a failed outgoing connection to the configured peer is tried again; after
        // stopRfcommClient the target is empty and nothing is queued.
        if (!connection.incoming && !client.empty() && addressText == client) {
            onRfcommClientDisconnect(status);
        }
        if (callback) {
            callback(connection.channel, connection.incoming, addressText, status);
        }
        return;
    }
    connection.sendFifo = std::make_unique<Poco::BasicFIFOBuffer<std::uint8_t>>(kSendFifoSize);
    connection.role = _stack.gap_get_role(connection.connectionHandle);
    bool disableEdr = false;
    RfcommOpenedCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A channel without an entry gives false, so EDR stays on unless it was switched off.
        disableEdr = connection.incoming ? serverDisableEdr[connection.channel] : clientDisableEdr;
        callback = rfcommOpenedCallback;
    }
    // Kept aside because connection is moved into the table below.
    const std::uint16_t channel = connection.channel, cid = connection.cid,
                        handle = connection.connectionHandle;
    const bool incoming = connection.incoming;
    if (!incoming) {
        // Our own client pairs again with its configured PIN next time: its link stays.
        linkKeys.takeUnsaved(connection.address);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        // In the table before the callback, so the owner can already send on the cid from within
        // it.
        rfcommConnections.push_back(std::move(connection));
    }
    // Restricts the link to basic-rate packets. Handle and packet types go low byte first: handle
    // 0x0041 becomes 41 00, the types 0xFF1E become 1E FF.
    if (disableEdr) {
        sendHciCmd(kOpChangeConnectionPacketType,
                   {static_cast<std::uint8_t>(handle & 0xFF), static_cast<std::uint8_t>(handle >> 8),
                    static_cast<std::uint8_t>(kBasicRatePacketTypes & 0xFF),
                    static_cast<std::uint8_t>(kBasicRatePacketTypes >> 8)});
    }
    updateDiscoverability();
    if (callback) {
        callback(channel, cid, handle, incoming, addressText);
    }
}

// The owner is told while the entry is still in the table, so it can still ask for the channel's
// progress; then the entry goes and discoverability is looked at again. A lost client link queues
// a new attempt unless the target has been cleared.
void BTstackAdapter::onRfcommChanClosedEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4) {
        return;
    }
    const std::uint16_t cid = little16(packet + 2);
    RfcommClosedCallback callback;
    std::string client;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        callback = rfcommClosedCallback;
        client = clientAddressText;
    }
    if (callback) {
        callback(static_cast<std::int16_t>(cid));
    }
    bool outgoing = false;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        const auto it = rfcommConnectionsFindByCid(cid);
        if (it != rfcommConnections.end()) {
            outgoing = !it->incoming;
            rfcommConnections.erase(it);
        }
    }
    updateDiscoverability();
    if (outgoing && !client.empty()) {
        onRfcommClientDisconnect(0);
    }
}

// Decides whether a peer gets its channel: one whose bond could not be saved is refused, and so is
// one beyond the channel's limit. With limit 2 and two open connections the third is declined;
// limit 0 or a channel without an entry sets no bound.
void BTstackAdapter::onRfcommIncomingConnectionEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 11) {
        return;
    }
    const std::uint16_t channel = packet[8];
    const std::uint16_t cid = little16(packet + 9);
    std::uint32_t limit = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = serverMaxIncoming.find(channel);
        limit = it == serverMaxIncoming.end() ? 0 : it->second;
    }
    std::uint8_t address[6];
    readAddress(packet + 2, address);
    if (linkKeys.takeUnsaved(address)) {
        // Paired just now, but the key could not be kept: the peer must not count on the bond.
        if (logger.debug()) {
            logger.debug("RFCOMM connection of " + utils::btaddr_to_str(address) +
                         " refused: bond not saved");
        }
        _stack.rfcomm_decline_connection(cid);
    } else if (limit != 0 && rfcommGetConnectionsNum(true, channel) >= limit) {
        _stack.rfcomm_decline_connection(cid);
    } else {
        _stack.rfcomm_accept_connection(cid);
    }
}

// Data for a cid that is not in the table is dropped. The callback gets the pointer the stack
// handed in, so a receiver that needs the bytes later has to copy them.
void BTstackAdapter::onRfcommDataPacket(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) {
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        if (rfcommConnectionsFindByCid(cid) == rfcommConnections.end()) {
            return;
        }
    }
    const RfcommDataCallback callback = copied(rfcommDataCallback);
    if (callback) {
        callback(cid, data, length);
    }
}

// Takes a message into the FIFO of its connection and returns its length, 0 when it was empty or
// dropped, or -1 when the cid is unknown. The bytes leave later, in onRfcommCanSendEvent, once the
// stack has granted a send.
int BTstackAdapter::sendRfcommData(std::uint16_t cid, const std::uint8_t* data, unsigned length) {
    if (length == 0) {
        return 0;
    }
    std::size_t taken = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        const auto it = rfcommConnectionsFindByCid(cid);
        if (it == rfcommConnections.end()) {
            return -1;
        }
        Poco::BasicFIFOBuffer<std::uint8_t>& fifo = *it->sendFifo;
        if (fifo.available() < length) {
            // Rounds the need up to the next full KiB: 8000 bytes waiting and 1000 new ones give
            // 9000 / 1024 * 1024 + 1024 = 9216. The FIFO only grows, and kSendFifoCeiling caps it.
            const std::size_t wanted = (fifo.used() + length) / 1024 * 1024 + 1024;
            const std::size_t grown = std::min(wanted, kSendFifoCeiling);
            if (grown > fifo.size()) {
                // The second argument keeps the bytes already waiting, which must still go out
                // ahead of the new ones.
                fifo.resize(grown, true);
            }
        }
        // A message cut short would reach the peer as a corrupt one: it goes whole or not at all.
        if (fifo.available() < length) {
            rfcommDrops.dropped(length, logger);
            return 0;
        }
        rfcommDrops.settle(logger);
        taken = fifo.write(data, length);
    }
    // Queued for each message, even while earlier bytes wait for their grant; a grant that finds
    // the FIFO empty ends without sending anything.
    scheduleBTstackExecution([this, cid] { return requestRfcommCanSednAsync(cid); }, 0, GENERIC);
    return static_cast<int>(taken);
}

// Gives the bytes still waiting and the bytes handed to the stack since the channel opened; an
// unknown cid gives an empty result.
BTstackAdapter::SendProgress BTstackAdapter::rfcommProgress(std::uint16_t cid) {
    std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
    const auto it = rfcommConnectionsFindByCid(cid);
    if (it == rfcommConnections.end()) {
        return {};
    }
    return {it->sendFifo->used(), it->taken};
}

bool BTstackAdapter::requestRfcommCanSednAsync(std::uint16_t cid) {
    _stack.rfcomm_request_can_send_now_event(cid);
    return true;
}

// Sends one piece for each grant, at most maxFrameSize bytes from the front of the FIFO. 2500
// bytes at a frame size of 990 go as 990, 990 and 520, and another grant is asked for while bytes
// remain.
void BTstackAdapter::onRfcommCanSendEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4) {
        return;
    }
    const std::uint16_t cid = little16(packet + 2);
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        const auto it = rfcommConnectionsFindByCid(cid);
        if (it == rfcommConnections.end()) {
            return;
        }
        Poco::BasicFIFOBuffer<std::uint8_t>& fifo = *it->sendFifo;
        const std::size_t held = fifo.used();
        if (held == 0) {
            return;
        }
        const std::size_t piece = std::min<std::size_t>(held, it->maxFrameSize);
        const int status = _stack.rfcomm_send(cid, fifo.begin(), static_cast<std::uint16_t>(piece));
        if (status != 0) {
            // A refused send loses nothing: its bytes wait for a grant asked for a second later, so
            // a channel that keeps refusing does not spin the loop.
            logger.warning(
                fmt::format("rfcomm_send of {} byte(s) on {:04X} returned {}", piece, cid, status));
            scheduleBTstackExecution([this, cid] { return requestRfcommCanSednAsync(cid); }, kSendRetryMs,
                                     GENERIC);
            return;
        }
        fifo.drain(piece);
        it->taken += piece;
        if (fifo.used() > 0) {
            _stack.rfcomm_request_can_send_now_event(cid);
        }
    }
    reportSendProgress();
}

void BTstackAdapter::changePortStatus(std::uint16_t cid, std::uint8_t portStatus) {
    scheduleBTstackExecution([this, cid, portStatus] { return changePortStatusImpl(cid, portStatus); }, 0,
                             GENERIC);
}

bool BTstackAdapter::changePortStatusImpl(std::uint16_t cid, std::uint8_t portStatus) {
    _stack.rfcomm_send_modem_status(cid, toSignals(portStatus));
    return true;
}

void BTstackAdapter::onRfcommPortStatus(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 5) {
        return;
    }
    const RfcommPortStatusCallback callback = copied(rfcommPortStatusCallback);
    if (callback) {
        callback(little16(packet + 2), toPortStatus(packet[4]));
    }
}

// Queues the next client attempt after a failed or lost connection; a hang-up by this side is not
// followed by one. During an inquiry the delay reaches past its end: an inquiry of 10 s gives
// 11000 ms instead of 5000.
void BTstackAdapter::onRfcommClientDisconnect(std::uint8_t status) {
    if (status == platform::bt::ERROR_CODE_CONNECTION_TERMINATED_BY_LOCAL_HOST) {
        return;
    }
    std::uint32_t delay = kClientRetryMs;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (inquiryActive) {
            delay = inquiryDuration * 1000u + 1000u;
        }
    }
    scheduleBTstackExecution([this] { return startRfcommClientImpl(); }, delay, RFCOMM_CLIENT_CONNECT);
}

// The unsigned difference stays right when the millisecond clock wraps. The handles are copied
// first so that the stack is called without rfcommMutex held.
void BTstackAdapter::handleRssiUpdate() {
    const std::uint32_t now = _stack.btstack_run_loop_get_time_ms();
    if (now - lastRssiPoll < kRssiPollMs) {
        return;
    }
    lastRssiPoll = now;
    std::vector<std::uint16_t> handles;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        for (const rfcomm_comm& connection : rfcommConnections) {
            handles.push_back(connection.connectionHandle);
        }
    }
    for (std::uint16_t handle : handles) {
        _stack.gap_read_rssi(handle);
    }
}

// Reads the power of each connection about every 31 s. The command slot is asked for anew for each
// one, so when it is taken the remaining connections keep their old time and come up again on the
// next tick.
void BTstackAdapter::handleTransmitPowerUpdate() {
    const std::uint32_t now = _stack.btstack_run_loop_get_time_ms();
    std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
    for (rfcomm_comm& connection : rfcommConnections) {
        if (now - connection.lastTxPowerRead > kTxPowerPollMs && _stack.hci_can_send_command_packet_now()) {
            const std::uint16_t handle = connection.connectionHandle;
            // The handle goes low byte first; the type 0 after it asks for the current level, not
            // the maximum.
            _stack.hci_send_cmd(kOpReadTransmitPowerLevel, {static_cast<std::uint8_t>(handle & 0xFF),
                                                            static_cast<std::uint8_t>(handle >> 8), 0});
            connection.lastTxPowerRead = now;
        }
    }
}

// Asks for the role each server channel or the client wants, at most once per 10 s a link.
void BTstackAdapter::optimiseConnectionRoles() {
    const std::uint32_t now = _stack.btstack_run_loop_get_time_ms();
    // Copied so that the lock on mutex is given back before rfcommMutex is taken.
    std::map<std::uint16_t, BT_CONNECTION_ROLE> roles;
    BT_CONNECTION_ROLE client = ANY;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        roles = serverRole;
        client = clientRole;
    }
    std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
    for (rfcomm_comm& connection : rfcommConnections) {
        const auto found = roles.find(connection.channel);
        const BT_CONNECTION_ROLE wanted =
            connection.incoming ? (found == roles.end() ? ANY : found->second) : client;
        if (wanted == ANY) {
            continue;
        }
        // HCI counts the master as 0 and the slave as 1.
        const std::uint32_t hciRole = wanted == SLAVE ? 1 : 0;
        // A lastRoleRequest of 0 means not asked yet. Without the pause a peer that refuses would
        // be asked again on each tick.
        if (connection.role != hciRole &&
            (connection.lastRoleRequest == 0 || now - connection.lastRoleRequest >= kRoleRequestMs)) {
            _stack.gap_request_role(connection.address, static_cast<std::uint8_t>(hciRole));
            connection.lastRoleRequest = now;
        }
    }
}

// Only stored; the change shows when updateDiscoverability next runs, at a connection event or a
// ready state.
void BTstackAdapter::setDiscoverabilityThreshold(std::int32_t threshold) {
    discoverabilityThreshold = threshold;
}

// Hides the device once the open RFCOMM connections reach the threshold and shows it again below
// it; -1 keeps it visible. With threshold 2 the second connection hides it, and closing one shows
// it again. The stack is called only for a change, judged by the discoverable flag.
void BTstackAdapter::updateDiscoverability() {
    std::size_t open = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(rfcommMutex);
        open = rfcommConnections.size();
    }
    const std::int32_t threshold = discoverabilityThreshold;
    if (threshold != -1 && static_cast<std::int64_t>(open) >= threshold) {
        if (discoverable) {
            if (logger.debug()) {
                logger.debug("Make device non-discoverable!");
            }
            _stack.gap_discoverable_control(false);
            discoverable = false;
        }
    } else if (!discoverable) {
        if (logger.debug()) {
            logger.debug("Make device discoverable!");
        }
        _stack.gap_discoverable_control(true);
        discoverable = true;
    }
}

void BTstackAdapter::onBTstackDicoverableEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4) {
        return;
    }
    if (logger.debug()) {
        logger.debug(fmt::format("Device discoverble: {}, connectable: {}!", packet[2] != 0, packet[3] != 0));
    }
    // The event of the stack has the last word, so the flag also follows changes that
    // updateDiscoverability did not make.
    discoverable = packet[2] != 0;
}

// Writes length, type and data of each entry and returns the number of bytes used. Type 0x09 with
// the data "AB" becomes 03 09 41 42. It stops at the first entry that does not fit, so what has
// been written up to there is still a well-formed record.
std::size_t BTstackAdapter::serializeAdvData(const AdvData& data, std::uint8_t* buffer, std::size_t size) {
    std::size_t written = 0;
    for (const auto& [type, bytes] : data) {
        // The length octet holds type and data, so a structure carries at most 254 data bytes.
        if (written + bytes.size() + 2 > size || bytes.size() > 254) {
            logger.warning("Advertisement data size exceeds the limits");
            break;
        }
        buffer[written++] = static_cast<std::uint8_t>(bytes.size() + 1);
        buffer[written++] = type;
        std::copy(bytes.begin(), bytes.end(), buffer + written);
        written += bytes.size();
    }
    return written;
}

// The reverse of serializeAdvData. The map holds one value for a type, so a type that occurs twice
// keeps its last data.
BTstackAdapter::AdvData BTstackAdapter::deserializeAdvData(const std::uint8_t* data, std::uint16_t length) {
    AdvData map;
    platform::bt::AdContext context;
    for (platform::bt::ad_iterator_init(&context, length, data); platform::bt::ad_iterator_has_more(&context);
         platform::bt::ad_iterator_next(&context)) {
        const std::uint8_t* bytes = platform::bt::ad_iterator_get_data(&context);
        map[platform::bt::ad_iterator_get_data_type(&context)].assign(
            bytes, bytes + platform::bt::ad_iterator_get_data_len(&context));
    }
    return map;
}

// This setter and the three after it only store; the enable steps read the values, so a change
// made while advertising shows after the next enable or controller reset.
void BTstackAdapter::setAdvertisementParams(const AdvertisementParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    advParams = params;
}

void BTstackAdapter::setAdvertisementData(const AdvData& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    advData = data;
}

void BTstackAdapter::setExtendedAdvertisementData(const AdvData& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    extAdvData = data;
}

void BTstackAdapter::setScanResponseData(const AdvData& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    scanResponseData = data;
}

void BTstackAdapter::enableAdvertising(bool enable) {
    scheduleBTstackExecution([this, enable] { return enableAdvertisingImpl(enable); }, 0, GENERIC);
}

void BTstackAdapter::enableExtendedAdvertising(bool enable) {
    scheduleBTstackExecution([this, enable] { return enableExtendedAdvertisingImpl(enable); }, 0, GENERIC);
}

// advertisingOn is set in both directions because onControllerReset goes by it. The records are
// written into member buffers, not locals, since BTstack keeps the pointers and reads the bytes
// while it advertises.
bool BTstackAdapter::enableAdvertisingImpl(bool enable) {
    if (!stackWorking()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    advertisingOn = enable;
    if (!enable) {
        _stack.gap_advertisements_enable(false);
        return true;
    }
    const std::uint8_t noAddress[6] = {};
    // 7 selects the three primary advertising channels, and the last 0 lets any device scan and
    // connect.
    _stack.gap_advertisements_set_params(advParams.intervalMin, advParams.intervalMax, advParams.advType, 0,
                                         noAddress, 7, 0);
    const std::size_t adv = serializeAdvData(advData, advBuffer.data(), advBuffer.size());
    if (adv > 0) {
        _stack.gap_advertisements_set_data(static_cast<std::uint8_t>(adv), advBuffer.data());
    }
    const std::size_t response =
        serializeAdvData(scanResponseData, scanResponseBuffer.data(), scanResponseBuffer.size());
    if (response > 0) {
        _stack.gap_scan_response_set_data(static_cast<std::uint8_t>(response), scanResponseBuffer.data());
    }
    _stack.gap_advertisements_enable(true);
    return true;
}

// Uses an advertising set of its own beside the legacy advertising. The set is made once and its
// handle kept, so switching off and on again only stops and starts it; stopImpl and
// onControllerReset forget the handle. A non-empty record is written again on each enable.
bool BTstackAdapter::enableExtendedAdvertisingImpl(bool enable) {
    if (!stackWorking()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    extAdvertisingOn = enable;
    if (!enable) {
        if (extAdvHandle != 255) {
            _stack.gap_extended_advertising_stop(extAdvHandle);
        }
        return true;
    }
    if (extAdvHandle == 255) {
        platform::bt::LeExtendedAdvertisingParameters params;
        params.eventProperties = 0x0001;  // connectable
        params.primaryIntervalMin = advParams.intervalMin;
        params.primaryIntervalMax = advParams.intervalMax;
        params.primaryChannelMap = 7;
        // The regulatory limit is read when the set is made, so a changed value reaches the set
        // only when it is made again.
        params.txPower =
            static_cast<std::int8_t>(WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower());
        params.primaryPhy = 3;  // LE Coded
        params.secondaryPhy = 3;
        params.sid = 1;
        _stack.gap_extended_advertising_setup(params, &extAdvHandle);
    }
    const std::size_t length = serializeAdvData(extAdvData, extAdvBuffer.data(), extAdvBuffer.size());
    if (length > 0) {
        _stack.gap_extended_advertising_set_adv_data(extAdvHandle, static_cast<std::uint16_t>(length),
                                                     extAdvBuffer.data());
    }
    // No duration and no limit on events: the set advertises until it is stopped.
    const int status = _stack.gap_extended_advertising_start(extAdvHandle, 0, 0);
    if (logger.debug()) {
        logger.debug(fmt::format("Exteneded (connectable )ADV handle : 0x{:02x}, started {}", extAdvHandle,
                                 status == 0 ? "OK" : "Fail"));
    }
    return true;
}

void BTstackAdapter::setupPeriodicAdvertisements(const AdvData& setData,
                                                 const PeriodicAdvertisementParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    paParams = params;
    paSetData = setData;
}

void BTstackAdapter::enablePeriodicAdvertising(bool enable) {
    scheduleBTstackExecution([this, enable] { return enablePeriodicAdvertisingImpl(enable); },
                             enable ? 2000 : 0, GENERIC);
}

// Periodic advertising rides on an extended set that cannot be connected to: the set announces it,
// the periodic part carries the data. The set and its first data are made only when there is no
// handle yet; the period, the periodic start and the start of the set follow on each enable.
bool BTstackAdapter::enablePeriodicAdvertisingImpl(bool enable) {
    if (!stackWorking()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    paAdvertisingOn = enable;
    if (!enable) {
        if (paHandle != 255) {
            _stack.gap_periodic_advertising_stop(paHandle);
            _stack.gap_extended_advertising_stop(paHandle);
        }
        return true;
    }
    if (paHandle == 255) {
        platform::bt::LeExtendedAdvertisingParameters params;
        params.eventProperties = 0x0000;  // periodic advertising needs a non-connectable, non-scannable set
        // HCI counts these intervals in 0.625 ms, so 100 ms is 160, and the periodic interval
        // further down in 1.25 ms, so 100 ms is 80.
        params.primaryIntervalMin = utils::to_625_us_units(paParams.advIntervalMinMs);
        params.primaryIntervalMax = utils::to_625_us_units(paParams.advIntervalMaxMs);
        params.primaryChannelMap = 7;
        params.txPower =
            static_cast<std::int8_t>(WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower());
        params.primaryPhy = 3;  // LE Coded
        params.secondaryPhy = 3;
        params.sid = 2;
        _stack.gap_extended_advertising_setup(params, &paHandle);
        paExtAdvLength = static_cast<std::uint16_t>(
            serializeAdvData(paSetData, paExtAdvBuffer.data(), paExtAdvBuffer.size()));
        _stack.gap_extended_advertising_set_adv_data(paHandle, paExtAdvLength, paExtAdvBuffer.data());
        if (paDataLength > 0) {
            _stack.gap_periodic_advertising_set_data(paHandle, paDataLength, paDataBuffer.data());
        }
    }
    const std::uint16_t period = utils::to_1250_us_units(paParams.paPeriodMs);
    _stack.gap_periodic_advertising_set_params(paHandle, period, period, 0);
    _stack.gap_periodic_advertising_start(paHandle, 0);
    _stack.gap_extended_advertising_start(paHandle, 0, 0);
    return true;
}

// The bytes travel inside the task and reach the shared buffer only on the loop thread, where the
// stack uses that buffer. They must not exceed 255, the size of both buffers; the three callers
// see to that before they queue.
void BTstackAdapter::queueBufferUpdate(std::vector<std::uint8_t> bytes, bool periodicData) {
    scheduleBTstackExecution(
        [this, bytes = std::move(bytes), periodicData] {
            std::array<std::uint8_t, 255>& buffer = periodicData ? paDataBuffer : paExtAdvBuffer;
            std::copy(bytes.begin(), bytes.end(), buffer.begin());
            (periodicData ? paDataLength : paExtAdvLength) = static_cast<std::uint16_t>(bytes.size());
            return periodicData ? setPeriodicAdvertisementDataImpl() : setPaExtendedAdvertisementDataImpl();
        },
        0, GENERIC);
}

// Serialised on the caller's thread into a local buffer; a record that yields no bytes changes
// nothing.
void BTstackAdapter::setPaExtendedAdvertisementData(const AdvData& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::array<std::uint8_t, 255> bytes{};
    const std::size_t length = serializeAdvData(data, bytes.data(), bytes.size());
    if (length > 0) {
        // A set made again after a reset carries the latest record, not the first.
        paSetData = data;
        queueBufferUpdate({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)}, false);
    }
}

void BTstackAdapter::setPeriodicAdvertisementData(const AdvData& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::array<std::uint8_t, 255> bytes{};
    const std::size_t length = serializeAdvData(data, bytes.data(), bytes.size());
    if (length > 0) {
        queueBufferUpdate({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)}, true);
    }
}

void BTstackAdapter::setPeriodicAdvertisementData(const std::uint8_t* data, std::uint16_t length) {
    // The buffer holds 255 bytes; more would overrun what the stack reads.
    const std::uint16_t kept = std::min<std::uint16_t>(length, 255);
    // A null pointer or length 0 clears the periodic data, unlike the AdvData form above, which
    // ignores an empty record.
    queueBufferUpdate(data ? std::vector<std::uint8_t>(data, data + kept) : std::vector<std::uint8_t>{},
                      true);
}

// Before the set exists the bytes wait in their buffer; making the set gives it them.
bool BTstackAdapter::setPaExtendedAdvertisementDataImpl() {
    if (paHandle != 255) {
        _stack.gap_extended_advertising_set_adv_data(paHandle, paExtAdvLength, paExtAdvBuffer.data());
    }
    return true;
}

bool BTstackAdapter::setPeriodicAdvertisementDataImpl() {
    if (paHandle != 255) {
        _stack.gap_periodic_advertising_set_data(paHandle, paDataLength, paDataBuffer.data());
    }
    return true;
}

void BTstackAdapter::setPeriodicAdvertisementCallback(PaDataCallback data, PaStateCallback state) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    paDataCallback = std::move(data);
    paStateCallback = std::move(state);
}

// Only stores the address and queues the scan. From there events lead on: a matching advertising
// report starts the sync, the sync event brings the state SYNCED, and a lost sync starts the
// search again.
void BTstackAdapter::subscribeToPeriodicAdvertisements(const std::string& advertiserAddress) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    paAdvertiserAddressText = advertiserAddress;
    scheduleBTstackExecution([this] { return subscribeToPeriodicAdvertisementsImpl(); }, 0, GENERIC);
}

void BTstackAdapter::unsubscribeFromPeriodicAdvertisements() {
    scheduleBTstackExecution([this] { return unsubscribeToPeriodicAdvertisementsImpl(); }, 0, GENERIC);
}

std::uint16_t BTstackAdapter::getPeriodicAdvertisementPeriod() const {
    return paPeriodMs;
}

BTstackAdapter::PA_STATE BTstackAdapter::getPaState() const {
    return paState;
}

bool BTstackAdapter::subscribeToPeriodicAdvertisementsImpl() {
    if (!stackWorking()) {
        return false;
    }
    startPaScanning();
    return true;
}

// Undoes the stage that the subscription has reached: a pending sync is cancelled, an established
// one ended. The state is OFF before the callback runs, and a sync-lost or sync-failed event that
// comes in later does not start a new search.
bool BTstackAdapter::unsubscribeToPeriodicAdvertisementsImpl() {
    if (paState == PA_STATE::SYNCING) {
        _stack.gap_periodic_advertising_create_sync_cancel();
    } else if (paState == PA_STATE::SYNCED) {
        _stack.gap_periodic_advertising_terminate_sync(paSyncHandle);
        paSyncHandle = 0xFFFF;
    }
    paState = PA_STATE::OFF;
    _stack.gap_stop_scan();
    notifyPaStateChanged();
    return true;
}

// Looks for the advertiser without the white list, because its set id still has to be learned from
// a report; the period reads 0 until then.
void BTstackAdapter::startPaScanning() {
    paState = PA_STATE::SCANNING;
    paPeriodMs = 0;
    logger.notice("Start scanning (PA)");
    _stack.gap_set_scan_phys(4);  // LE Coded only
    // Interval and window are both 48 units of 0.625 ms, that is 30 ms, so the radio listens
    // without gaps.
    _stack.gap_set_scan_params(1, 48, 48, 0);
    _stack.gap_start_scan();
    notifyPaStateChanged();
}

// Asks for synchronisation with one advertising set. A controller makes a sync only while it
// scans, hence the scan after the request, narrowed by the white list to the one advertiser.
// Success or failure comes later with the sync-establishment event.
void BTstackAdapter::startPaSync(std::uint8_t sid) {
    std::string addressText;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        addressText = paAdvertiserAddressText;
    }
    std::uint8_t address[6];
    utils::str_to_btaddr(addressText, address);
    _stack.gap_whitelist_add(0, address);
    _stack.gap_set_scan_params(1, 48, 48, 1);  // white list only
    _stack.gap_periodic_advertiser_list_clear();
    _stack.gap_periodic_advertiser_list_add(0, address, sid);
    paState = PA_STATE::SYNCING;
    logger.notice(fmt::format("Start Periodic Advertising Sync with {}, Adv_SID: {}", addressText, sid));
    if (_stack.gap_periodic_advertising_create_sync(1, sid, 0, address, 0, 2000, 0) != 0) {
        logger.error("PA sync create error");
    }
    _stack.gap_start_scan();
    notifyPaStateChanged();
}

void BTstackAdapter::notifyPaStateChanged() {
    const PaStateCallback callback = copied(paStateCallback);
    if (callback) {
        callback(paState);
    }
}

// Byte 2 is the LE subevent and decides how the rest is laid out. Connection events feed the
// interval check and the GATT client, advertising reports the scan and the subscription, and the
// sync events move paState.
void BTstackAdapter::onLEHciEvents(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 3) {
        return;
    }
    switch (packet[2]) {
        case platform::bt::HCI_SUBEVENT_LE_CONNECTION_COMPLETE: {
            if (size < 16) {
                break;
            }
            const std::uint8_t status = packet[3];
            const std::uint16_t handle = little16(packet + 4);
            if (status == 0) {
                // The interval arrives in units of 1.25 ms: 24 becomes 30000 us.
                onConnIntervalUpdate(handle, little16(packet + 14) * 1250u);
            }
            // Our own LE connections as central are the GATT client's.
            if (packet[6] == 0) {
                std::uint8_t address[6];
                readAddress(packet + 8, address);
                onGattClientConnectionComplete(status, handle, utils::btaddr_to_str(address));
            }
            break;
        }
        case platform::bt::HCI_SUBEVENT_LE_CONNECTION_UPDATE_COMPLETE:
            if (size >= 8 && packet[3] == 0) {
                onConnIntervalUpdate(little16(packet + 4), little16(packet + 6) * 1250u);
            }
            break;
        case platform::bt::HCI_SUBEVENT_LE_EXTENDED_ADVERTISING_REPORT:
            onExtendedAdvertisingReport(packet, size);
            break;
        case platform::bt::HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_REPORT:
            if (paState == PA_STATE::SYNCED) {
                onPeriodicAdvertisement(packet, size);
            }
            break;
        case platform::bt::HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_ESTABLISHMENT:
            if (size < 6) {
                break;
            }
            // After a failure the search starts over, unless the subscription has been ended in
            // the meantime.
            if (packet[3] == 0) {
                paSyncHandle = little16(packet + 4);
                paState = PA_STATE::SYNCED;
                notifyPaStateChanged();
            } else if (paState != PA_STATE::OFF) {
                startPaScanning();
            }
            break;
        case platform::bt::HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_LOST:
            paSyncHandle = 0xFFFF;
            // OFF here means that the unsubscription came first; the loss is then neither
            // announced nor followed by a new search.
            if (paState != PA_STATE::OFF) {
                paState = PA_STATE::OFF;
                notifyPaStateChanged();
                if (paSid == 255) {
                    startPaScanning();
                } else {
                    startPaSync(paSid);
                }
            }
            break;
        case platform::bt::HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_TRANSFER_RECEIVED:
            // A sync handed over by another device counts like one made here; in this event its
            // handle is at byte 8.
            if (size >= 10 && packet[3] == 0) {
                paSyncHandle = little16(packet + 8);
                paState = PA_STATE::SYNCED;
                notifyPaStateChanged();
            }
            break;
        default:
            break;
    }
}

// Splits one event into its reports and gives each to the search for the periodic advertiser or to
// the LE scan. With neither running the event is ignored.
void BTstackAdapter::onExtendedAdvertisingReport(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4 || (!scanActive && paState != PA_STATE::SCANNING)) {
        return;
    }
    // Each report: 24 bytes of fields, then its data; reports past the event's end are not read.
    constexpr std::size_t kFields = 24;
    std::size_t offset = 4;
    // Take an event of 60 bytes with two reports of 10 and 20 data bytes: the first ends at 4 + 34
    // = 38, the second would end at 38 + 44 = 82 and is left out.
    for (unsigned report = 0; report < packet[3] && offset + kFields <= size; ++report) {
        const std::uint8_t* r = packet + offset;
        const std::size_t dataLength = r[23];
        if (offset + kFields + dataLength > size) {
            break;
        }
        offset += kFields + dataLength;
        std::uint8_t address[6];
        readAddress(r + 3, address);
        const std::uint16_t interval = little16(r + 14);
        std::string wanted;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            wanted = paAdvertiserAddressText;
        }
        // An interval of 0 means that the set has no periodic advertising, so there is nothing to
        // synchronise with.
        if (paState == PA_STATE::SCANNING && interval != 0 && utils::btaddr_to_str(address) == wanted) {
            paSid = r[11];
            // From units of 1.25 ms to ms: 80 gives 100.
            paPeriodMs = static_cast<std::uint16_t>(interval * 125u / 100u);
            logger.notice(fmt::format("Extended Advertising found, addr {}, Adv_SID: {}, period: {}ms",
                                      wanted, paSid, paPeriodMs.load()));
            // paState is SYNCING from here on, so a further report in the same event does not
            // start a second sync.
            startPaSync(paSid);
        } else if (scanActive) {
            ScanResult result;
            std::copy(address, address + 6, result.address);
            result.rssi = static_cast<std::int8_t>(r[13]);
            result.dataLength = static_cast<std::uint16_t>(dataLength);
            std::copy(r + kFields, r + kFields + dataLength, result.data);
            const ScanResultCallback callback = copied(scanResultCallback);
            if (callback) {
                callback(result);
            }
        }
    }
}

// Byte 9 is the data length and has to fit the packet: an event of 30 bytes can hold 20 at most. A
// larger number drops the report instead of reading past its end. Byte 6 is the RSSI.
void BTstackAdapter::onPeriodicAdvertisement(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 10 || packet[9] > size - 10) {
        return;
    }
    const PaDataCallback callback = copied(paDataCallback);
    if (callback) {
        callback(packet + 10, packet[9], static_cast<std::int8_t>(packet[6]));
    }
}

void BTstackAdapter::setInquiryCallbacks(InquiryResultCallback result, std::function<void()> complete) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    inquiryResultCallback = std::move(result);
    inquiryCompleteCallback = std::move(complete);
}

// Notes whether the client is still waiting for its connection and takes its attempt from the
// queue; startInquiryImpl puts it back for after the inquiry. A connected client is left alone.
void BTstackAdapter::startInquiry(std::uint16_t durationSeconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A client that is not connected would page during the inquiry: its attempts wait for the end.
    bool clientPending = false;
    if (!clientAddressText.empty()) {
        clientPending = clientChannel == 0 || rfcommGetConnectionsNum(false, clientChannel) == 0;
        if (clientPending) {
            cancelBTstackExecution(RFCOMM_CLIENT_CONNECT);
        }
    }
    scheduleBTstackExecution(
        [this, durationSeconds, clientPending] { return startInquiryImpl(durationSeconds, clientPending); },
        0, GENERIC);
}

// Whole units only: 10 s gives 10000 / 1280 = 7 (8.96 s), and 90 s would be 70 and is cut to 48.
std::uint8_t BTstackAdapter::inquiryUnits(std::uint16_t durationSeconds) {
    // The controller takes at most 0x30 units of 1.28 s (61.44 s).
    return static_cast<std::uint8_t>(std::min<unsigned>(durationSeconds * 1000u / 1280u, 0x30));
}

bool BTstackAdapter::startInquiryImpl(std::uint16_t durationSeconds, bool clientPending) {
    if (!stackWorking()) {
        return false;
    }
    if (clientPending) {
        // Cancelled once more, because an attempt may have been queued between the request and
        // this step; two would then be waiting.
        cancelBTstackExecution(RFCOMM_CLIENT_CONNECT);
        scheduleBTstackExecution([this] { return startRfcommClientImpl(); }, durationSeconds * 1000u + 1000u,
                                 RFCOMM_CLIENT_CONNECT);
    }
    const std::uint8_t units = inquiryUnits(durationSeconds);
    _stack.gap_inquiry_start(units);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        inquiryActive = true;
        inquiryDuration = durationSeconds;
    }
    // Ends the inquiry 100 ms after the controller should have finished by itself: 7 units give
    // 9060 ms.
    _stack.btstack_run_loop_set_timer(&inquiryTimer, units * 1280u + 100u);
    _stack.btstack_run_loop_add_timer(&inquiryTimer);
    return true;
}

void BTstackAdapter::stopInquiry() {
    scheduleBTstackExecution([this] { return stopInquiryImpl(); }, 0, GENERIC);
}

bool BTstackAdapter::stopInquiryImpl() {
    if (logger.debug()) {
        logger.debug("BTS_TASK::INQUIRY_STOP");
    }
    _stack.gap_inquiry_stop();
    return true;
}

void BTstackAdapter::inquiryTimerHanler() {
    if (logger.debug()) {
        logger.debug("inquiryTimerHanler");
    }
    _stack.gap_inquiry_stop();
}

// The fixed fields end at byte 16 (address at 3, class of device at 11, RSSI at 16); an event of
// fewer than 17 bytes gives false and leaves result untouched. What follows is the extended
// inquiry response, cut to the size of result.eir.
bool BTstackAdapter::parseExtendedInquiryResult(const std::uint8_t* packet, std::uint16_t size,
                                                InquiryResult& result) {
    if (size < 17) {
        return false;
    }
    readAddress(packet + 3, result.address);
    result.classOfDevice = static_cast<std::uint32_t>(packet[11] | (packet[12] << 8) | (packet[13] << 16));
    result.rssi = static_cast<std::int8_t>(packet[16]);
    if (size > 17) {
        const std::size_t n = std::min<std::size_t>(size - 17u, sizeof result.eir);
        std::copy(packet + 17, packet + 17 + n, result.eir);
    }
    return true;
}

void BTstackAdapter::setEirData(const std::uint8_t* data, unsigned length) {
    // Bytes beyond 240, the fixed size of an extended inquiry response, are cut off.
    std::vector<std::uint8_t> bytes(data, data + std::min(length, 240u));
    scheduleBTstackExecution(
        [this, bytes = std::move(bytes)] {
            std::copy(bytes.begin(), bytes.end(), eirBuffer.begin());
            return setEirDataImpl();
        },
        0, GENERIC);
}

bool BTstackAdapter::setEirDataImpl() {
    if (logger.trace()) {
        logger.trace("BTS_TASK::UPDATE_EIR_DATA");
    }
    _stack.gap_set_extended_inquiry_response(eirBuffer.data());
    return true;
}

void BTstackAdapter::setScanCallbacks(ScanResultCallback result, std::function<void()> complete) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    scanResultCallback = std::move(result);
    scanCompleteCallback = std::move(complete);
}

void BTstackAdapter::startScan(std::uint16_t durationSeconds) {
    scheduleBTstackExecution([this, durationSeconds] { return startScanImpl(durationSeconds); }, 0, GENERIC);
}

// Shared by a new scan and by one resumed after a controller reset. Window and interval are equal,
// so the scan listens without gaps.
void BTstackAdapter::beginLeScan() {
    _stack.gap_set_scan_phys(5);  // LE 1M and LE Coded
    _stack.gap_set_scan_params(1, 48, 48, 0);
    _stack.gap_start_scan();
}

// The end of the scan is itself a queued task, due after the duration; stopScan queues the same
// step without a delay.
bool BTstackAdapter::startScanImpl(std::uint16_t durationSeconds) {
    if (!stackWorking()) {
        return false;
    }
    scanActive = true;
    logger.notice("Start scanning");
    beginLeScan();
    scheduleBTstackExecution([this] { return onScanCompleteImpl(); }, durationSeconds * 1000u, GENERIC);
    return true;
}

void BTstackAdapter::stopScan() {
    scheduleBTstackExecution([this] { return onScanCompleteImpl(); }, 0, GENERIC);
}

// Ends the LE scan for its owner, but leaves the radio scanning while the periodic subscription
// searches or synchronises, since both use the same scan.
bool BTstackAdapter::onScanCompleteImpl() {
    scanActive = false;
    logger.notice("Scanning completed");
    if (paState != PA_STATE::SCANNING && paState != PA_STATE::SYNCING) {
        _stack.gap_stop_scan();
    }
    const std::function<void()> callback = copied(scanCompleteCallback);
    if (callback) {
        callback();
    }
    return true;
}

BTstackAdapter::AdvData BTstackAdapter::parseAdvertisementData(const std::uint8_t* data,
                                                               std::uint16_t length) {
    return deserializeAdvData(data, length);
}

void BTstackAdapter::setAttCallbacks(AttConnectionCallback connected, AttConnectionCallback disconnected,
                                     AttMtuCallback mtu) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    attConnectedCallback = std::move(connected);
    attDisconnectedCallback = std::move(disconnected);
    attMtuCallback = std::move(mtu);
}

// Registers the handlers of one characteristic by its handles; an empty function leaves an earlier
// entry in place. A cccdHandle other than 0 is mapped back to its value handle, so that
// onAttWriteCallback can tell which value the peer subscribes to.
void BTstackAdapter::setAttCharactersticCallbacks(std::uint16_t valueHandle, std::uint16_t cccdHandle,
                                                  AttReadCallback read, AttWriteCallback write) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (read) {
        attReadCallbacks[valueHandle] = std::move(read);
    }
    if (write) {
        attWriteCallbacks[valueHandle] = std::move(write);
    }
    if (cccdHandle != 0) {
        cccdHandles[cccdHandle] = valueHandle;
    }
}

// An attribute without a read handler yields 0 bytes. The handler is copied under the lock and
// called after its release.
std::uint16_t BTstackAdapter::onAttReadCallback(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                                std::uint16_t offset, std::uint8_t* buffer,
                                                std::uint16_t size) {
    AttReadCallback read;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = attReadCallbacks.find(attributeHandle);
        if (it != attReadCallbacks.end()) {
            read = it->second;
        }
    }
    return read ? read(connectionHandle, attributeHandle, offset, buffer, size) : 0;
}

// A registered write handler comes first; only a handle without one is looked up as a CCCD. The
// lock is released before either of them is served.
int BTstackAdapter::onAttWriteCallback(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                       std::uint16_t offset, const std::uint8_t* data, std::uint16_t size) {
    AttWriteCallback write;
    std::uint16_t cccdOf = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = attWriteCallbacks.find(attributeHandle);
        if (it != attWriteCallbacks.end()) {
            write = it->second;
        } else if (const auto cccd = cccdHandles.find(attributeHandle); cccd != cccdHandles.end()) {
            cccdOf = cccd->second;
        }
    }
    if (write) {
        write(connectionHandle, attributeHandle, offset, data, size);
    } else if (cccdOf != 0) {
        onCccdWrite(connectionHandle, cccdOf, data, size);
    }
    return 0;
}

// A queue for a value exists on a connection only while that peer has notifications on, and
// sendAttData takes nothing without one. Switching off drops what still waits; switching on twice
// keeps the queue and its contents.
void BTstackAdapter::onCccdWrite(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                 const std::uint8_t* data, std::uint16_t size) {
    if (size < 2) {
        return;
    }
    const std::uint16_t configuration = little16(data);
    // Only notifications (1) enable; indications count as off.
    const bool enabled = configuration == 1;
    logger.notice(fmt::format("ATT notifications {} for handle 0x{:04x}", enabled ? "enabled" : "disabled",
                              valueHandle));
    std::lock_guard<std::recursive_mutex> lock(attMutex);
    const auto connection = attConnectionsFindByConnHandle(connectionHandle);
    if (connection == attConnections.end()) {
        return;
    }
    const auto queue = connection->notifyQueues.find(valueHandle);
    if (queue != connection->notifyQueues.end() && !enabled) {
        connection->notifyQueues.erase(queue);
    } else if (queue == connection->notifyQueues.end() && enabled) {
        connection->notifyQueues[valueHandle] = std::make_unique<PieceQueue>();
    }
}

// The caller holds attMutex for as long as it uses the iterator.
std::vector<BTstackAdapter::att_conn>::iterator BTstackAdapter::attConnectionsFindByConnHandle(
    std::uint16_t connectionHandle) {
    return std::find_if(attConnections.begin(), attConnections.end(), [connectionHandle](const att_conn& c) {
        return c.connectionHandle == connectionHandle;
    });
}

bool BTstackAdapter::isAttServerConnection(std::uint16_t connectionHandle) {
    std::lock_guard<std::recursive_mutex> lock(attMutex);
    return attConnectionsFindByConnHandle(connectionHandle) != attConnections.end();
}

// Queues a message for one subscriber, to go out in steps of at most piece bytes, or in a single
// step when piece is 0. An unknown connection, a peer without notifications or a full queue ends
// the call with nothing queued. The grant is asked for after attMutex is released.
void BTstackAdapter::sendAttData(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                 const std::uint8_t* data, unsigned length, unsigned piece) {
    {
        std::lock_guard<std::recursive_mutex> lock(attMutex);
        const auto connection = attConnectionsFindByConnHandle(connectionHandle);
        if (connection == attConnections.end()) {
            return;
        }
        const auto queue = connection->notifyQueues.find(valueHandle);
        if (queue == connection->notifyQueues.end()) {
            return;
        }
        if (!queue->second->push(data, length, piece, attDrops, logger)) {
            return;
        }
    }
    scheduleBTstackExecution(
        [this, connectionHandle, valueHandle] { return requestAttCanSend(connectionHandle, valueHandle); }, 0,
        GENERIC);
}

// An empty queue takes a message of any size; otherwise the waiting bytes and the new ones
// together must stay within drops.limit(). With a limit of 1000 and 900 waiting, 100 more fit,
// while 101 are dropped as a whole.
bool BTstackAdapter::PieceQueue::push(const std::uint8_t* data, unsigned length, unsigned piece,
                                      SendDrops& drops, Poco::Logger& logger) {
    if (!messages.empty() && bytes + length > drops.limit()) {
        drops.dropped(length, logger);
        return false;
    }
    drops.settle(logger);
    store.insert(store.end(), data, data + length);
    messages.push_back(Message{length, piece});
    bytes += length;
    return true;
}

// A step does not cross the border of a message: 250 bytes with step 100 go as 100, 100 and 50.
// The queue must not be empty.
std::size_t BTstackAdapter::PieceQueue::frontSize() const {
    const Message& m = messages.front();
    return m.step == 0 ? m.left : std::min(m.left, m.step);
}

void BTstackAdapter::PieceQueue::front(std::vector<std::uint8_t>& piece) const {
    const auto n = static_cast<std::ptrdiff_t>(frontSize());
    piece.assign(store.begin(), store.begin() + n);
}

// Removes the step that front returned and counts it in taken; the message goes when nothing of it
// is left.
void BTstackAdapter::PieceQueue::pop() {
    const std::size_t n = frontSize();
    store.erase(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(n));
    bytes -= n;
    taken += n;
    Message& m = messages.front();
    m.left -= static_cast<std::uint32_t>(n);
    if (m.left == 0) {
        messages.pop_front();
    }
}

// taken is left alone: it counts bytes that have left through pop, not waiting ones.
void BTstackAdapter::PieceQueue::clear() {
    store.clear();
    messages.clear();
    bytes = 0;
}

// One request object for each pair of connection and value handle, made at first use and kept in
// the map. The stack holds its address as callback context, so it sits behind a unique_ptr and
// does not move with the map. Connection 0x0040 and value 0x0012 give the key 0x00400012.
BTstackAdapter::AttCanSendRequest& BTstackAdapter::canSendRequest(
    CanSendRequests& requests, BTstackAdapter* owner, std::uint16_t connectionHandle,
    std::uint16_t valueHandle, void (BTstackAdapter::*granted)(std::uint32_t)) {
    const std::uint32_t key = static_cast<std::uint32_t>(connectionHandle) << 16 | valueHandle;
    std::unique_ptr<AttCanSendRequest>& request = requests[key];
    if (!request) {
        request = std::make_unique<AttCanSendRequest>();
        request->owner = owner;
        request->key = key;
        request->granted = granted;
        request->registration.context = request.get();
        request->registration.callback = [](void* context) {
            auto* self = static_cast<AttCanSendRequest*>(context);
            (self->owner->*self->granted)(self->key);
        };
    }
    return *request;
}

bool BTstackAdapter::requestAttCanSend(std::uint16_t connectionHandle, std::uint16_t valueHandle) {
    AttCanSendRequest& request = canSendRequest(attCanSendRequests, this, connectionHandle, valueHandle,
                                                &BTstackAdapter::onAttRequestCanSendCallback);
    _stack.att_server_request_to_send_notification(&request.registration, connectionHandle);
    return true;
}

// Sends steps while the stack accepts packets, then asks for another grant if some are left.
// Connection and queue are looked up anew, because either can go between the request and the
// grant.
void BTstackAdapter::onAttRequestCanSendCallback(std::uint32_t key) {
    const auto connectionHandle = static_cast<std::uint16_t>(key >> 16);
    const auto valueHandle = static_cast<std::uint16_t>(key & 0xFFFF);
    bool more = false;
    {
        std::lock_guard<std::recursive_mutex> lock(attMutex);
        const auto connection = attConnectionsFindByConnHandle(connectionHandle);
        if (connection == attConnections.end()) {
            return;
        }
        const auto queue = connection->notifyQueues.find(valueHandle);
        if (queue == connection->notifyQueues.end()) {
            return;
        }
        PieceQueue& pending = *queue->second;
        std::vector<std::uint8_t> front;
        while (!pending.empty() && _stack.att_server_can_send_packet_now(connectionHandle)) {
            pending.front(front);
            const auto length =
                static_cast<std::uint16_t>(std::min<std::size_t>(front.size(), connection->mtu));
            const int status = _stack.att_server_notify(connectionHandle, valueHandle, front.data(), length);
            if (status != 0) {
                logger.error(
                    fmt::format("error {} when sending ATT notification of {} byte(s)", status, length));
            }
            // Taken off after an error too, so a step that the stack refuses cannot block those
            // behind it.
            pending.pop();
        }
        attDrops.settle(logger);
        more = !pending.empty();
    }
    if (more) {
        requestAttCanSend(connectionHandle, valueHandle);
    }
    reportSendProgress();
}

BTstackAdapter::SendProgress BTstackAdapter::attProgress(std::uint16_t connectionHandle,
                                                         std::uint16_t valueHandle) {
    std::lock_guard<std::recursive_mutex> lock(attMutex);
    const auto connection = attConnectionsFindByConnHandle(connectionHandle);
    if (connection == attConnections.end()) {
        return {};
    }
    const auto queue = connection->notifyQueues.find(valueHandle);
    if (queue == connection->notifyQueues.end()) {
        return {};
    }
    return {queue->second->bytes, queue->second->taken};
}

void BTstackAdapter::packetHandlerAtt(std::uint8_t packetType, std::uint16_t, const std::uint8_t* packet,
                                      std::uint16_t size) {
    if (packetType != platform::bt::HCI_EVENT_PACKET || size < 2) {
        return;
    }
    switch (packet[0]) {
        case platform::bt::ATT_EVENT_CONNECTED:
            onAttConnectedEvent(packet, size);
            break;
        case platform::bt::ATT_EVENT_DISCONNECTED:
            onAttDisconnectedEvent(packet, size);
            break;
        case platform::bt::ATT_EVENT_MTU_EXCHANGE_COMPLETE:
            onAttMtuExhcangeEvent(packet, size);
            break;
        default:
            break;
    }
}

void BTstackAdapter::onAttConnectedEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 11) {
        return;
    }
    const std::uint16_t handle = little16(packet + 9);
    // At the controller's count a newcomer takes the place of the oldest link that has not paired
    // (strangers that connect and stall push out only each other), and is refused when every link
    // has: a paired device, the owner's, always keeps its link and always gets one.
    std::optional<std::uint16_t> pushedOut;
    bool refused = false;
    {
        std::lock_guard<std::recursive_mutex> lock(attMutex);
        if (attConnections.size() >= maxLeLinks) {
            // Connections are appended in the order in which they come, so the first unpaired one
            // found is the oldest.
            const auto oldest = std::find_if(
                attConnections.begin(), attConnections.end(),
                [this](const att_conn& c) { return !_stack.gap_authenticated(c.connectionHandle); });
            if (oldest != attConnections.end()) {
                pushedOut = oldest->connectionHandle;
                attConnections.erase(oldest);
            } else {
                refused = true;
            }
        }
        if (!refused) {
            att_conn connection;
            connection.connectionHandle = handle;
            attConnections.push_back(std::move(connection));
        }
    }
    if (pushedOut || refused) {
        ++leLinksTurnedAway;
        const auto now = std::chrono::steady_clock::now();
        // At most one line in 10 s, with the number gathered since the last one, so that peers
        // which keep connecting do not flood the log.
        if (now - leLinksTurnedAwaySaid >= std::chrono::seconds(10)) {
            logger.warning(
                fmt::format("LE links at the controller's count of {}: {} link(s) closed or refused "
                            "since last said (a paired link is always kept)",
                            maxLeLinks, leLinksTurnedAway));
            leLinksTurnedAway = 0;
            leLinksTurnedAwaySaid = now;
        }
        // The refused link has no table entry and the pushed-out one has lost its entry already;
        // the stack is asked only after attMutex is released.
        _stack.gap_disconnect(refused ? handle : *pushedOut);
    }
    if (refused) {
        return;
    }
    // The link pushed out is told to its users by its disconnection event, as any other.
    const AttConnectionCallback callback = copied(attConnectedCallback);
    if (callback) {
        callback(handle);
    }
}

// Erasing the entry drops its notification queues with it. The callback runs even when the entry
// had gone before, as it has for a link that was pushed out.
void BTstackAdapter::onAttDisconnectedEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4) {
        return;
    }
    const std::uint16_t handle = little16(packet + 2);
    {
        std::lock_guard<std::recursive_mutex> lock(attMutex);
        const auto it = attConnectionsFindByConnHandle(handle);
        if (it != attConnections.end()) {
            attConnections.erase(it);
        }
    }
    const AttConnectionCallback callback = copied(attDisconnectedCallback);
    if (callback) {
        callback(handle);
    }
}

// The MTU is kept with the connection, where it bounds the length of a notification, and is passed
// on to the owner.
void BTstackAdapter::onAttMtuExhcangeEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 6) {
        return;
    }
    const std::uint16_t handle = little16(packet + 2);
    const std::uint16_t mtu = little16(packet + 4);
    {
        std::lock_guard<std::recursive_mutex> lock(attMutex);
        const auto it = attConnectionsFindByConnHandle(handle);
        if (it != attConnections.end()) {
            it->mtu = mtu;
        }
    }
    const AttMtuCallback callback = copied(attMtuCallback);
    if (callback) {
        callback(handle, mtu);
    }
}

// Reports the end of an LE pairing. The status 0 at byte 11 is not enough: the link must also be
// authenticated, which it is not after a pairing without passkey or other protection.
void BTstackAdapter::onSmEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 13 || packet[0] != platform::bt::SM_EVENT_PAIRING_COMPLETE) {
        return;
    }
    const std::uint16_t handle = little16(packet + 2);
    const bool authenticated = packet[11] == 0 && _stack.gap_authenticated(handle);
    logger.notice(fmt::format("LE pairing of handle 0x{:04x}: status {}, {}", handle, packet[11],
                              authenticated ? "authenticated" : "not authenticated"));
    const LePairingCallback callback = copied(lePairingCallback);
    if (callback) {
        callback(handle, authenticated);
    }
}

bool BTstackAdapter::isLinkAuthenticated(std::uint16_t connectionHandle) {
    return _stack.gap_authenticated(connectionHandle);
}

void BTstackAdapter::setLePairingCallback(LePairingCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    lePairingCallback = std::move(callback);
}

// Picks out the answers to two commands by the opcode at byte 3; the return parameters start at
// byte 5 with the status. Answers to other commands are ignored here.
void BTstackAdapter::onHciCommandComplete(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 6) {
        return;
    }
    switch (little16(packet + 3)) {
        case kOpNxpUpdateTxMaxPower:
            onMaxTxPwrUpdateCompleteBrEdr(packet[5]);
            break;
        case kOpLeReadPhy:
            onReadLePhy(packet + 5, static_cast<std::uint16_t>(size - 5));
            break;
        default:
            break;
    }
}

// Serves only the link of the GATT client; RFCOMM channels and ATT server links have closing
// events of their own.
void BTstackAdapter::onDisconnectionComplete(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 6 || packet[2] != 0) {
        return;
    }
    const std::uint16_t handle = little16(packet + 3);
    if (isGattClientConenction(handle)) {
        onGattClientDisconnected(handle);
    }
}

// GATT client.

void BTstackAdapter::startGattClient(const std::string& address, bool forceCoded) {
    // Held as the events spell addresses, so a lower-case setting still matches.
    std::uint8_t bytes[6];
    utils::str_to_btaddr(address, bytes);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gattTargetAddressText = address.empty() ? std::string() : utils::btaddr_to_str(bytes);
    forceCodedPhy = forceCoded;
    // An attempt still waiting for an earlier target is replaced by the new one.
    dropTasksLocked([](BTS_TASK_ID id) { return id == LE_GATT_CLIENT_CONNECT; });
    scheduleBTstackExecution([this] { return startGattClientImpl(); }, 0, LE_GATT_CLIENT_CONNECT);
}

// Makes one connection attempt and queues the next, until the link is up or the target is cleared.
// 0xFFFF as the client's handle means no link, so the question whether the client has that handle
// tells whether it is free.
bool BTstackAdapter::startGattClientImpl() {
    if (!stackWorking()) {
        return false;
    }
    std::string target;
    bool coded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        target = gattTargetAddressText;
        coded = forceCodedPhy;
    }
    if (target.empty() || !isGattClientConenction(0xFFFF)) {
        return true;  // stopped, or connected already
    }
    std::uint8_t address[6];
    utils::str_to_btaddr(target, address);
    if (!utils::is_valid_bt_addr(address)) {
        logger.error("GATT client: invalid address " + target);
        return true;
    }
    if (gattConnecting) {
        // The last attempt found nobody within its time.
        _stack.gap_connect_cancel();
        gattConnecting = false;
    }
    // PHY bits: 1 is LE 1M, 4 is LE Coded.
    _stack.gap_set_connection_phys(coded ? 4 : 1);
    if (_stack.gap_connect(address, 0) != 0) {
        return false;  // the controller is busy: next pass
    }
    gattConnecting = true;
    if (logger.debug()) {
        logger.debug("GATT client connecting to " + target);
    }
    // Queued although the present attempt is still running: if that finds the peer, the connection
    // event cancels this entry; if not, the next run cancels the attempt and begins a new one.
    scheduleBTstackExecution([this] { return startGattClientImpl(); }, kGattRetryMs, LE_GATT_CLIENT_CONNECT);
    return true;
}

// An empty target means that the client is stopped already. With the target cleared, a connection
// that still completes is closed by onGattClientConnectionComplete.
void BTstackAdapter::stopGattClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (gattTargetAddressText.empty()) {
        return;
    }
    gattTargetAddressText.clear();
    dropTasksLocked([](BTS_TASK_ID id) { return id == LE_GATT_CLIENT_CONNECT; });
    scheduleBTstackExecution([this] { return stopGattClientImpl(); }, 0, GENERIC);
}

// Without a link only an attempt can be pending, and it is cancelled. With one the link is closed;
// onGattClientDisconnected then tidies up and finds no target to go back to.
bool BTstackAdapter::stopGattClientImpl() {
    std::uint16_t handle = 0xFFFF;
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        handle = gattClient.connectionHandle;
    }
    if (handle == 0xFFFF) {
        _stack.gap_connect_cancel();
        gattConnecting = false;
    } else {
        _stack.gap_disconnect(handle);
    }
    return true;
}

void BTstackAdapter::setGattCliCallbacks(GattConnectedCallback connected,
                                         GattDisconnectedCallback disconnected, LePhyCallback phy) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gattConnectedCallback = std::move(connected);
    gattDisconnectedCallback = std::move(disconnected);
    gattPhyCallback = std::move(phy);
}

bool BTstackAdapter::isGattClientConenction(std::uint16_t connectionHandle) {
    std::lock_guard<std::recursive_mutex> lock(gattMutex);
    return gattClient.connectionHandle == connectionHandle;
}

// The value to use as piece for sendGattData, so that a step fits into one write: 20 until the MTU
// event brings another.
std::uint16_t BTstackAdapter::getGattMaxWriteLength() {
    std::lock_guard<std::recursive_mutex> lock(gattMutex);
    return gattClient.maxWriteLength;
}

// Takes over a finished attempt: cancels the queued retry, resets the link data, asks for the PHY
// and starts the service discovery. After a failure the queued retry stays; status 0x02, which
// follows a cancelled attempt, is not logged.
void BTstackAdapter::onGattClientConnectionComplete(std::uint8_t status, std::uint16_t connectionHandle,
                                                    const std::string& address) {
    std::string target;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        target = gattTargetAddressText;
    }
    if (target.empty() || address != target) {
        // A connection that completed after the client was stopped or moved on is not kept.
        if (status == 0) {
            _stack.gap_disconnect(connectionHandle);
        }
        return;
    }
    gattConnecting = false;
    if (status != 0) {
        if (status != kStatusUnknownConnection) {
            logger.warning(fmt::format("GATT client connection to {} failed, status {}", address, status));
        }
        return;  // the next attempt is queued
    }
    cancelBTstackExecution(LE_GATT_CLIENT_CONNECT);
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        gattClient.connectionHandle = connectionHandle;
        // 20 bytes are what the smallest ATT MTU of 23 leaves after 3 bytes of header;
        // GATT_EVENT_MTU sets the real value.
        gattClient.maxWriteLength = 20;
        gattClient.state = 0;
    }
    logger.notice(fmt::format("GATT client connected to {}, handle 0x{:04x}", address, connectionHandle));
    // The PHY report applies a forced LE Coded PHY.
    sendHciCmd(kOpLeReadPhy, {static_cast<std::uint8_t>(connectionHandle & 0xFF),
                              static_cast<std::uint8_t>(connectionHandle >> 8)});
    startGattClientServiceDiscovery();
}

// Clears the state of the client under gattMutex, then tells the owner, and only then looks
// whether to connect again, so an owner that calls stopGattClient from its callback prevents the
// new attempt.
void BTstackAdapter::onGattClientDisconnected(std::uint16_t connectionHandle) {
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        gattClient.connectionHandle = 0xFFFF;
        gattClient.maxWriteLength = 20;
        gattClient.state = 0;
        // The stack keeps links to the listeners, so they are taken out of it before the map
        // destroys them.
        for (auto& [valueHandle, listener] : gattClient.listeners) {
            _stack.gatt_client_stop_listening_for_characteristic_value_updates(&listener);
        }
        gattClient.listeners.clear();
        gattClient.notificationCallbacks.clear();
        // What waited for the old link is not written on the next one.
        for (auto& [valueHandle, queue] : gattClient.writeQueues) {
            // Emptied, not erased, which keeps the running total that gattProgress returns.
            queue->clear();
        }
    }
    logger.notice(fmt::format("GATT client disconnected, handle 0x{:04x}", connectionHandle));
    const GattDisconnectedCallback callback = copied(gattDisconnectedCallback);
    if (callback) {
        callback(connectionHandle);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!gattTargetAddressText.empty()) {
        scheduleBTstackExecution([this] { return startGattClientImpl(); }, kGattRetryMs,
                                 LE_GATT_CLIENT_CONNECT);
    }
}

// gattServices is filled by the service events and delivered when the query completes; state 0
// tells packetHandlerGattClient that this query is the one running.
void BTstackAdapter::startGattClientServiceDiscovery() {
    if (logger.debug()) {
        logger.debug("Starting GATT services discovery...");
    }
    gattServices.clear();
    std::uint16_t handle = 0xFFFF;
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        gattClient.notificationCallbacks.clear();
        gattClient.state = 0;
        handle = gattClient.connectionHandle;
    }
    _stack.gatt_client_discover_primary_services(gattClientHandler, handle);
}

// The query-complete event does not name its query, so state tells: 0 while services are
// discovered, 1 once they are delivered, 2 while notifications are being enabled, 3 when that is
// done. Events of a link that is no longer the client's are ignored.
void BTstackAdapter::packetHandlerGattClient(std::uint8_t packetType, std::uint16_t,
                                             const std::uint8_t* packet, std::uint16_t size) {
    if (packetType != platform::bt::HCI_EVENT_PACKET || size < 4) {
        return;
    }
    const std::uint16_t handle = little16(packet + 2);
    if (!isGattClientConenction(handle)) {
        return;  // of a link that is gone
    }
    switch (packet[0]) {
        case platform::bt::GATT_EVENT_MTU:
            if (size >= 6) {
                const std::uint16_t mtu = little16(packet + 4);
                std::lock_guard<std::recursive_mutex> lock(gattMutex);
                // The MTU less 3 bytes of header, counted from at least 23: 247 gives 244, and 10
                // gives 20.
                gattClient.maxWriteLength = static_cast<std::uint16_t>(std::max(mtu, std::uint16_t{23}) - 3);
            }
            break;
        case platform::bt::GATT_EVENT_SERVICE_QUERY_RESULT:
            if (size >= 24) {
                gatt_cli_service service;
                service.startGroupHandle = little16(packet + 4);
                service.endGroupHandle = little16(packet + 6);
                std::copy(packet + 8, packet + 24, service.uuid128);
                // A 16-bit UUID on the Bluetooth base UUID.
                static constexpr std::uint8_t kBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                           0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
                // The UUID comes in its written order, so 00 00 18 0A followed by the 12 bytes of
                // the base gives 0x180A.
                if (packet[8] == 0 && packet[9] == 0 && std::equal(kBase, kBase + 12, packet + 12)) {
                    service.uuid16 = static_cast<std::uint16_t>(packet[10] << 8 | packet[11]);
                }
                gattServices.push_back(service);
            }
            break;
        case platform::bt::GATT_EVENT_QUERY_COMPLETE: {
            if (size >= 5 && packet[4] != 0) {
                logger.warning(
                    fmt::format("GATT query on handle 0x{:04x} ended with ATT status {}", handle, packet[4]));
            }
            std::int32_t state = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(gattMutex);
                state = gattClient.state;
            }
            if (state == 0) {
                onGattServicesDiscoveryCompleted();
            } else if (state == 2) {
                std::lock_guard<std::recursive_mutex> lock(gattMutex);
                gattClient.state = 3;  // subscribed
            }
            break;
        }
        case platform::bt::GATT_EVENT_NOTIFICATION: {
            if (size < 8) {
                break;
            }
            const std::uint16_t valueHandle = little16(packet + 4);
            // Only what the event holds.
            const std::uint16_t length = std::min<std::uint16_t>(little16(packet + 6), size - 8);
            GattNotificationCallback callback;
            {
                std::lock_guard<std::recursive_mutex> lock(gattMutex);
                const auto it = gattClient.notificationCallbacks.find(valueHandle);
                if (it != gattClient.notificationCallbacks.end()) {
                    callback = it->second;
                }
            }
            if (callback) {
                callback(handle, valueHandle, length, packet + 8);
            }
            break;
        }
        default:
            break;
    }
}

// State 1 is set before the callback, so the owner's reaction to the services starts from there
// and its later states are not overwritten.
void BTstackAdapter::onGattServicesDiscoveryCompleted() {
    std::uint16_t handle = 0xFFFF;
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        gattClient.state = 1;
        handle = gattClient.connectionHandle;
    }
    if (logger.debug()) {
        logger.debug(fmt::format("GATT services discovered: {}", gattServices.size()));
    }
    const GattConnectedCallback callback = copied(gattConnectedCallback);
    if (callback) {
        callback(handle, gattServices);
    }
}

void BTstackAdapter::enableGattNotifications(const gatt_client_characteristic_t& characteristic,
                                             GattNotificationCallback callback) {
    scheduleBTstackExecution(
        [this, characteristic, callback = std::move(callback)] {
            return enableGattNotificationsImpl(characteristic, callback);
        },
        0, GENERIC);
}

// Listens first and then writes the configuration (1: notifications), so the first value cannot
// arrive before its listener exists. A listener left from an earlier call for the same value is
// taken out of the stack before it is reset and used again.
bool BTstackAdapter::enableGattNotificationsImpl(const gatt_client_characteristic_t& characteristic,
                                                 GattNotificationCallback callback) {
    if (logger.debug()) {
        logger.debug("Enabling GATT Notifications.");
    }
    std::lock_guard<std::recursive_mutex> lock(gattMutex);
    if (gattClient.connectionHandle == 0xFFFF) {
        return true;  // the link went in the meantime
    }
    gattClient.state = 2;
    gatt_client_notification_t& listener = gattClient.listeners[characteristic.valueHandle];
    _stack.gatt_client_stop_listening_for_characteristic_value_updates(&listener);
    listener = {};
    gattClient.notificationCallbacks[characteristic.valueHandle] = std::move(callback);
    lastNotifyValueHandle = characteristic.valueHandle;
    _stack.gatt_client_listen_for_characteristic_value_updates(&listener, gattClientHandler,
                                                               gattClient.connectionHandle, &characteristic);
    _stack.gatt_client_write_client_characteristic_configuration(
        gattClientHandler, gattClient.connectionHandle, &characteristic, 1);
    return true;
}

// Works like sendAttData, but for the one link of the GATT client. The queue is made with the
// first message for a value handle and stays; without a link the message is refused and logged.
void BTstackAdapter::sendGattData(std::uint16_t valueHandle, const std::uint8_t* data, unsigned length,
                                  unsigned piece) {
    std::uint16_t handle = 0xFFFF;
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        handle = gattClient.connectionHandle;
        if (handle == 0xFFFF) {
            logger.error("send GATT data: no connecton ");
            return;
        }
        auto& queue = gattClient.writeQueues[valueHandle];
        if (!queue) {
            queue = std::make_unique<PieceQueue>();
        }
        if (!queue->push(data, length, piece, gattDrops, logger)) {
            return;
        }
    }
    scheduleBTstackExecution(
        [this, handle, valueHandle] { return requestGattClientCanSend(handle, valueHandle); }, 0, GENERIC);
}

bool BTstackAdapter::requestGattClientCanSend(std::uint16_t connectionHandle, std::uint16_t valueHandle) {
    AttCanSendRequest& request = canSendRequest(gattCanSendRequests, this, connectionHandle, valueHandle,
                                                &BTstackAdapter::onGattClientRequestCanSendCallback);
    _stack.gatt_client_request_to_write_without_response(&request.registration, connectionHandle);
    return true;
}

// Writes one step for each grant and asks again while more waits. A missing or empty queue, as
// after a disconnection, ends the chain.
void BTstackAdapter::onGattClientRequestCanSendCallback(std::uint32_t key) {
    const auto connectionHandle = static_cast<std::uint16_t>(key >> 16);
    const auto valueHandle = static_cast<std::uint16_t>(key & 0xFFFF);
    bool more = false;
    {
        std::lock_guard<std::recursive_mutex> lock(gattMutex);
        const auto queue = gattClient.writeQueues.find(valueHandle);
        if (queue == gattClient.writeQueues.end() || queue->second->empty()) {
            return;
        }
        PieceQueue& pending = *queue->second;
        std::vector<std::uint8_t> front;
        pending.front(front);
        const auto length =
            static_cast<std::uint16_t>(std::min<std::size_t>(front.size(), gattClient.maxWriteLength));
        const int status = _stack.gatt_client_write_value_of_characteristic_without_response(
            connectionHandle, valueHandle, length, front.data());
        if (status != 0) {
            logger.error(fmt::format("error {} when sending GATT write_without_reponse of {} byte(s)", status,
                                     length));
        }
        pending.pop();
        gattDrops.settle(logger);
        more = !pending.empty();
    }
    if (more) {
        requestGattClientCanSend(connectionHandle, valueHandle);
    }
    reportSendProgress();
}

BTstackAdapter::SendProgress BTstackAdapter::gattProgress(std::uint16_t valueHandle) {
    std::lock_guard<std::recursive_mutex> lock(gattMutex);
    const auto queue = gattClient.writeQueues.find(valueHandle);
    if (queue == gattClient.writeQueues.end()) {
        return {};
    }
    return {queue->second->bytes, queue->second->taken};
}

// LE link parameters.

void BTstackAdapter::setLECallbacks(ConnIntervalCallback interval, LePhyCallback phy) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    connIntervalCallback = std::move(interval);
    lePhyCallback = std::move(phy);
}

// Only stored, in microseconds, and compared with the interval at the next connection or update
// event.
void BTstackAdapter::setLEconnectionInterval(std::uint32_t minUs, std::uint32_t maxUs) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    connIntervalMinUs = minUs;
    connIntervalMaxUs = maxUs;
}

// Reports the interval and, when it lies outside the wanted range, asks for another one. Limits of
// 15000 and 30000 us become 12 and 24 units of 1250 us; an interval of 50000 us leads to the
// request, one of 30000 does not.
void BTstackAdapter::onConnIntervalUpdate(std::uint16_t connectionHandle, std::uint32_t intervalUs) {
    logger.information(
        fmt::format("LE connection  handle 0x{:04x}, conn.interval  {} us", connectionHandle, intervalUs));
    ConnIntervalCallback callback;
    std::uint32_t minUs = 0;
    std::uint32_t maxUs = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        callback = connIntervalCallback;
        minUs = connIntervalMinUs;
        maxUs = connIntervalMaxUs;
    }
    if (callback) {
        callback(intervalUs);
    }
    if (intervalUs < minUs || intervalUs > maxUs) {
        _stack.gap_request_connection_parameter_update(
            connectionHandle, static_cast<std::uint16_t>(minUs / 1250),
            static_cast<std::uint16_t>(maxUs / 1250), 0, kSupervisionTimeout);
    }
}

// The parameters are status, handle, TX PHY and RX PHY. The general callback hears of each link,
// the GATT one only of the client's. A forced LE Coded PHY is applied to the client's link alone,
// and only if one direction does not use it yet.
void BTstackAdapter::onReadLePhy(const std::uint8_t* parameters, std::uint16_t size) {
    if (size < 5) {
        return;
    }
    static constexpr const char* kPhyNames[] = {"Invalid", "1M", "2M", "Coded", "Reserved"};
    // Values above 3 share the last name, so an unknown one cannot index past the table.
    const auto name = [](std::uint8_t phy) { return kPhyNames[std::min<std::uint8_t>(phy, 4)]; };
    const auto toLePhy = [](std::uint8_t phy) { return phy == 2 ? PHY_2M : phy == 3 ? PHY_CODED : PHY_1M; };
    const std::uint16_t handle = little16(parameters + 1);
    const std::uint8_t tx = parameters[3];
    const std::uint8_t rx = parameters[4];
    if (logger.debug()) {
        logger.debug(fmt::format("LE conn.: 0x{:04x}, read PHY status: {}, TxPHY: {}, RxPHY: {}", handle,
                                 parameters[0] == 0 ? "OK" : "Failed", name(tx), name(rx)));
    }
    LePhyCallback callback;
    LePhyCallback gattCallback;
    bool coded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        callback = lePhyCallback;
        gattCallback = gattPhyCallback;
        coded = forceCodedPhy;
    }
    if (callback) {
        callback(handle, toLePhy(tx), toLePhy(rx));
    }
    if (!isGattClientConenction(handle)) {
        return;
    }
    if (gattCallback) {
        gattCallback(handle, toLePhy(tx), toLePhy(rx));
    }
    if (coded && (tx != 3 || rx != 3)) {
        if (logger.debug()) {
            logger.debug("Forcing CodedPHY S=8");
        }
        // All PHYs 0, TX and RX LE Coded, options: coding S=8.
        sendHciCmd(kOpLeSetPhy, {static_cast<std::uint8_t>(handle & 0xFF),
                                 static_cast<std::uint8_t>(handle >> 8), 0, 4, 4, 2, 0});
    }
}

void BTstackAdapter::closeHciConnection(std::uint16_t connectionHandle) {
    // The task counts as done whatever gap_disconnect returns, so the request is not repeated.
    scheduleBTstackExecution(
        [this, connectionHandle] { return _stack.gap_disconnect(connectionHandle), true; }, 0, GENERIC);
}

// PAN.

void BTstackAdapter::setBnepCallbacks(BnepCallback up, BnepCallback down) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bnepUpCallback = std::move(up);
    bnepDownCallback = std::move(down);
}

// An empty record is ignored. The task carries a copy, since the caller's vector may be gone when
// it runs.
void BTstackAdapter::startPanServer(const std::vector<std::uint8_t>& sdpRecord) {
    if (sdpRecord.empty()) {
        return;
    }
    scheduleBTstackExecution([this, record = sdpRecord] { return startPanServerImpl(record); }, 0, GENERIC);
}

// Returns false to wait for a working stack; the handle is kept for stopPanServerImpl.
bool BTstackAdapter::startPanServerImpl(const std::vector<std::uint8_t>& sdpRecord) {
    if (!stackWorking()) {
        return false;
    }
    std::uint32_t handle = 0;
    _stack.sdp_register_service(sdpRecord, &handle);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    panSdpHandle = handle;
    return true;
}

void BTstackAdapter::stopPanServer() {
    scheduleBTstackExecution([this] { return stopPanServerImpl(); }, 0, GENERIC);
}

bool BTstackAdapter::stopPanServerImpl() {
    std::uint32_t handle = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        handle = panSdpHandle;
    }
    _stack.sdp_unregister_service(handle);
    return true;
}

void BTstackAdapter::packetHandlerBnep(std::uint8_t packetType, std::uint16_t, const std::uint8_t* packet,
                                       std::uint16_t size) {
    if (packetType != platform::bt::HCI_EVENT_PACKET || size < 2) {
        return;
    }
    switch (packet[0]) {
        case platform::bt::BNEP_EVENT_CHANNEL_OPENED:
            onBnepChanOpenEvent(packet, size);
            break;
        case platform::bt::BNEP_EVENT_CHANNEL_CLOSED:
            onBnepChanClosedEvent(packet, size);
            break;
        case platform::bt::BNEP_EVENT_CAN_SEND_NOW:
            onBnepCanSendEvent(packet, size);
            break;
        default:
            break;
    }
}

// Takes one PAN channel: notes it, brings the network interface up with the local address and
// tells the owner the name of the interface. Layout: status at 2, cid at 3, remote address at 11.
void BTstackAdapter::onBnepChanOpenEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 19) {
        return;
    }
    if (packet[2] != 0) {
        logger.warning(fmt::format("BNEP channel open failed, status {}", packet[2]));
        return;
    }
    const std::uint16_t cid = little16(packet + 3);
    std::uint8_t address[6];
    readAddress(packet + 11, address);
    BnepCallback callback;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (bnepChannel != 0xFFFF) {
            return;  // one channel only
        }
        // Noted before the interface comes up, so the first packet from it already finds its
        // channel.
        bnepChannel = cid;
        std::copy(address, address + 6, bnepRemoteAddress);
        callback = bnepUpCallback;
    }
    std::uint8_t local[6];
    _stack.gap_local_bd_addr(local);
    _stack.btstack_network_up(local);
    name = _stack.btstack_network_get_name();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        networkInterfaceName = name;
    }
    logger.notice(fmt::format("BNEP channel 0x{:04x} open to {}, interface {}", cid,
                              utils::btaddr_to_str(address), name));
    if (callback) {
        callback(name);
    }
}

// Only the current channel counts. bnepChannel is given free last, after the interface is down and
// the owner has heard of it, so until then the adapter counts as occupied.
void BTstackAdapter::onBnepChanClosedEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4) {
        return;
    }
    const std::uint16_t cid = little16(packet + 2);
    BnepCallback callback;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (cid != bnepChannel) {
            return;
        }
        callback = bnepDownCallback;
        name = networkInterfaceName;
    }
    _stack.btstack_network_down();
    networkPacketLength = 0;
    logger.notice(fmt::format("BNEP channel 0x{:04x} closed", cid));
    if (callback) {
        callback(name);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bnepChannel = 0xFFFF;
}

// Takes a packet from the network interface and holds it until BNEP can send. There is room for
// one only: btstack_network_packet_sent, called after the send, lets the interface hand over the
// next.
void BTstackAdapter::onNetworkSendCallback(const std::uint8_t* packet, std::uint16_t size) {
    std::uint16_t channel = 0xFFFF;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        channel = bnepChannel;
    }
    const std::size_t length = std::min<std::size_t>(size, networkPacket.size());
    std::copy(packet, packet + length, networkPacket.begin());
    networkPacketLength = static_cast<std::uint16_t>(length);
    if (channel != 0xFFFF) {
        _stack.bnep_request_can_send_now_event(channel);
    }
}

// Sends the held packet and frees its place before it tells the network layer, which may hand over
// the next packet from within that call.
void BTstackAdapter::onBnepCanSendEvent(const std::uint8_t* packet, std::uint16_t size) {
    if (size < 4 || networkPacketLength == 0) {
        return;
    }
    const std::uint16_t cid = little16(packet + 2);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (cid != bnepChannel) {
            return;  // the packet stays for its own channel
        }
    }
    _stack.bnep_send(cid, networkPacket.data(), networkPacketLength);
    networkPacketLength = 0;
    _stack.btstack_network_packet_sent();
}

// Device information.

void BTstackAdapter::setDeviceInformationData(const DeviceInformation& information) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    deviceInformation = information;
    scheduleBTstackExecution([this] { return setDeviceInformationDataImpl(); }, 0, GENERIC);
}

// BTstack keeps the c_str() pointers, so they have to point into publishedInformation, which
// changes only here on the loop thread; deviceInformation can be rewritten by a caller at any
// time.
bool BTstackAdapter::setDeviceInformationDataImpl() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        publishedInformation = deviceInformation;
    }
    _stack.device_information_service_server_init();
    _stack.device_information_service_server_set_manufacturer_name(
        publishedInformation.manufacturerName.c_str());
    _stack.device_information_service_server_set_model_number(publishedInformation.modelNumber.c_str());
    _stack.device_information_service_server_set_serial_number(publishedInformation.serialNumber.c_str());
    _stack.device_information_service_server_set_hardware_revision(
        publishedInformation.hardwareRevision.c_str());
    _stack.device_information_service_server_set_software_revision(
        publishedInformation.softwareRevision.c_str());
    return true;
}

// Controller power.

void BTstackAdapter::setBrEdrMaxTxPower(std::int8_t dbm) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (dbm == brEdrMaxTxPower) {
        return;
    }
    brEdrMaxTxPower = dbm;
    updateBrEdrMaxTxPwr();
}

void BTstackAdapter::updateBrEdrMaxTxPwr() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The limit goes as a two's-complement byte: -4 dBm is sent as 0xFC.
    sendHciCmd(kOpNxpUpdateTxMaxPower, {1, static_cast<std::uint8_t>(brEdrMaxTxPower)});
}

// Last step of a chain: the limit changes, the command goes out, its answer arrives here and the
// controller is reset. The restart calls setBrEdrMaxTxPower with the same value, and the chain
// ends there. A refused value is logged, and the reset follows all the same.
void BTstackAdapter::onMaxTxPwrUpdateCompleteBrEdr(std::uint8_t status) {
    if (status != 0) {
        std::int8_t dbm = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            dbm = brEdrMaxTxPower;
        }
        logger.warning(
            fmt::format("Configured Max TX power value ({}) is not supported by the controller", dbm));
    }
    // The controller takes the new limit at its next power-on.
    if (stackState == platform::bt::HCI_STATE_WORKING) {
        doHciReset();
    }
}

// Sends the regulatory LE limit, read anew at each ready state; the command waits in the queue
// until the controller can take it.
void BTstackAdapter::nxpWriteBleTxPower() {
    const auto dbm =
        static_cast<std::uint8_t>(WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower());
    sendHciCmd(kOpNxpWriteBleTxPower, {dbm, 1, dbm});
}

void BTstackAdapter::nxpReadCalibrationData() {
    sendHciCmd(kOpNxpReadCalibrationData, {55});
}

}  // namespace zek::bluetooth
