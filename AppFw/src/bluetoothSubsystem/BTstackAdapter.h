#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/FIFOBuffer.h>
#include <Poco/Logger.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "bluetoothSubsystem/LinkKeyFile.h"
#include "bluetoothSubsystem/SendDrops.h"
#include "btstack/HostStack.h"

namespace zek::bluetooth {

// The one road from the Bluetooth subsystem to the host stack. The stack is single-threaded, so
// the adapter runs its loop on a thread of its own; callers on other threads only queue tasks,
// which the loop runs under the adapter's lock. Timers, stack events and every callback to the
// owner run on that thread too.
class BTstackAdapter final : public Poco::Runnable {
  public:
    // The board's controller's count of LE links, as shipped.
    static constexpr std::size_t kDefaultLeLinks = 10;
    enum BTSTACK_STATE : std::uint32_t { ERROR = 0, OFF = 1, INIT_FAILED = 3, READY = 4 };
    enum BTS_TASK_ID : std::uint32_t { GENERIC = 0, RFCOMM_CLIENT_CONNECT = 1, LE_GATT_CLIENT_CONNECT = 2 };

    enum BT_CONNECTION_ROLE : std::uint32_t { ANY = 0, SLAVE = 1, MASTER = 2 };

    enum class PA_STATE : std::uint32_t { OFF = 0, SCANNING = 1, SYNCING = 2, SYNCED = 3 };

    enum LE_PHY : std::uint32_t { PHY_1M = 0, PHY_2M = 1, PHY_CODED = 2 };

    using gatt_client_characteristic_t = platform::bt::GattClientCharacteristic;
    using gatt_client_notification_t = platform::bt::GattClientNotification;
    using gatt_cli_service = platform::bt::GattClientService;

    // Published by the device information service, apart from the fourth text.
    struct DeviceInformation {
        std::string manufacturerName;
        std::string modelNumber;
        std::string serialNumber;
        std::string firmwareRevision;
        std::string hardwareRevision;
        std::string softwareRevision;
    };

    // AD structures by type, written in ascending type.
    using AdvData = std::map<std::uint8_t, std::vector<std::uint8_t>>;
    struct AdvertisementParams {
        std::uint8_t advType = 0;
        std::uint8_t reserved = 0;
        std::uint16_t intervalMin = 0;  // units of 0.625 ms
        std::uint16_t intervalMax = 0;
    };
    struct PeriodicAdvertisementParams {
        std::uint16_t advIntervalMinMs = 0;
        std::uint16_t advIntervalMaxMs = 0;
        std::uint16_t paPeriodMs = 0;
    };

    struct InquiryResult {
        std::uint8_t address[6] = {};
        std::uint32_t classOfDevice = 0;
        std::int8_t rssi = 0;
        std::uint8_t eir[240] = {};
    };
    struct ScanResult {
        std::uint8_t address[6] = {};
        std::int8_t rssi = 0;
        std::uint16_t dataLength = 0;
        std::uint8_t data[256] = {};
    };

