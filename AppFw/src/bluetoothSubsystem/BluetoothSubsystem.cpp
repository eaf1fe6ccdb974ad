/*
 * Turns the Bluetooth settings into running servers, clients, searches and broadcasts, and ties
 * the adapter's events to the six terminal ports. The constructor gives each port the function
 * that sends its output; initialize() starts the ports, installs the callbacks and makes the first
 * settings pass. handleTolkConfigUpdate() runs again on a matching settings notification and after
 * a failed stack start, compares settings with remembered state such as running or farselServer,
 * and acts on the differences. settingsMutex keeps these passes apart, and the destructor
 * withdraws callbacks and timers before it closes the ports.
 */
#include "bluetoothSubsystem/BluetoothSubsystem.h"

#include <Poco/Exception.h>
#include <Poco/NObserver.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "bluetoothSubsystem/BtUtils.h"
#include "bluetoothSubsystem/SdpRecordManager.h"
#include "config/ConfigUtil.h"
#include "framework/MainControllerIF.h"
#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "notification/NotificationCenter.h"
#include "platform/CommandRunner.h"
#include "util/ReceiverInfo.h"

using zek::bluetooth::BTstackAdapter;
using zek::bluetooth::SdpRecordManager;

namespace {

using Observer = Poco::NObserver<BluetoothSubsystem, SysReinitNotification>;

// The links to the real board: the LED and the state of the main controller. The two-argument
// constructor accepts others in their place, so the class itself depends on neither.
BluetoothSubsystem::Seams boardSeams() {
    BluetoothSubsystem::Seams s;
    s.setLed = [](int pattern) {
        leds::LedCollection::getLedCollection().bluetooth.setPredefined(
            static_cast<leds::LedCollection::ManagerBluetooth::Predefined>(pattern));
    };
    s.mainControllerRunning = [] {
        try {
            // The cast gives null when the application is not a main controller, which counts as
            // not running, just like having no application at all.
            auto* controller = dynamic_cast<MainControllerIF*>(&Poco::Util::Application::instance());
            return controller != nullptr && controller->isRunning();
        } catch (const Poco::Exception&) {  // no application
            return false;
        }
    };
    return s;
}

// rfind with position 0 tries a match at the start only, so a long key is not searched through.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A missing or unreadable key leaves the value given.
std::string readString(const std::string& key, std::string value = {}) {
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

// parKey("device.name") gives "par.bt.device.name". bleKey does the same under "app.ble", so the
// classic and LE settings can share the last part of a key.
std::string parKey(const char* name) { return fmt::format("{}.{}", "par.bt", name); }
std::string bleKey(const char* name) { return fmt::format("{}.{}", "app.ble", name); }

}  // namespace

BluetoothSubsystem::BluetoothSubsystem() : BluetoothSubsystem(BTstackAdapter::instance(), boardSeams()) {}

// Nothing is registered with the adapter here, so no event reaches the object before initialize().
// The port lambdas keep this, so the object must stay where it was built.
BluetoothSubsystem::BluetoothSubsystem(BTstackAdapter& adapter_, Seams seams_)
    : adapter(adapter_),
      seams(std::move(seams_)),
      logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")),
      sppPort("BluetoothSPPConnectionController", "btsp_a",
              [this](const std::uint8_t* d, unsigned n) { onSppPortNotification(d, n); }),
      cliPort("BluetoothClientConnectionController", "btc_a",
              [this](const std::uint8_t* d, unsigned n) { onCliPortNotification(d, n); }),
      svcPort("BluetoothSvcConnectionController", "btsvc_a",
              [this](const std::uint8_t* d, unsigned n) { onSvcPortNotification(d, n); }),
      blePort("BluetoothLEConnectionController", "ble_a",
              [this](const std::uint8_t* d, unsigned n) { onBlePortNotification(d, n); }),
      bleCliPort("BluetoothLElCientConnectionController", "blec_a",
                 [this](const std::uint8_t* d, unsigned n) { onBleCliPortNotification(d, n); }),
      bleSvcPort("BluetoothLESVCConnectionController", "blesvc_a",
                 [this](const std::uint8_t* d, unsigned n) { onBleSvcPortNotification(d, n); }),
      bleService(adapter_),
      broadcastSource(observer, adapter_),
      broadcastListener(adapter_),
      bleClient(adapter_) {
    // A transfer relayed to a port waits for room in its links' send queues.
    const auto rfcomm = [this](BT_DEV_PORT which) {
        // which is captured by value, because the lambda outlives this call. The measure is taken
        // anew from the connection table each time, so links that come and go are counted as they
        // are at that moment.
        return BluetoothConnectionController::LinkRoom{
            [this, which](std::size_t& held, std::uint64_t& taken) { rfcommProgress(which, held, taken); },
            BTstackAdapter::kSendFifoCeiling};
    };
    sppPort.setLinkRoom(rfcomm(SPP));
    cliPort.setLinkRoom(rfcomm(CLI));
    svcPort.setLinkRoom(rfcomm(SVC));
    // The LE ports measure through their own objects and have their own queue limits. bleSvcPort
    // gets no room at all: its output is a broadcast, with no peer whose progress could be
    // measured.
    blePort.setLinkRoom(
        {[this](std::size_t& held, std::uint64_t& taken) { bleService.sendProgress(held, taken); },
         BTstackAdapter::kNotifyQueueLimit});
    bleCliPort.setLinkRoom(
        {[this](std::size_t& held, std::uint64_t& taken) { bleClient.sendProgress(held, taken); },
         BTstackAdapter::kGattWriteQueueLimit});
}

BluetoothSubsystem::~BluetoothSubsystem() {
    // observing is set only where initialize() added the observer, so an object that never got
    // that far has nothing to remove.
    if (observing && systemCenter) {
        systemCenter->removeObserver(Observer(*this, &BluetoothSubsystem::reInit));
    }
    // Callbacks into this object must not outlive it.
    adapter.setRfcommCallbacks({}, {}, {}, {}, {});
    adapter.setLinkStatusCallback({});
    adapter.setSendProgressCallback({});
    adapter.setInquiryCallbacks({}, {});
    adapter.setScanCallbacks({}, {});
    adapter.setBnepCallbacks({}, {});
    // The timers' functions hold this as well. They are removed by name, so the texts must match
    // those used where the timers are added.
    adapter.removeUserTimer("EIR POS update timer");
    adapter.removeUserTimer("BT Link status timer (Bs)");
    adapter.removeUserTimer("Wait sybsystems ready timer");
    // A port's relay measures the links through the BLE objects, which go before the ports.
    for (BluetoothConnectionController* p :
         {&sppPort, &cliPort, &svcPort, &blePort, &bleCliPort, &bleSvcPort}) {
        p->close();
    }
}

const char* BluetoothSubsystem::name() const { return "Bluetooth_subsystem"; }

void BluetoothSubsystem::initialize(Poco::Util::Application&) {
    // The ports are started before any callback is installed, so data from a link always meets a
    // port that has been initialized.
    startPorts();
    ConfigUtil& config = ConfigUtil::getInstance();
    // Getting the centre succeeds with 0. Without it the object still runs, but later changes of
    // the settings no longer reach reInit.
    if (config.getNotificationCenter(eMsgType::SYSTEM, systemCenter) == 0 && systemCenter) {
        Observer observer(*this, &BluetoothSubsystem::reInit);
        // A second initialize() finds the observer in place and does not add it again, which would
        // run the settings pass twice for one notification.
        if (!systemCenter->hasObserver(observer)) {
            systemCenter->addObserver(observer);
            observing = true;
        }
    }
    // Called for its effect only: it fetches and keeps the centre that post() uses.
    getZekNotifCenter();
    // The disconnect callback delivers the cid as a signed number, and the cast restores the key
    // of the connection table: 0xC001 would arrive as -16383 and become 49153 again.
    adapter.setRfcommCallbacks(
        [this](std::uint16_t channel, std::uint16_t cid, std::uint16_t handle, bool incoming,
               const std::string& address) { onRfcommNewConnection(channel, cid, handle, incoming, address); },
        [this](std::int16_t cid) { onRfcommDisconnect(static_cast<std::uint16_t>(cid)); },
        [this](std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) { onRfcommData(cid, data, length); },
        [this](std::uint16_t cid, std::uint8_t status) { onPortStatus(cid, status); },
        [this](std::uint16_t channel, bool incoming, const std::string& address, std::uint8_t status) {
            onRfcommOpenFailed(channel, incoming, address, status);
        });
    adapter.setLinkStatusCallback([this](std::uint16_t handle, std::int8_t rssi, const std::string& role) {
        onLinkStatusReport(handle, rssi, role);
    });
    adapter.setInquiryCallbacks([this](const BTstackAdapter::InquiryResult& r) { onInquiryResult(r); },
                                [this] { onInquiryComplete(); });
    adapter.setSendProgressCallback([this] { onSendProgress(); });
    bleService.setRxStreamingCallback(
        [this](std::uint16_t handle, const std::uint8_t* d, unsigned n) { onStreamingInData(handle, d, n); });
    // What a gone peer left unfinished is not the next one's, nor is a transfer it started.
    bleService.setLinkClosedCallback([this](std::uint16_t handle, bool last) {
        blePort.linkClosed(BluetoothConnectionController::leLink(handle));
        if (last) {
            blePort.clientGone();
        }
    });
    bleClient.setLinkGoneCallback([this] { bleCliPort.clientGone(); });
    broadcastListener.setRxBroadcastCallback([this](const std::uint8_t* d, unsigned n) { onBleCliRxData(d, n); });
    bleClient.setRxStreamingCallback([this](const std::uint8_t* d, unsigned n) { onBleCliRxData(d, n); });
    adapter.setBnepCallbacks([this](const std::string& iface) { onBnepConnected(iface); },
                             [this](const std::string& iface) { onBnepDisconnected(iface); });
    seams.setLed(0);
    adapter.setScanCallbacks([this](const BTstackAdapter::ScanResult& r) { onScanResult(r); },
                             [this] { onScanComplete(); });
    // The settings pass comes last because it may start the stack; by then the callbacks for its
    // links, searches and scans are installed.
    handleTolkConfigUpdate();
}

void BluetoothSubsystem::startPorts() {
    sppPort.initialize(true);
    cliPort.initialize(false);
    svcPort.initialize(true);
    blePort.initialize(false);
    bleCliPort.initialize(false);
    bleSvcPort.initialize(true);
}

void BluetoothSubsystem::uninitialize() { adapter.stop(); }

// An empty key means that anything may have changed and is always handled. Otherwise the prefix
// decides: "par.bt.inquiry.run" leads to a pass, "par.rcv.model" does not.
void BluetoothSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    if (notification.isNull()) {
        throw Poco::NullPointerException("BluetoothSubsystem::reInit");
    }
    const std::string& key = notification->getKey();
    if (!key.empty() && !startsWith(key, "par.bt.") && !startsWith(key, "app.ble.") &&
        !startsWith(key, "par.pwr.wifi_bt.")) {
        return;
    }
    if (logger.debug()) {
        logger.debug(fmt::format("BluetoothSubsystem::{}: key: {}", "reInit", key));
    }
    handleTolkConfigUpdate();
}

