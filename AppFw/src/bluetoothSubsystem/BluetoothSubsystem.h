#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleBroadcastListener.h"
#include "bluetoothSubsystem/BleBroadcastSource.h"
#include "bluetoothSubsystem/BleClient.h"
#include "bluetoothSubsystem/BleService.h"
#include "bluetoothSubsystem/BluetoothConnectionController.h"
#include "bluetoothSubsystem/FarselTimePosObserver.h"
#include "framework/BrandelSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "notification/SysNotification.h"

namespace zek {
class NotificationCenter;
}  // namespace zek

// Everything Bluetooth above the host stack: the settings applied to the adapter, the six
// Bluetooth ports, the Bluetooth receiver messages and the LED.
//
// Locks, always taken in this order: settingsMutex (the settings sequence), then the adapter's
// own. Loop-thread callbacks never take settingsMutex, apart from the restart after a failed
// stack start, which the adapter reports without its lock. The connection table, the discovery
// tables and the message-enable map each have a lock of their own, never held while calling the
// adapter.
class BluetoothSubsystem : public BrandelSubsystem, public BluetoothULMessageGeneratorIF {
  public:
    using BTSTACK_STATE = zek::bluetooth::BTstackAdapter::BTSTACK_STATE;
    enum BT_DEV_PORT : std::uint32_t { SPP = 0, CLI = 1, SVC = 2 };
    enum FarselState : int { NONE = 0, AUTH_0 = 1, AUTH_1 = 2, AUTH_2 = 3, AUTH_OK = 4 };

    struct RfcommConnection {
        std::int8_t rssi = 0;
        std::string address;
        int farselState = NONE;
        bool incoming = false;
        std::uint16_t handle = 0;
        std::uint16_t channel = 0;
    };
    struct InquiryEntry {
        std::uint8_t address[6] = {};
        std::uint32_t classOfDevice = 0;
        std::int8_t rssi = 0;
        bool isBase = false;
        std::string name;
        double position[3] = {};
        std::uint8_t marker = 0;
        std::uint8_t freeSlots = 0;
        double basePosition[3] = {};
        std::int16_t id = 0;
        std::string comment;
    };
    struct ScanEntry {
        std::uint8_t address[6] = {};
        std::int8_t rssi = 0;
        std::string name;
        bool isBase = false;
        double position[6] = {};
        std::int16_t id = 0;
        std::string comment;
    };

    // What the subsystem reaches outside the stack; tests replace them.
    struct Seams {
        std::function<void(int pattern)> setLed;
        std::function<bool()> mainControllerRunning;
    };

    BluetoothSubsystem();
    // Tests drive their own adapter on a stand-in stack.
    BluetoothSubsystem(zek::bluetooth::BTstackAdapter& adapter, Seams seams);

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void handleTolkConfigUpdate();
    std::string generateDeviceName(bool ble) const;
    void updateBTLedState();
    // The BLE broadcast listener's state word; empty while the subsystem has no listener.
    std::string getPaState() const;
    std::shared_ptr<zek::NotificationCenter> getZekNotifCenter();
    void setupBnepBridge(bool add, const std::string& iface);
    void onBnepConnected(const std::string& iface);
    void onBnepDisconnected(const std::string& iface);

    // Ports.
    std::vector<std::uint16_t> getRfcommConnections(BT_DEV_PORT port) const;
    std::size_t getNumberOfCurrentConnetions() const;
    BluetoothConnectionController& port(const std::string& term);

    // Receiver messages.
    void enableMessage(const std::string& name, unsigned intervalMs, const std::string& client) override;
    void disableMessage(const std::string& name, const std::string& client) override;
    bool isMessageEnabled(const std::string& name) const;
    static std::uint8_t linkQuality(int rssi);

    // Adapter callbacks, loop thread.
    void onBTstackStateChange(BTSTACK_STATE state);
    void onRfcommNewConnection(std::uint16_t channel, std::uint16_t cid, std::uint16_t handle, bool incoming,
                               const std::string& address);
    void onRfcommDisconnect(std::uint16_t cid);
    void onRfcommData(std::uint16_t cid, const std::uint8_t* data, unsigned len);
    void onRfcommOpenFailed(std::uint16_t channel, bool incoming, const std::string& address, std::uint8_t status);
    void onPortStatus(std::uint16_t cid, unsigned status);
    void onLinkStatusReport(std::uint16_t handle, std::int8_t rssi, const std::string& role);
    void onInquiryResult(const zek::bluetooth::BTstackAdapter::InquiryResult& result);
    void onInquiryComplete();
    void onScanResult(const zek::bluetooth::BTstackAdapter::ScanResult& result);
    void onScanComplete();
    void onLinkStatusTimer();

  protected:
    ~BluetoothSubsystem() override;

  private:
    void onBTStackInitFailed();
    void startPorts();
    bool readBool(const std::string& key, bool fallback);
    void startSrAndSppServers(bool withSr);
    void stopBleObjects();