    using StateCallback = std::function<void(BTSTACK_STATE)>;
    using AttConnectionCallback = std::function<void(std::uint16_t connectionHandle)>;
    using AttMtuCallback = std::function<void(std::uint16_t connectionHandle, std::uint16_t mtu)>;
    using AttReadCallback =
        std::function<std::uint16_t(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                    std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size)>;
    using AttWriteCallback =
        std::function<void(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                           std::uint16_t offset, const std::uint8_t* data, std::uint16_t size)>;
    using InquiryResultCallback = std::function<void(const InquiryResult&)>;
    using ScanResultCallback = std::function<void(const ScanResult&)>;
    using PaDataCallback =
        std::function<void(const std::uint8_t* data, std::uint16_t length, std::int8_t rssi)>;
    using PaStateCallback = std::function<void(PA_STATE)>;
    using RfcommOpenedCallback =
        std::function<void(std::uint16_t channel, std::uint16_t cid, std::uint16_t connectionHandle,
                           bool incoming, const std::string& address)>;
    using RfcommClosedCallback = std::function<void(std::int16_t cid)>;
    using RfcommDataCallback =
        std::function<void(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length)>;
    // Port status bits: 1 ready to receive, 2 ready to communicate, 4 incoming call, 8 data valid.
    using RfcommPortStatusCallback = std::function<void(std::uint16_t cid, std::uint8_t portStatus)>;
    using RfcommClientEventCallback = std::function<void(std::uint16_t channel, bool incoming,
                                                         const std::string& address, std::uint8_t status)>;
    using LinkStatusCallback =
        std::function<void(std::uint16_t connectionHandle, std::int8_t rssi, const std::string& role)>;
    using GattConnectedCallback =
        std::function<void(std::uint16_t connectionHandle, const std::vector<gatt_cli_service>& services)>;
    using GattDisconnectedCallback = std::function<void(std::uint16_t connectionHandle)>;
    using LePhyCallback = std::function<void(std::uint16_t connectionHandle, LE_PHY tx, LE_PHY rx)>;
    using GattNotificationCallback =
        std::function<void(std::uint16_t connectionHandle, std::uint16_t valueHandle, std::uint32_t length,
                           const std::uint8_t* data)>;
    using ConnIntervalCallback = std::function<void(std::uint32_t intervalUs)>;
    using BnepCallback = std::function<void(const std::string& interfaceName)>;
    // An LE pairing ended; authenticated tells whether it was a passkey pairing that succeeded.
    using LePairingCallback = std::function<void(std::uint16_t connectionHandle, bool authenticated)>;
    // True when finished; false runs it again at a later pass.
    using Task = std::function<bool()>;
    // What a link holds that its peer has not taken, and all its peer took: a sender that must
    // lose nothing (a transfer) waits for room with these.
    struct SendProgress {
        std::size_t held = 0;
        std::uint64_t taken = 0;
    };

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
    // Forgets every bonded device, in memory and on the disk; false when the file could not go.
    bool removeAllBonds() { return linkKeys.removeAll(); }
    std::string getDeviceAddress() const;
    // Both take effect at the next power-on.
    void setDeviceName(const std::string& name);
    void setDevicePincode(const std::string& pincode);
    void setPasskey(const std::string& passkey);
    // Powers the controller off and on again in one pass; nothing after a stop.
    void doHciReset();

    // RFCOMM. The record is copied, so the caller need not keep it.
    void startRfcommServer(std::uint16_t channel, const std::vector<std::uint8_t>& sdpRecord, bool secured,
                           BT_CONNECTION_ROLE role, int maxIncoming, bool disableEdr);
    void stopRfcommServer(std::uint16_t channel);
    void startRfcommClient(const std::string& address, const std::string& pin, std::uint16_t channel,
                           BT_CONNECTION_ROLE role, bool disableEdr);
    void stopRfcommClient(std::uint16_t channel);
    void setRfcommCallbacks(RfcommOpenedCallback opened, RfcommClosedCallback closed, RfcommDataCallback data,
                            RfcommPortStatusCallback portStatus, RfcommClientEventCallback clientEvent);
    void setLinkStatusCallback(LinkStatusCallback callback);
    // Bytes taken: all of them, or 0 when they do not fit beside what the peer has not taken
    // (at most 1 MiB, so that a message is dropped whole), -1 for an unknown cid.
    int sendRfcommData(std::uint16_t cid, const std::uint8_t* data, unsigned length);
    SendProgress rfcommProgress(std::uint16_t cid);
    // Called on the loop thread, outside the adapter's locks, when a peer has taken queued bytes
    // (RFCOMM, notifications, GATT writes).
    void setSendProgressCallback(std::function<void()> callback);
    void changePortStatus(std::uint16_t cid, std::uint8_t portStatus);
    // From this many open channels on, the device is not discoverable; -1: always discoverable.
    void setDiscoverabilityThreshold(std::int32_t threshold);
    // Loop thread: what the owner's callbacks may ask.
    void closeRfcommConnection(std::uint16_t cid);
    unsigned rfcommGetConnectionsNum(bool incoming, std::uint16_t channel);
    bool isRfcommClientConnected();