std::shared_ptr<zek::NotificationCenter> BluetoothSubsystem::getZekNotifCenter() {
    std::lock_guard<std::mutex> lock(centreMutex);
    // As long as no centre was found, each call tries again, so one that is set up later is still
    // picked up. The mutex lets callers on different threads share the one pointer.
    if (!zekCenter) {
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, zekCenter);
    }
    return zekCenter;
}

// fallback is a copy that serves as the output variable as well: getBool overwrites it when it has
// a value, and otherwise the caller's default is returned.
bool BluetoothSubsystem::readBool(const std::string& key, bool fallback) {
    ConfigUtil::getInstance().getBool(key, fallback);
    return fallback;
}

// Channel 1 is started in either case and channel 3 only with the SR service. Where channel 1
// already runs, the callers stop it first. devicePincode must hold the new PIN by now, because an
// empty one registers the servers without security.
void BluetoothSubsystem::startSrAndSppServers(bool withSr) {
    SdpRecordManager& records = SdpRecordManager::instance();
    const bool secure = !devicePincode.empty();
    if (withSr) {
        records.createVelcorGnssSdpRecord(3, "/dev/btsvc", false);
        adapter.startRfcommServer(3, records.getSdpRecord(SdpRecordManager::GNSS), secure, BTstackAdapter::ANY, 0,
                                  false);
    }
    records.createSppSdpRecord(1, "/dev/btsp");
    adapter.startRfcommServer(1, records.getSdpRecord(SdpRecordManager::SPP), secure, BTstackAdapter::ANY, 1, false);
}