    // Ports, 32.102 side.
    void postClientEvent(std::uint8_t event, const std::string& address, std::uint8_t reason);
    void onSrSvcConnection(std::uint16_t cid);
    void onSrSvcDisconnection(std::uint16_t cid);
    void sendToLinks(BT_DEV_PORT port, const std::uint8_t* data, unsigned len);
    // What the port's RFCOMM links hold unsent (the most one holds) and what their peers took.
    void rfcommProgress(BT_DEV_PORT port, std::size_t& held, std::uint64_t& taken);
    void onSendProgress();
    void onSppPortNotification(const std::uint8_t* data, unsigned len);
    void onCliPortNotification(const std::uint8_t* data, unsigned len);
    void onSvcPortNotification(const std::uint8_t* data, unsigned len);
    void onBlePortNotification(const std::uint8_t* data, unsigned len);
    void onBleCliPortNotification(const std::uint8_t* data, unsigned len);
    void onBleSvcPortNotification(const std::uint8_t* data, unsigned len);
    void onStreamingInData(std::uint16_t handle, const std::uint8_t* data, unsigned len);
    void onBleCliRxData(const std::uint8_t* data, unsigned len);

    // Messages.
    void startLinkStatusReporting(unsigned periodMs);
    void stopLinkStatusReporting();
    // What an EIR told: the maker's record (any receiver of ours) and the fields of an entry.
    struct EirView {
        bool makersRecord = false;
        InquiryEntry entry;
    };
    bool isInquiryResultApplicable(const std::string& address, const EirView& eir);
    // False when the data do not parse.
    static bool readEir(const std::uint8_t* eir, unsigned size, EirView& out);
    // True when the manufacturer data are a long-range BLE base record; fills the entry's base fields.
    static bool readFl2Base(const std::uint8_t* data, unsigned size, ScanEntry& out);
    // The broadcast listener's state: state text, address text, RSSI.
    std::tuple<std::string, std::string, std::int8_t> paListenerState() const;
    template <int N>
    void post(std::string frame);

    // Long-range link.
    void startFarselHandshake(std::uint16_t cid, bool incoming);
    void stopFarselHandshake(std::uint16_t cid, bool incoming);
    void onFarselDataSvc(std::uint16_t cid, const std::uint8_t* data, unsigned len);
    void onFarselDataClient(std::uint16_t cid, const std::uint8_t* data, unsigned len);
    void onFarselAuthTimerSvc(std::uint16_t cid);
    void onFarselAuthTimerClient(std::uint16_t cid);
    void updateEirData();
    // The position of a "{W84,lat,lon,height}" text; false leaves the outputs unchanged.
    static bool parseGeoPosition(const std::string& text, double& lat, double& lon, double& height);

    zek::bluetooth::BTstackAdapter& adapter;
    Seams seams;
    Poco::Logger& logger;
    std::atomic<bool> stackReady{false};
    std::atomic<bool> ledRetryPending{false};
    // The six ports, in their creation order.
    BluetoothConnectionController sppPort;
    BluetoothConnectionController cliPort;
    BluetoothConnectionController svcPort;
    BluetoothConnectionController blePort;
    BluetoothConnectionController bleCliPort;
    BluetoothConnectionController bleSvcPort;
    zek::bluetooth::FarselTimePosObserver observer;
    zek::bluetooth::ble::BleService bleService;
    zek::bluetooth::ble::BleBroadcastSource broadcastSource;
    zek::bluetooth::ble::BleBroadcastListener broadcastListener;
    zek::bluetooth::ble::BleClient bleClient;

    // The settings sequence's state, under settingsMutex.
    std::recursive_mutex settingsMutex;
    bool running = false;
    std::string deviceName;
    std::string devicePincode;
    bool clientEnabled = false;
    bool farselServer = false;
    bool srService = false;
    std::atomic<bool> inquiryRunning{false};
    std::string clientAddr;
    std::string basePosText;
    double baseLat = 0, baseLon = 0, baseHeight = 0;
    bool bleEnabled = false;
    // What the running BLE service was configured with.
    std::string bleServicePin;
    std::string bleServiceName;
    bool bleServiceFl2 = false;
    std::string bleDeviceName;
    bool fl2Broadcast = false;
    bool bleClientEnabled = false;
    std::string bleClientMode;
    // Port writers read it: in mode "svc" blec_a listens only.
    std::atomic<bool> bleClientListens{false};
    std::atomic<bool> scanRunning{false};
    std::string fl2PosText;
    std::atomic<bool> discoverable{true};

    // The RFCOMM connections by cid.
    mutable std::mutex connectionsMutex;
    std::map<std::uint16_t, RfcommConnection> connections;

    // The discovery tables and their filters: filled on the loop thread, cleared on terminal threads.
    mutable std::mutex discoveryMutex;
    std::string inquiryFilterType;
    std::string inquiryFilterSubstr;
    unsigned inquiryLimit = 0;
    std::vector<std::pair<std::string, InquiryEntry>> inquiryResults;
    std::string scanFilterType;
    std::vector<std::pair<std::string, ScanEntry>> scanResults;

    std::uint32_t roverTimeOfDay = 0;

    mutable std::mutex messageMutex;
    std::unordered_map<std::string, std::set<std::string>> enabledMessages;

    std::mutex centreMutex;
    std::shared_ptr<zek::NotificationCenter> zekCenter;
    std::shared_ptr<zek::NotificationCenter> systemCenter;
    bool observing = false;
};