    // LE advertising and periodic advertising.
    // Writes whole AD structures while they fit; returns the bytes written.
    std::size_t serializeAdvData(const AdvData& data, std::uint8_t* buffer, std::size_t size);
    static AdvData deserializeAdvData(const std::uint8_t* data, std::uint16_t length);
    void setAdvertisementParams(const AdvertisementParams& params);
    void setAdvertisementData(const AdvData& data);
    void setExtendedAdvertisementData(const AdvData& data);
    void setScanResponseData(const AdvData& data);
    void enableAdvertising(bool enable);
    void enableExtendedAdvertising(bool enable);
    void setupPeriodicAdvertisements(const AdvData& setData, const PeriodicAdvertisementParams& params);
    void enablePeriodicAdvertising(bool enable);
    void setPaExtendedAdvertisementData(const AdvData& data);
    void setPeriodicAdvertisementData(const AdvData& data);
    void setPeriodicAdvertisementData(const std::uint8_t* data, std::uint16_t length);
    void setPeriodicAdvertisementCallback(PaDataCallback data, PaStateCallback state);
    void subscribeToPeriodicAdvertisements(const std::string& advertiserAddress);
    void unsubscribeFromPeriodicAdvertisements();
    std::uint16_t getPeriodicAdvertisementPeriod() const;
    PA_STATE getPaState() const;

    // Classic inquiry with extended inquiry response, and LE scanning.
    void setInquiryCallbacks(InquiryResultCallback result, std::function<void()> complete);
    void startInquiry(std::uint16_t durationSeconds);
    void stopInquiry();
    // The first min(length, 240) bytes of the receiver's own EIR data; the rest stays.
    void setEirData(const std::uint8_t* data, unsigned length);
    void setScanCallbacks(ScanResultCallback result, std::function<void()> complete);
    void startScan(std::uint16_t durationSeconds);
    void stopScan();
    static AdvData parseAdvertisementData(const std::uint8_t* data, std::uint16_t length);
    // False when the event is too short to hold a result.
    static bool parseExtendedInquiryResult(const std::uint8_t* packet, std::uint16_t size,
                                           InquiryResult& result);

    // ATT server.
    void setAttCallbacks(AttConnectionCallback connected, AttConnectionCallback disconnected,
                         AttMtuCallback mtu);
    // A read and a write callback for a value handle (either may be empty), and its CCCD (0: none).
    void setAttCharactersticCallbacks(std::uint16_t valueHandle, std::uint16_t cccdHandle,
                                      AttReadCallback read, AttWriteCallback write);
    bool isAttServerConnection(std::uint16_t connectionHandle);
    // Queues a message as notifications of at most `piece` bytes each (0: one notification);
    // dropped while the peer has not enabled notifications on the value, and dropped whole when
    // it does not fit beside what the peer has not taken (kNotifyQueueLimit).
    void sendAttData(std::uint16_t connectionHandle, std::uint16_t valueHandle, const std::uint8_t* data,
                     unsigned length, unsigned piece = 0);
    static constexpr std::size_t kNotifyQueueLimit = 64 * 1024;
    static constexpr std::size_t kSendFifoCeiling = 1048576;
    SendProgress attProgress(std::uint16_t connectionHandle, std::uint16_t valueHandle);

    // Loop thread: whether an LE link was paired with a passkey.
    bool isLinkAuthenticated(std::uint16_t connectionHandle);
    void setLePairingCallback(LePairingCallback callback);

    // GATT client: one connection, to the target set here, retried every 5 s until it stands and
    // again after it drops, until stopped.
    void startGattClient(const std::string& address, bool forceCodedPhy);
    void stopGattClient();
    void setGattCliCallbacks(GattConnectedCallback connected, GattDisconnectedCallback disconnected,
                             LePhyCallback phy);
    bool isGattClientConenction(std::uint16_t connectionHandle);
    // The largest write without response on the client's connection; longer writes are cut.
    std::uint16_t getGattMaxWriteLength();
    void enableGattNotifications(const gatt_client_characteristic_t& characteristic,
                                 GattNotificationCallback callback);
    // Queues a message as writes without response of at most `piece` bytes each (0: one write);
    // dropped while the client has no connection, and dropped whole when it does not fit beside
    // what the peer has not taken (kGattWriteQueueLimit).
    void sendGattData(std::uint16_t valueHandle, const std::uint8_t* data, unsigned length,
                      unsigned piece = 0);
    static constexpr std::size_t kGattWriteQueueLimit = 64 * 1024;
    SendProgress gattProgress(std::uint16_t valueHandle);

    // LE link parameters.
    void setLECallbacks(ConnIntervalCallback interval, LePhyCallback phy);
    void setLEconnectionInterval(std::uint32_t minUs, std::uint32_t maxUs);
    void closeHciConnection(std::uint16_t connectionHandle);

    // PAN. The record is copied.
    void setBnepCallbacks(BnepCallback up, BnepCallback down);
    void startPanServer(const std::vector<std::uint8_t>& sdpRecord);
    void stopPanServer();