void BluetoothSubsystem::handleTolkConfigUpdate() {
    // The mutex is recursive because onBTStackInitFailed calls this method while it already holds
    // the lock.
    std::lock_guard<std::recursive_mutex> lock(settingsMutex);
    ConfigUtil& config = ConfigUtil::getInstance();
    bool changed = false;

    // 1. The classic name.
    std::string name = readString(parKey("device.name"));
    // A generated name is written back to the settings, so it shows there and the next pass reads
    // it like any other name.
    if (name.empty()) {
        name = generateDeviceName(false);
        config.setString("par.bt.device.name", name, true);
    }
    if (name != deviceName) {
        adapter.setDeviceName(name);
        deviceName = name;
    }

    // 2. The device PIN. The adapter uses it from the next power-on; servers that already run keep
    // the security they were registered with, so while running they are registered again with the
    // new flag and the controller is reset: open links drop and the new PIN holds at once.
    const std::string pin = readString(parKey("device.pincode"));
    bool pinChanged = false;
    if (pin != devicePincode) {
        adapter.setDevicePincode(pin);
        // The restart in step 6 is needed only if servers already run with the old PIN. On a
        // stopped stack, step 5 registers them with the new one.
        pinChanged = running;
        devicePincode = pin;
    }

    // 3.
    const std::string mode = readString(parKey("device.mode"));
    const bool power = readBool("par.pwr.wifi_bt.power", true);
    // The variable starts with the current value, so a missing key leaves discoverability as it
    // is.
    bool discoverableNow = discoverable.load();
    config.getBool(parKey("device.discoverable"), discoverableNow);
    discoverable = discoverableNow;
    if (!discoverableNow) {
        adapter.setDiscoverabilityThreshold(0);
    }

    // 4.
    const bool enabled = power && mode == "bcsp";
    const std::string svcType = readString(parKey("svc.a.type"));
    const bool isSr = svcType == "sr";

    // 5.
    if (enabled != running) {
        if (enabled) {
            // The servers and the PAN record are set up before the adapter starts, so they are
            // there when the stack comes up.
            startSrAndSppServers(isSr);
            SdpRecordManager::instance().createPanSdpRecord();
            adapter.startPanServer(SdpRecordManager::instance().getSdpRecord(SdpRecordManager::PAN));
            adapter.start([this](BTSTACK_STATE state) { onBTstackStateChange(state); });
        } else {
            // The adapter's stop drops every step queued before it: the servers are unregistered
            // after it, or they would stay registered with their old security and refuse the
            // registration of the next switch-on.
            adapter.stop();
            adapter.stopRfcommServer(1);
            adapter.stopRfcommServer(2);
            adapter.stopRfcommServer(3);
            adapter.stopRfcommClient(2);
            adapter.stopRfcommClient(1);
            adapter.stopPanServer();
            stopBleObjects();
        }
        // The stack was just started or stopped, so what ran on it is marked as off. After a
        // start, the steps below then see a difference and switch it on again: clientEnabled is
        // false while client.enable reads true, and step 10 starts the client.
        running = enabled;
        srService = enabled && isSr;
        clientEnabled = false;
        farselServer = false;
        inquiryRunning = false;
        bleEnabled = false;
        observer.stop();
        changed = true;
        // The servers were registered a moment ago with the new PIN, so step 6 must not restart
        // them.
        pinChanged = false;
    }

    // 6.
    if (!enabled) {
        // With the stack off, the steps below have nothing to act on. Their settings are read in
        // the first pass after it is switched on.
        return;
    }

    if (pinChanged) {
        const bool secure = !devicePincode.empty();
        if (logger.information()) {
            logger.information(fmt::format("device PIN changed: RFCOMM servers restarted, {}",
                                           secure ? "pairing required" : "no pairing"));
        }
        adapter.stopRfcommServer(1);
        if (srService) {
            adapter.stopRfcommServer(3);
        }
        if (farselServer) {
            adapter.stopRfcommServer(2);
        }
        // The pairing mode for the new PIN is set at the reset's power-on: servers registered before
        // it would let a phone in through the old mode until the reset drops it.
        adapter.doHciReset();
        // The remembered states srService and farselServer are used here, not the new settings:
        // this step restores what was running, and steps 7 and 8 deal with a changed service type.
        startSrAndSppServers(srService);
        if (farselServer) {
            bool edr = false;
            config.getBool(parKey("svc.a.edr"), edr);
            adapter.startRfcommServer(2, {}, secure, BTstackAdapter::MASTER, 0, !edr);
        }
    }

    // 7. The long-range base server.
    const bool isSb = svcType == "sb";
    // The server exists only for the type "sb". Changing the type from "sr" to "sb" starts channel
    // 2 here and drops channel 3 in the next step.
    if (isSb != farselServer) {
        if (isSb) {
            const bool edr = readBool(parKey("svc.a.edr"), false);
            adapter.startRfcommServer(2, {}, !devicePincode.empty(), BTstackAdapter::MASTER, 0, !edr);
            adapter.setDiscoverabilityThreshold(discoverable ? 4 : 0);
        } else {
            adapter.stopRfcommServer(2);
        }
        farselServer = isSb;
        changed = true;
    }

    // 8. The SR service waits while an SPP link is open.
    if (isSr != srService) {
        // Channel 1 has to be restarted to bring up the SR service, which would cut an open SPP
        // link. While one is open, srService stays false, so each later pass finds the difference
        // again and tries anew.
        if (isSr && getRfcommConnections(SPP).empty()) {
            adapter.stopRfcommServer(1);
            startSrAndSppServers(true);
            srService = true;
        } else {
            adapter.stopRfcommServer(3);
            srService = false;
        }
    }

    // 9.
    const std::string basePos = readString(parKey("svc.a.pos.geo"));
    if (basePos != basePosText) {
        // The text is remembered even if it cannot be parsed, so a bad value is tried once and not
        // in every pass. Only a parsed position leads to new EIR data in step 13.
        basePosText = basePos;
        if (parseGeoPosition(basePos, baseLat, baseLon, baseHeight)) {
            changed = true;
        }
    }

    // 10. The classic client.
    const std::string clientMode = readString(parKey("client.mode"));
    const bool clientEnable = readBool(parKey("client.enable"), false);
    // Address, PIN, mode and EDR are read at the moment the client is switched on. Changing one of
    // them while it runs takes effect after client.enable goes off and on again.
    if (clientEnable != clientEnabled) {
        if (clientEnable) {
            // The adapter knows its peer by the address text the stack reports: in another letter
            // case the setting would match none of its events, so a failed link would never be
            // tried again and its pairing would get the device PIN.
            clientAddr = readString(parKey("client.addr"));
            if (!clientAddr.empty()) {
                std::uint8_t bytes[6];
                zek::bluetooth::utils::str_to_btaddr(clientAddr, bytes);
                clientAddr = zek::bluetooth::utils::btaddr_to_str(bytes);
            }
            const std::string clientPin = readString(parKey("client.pincode"));
            // Mode "svc" connects to channel 2, where the far side runs its handshake; any other
            // mode uses the plain serial channel 1.
            const std::uint16_t channel = clientMode == "svc" ? 2 : 1;
            const bool edr = readBool(parKey("client.edr"), false);
            if (logger.debug()) {
                logger.debug(fmt::format("starting RFCOMM client: mode: {}, channel: {}, EDR: {}", clientMode,
                                         channel, edr ? "ON" : "OFF"));
            }
            adapter.startRfcommClient(clientAddr, clientPin, channel, BTstackAdapter::SLAVE, !edr);
            adapter.setDiscoverabilityThreshold(discoverable ? 2 : 0);
        } else {
            // Both channels are stopped, because the mode may have changed since the start and no
            // longer tells which one was used.
            adapter.stopRfcommClient(2);
            adapter.stopRfcommClient(1);
        }
        clientEnabled = clientEnable;
    }

    // 11.
    const bool observerForClassic = farselServer || (clientEnabled && clientMode == "svc");
    if (observerForClassic) {
        observer.start();
    } else {
        observer.stop();
    }

    // 12. The inquiry.
    const bool inquiryRun = readBool(parKey("inquiry.run"), false);
    // This reacts to both edges: the setting turning true starts a search, and a user turning it
    // false stops one. A search that ends by itself has already cleared both values in
    // onInquiryComplete.
    if (inquiryRun != inquiryRunning) {
        if (inquiryRun) {
            unsigned timeout = 10;
            config.getUInt(parKey("inquiry.timeout"), timeout);
            {
                // onInquiryResult reads the filter, the limit and the table under this mutex, so
                // it sees either the old search or the new one, never a mix of the two.
                std::lock_guard<std::mutex> tables(discoveryMutex);
                inquiryFilterType = readString(parKey("inquiry.filter.type"));
                inquiryFilterSubstr = readString(parKey("inquiry.filter.substr"));
                config.getUInt(parKey("inquiry.nres"), inquiryLimit);
                inquiryResults.clear();
            }
            // The cap comes before the narrowing: a timeout of 70000 becomes 65535, where the cast
            // alone would make it 4464.
            adapter.startInquiry(static_cast<std::uint16_t>(std::min(timeout, 0xFFFFu)));
        } else {
            adapter.stopInquiry();
        }
        inquiryRunning = inquiryRun;
    }

    // 13.
    if (changed) {
        // The advertised data is refreshed only if something above changed it. As a base it is
        // also refreshed every 10 seconds, because its position can move without any setting
        // changing.
        updateEirData();
        if (farselServer) {
            // Removing the timer first restarts its period and leaves one timer of this name, also
            // when the server was already running.
            adapter.removeUserTimer("EIR POS update timer");
            adapter.addUserTimer("EIR POS update timer", 10000, [this] { updateEirData(); }, false);
        } else {
            adapter.removeUserTimer("EIR POS update timer");
        }
    }

    // 14. The BLE name.
    std::string bname = readString(bleKey("device.name"));
    const std::string bleType = readString(bleKey("svc.a.type"));
    const bool isFl2 = bleType == "fl2";
    if (bname.empty()) {
        bname = generateDeviceName(true);
        config.setString("app.ble.device.name", bname, true);
    }
    bleDeviceName = bname;

    // 15. The BLE service; a changed name, passkey or form reconfigures a running one at once.
    const bool bleEnable = readBool(bleKey("device.enable"), false);
    // On the off edge the service is just stopped. The configured name, PIN and form are kept, but
    // the next start reads them afresh.
    if (bleEnable != bleEnabled) {
        if (bleEnable) {
            bleServicePin = readString(bleKey("device.pincode"));
            bleServiceName = bleDeviceName;
            bleServiceFl2 = isFl2;
            bleService.configure(bleServiceName, bleServicePin, bleServiceFl2);
            bleService.start();
        } else {
            bleService.stop();
        }
        bleEnabled = bleEnable;
    } else if (bleEnabled) {
        const std::string bpin = readString(bleKey("device.pincode"));
        // The comparison is with what the service was last configured with, so a pass set off by
        // some other setting does not disturb a running service.
        if (bpin != bleServicePin || bleDeviceName != bleServiceName || isFl2 != bleServiceFl2) {
            bleServicePin = bpin;
            bleServiceName = bleDeviceName;
            bleServiceFl2 = isFl2;
            bleService.configure(bleServiceName, bleServicePin, bleServiceFl2);
        }
    }

    // 16. The LE scan.
    const bool scanRun = readBool(bleKey("scan.run"), false);
    if (scanRun != scanRunning) {
        if (scanRun) {
            unsigned timeout = 10;
            config.getUInt(bleKey("scan.timeout"), timeout);
            {
                // The filter and the table change together under the mutex that onScanResult
                // takes, so a late result of the last scan cannot fall between the two.
                std::lock_guard<std::mutex> tables(discoveryMutex);
                scanFilterType = readString(bleKey("scan.filter.type"));
                scanResults.clear();
            }
            adapter.startScan(static_cast<std::uint16_t>(std::min(timeout, 0xFFFFu)));
        } else {
            adapter.stopScan();
        }
        scanRunning = scanRun;
    }

    // 17. The observer also serves the FL2 broadcast, started only when the classic side did not.
    if (isFl2 != fl2Broadcast) {
        if (isFl2) {
            unsigned period = 10;
            config.getUInt(bleKey("svc.a.period"), period);
            // Name and period are handed over only when the broadcast is switched on, and the
            // configuration has to precede the start.
            broadcastSource.configure(bleDeviceName, period);
            broadcastSource.start();
            if (!observerForClassic) {
                observer.start();
            }
        } else {
            broadcastSource.stop();
            if (!observerForClassic) {
                observer.stop();
            }
        }
        fl2Broadcast = isFl2;
    }

    // 18.
    const std::string fl2Pos = readString(bleKey("svc.a.pos.geo"));
    // Without FL2 the text is not remembered, so a position entered while the broadcast is off
    // still counts as new and is applied when it is switched on.
    if (isFl2 && fl2Pos != fl2PosText) {
        fl2PosText = fl2Pos;
        double lat = 0, lon = 0, height = 0;
        if (parseGeoPosition(fl2Pos, lat, lon, height)) {
            broadcastSource.setBasePoint(lat, lon, height);
        }
    }

    // 19. The BLE client: the broadcast listener (mode svc) or a streaming client.
    bleClientMode = readString(bleKey("client.mode"));
    // Set on every pass, also when the client stays as it is, because onBleCliPortNotification
    // uses it to decide whether the port's output has anywhere to go.
    bleClientListens = bleClientMode == "svc";
    const bool bleClientEnable = readBool(bleKey("client.enable"), false);
    if (bleClientEnable != bleClientEnabled) {
        if (bleClientEnable) {
            const std::string addr = readString(bleKey("client.addr"));
            // "svc" listens to a broadcast, while "sp" and "splr" connect to a peer and differ
            // only in the last argument of configure. Any other mode starts nothing.
            if (bleClientMode == "svc") {
                broadcastListener.configure(addr);
                broadcastListener.start();
            } else if (bleClientMode == "sp" || bleClientMode == "splr") {
                bleClient.configure(addr, {}, bleClientMode == "splr");
                bleClient.start();
            }
        } else {
            // Both are stopped, since the mode may have changed after the start and no longer
            // tells which of them is running.
            broadcastListener.stop();
            bleClient.stop();
        }
        bleClientEnabled = bleClientEnable;
    }
}