    void setDeviceInformationData(const DeviceInformation& information);

    // Controller transmit power (vendor commands).
    void setBrEdrMaxTxPower(std::int8_t dbm);
    void nxpWriteBleTxPower();
    void nxpReadCalibrationData();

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
    struct rfcomm_comm {
        std::uint8_t address[6] = {};
        bool incoming = false;
        std::uint16_t channel = 0;
        std::uint16_t connectionHandle = 0;
        std::uint16_t cid = 0;
        std::uint32_t maxFrameSize = 0;
        std::unique_ptr<Poco::BasicFIFOBuffer<std::uint8_t>> sendFifo;
        std::uint64_t taken = 0;
        std::uint32_t role = 0;
        std::uint32_t lastRoleRequest = 0;
        std::uint32_t lastTxPowerRead = 0;
    };
    // Messages waiting, in pieces, for a peer that takes a piece at a time. A message goes in
    // with all of its pieces or none, so the peer's reader only ever puts whole messages together.
    // The bytes are kept as they came, in one store, and cut into pieces only as they are sent:
    // what waits costs about its own size, not a buffer for every piece.
    struct PieceQueue {
        std::size_t bytes = 0;
        // What pop() has handed to the peer in all.
        std::uint64_t taken = 0;
        // False, with nothing queued and the drop counted, when the message does not fit within
        // drops.limit() beside what waits; one message always fits an empty queue.
        bool push(const std::uint8_t* data, unsigned length, unsigned piece, SendDrops& drops,
                  Poco::Logger& logger);
        bool empty() const { return messages.empty(); }
        // The next piece (empty for an empty message), copied out.
        void front(std::vector<std::uint8_t>& piece) const;
        void pop();
        void clear();

      private:
        struct Message {
            std::uint32_t left = 0;  // bytes of it still waiting
            std::uint32_t step = 0;  // piece size; 0: the whole message is one piece
        };
        std::size_t frontSize() const;
        std::deque<std::uint8_t> store;
        std::deque<Message> messages;
    };
    struct att_conn {
        std::uint16_t connectionHandle = 0;
        std::uint16_t mtu = 23;
        std::map<std::uint16_t, std::unique_ptr<PieceQueue>> notifyQueues;
    };
    // A can-send request of one (connection, value handle), its key beside it.
    struct AttCanSendRequest {
        platform::bt::ContextCallbackRegistration registration;
        BTstackAdapter* owner = nullptr;
        std::uint32_t key = 0;
        void (BTstackAdapter::*granted)(std::uint32_t key) = nullptr;
    };
    using CanSendRequests = std::map<std::uint32_t, std::unique_ptr<AttCanSendRequest>>;
    // The request record of (connection, value handle), made on first use.
    static AttCanSendRequest& canSendRequest(CanSendRequests& requests, BTstackAdapter* owner,
                                             std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                             void (BTstackAdapter::*granted)(std::uint32_t));
    struct gatt_cli_conn {
        std::int32_t state = 0;
        std::uint16_t connectionHandle = 0xFFFF;
        std::uint16_t maxWriteLength = 20;
        std::map<std::uint16_t, std::unique_ptr<PieceQueue>> writeQueues;
        // The stack keeps pointers to the records: map nodes stay put.
        std::map<std::uint16_t, gatt_client_notification_t> listeners;
        std::map<std::uint16_t, GattNotificationCallback> notificationCallbacks;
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
    void onControllerReset();
    bool resumeSearchesImpl();
    void report(BTSTACK_STATE state);
    // A copy of a callback slot taken under the adapter's lock, to be called without it.
    template <typename Callback>
    Callback copied(const Callback& slot) const;
    // Whether the stack is working; a step that needs it logs "BTStack is not ready" and waits.
    bool stackWorking();
    void sendHciCmd(std::uint16_t opcode, std::vector<std::uint8_t> parameters);
    void onPinCodeRequest(const std::uint8_t* packet, std::uint16_t size);
    void onRoleChange(const std::uint8_t* packet, std::uint16_t size);
    void onRssiMeasurement(const std::uint8_t* packet, std::uint16_t size);
    void onConnPacketTypeChanged(const std::uint8_t* packet, std::uint16_t size);
    void onSmEvent(const std::uint8_t* packet, std::uint16_t size);
    void onHciCommandComplete(const std::uint8_t* packet, std::uint16_t size);
    void onDisconnectionComplete(const std::uint8_t* packet, std::uint16_t size);

    // GATT client, loop thread.
    bool startGattClientImpl();
    bool stopGattClientImpl();
    void onGattClientConnectionComplete(std::uint8_t status, std::uint16_t connectionHandle,
                                        const std::string& address);
    void onGattClientDisconnected(std::uint16_t connectionHandle);
    void packetHandlerGattClient(std::uint8_t packetType, std::uint16_t channel, const std::uint8_t* packet,
                                 std::uint16_t size);
    void startGattClientServiceDiscovery();
    void onGattServicesDiscoveryCompleted();
    bool enableGattNotificationsImpl(const gatt_client_characteristic_t& characteristic,
                                     GattNotificationCallback callback);
    bool requestGattClientCanSend(std::uint16_t connectionHandle, std::uint16_t valueHandle);
    void onGattClientRequestCanSendCallback(std::uint32_t key);

    // LE link, PAN, device information and power, loop thread.
    void onConnIntervalUpdate(std::uint16_t connectionHandle, std::uint32_t intervalUs);
    void onReadLePhy(const std::uint8_t* parameters, std::uint16_t size);
    bool startPanServerImpl(const std::vector<std::uint8_t>& sdpRecord);
    bool stopPanServerImpl();
    void packetHandlerBnep(std::uint8_t packetType, std::uint16_t channel, const std::uint8_t* packet,
                           std::uint16_t size);
    void onBnepChanOpenEvent(const std::uint8_t* packet, std::uint16_t size);
    void onBnepChanClosedEvent(const std::uint8_t* packet, std::uint16_t size);
    void onBnepCanSendEvent(const std::uint8_t* packet, std::uint16_t size);
    void onNetworkSendCallback(const std::uint8_t* packet, std::uint16_t size);
    bool setDeviceInformationDataImpl();
    void updateBrEdrMaxTxPwr();
    void onMaxTxPwrUpdateCompleteBrEdr(std::uint8_t status);

    // RFCOMM, loop thread.
    bool startRfcommServerImpl(std::uint16_t channel, const std::vector<std::uint8_t>& sdpRecord,
                               bool secured);
    bool stopRfcommServerImpl(std::uint16_t channel);
    bool startRfcommClientImpl();
    bool stopRfcommClientImpl(std::uint16_t channel);
    std::vector<rfcomm_comm>::iterator rfcommConnectionsFindByCid(std::uint16_t cid);
    std::vector<rfcomm_comm>::iterator rfcommConnectionsFindByConHandle(std::uint16_t connectionHandle);
    void packetHandlerRfcomm(std::uint8_t packetType, std::uint16_t channel, const std::uint8_t* packet,
                             std::uint16_t size);
    void onRfcommChanOpenEvent(const std::uint8_t* packet, std::uint16_t size);
    void onRfcommChanClosedEvent(const std::uint8_t* packet, std::uint16_t size);
    void onRfcommIncomingConnectionEvent(const std::uint8_t* packet, std::uint16_t size);
    void onRfcommDataPacket(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length);
    bool requestRfcommCanSednAsync(std::uint16_t cid);
    void onRfcommCanSendEvent(const std::uint8_t* packet, std::uint16_t size);
    bool changePortStatusImpl(std::uint16_t cid, std::uint8_t portStatus);
    void onRfcommPortStatus(const std::uint8_t* packet, std::uint16_t size);
    void onRfcommClientDisconnect(std::uint8_t status);
    void handleRssiUpdate();
    void handleTransmitPowerUpdate();
    void optimiseConnectionRoles();
    void updateDiscoverability();
    void onBTstackDicoverableEvent(const std::uint8_t* packet, std::uint16_t size);
    bool addUserTimerImpl(std::string name, std::uint32_t periodMs, std::function<void()> callback,
                          bool singleShot);
    bool removeUserTimerImpl(const std::string& name);
    void userTimerHandler(void* context);
    bool addUserCallbackImpl(std::function<void()> callback);
    void userCallbackHandler(void* context);
    // A peer took bytes: tells the owner, outside the locks.
    void reportSendProgress();