void BluetoothSubsystem::stopBleObjects() {
    bleService.stop();
    broadcastSource.stop();
    broadcastListener.stop();
    bleClient.stop();
}

void BluetoothSubsystem::onBTstackStateChange(BTSTACK_STATE state) {
    // stackReady follows each report, so a stack that leaves READY turns the LED off in the update
    // below.
    stackReady = state == BTstackAdapter::READY;
    if (state == BTstackAdapter::INIT_FAILED) {
        onBTStackInitFailed();
    }
    updateBTLedState();
}

void BluetoothSubsystem::onBTStackInitFailed() {
    logger.critical("############ BTStack initialization failed! Trying to re-initialize... ############");
    // The lock covers the reset of the flags and the new pass together, so no settings
    // notification can act on the half-reset state.
    std::lock_guard<std::recursive_mutex> lock(settingsMutex);
    stopBleObjects();
    // With running false, step 5 of the pass below sees a difference and starts the stack again.
    // If the settings have Bluetooth off by now, both sides are false and it stays down.
    running = false;
    clientEnabled = false;
    farselServer = false;
    inquiryRunning = false;
    bleEnabled = false;
    observer.stop();
    handleTolkConfigUpdate();
}

// The serial number is preferred and the receiver's id stands in when there is none. A model
// containing "Quor" is shortened: with the serial 00123 the names are "STQ 00123" and, for LE,
// "STQ 00123-L", so the two can be told apart in a search.
std::string BluetoothSubsystem::generateDeviceName(bool ble) const {
    std::string serial = zek::ReceiverInfo::instance().sn();
    if (serial.empty()) {
        serial = zek::ReceiverInfo::instance().id(5);
    }
    std::string model = readString("par.rcv.model");
    if (model.find("Quor") != std::string::npos) {
        model = "STQ";
    }
    return fmt::format("{} {}{}", model, serial, ble ? "-L" : "");
}