    // ATT server, loop thread.
    std::uint16_t onAttReadCallback(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                    std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size);
    int onAttWriteCallback(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                           std::uint16_t offset, const std::uint8_t* data, std::uint16_t size);
    void onCccdWrite(std::uint16_t connectionHandle, std::uint16_t valueHandle, const std::uint8_t* data,
                     std::uint16_t size);
    std::vector<att_conn>::iterator attConnectionsFindByConnHandle(std::uint16_t connectionHandle);
    bool requestAttCanSend(std::uint16_t connectionHandle, std::uint16_t valueHandle);
    void onAttRequestCanSendCallback(std::uint32_t key);
    void packetHandlerAtt(std::uint8_t packetType, std::uint16_t channel, const std::uint8_t* packet,
                          std::uint16_t size);
    void onAttConnectedEvent(const std::uint8_t* packet, std::uint16_t size);
    void onAttDisconnectedEvent(const std::uint8_t* packet, std::uint16_t size);
    void onAttMtuExhcangeEvent(const std::uint8_t* packet, std::uint16_t size);

    // Inquiry and scanning, loop thread.
    static std::uint8_t inquiryUnits(std::uint16_t durationSeconds);
    // The LE scan's calls, on both PHYs; its completion step is the caller's.
    void beginLeScan();
    bool startInquiryImpl(std::uint16_t durationSeconds, bool clientPending);
    bool stopInquiryImpl();
    void inquiryTimerHanler();
    bool setEirDataImpl();
    bool startScanImpl(std::uint16_t durationSeconds);
    bool onScanCompleteImpl();

    // LE advertising, loop thread.
    bool enableAdvertisingImpl(bool enable);
    bool enableExtendedAdvertisingImpl(bool enable);
    bool enablePeriodicAdvertisingImpl(bool enable);
    bool setPaExtendedAdvertisementDataImpl();
    bool setPeriodicAdvertisementDataImpl();
    bool subscribeToPeriodicAdvertisementsImpl();
    bool unsubscribeToPeriodicAdvertisementsImpl();
    void startPaScanning();
    void startPaSync(std::uint8_t sid);
    void notifyPaStateChanged();
    void onLEHciEvents(const std::uint8_t* packet, std::uint16_t size);
    void onExtendedAdvertisingReport(const std::uint8_t* packet, std::uint16_t size);
    void onPeriodicAdvertisement(const std::uint8_t* packet, std::uint16_t size);
    // Queues a step that hands bytes to the stack through one of the loop thread's buffers.
    void queueBufferUpdate(std::vector<std::uint8_t> bytes, bool periodicData);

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
    // Between start and stop.
    bool powerWanted = false;

    // RFCOMM; the client and server settings and the callbacks are guarded by mutex.
    mutable std::recursive_mutex rfcommMutex;
    std::vector<rfcomm_comm> rfcommConnections;
    SendDrops rfcommDrops{"Bluetooth serial send buffer", kSendFifoCeiling};
    std::string clientAddressText;
    std::string clientPinText;
    std::uint16_t clientChannel = 0;
    bool clientDisableEdr = false;
    BT_CONNECTION_ROLE clientRole = ANY;
    bool inquiryActive = false;
    std::uint16_t inquiryDuration = 0;
    std::map<std::uint16_t, std::uint32_t> serverMaxIncoming;
    std::map<std::uint16_t, BT_CONNECTION_ROLE> serverRole;
    std::map<std::uint16_t, bool> serverDisableEdr;
    std::map<std::uint16_t, std::uint32_t> serverSdpHandle;
    bool discoverable = false;
    std::atomic<std::int32_t> discoverabilityThreshold{-1};
    std::uint32_t lastRssiPoll = 0;
    RfcommOpenedCallback rfcommOpenedCallback;
    RfcommClosedCallback rfcommClosedCallback;
    RfcommDataCallback rfcommDataCallback;
    RfcommPortStatusCallback rfcommPortStatusCallback;
    RfcommClientEventCallback rfcommClientEventCallback;
    LinkStatusCallback linkStatusCallback;
    std::function<void()> sendProgressCallback;

    // ATT server; the connections and their queues are guarded by attMutex, the callbacks by mutex.
    mutable std::recursive_mutex attMutex;
    std::vector<att_conn> attConnections;
    // At most this many, the board's controller's count of LE links (bluetooth_config.max_le_links).
    std::size_t maxLeLinks;
    // Links closed or refused at the count since it was last said (at most once in 10 s).
    unsigned leLinksTurnedAway = 0;
    std::chrono::steady_clock::time_point leLinksTurnedAwaySaid{};
    SendDrops attDrops{"Bluetooth LE notification queue", kNotifyQueueLimit};
    AttConnectionCallback attConnectedCallback;
    AttConnectionCallback attDisconnectedCallback;
    AttMtuCallback attMtuCallback;
    std::map<std::uint16_t, AttReadCallback> attReadCallbacks;
    std::map<std::uint16_t, AttWriteCallback> attWriteCallbacks;
    std::map<std::uint16_t, std::uint16_t> cccdHandles;
    // Loop thread only; the records stay put while the stack holds them.
    CanSendRequests attCanSendRequests;

    // GATT client; the target and the callbacks are guarded by mutex, the connection and its queues
    // by gattMutex, the rest is the loop thread's.
    mutable std::recursive_mutex gattMutex;
    gatt_cli_conn gattClient;
    SendDrops gattDrops{"Bluetooth LE client write queue", kGattWriteQueueLimit};
    std::vector<gatt_cli_service> gattServices;
    CanSendRequests gattCanSendRequests;
    std::string gattTargetAddressText;
    bool forceCodedPhy = false;
    bool gattConnecting = false;
    std::uint16_t lastNotifyValueHandle = 0;
    GattConnectedCallback gattConnectedCallback;
    GattDisconnectedCallback gattDisconnectedCallback;
    LePhyCallback gattPhyCallback;
    platform::bt::PacketHandler gattClientHandler;
    LePairingCallback lePairingCallback;

    // LE link parameters, PAN, device information and power; guarded by mutex.
    std::uint32_t connIntervalMinUs = 7500;
    std::uint32_t connIntervalMaxUs = 60000;
    ConnIntervalCallback connIntervalCallback;
    LePhyCallback lePhyCallback;
    std::uint16_t bnepChannel = 0xFFFF;
    std::uint8_t bnepRemoteAddress[6] = {};
    std::string networkInterfaceName;
    BnepCallback bnepUpCallback;
    BnepCallback bnepDownCallback;
    std::uint32_t panSdpHandle = 0;
    std::int8_t brEdrMaxTxPower = 19;
    DeviceInformation deviceInformation;
    // Loop thread: the published copy, whose texts the stack points at.
    DeviceInformation publishedInformation;
    // Loop thread: the network packet that waits for BNEP.
    std::array<std::uint8_t, 1691> networkPacket{};
    std::uint16_t networkPacketLength = 0;

    // LE advertising; the settings and callbacks are guarded by mutex, the buffers the stack reads
    // are written on the loop thread only.
    AdvertisementParams advParams;
    AdvData advData;
    AdvData extAdvData;
    AdvData scanResponseData;
    std::uint8_t extAdvHandle = 255;
    std::uint8_t paHandle = 255;
    // What the last enable steps left running (loop thread, or stop under mutex), to be set up
    // again when a reset has emptied the controller.
    bool advertisingOn = false;
    bool extAdvertisingOn = false;
    bool paAdvertisingOn = false;
    PeriodicAdvertisementParams paParams;
    AdvData paSetData;
    std::string paAdvertiserAddressText;
    std::uint8_t paSid = 255;
    std::atomic<PA_STATE> paState{PA_STATE::OFF};
    std::atomic<std::uint16_t> paPeriodMs{0};
    std::uint16_t paSyncHandle = 0xFFFF;
    PaDataCallback paDataCallback;
    PaStateCallback paStateCallback;
    std::atomic<bool> scanActive{false};
    InquiryResultCallback inquiryResultCallback;
    std::function<void()> inquiryCompleteCallback;
    ScanResultCallback scanResultCallback;
    std::function<void()> scanCompleteCallback;
    std::array<std::uint8_t, 240> eirBuffer{};
    platform::bt::TimerSource inquiryTimer;
    std::array<std::uint8_t, 31> advBuffer{};
    std::array<std::uint8_t, 31> scanResponseBuffer{};
    std::array<std::uint8_t, 255> extAdvBuffer{};
    std::array<std::uint8_t, 255> paExtAdvBuffer{};
    std::uint16_t paExtAdvLength = 0;
    std::array<std::uint8_t, 255> paDataBuffer{};
    std::uint16_t paDataLength = 0;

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

    // Installed when the stack is ready.
    LinkKeyFile linkKeys;

    Poco::Thread thread{"BTstackAdapter"};
};

}  // namespace zek::bluetooth