void BluetoothSubsystem::updateBTLedState() {
    try {
        if (!seams.mainControllerRunning()) {
            if (logger.trace()) {
                logger.trace("main controller is not ready");
            }
            seams.setLed(0);
            // One retry chain, however many refreshes came before the controller ran.
            if (!ledRetryPending.exchange(true)) {
                adapter.addUserTimer("Wait sybsystems ready timer", 1000,
                                     [this] {
                                         // The flag is cleared before the update runs. If the
                                         // controller is still not ready, that update can then set
                                         // the next timer; cleared afterwards, the chain would end
                                         // here.
                                         ledRetryPending = false;
                                         updateBTLedState();
                                     },
                                     true);
            }
            return;
        }
        // The LED shows a stack that is up and can be found: solid (2) with at least one link,
        // blinking (1) with none. While the device is not discoverable it stays off, even with
        // links open.
        if (stackReady && discoverable) {
            if (getNumberOfCurrentConnetions() > 0) {
                if (logger.debug()) {
                    logger.debug("set BT LED solid");
                }
                seams.setLed(2);
            } else {
                if (logger.debug()) {
                    logger.debug("set BT LED blinking");
                }
                seams.setLed(1);
            }
            return;
        }
        if (logger.debug()) {
            logger.debug("set BT LED off");
        }
        seams.setLed(0);
    } catch (...) {
        // The LED is refreshed from inside link and stack events. An error of the LED is logged
        // and ends here, so it cannot break the handling of the event itself.
        logger.error("exception while updating Bluetooth LED state");
    }
}

std::string BluetoothSubsystem::getPaState() const { return std::get<0>(broadcastListener.getPaState()); }

void BluetoothSubsystem::setupBnepBridge(bool add, const std::string& iface) {
    const std::string br = readString("wlan_config.br_if");
    const std::string script = readString("bluetooth_config.bnep_script");
    // Without a bridge name or a script there is no command to build, so nothing is run and the
    // network interface stays outside the bridge.
    if (br.empty() || script.empty()) {
        logger.warning("Error while adding bnep iface to the bridge - check configuration");
        return;
    }
    // The names are quoted, so each stays one word of the line whatever it holds.
    platform::commandRunner().runShell(fmt::format("{} {} {} {}\n", platform::shellQuote(configuredPath(script)),
                                                   add ? "add_to_bridge" : "remove_from_bridge",
                                                   platform::shellQuote(br), platform::shellQuote(iface)));
}

void BluetoothSubsystem::onBnepConnected(const std::string& iface) { setupBnepBridge(true, iface); }

void BluetoothSubsystem::onBnepDisconnected(const std::string& iface) { setupBnepBridge(false, iface); }
