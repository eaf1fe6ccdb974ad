#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "btstack/HostStack.h"

// A host stack without a controller: its run loop runs timers, main-thread requests and the
// events of a remote side on the thread that executes it, it records every stack call, and its
// clock is either the machine's or one the tests move, so that waits of seconds cost nothing.
namespace platform::bt {

class StandInStack : public HostStack {
  public:
    // What the controller does when powered on.
    enum class PowerOn { Works, Hangs, Fails };

    StandInStack();
    ~StandInStack() override;

    // The tests' side.
    // Switches between the machine's clock and one that only advanceTime moves.
    void setManualClock(bool manual);
    // Moves the manual clock by ms, stopping at every timer due on the way so that each runs at
    // its own time, and returns once the loop is idle at the end.
    void advanceTime(std::uint32_t ms);
    // Returns once a thread runs the loop.
    void waitUntilRunning();
    // Returns once the loop has nothing ready to run (at once when no loop runs).
    void settle();
    void setPowerOnOutcome(PowerOn outcome);
    void setLocalAddress(const std::uint8_t address[6]);
    // The remote side: an event delivered to the HCI handlers on the loop thread, in the order
    // of injection.
    void injectHciEvent(std::vector<std::uint8_t> event);
    void injectState(std::uint8_t state);
    // The controller comes up with this address, once a loop runs; returns when that is handled.
    void reportWorking(const std::uint8_t address[6]);

    // The remote side of RFCOMM. A device connects to one of our services; unless the service asks
    // for security (level 2 or more) under legacy pairing, no PIN is asked. Returns the channel's
    // cid, 0 when no service is registered there.
    std::uint16_t remoteConnect(const std::array<std::uint8_t, 6>& address, std::uint8_t channel,
                                const std::string& pin = {});
    // A device that offers a server channel for our outgoing connections; a PIN makes it pair.
    void addRemoteServer(const std::array<std::uint8_t, 6>& address, std::uint8_t channel,
                         const std::string& pin);
    void remoteSend(std::uint16_t cid, const std::vector<std::uint8_t>& data);
    void remoteModemStatus(std::uint16_t cid, std::uint8_t signals);
    void remoteDisconnect(std::uint16_t cid);
    // The largest frame the remote side takes; the opened channel gets the smaller of it and ours.
    void setRemoteFrameSize(std::uint16_t size);
    void setCanSendCommand(bool can);
    void setRemoteRssi(std::int8_t rssi);
    // Benchmarks count the bytes sent instead of keeping them.
    void setKeepSentData(bool keep);
    // While set, every rfcomm_send is refused, as for a channel out of credits.
    void setRefuseSends(bool refuse);
    // The pace at which the phones take what our side sends on RFCOMM, as their credits give it:
    // -1 takes everything, N takes N more frames and then nothing until given more (0 stalls at
    // once). A can-send request waits meanwhile, as with a real peer that grants no credit.
    void setRfcommCredits(long long frames);
    std::uint64_t sentByteCount(std::uint16_t cid) const;
    // What our side did on a channel: the bytes sent, each send's size, the modem statuses.
    std::vector<std::uint8_t> sentOn(std::uint16_t cid) const;
    std::vector<std::size_t> sendSizesOn(std::uint16_t cid) const;
    std::vector<std::uint8_t> modemStatusesOn(std::uint16_t cid) const;
    // The cids of the open channels, and the pairings refused or failed.
    std::vector<std::uint16_t> openChannels() const;
    // Whether the cid names a channel the stand-in knows (opening, open, or closed by our side).
    bool hasChannel(std::uint16_t cid) const;
    unsigned failedPairings() const;

    // A device that answers inquiries with its class of device, RSSI and EIR data (240 bytes at
    // most); all responders answer at the start of each inquiry.
    void addInquiryResponder(const std::array<std::uint8_t, 6>& address, std::uint32_t classOfDevice,
                             std::int8_t rssi, const std::vector<std::uint8_t>& eir);
    // The EIR data last given to the stack.
    std::vector<std::uint8_t> extendedInquiryResponse() const;

    // The remote side of the ATT server: a phone connects over LE (returns the connection handle),
    // exchanges an MTU, writes and reads attributes, disconnects. The notifications sent to it are
    // kept per value handle, one entry a notification.
    std::uint16_t remoteAttConnect(const std::array<std::uint8_t, 6>& address);
    void remoteAttMtu(std::uint16_t connectionHandle, std::uint16_t mtu);
    void remoteAttWrite(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                        const std::vector<std::uint8_t>& data);
    // The bytes a read of the attribute returns, read on the loop thread.
    std::vector<std::uint8_t> remoteAttRead(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                            std::uint16_t offset, std::uint16_t size);
    void remoteAttDisconnect(std::uint16_t connectionHandle);
    std::vector<std::vector<std::uint8_t>> notificationsOn(std::uint16_t connectionHandle,
                                                           std::uint16_t valueHandle) const;
    // While false, the ATT server cannot send and waiting requests stay waiting.
    void setAttCanSend(bool can);

    // What the controller advertises and whether it scans, as a device in range sees it. A
    // power-off clears all of it (the reset of the next power-on empties the controller): the
    // host must set its advertising up again, and calls on a handle of a cleared set fail.
    struct AdvertisingSet {
        std::uint16_t eventProperties = 0;  // bit 0: connectable
        std::vector<std::uint8_t> data;
        bool started = false;
        std::vector<std::uint8_t> periodicData;
        bool periodicStarted = false;
    };
    struct Advertising {
        bool legacy = false;  // legacy advertising enabled
        std::uint8_t legacyType = 0;
        std::vector<std::uint8_t> legacyData;
        std::vector<std::uint8_t> scanResponse;
        std::map<std::uint8_t, AdvertisingSet> sets;
    };
    Advertising advertising() const;
    // Legacy connectable advertising on, or a connectable extended set started.
    bool advertisesConnectable() const;
    bool leScanning() const;

    // The LE remote side: an advertiser's extended advertising report (interval in 1.25 ms units,
    // 0 without periodic advertising), the sync's establishment, a periodic report, its loss.
    void remoteExtendedAdvertising(const std::array<std::uint8_t, 6>& address, std::uint8_t sid,
                                   std::uint16_t periodicInterval, std::int8_t rssi,
                                   const std::vector<std::uint8_t>& data);
    void remoteSyncEstablished(std::uint8_t status, std::uint16_t syncHandle, std::uint8_t sid,
                               const std::array<std::uint8_t, 6>& address);
    void remotePeriodicReport(std::uint16_t syncHandle, std::int8_t rssi,
                              const std::vector<std::uint8_t>& data);
    void remoteSyncLost(std::uint16_t syncHandle);

    // A phone of the ATT server pairs with a passkey; the link is authenticated when it is the one
    // the security manager displays.
    void remoteLePair(std::uint16_t connectionHandle, std::uint32_t passkey);
    // The peer moves an LE connection to another interval (1.25 ms units).
    void remoteLeConnectionUpdate(std::uint16_t connectionHandle, std::uint16_t intervalUnits);
    // Connection intervals of the LE Connection Complete events (1.25 ms units; 24 at the start).
    void setLeConnectionInterval(std::uint16_t intervalUnits);
    // The PHYs that LE Read PHY reports (HCI values: 1 1M, 2 2M, 3 Coded).
    void setLePhy(std::uint8_t tx, std::uint8_t rx);
    // The status the controller answers a vendor command with (0 at the start).
    void setVendorCommandStatus(std::uint16_t opcode, std::uint8_t status);

    // The remote side of the GATT client: a device that accepts our LE connections and offers
    // these primary services with this MTU. Unknown devices leave a connection pending.
    struct RemoteService {
        std::uint16_t start = 0;
        std::uint16_t end = 0;
        std::array<std::uint8_t, 16> uuid128{};
    };
    void addGattPeer(const std::array<std::uint8_t, 6>& address, std::vector<RemoteService> services,
                     std::uint16_t mtu);
    // The handle of our open LE connection to the device, 0xFFFF when there is none.
    std::uint16_t gattConnectionTo(const std::array<std::uint8_t, 6>& address) const;
    // The peer notifies a value; it reaches us while we listen and have enabled notifications.
    void remoteGattNotify(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                          const std::vector<std::uint8_t>& data);
    // The client characteristic configuration we wrote for a value (0 when none).
    std::uint16_t gattConfigurationOf(std::uint16_t connectionHandle, std::uint16_t valueHandle) const;
    // Our writes without response to a value, one entry a write.
    std::vector<std::vector<std::uint8_t>> gattWritesOn(std::uint16_t connectionHandle,
                                                        std::uint16_t valueHandle) const;
    // While false, write requests stay waiting.
    void setGattCanWrite(bool can);
    // The peer ends an LE link (ours or a phone's).
    void remoteLeDisconnect(std::uint16_t connectionHandle, std::uint8_t reason);

    // The remote side of PAN: a device opens a BNEP channel to the access point, or closes it;
    // the system hands the network interface a packet to send.
    std::uint16_t remoteBnepConnect(const std::array<std::uint8_t, 6>& address);
    void remoteBnepDisconnect(std::uint16_t cid);
    void networkPacketOut(const std::vector<std::uint8_t>& packet);
    std::vector<std::vector<std::uint8_t>> bnepSentOn(std::uint16_t cid) const;
    bool networkUp() const;

    // Every stack call since the last clearCalls, as "name arguments".
    std::vector<std::string> calls() const;
    void clearCalls();
    // The calls whose text starts with prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    std::size_t armedTimers() const;

    // HostStack.
    void btstack_run_loop_init() override;
    void btstack_run_loop_deinit() override;
    void btstack_run_loop_execute() override;
    void btstack_run_loop_trigger_exit() override;
    std::uint32_t btstack_run_loop_get_time_ms() override;
    void btstack_run_loop_set_timer(TimerSource* timer, std::uint32_t timeoutMs) override;
    void btstack_run_loop_add_timer(TimerSource* timer) override;
    bool btstack_run_loop_remove_timer(TimerSource* timer) override;
    void btstack_run_loop_execute_on_main_thread(ContextCallbackRegistration* registration) override;

    void btstack_memory_init() override;
    void btstack_memory_deinit() override;
    void hci_init(const UartConfig& uart) override;
    void hci_close() override;
    void hci_deinit() override;
    void hci_add_event_handler(PacketCallbackRegistration* handler) override;
    void hci_remove_event_handler(PacketCallbackRegistration* handler) override;
    void l2cap_init() override;
    void l2cap_deinit() override;
    void rfcomm_init() override;
    void rfcomm_deinit() override;
    void sdp_init() override;
    void sdp_deinit() override;
    void sm_init() override;
    void sm_deinit() override;
    void sm_add_event_handler(PacketCallbackRegistration* handler) override;
    void sm_remove_event_handler(PacketCallbackRegistration* handler) override;
    void att_server_init(AttReadHandler read, AttWriteHandler write) override;
    void att_server_register_packet_handler(PacketHandler handler) override;
    void att_server_deinit() override;
    bool att_server_can_send_packet_now(std::uint16_t connectionHandle) override;
    int att_server_request_to_send_notification(ContextCallbackRegistration* registration,
                                                std::uint16_t connectionHandle) override;
    int att_server_notify(std::uint16_t connectionHandle, std::uint16_t valueHandle, const std::uint8_t* data,
                          std::uint16_t length) override;
    void gatt_client_init() override;
    void bnep_init() override;
    void bnep_deinit() override;
    int bnep_register_service(PacketHandler handler, std::uint16_t serviceUuid,
                              std::uint16_t maxFrameSize) override;
    void bnep_unregister_service(std::uint16_t serviceUuid) override;
    int bnep_send(std::uint16_t cid, const std::uint8_t* packet, std::uint16_t length) override;
    int bnep_request_can_send_now_event(std::uint16_t cid) override;
    void btstack_network_init(std::function<void(const std::uint8_t*, std::uint16_t)> send) override;
    int btstack_network_up(const std::uint8_t address[6]) override;
    int btstack_network_down() override;
    std::string btstack_network_get_name() override;
    void btstack_network_packet_sent() override;

    int hci_power_control(bool on) override;
    void hci_set_inquiry_mode(std::uint8_t mode) override;
    void gap_set_local_name(const std::string& name) override;
    void gap_set_class_of_device(std::uint32_t classOfDevice) override;
    void gap_local_bd_addr(std::uint8_t address[6]) override;
    void gap_set_security_level(int level) override;
    void gap_ssp_set_enable(bool enable) override;
    void gap_secure_connections_enable(bool enable) override;
    void gap_ssp_set_io_capability(int ioCapability) override;

    bool hci_can_send_command_packet_now() override;
    int hci_send_cmd(std::uint16_t opcode, const std::vector<std::uint8_t>& parameters) override;
    int gap_read_rssi(std::uint16_t connectionHandle) override;
    void gap_discoverable_control(bool enable) override;
    int gap_inquiry_start(std::uint8_t durationUnits) override;
    int gap_inquiry_stop() override;
    void gap_set_extended_inquiry_response(const std::uint8_t* data) override;
    std::uint8_t gap_get_role(std::uint16_t connectionHandle) override;
    int gap_request_role(const std::uint8_t address[6], std::uint8_t role) override;
    void gap_pin_code_response(const std::uint8_t address[6], const std::string& pin) override;
    void gap_pin_code_negative(const std::uint8_t address[6]) override;
    void hci_set_link_key_db(LinkKeyDb* db) override;
    bool gap_authenticated(std::uint16_t connectionHandle) override;
    int gap_disconnect(std::uint16_t connectionHandle) override;
    void gap_set_connection_phys(std::uint8_t phys) override;
    int gap_connect(const std::uint8_t address[6], std::uint8_t addressType) override;
    int gap_connect_cancel() override;
    int gap_request_connection_parameter_update(std::uint16_t connectionHandle, std::uint16_t intervalMin,
                                                std::uint16_t intervalMax, std::uint16_t latency,
                                                std::uint16_t supervisionTimeout) override;
    int gatt_client_discover_primary_services(PacketHandler handler, std::uint16_t connectionHandle) override;
    void gatt_client_listen_for_characteristic_value_updates(
        GattClientNotification* notification, PacketHandler handler, std::uint16_t connectionHandle,
        const GattClientCharacteristic* characteristic) override;
    void gatt_client_stop_listening_for_characteristic_value_updates(
        GattClientNotification* notification) override;
    int gatt_client_write_client_characteristic_configuration(PacketHandler handler,
                                                              std::uint16_t connectionHandle,
                                                              const GattClientCharacteristic* characteristic,
                                                              std::uint16_t configuration) override;
    int gatt_client_request_to_write_without_response(ContextCallbackRegistration* registration,
                                                      std::uint16_t connectionHandle) override;
    int gatt_client_write_value_of_characteristic_without_response(std::uint16_t connectionHandle,
                                                                   std::uint16_t valueHandle,
                                                                   std::uint16_t length,
                                                                   const std::uint8_t* data) override;
    void device_information_service_server_init() override;
    void device_information_service_server_set_manufacturer_name(const char* text) override;
    void device_information_service_server_set_model_number(const char* text) override;
    void device_information_service_server_set_serial_number(const char* text) override;
    void device_information_service_server_set_hardware_revision(const char* text) override;
    void device_information_service_server_set_software_revision(const char* text) override;

    void gap_advertisements_set_params(std::uint16_t intervalMin, std::uint16_t intervalMax,
                                       std::uint8_t advType, std::uint8_t directAddressType,
                                       const std::uint8_t directAddress[6], std::uint8_t channelMap,
                                       std::uint8_t filterPolicy) override;
    void gap_advertisements_set_data(std::uint8_t length, const std::uint8_t* data) override;
    void gap_scan_response_set_data(std::uint8_t length, const std::uint8_t* data) override;
    void gap_advertisements_enable(bool enable) override;
    int gap_extended_advertising_setup(const LeExtendedAdvertisingParameters& parameters,
                                       std::uint8_t* handle) override;
    int gap_extended_advertising_set_adv_data(std::uint8_t handle, std::uint16_t length,
                                              const std::uint8_t* data) override;
    int gap_extended_advertising_start(std::uint8_t handle, std::uint16_t duration,
                                       std::uint8_t maxEvents) override;
    int gap_extended_advertising_stop(std::uint8_t handle) override;
    int gap_periodic_advertising_set_params(std::uint8_t handle, std::uint16_t intervalMin,
                                            std::uint16_t intervalMax, std::uint16_t properties) override;
    int gap_periodic_advertising_set_data(std::uint8_t handle, std::uint16_t length,
                                          const std::uint8_t* data) override;
    int gap_periodic_advertising_start(std::uint8_t handle, std::uint8_t includeAdi) override;
    int gap_periodic_advertising_stop(std::uint8_t handle) override;
    void gap_set_scan_phys(std::uint8_t phys) override;
    void gap_set_scan_params(std::uint8_t scanType, std::uint16_t interval, std::uint16_t window,
                             std::uint8_t filterPolicy) override;
    void gap_start_scan() override;
    void gap_stop_scan() override;
    int gap_whitelist_add(std::uint8_t addressType, const std::uint8_t address[6]) override;
    int gap_periodic_advertiser_list_clear() override;
    int gap_periodic_advertiser_list_add(std::uint8_t addressType, const std::uint8_t address[6],
                                         std::uint8_t sid) override;
    int gap_periodic_advertising_create_sync(std::uint8_t options, std::uint8_t sid, std::uint8_t addressType,
                                             const std::uint8_t address[6], std::uint16_t skip,
                                             std::uint16_t syncTimeout, std::uint8_t cteType) override;
    int gap_periodic_advertising_create_sync_cancel() override;
    int gap_periodic_advertising_terminate_sync(std::uint16_t syncHandle) override;

    void rfcomm_set_required_security_level(int level) override;
    int rfcomm_register_service(PacketHandler handler, std::uint8_t channel,
                                std::uint16_t maxFrameSize) override;
    void rfcomm_unregister_service(std::uint8_t channel) override;
    int rfcomm_create_channel(PacketHandler handler, const std::uint8_t address[6], std::uint8_t channel,
                              std::uint16_t* cid) override;
    int rfcomm_disconnect(std::uint16_t cid) override;
    int rfcomm_accept_connection(std::uint16_t cid) override;
    int rfcomm_decline_connection(std::uint16_t cid) override;
    int rfcomm_request_can_send_now_event(std::uint16_t cid) override;
    int rfcomm_send(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) override;
    int rfcomm_send_modem_status(std::uint16_t cid, std::uint8_t signals) override;

    int sdp_register_service(const std::vector<std::uint8_t>& record, std::uint32_t* handle) override;
    void sdp_unregister_service(std::uint32_t handle) override;

    void sm_set_io_capabilities(int ioCapability) override;
    void sm_set_authentication_requirements(std::uint8_t requirements) override;
    void sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) override;

  private:
    using Address = std::array<std::uint8_t, 6>;
    struct Delivery {
        bool toHci = true;
        PacketHandler handler;
        std::uint8_t type = HCI_EVENT_PACKET;
        std::uint16_t channel = 0;
        std::vector<std::uint8_t> bytes;
        // A can-send event of this cid: delivering it ends the coalescing of requests.
        std::uint16_t canSendCid = 0;
        // Run on the loop thread in place of a packet.
        std::function<void()> action{};
    };
    struct Service {
        PacketHandler handler;
        int securityLevel = 0;
        std::uint16_t maxFrameSize = 0;
    };
    struct Channel {
        PacketHandler handler;
        Address address{};
        std::uint16_t connectionHandle = 0;
        std::uint8_t serverChannel = 0;
        bool incoming = false;
        bool open = false;
        bool canSend = false;
        bool canSendEventPending = false;
        // A can-send request that waits for the phone's credit.
        bool canSendWaiting = false;
        std::uint8_t role = 0;
        std::uint16_t maxFrameSize = 0;
        std::vector<std::uint8_t> sent;
        std::vector<std::size_t> sendSizes;
        std::uint64_t sentCount = 0;
        std::vector<std::uint8_t> modemStatuses;
    };
    // A pairing that waits for our PIN answer; then runs with whether the PIN was right.
    struct Pairing {
        std::string remotePin;
        std::function<void(bool)> then;
    };

    void record(std::string call);
    // A copy of one record of a channel, empty when there is no such channel.
    template <typename T>
    T channelRecord(std::uint16_t cid, T Channel::*field) const {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _channels.find(cid);
        return it == _channels.end() ? T{} : it->second.*field;
    }
    void queueLocked(Delivery delivery);
    void queueToChannelLocked(std::uint16_t cid, std::vector<std::uint8_t> bytes);
    void openChannelLocked(std::uint16_t cid, std::uint8_t status);
    void pairThenLocked(const Address& address, const std::string& remotePin, std::function<void(bool)> then);
    void answerPairingLocked(const Address& address, const std::string* pin);
    std::uint32_t nowLocked() const;
    // The earliest armed timer that is due at now, or null.
    TimerSource* dueTimerLocked() const;
    bool readyLocked() const;
    void wakeLocked();
    void queueStateLocked(std::uint8_t state);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _running = false;
    bool _exit = false;
    bool _idle = true;
    bool _manualClock = false;
    std::uint32_t _manualNow = 1000;
    std::list<TimerSource*> _timers;
    std::deque<ContextCallbackRegistration*> _registrations;
    std::deque<Delivery> _events;
    std::vector<PacketCallbackRegistration*> _hciHandlers;
    std::vector<PacketCallbackRegistration*> _smHandlers;
    std::vector<std::string> _calls;
    PowerOn _powerOn = PowerOn::Works;
    bool _poweredOn = false;
    std::uint8_t _localAddress[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    bool _ssp = true;
    int _securityLevel = 0;
    std::map<std::uint8_t, Service> _services;
    std::map<std::uint16_t, Channel> _channels;
    std::map<std::pair<Address, std::uint8_t>, std::string> _remoteServers;
    std::map<Address, Pairing> _pairings;
    std::uint16_t _nextCid = 0x41;
    std::uint16_t _nextConnectionHandle = 0x40;
    std::uint16_t _remoteFrameSize = 990;
    bool _canSendCommand = true;
    std::int8_t _remoteRssi = -60;
    bool _keepSent = true;
    bool _refuseSends = false;
    // Frames the phones take before they stall; -1 for no end.
    long long _rfcommCredits = -1;
    void grantRfcommLocked(std::uint16_t cid, Channel& channel);
    unsigned _failedPairings = 0;
    LinkKeyDb* _linkKeys = nullptr;
    std::uint32_t _nextSdpHandle = 0x10001;
    std::uint8_t _nextAdvertisingHandle = 0;
    Advertising _advertising;
    bool _leScanning = false;
    // Records a call on an advertising set and changes the set; a handle of no set fails it.
    int onAdvertisingSet(std::uint8_t handle, std::string call,
                         const std::function<void(AdvertisingSet&)>& change);
    struct Responder {
        Address address{};
        std::uint32_t classOfDevice = 0;
        std::int8_t rssi = 0;
        std::vector<std::uint8_t> eir;
    };
    std::vector<Responder> _responders;
    bool _inquiring = false;
    AttReadHandler _attRead;
    AttWriteHandler _attWrite;
    PacketHandler _attEvents;
    bool _attCanSend = true;
    std::vector<std::pair<ContextCallbackRegistration*, std::uint16_t>> _attRequests;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::vector<std::uint8_t>>> _notifications;
    void grantAttRequestsLocked();
    std::vector<std::uint8_t> _eir;

    // LE links, the GATT peers and PAN.
    void queueLeConnectionCompleteLocked(std::uint8_t status, std::uint16_t handle, std::uint8_t role,
                                         const Address& address);
    void grantGattRequestsLocked();
    void grantLocked(std::vector<std::pair<ContextCallbackRegistration*, std::uint16_t>>& requests, bool can);
    void queueLeDisconnectionLocked(std::uint16_t connectionHandle, std::uint8_t reason, bool central);
    struct GattPeer {
        std::vector<RemoteService> services;
        std::uint16_t mtu = 23;
    };
    struct LeLink {
        Address address{};
        bool central = false;  // ours as GATT client
        bool authenticated = false;
        std::uint16_t mtu = 23;
        std::map<std::uint16_t, std::uint16_t> configurations;
        std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> writes;
    };
    std::map<Address, GattPeer> _gattPeers;
    std::map<std::uint16_t, LeLink> _leLinks;
    std::vector<GattClientNotification*> _gattListeners;
    std::vector<std::pair<ContextCallbackRegistration*, std::uint16_t>> _gattRequests;
    bool _gattCanWrite = true;
    bool _connecting = false;
    Address _connectingTo{};
    std::uint16_t _leInterval = 24;
    std::uint8_t _phyTx = 1;
    std::uint8_t _phyRx = 1;
    std::uint32_t _fixedPasskey = 0;
    bool _hasFixedPasskey = false;
    std::map<std::uint16_t, std::uint8_t> _vendorStatus;
    PacketHandler _bnepHandler;
    std::function<void(const std::uint8_t*, std::uint16_t)> _networkSend;
    bool _networkUp = false;
    std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> _bnepSent;
};

// The process-wide stand-in that hostStack() hands out.
StandInStack& standInStack();

}  // namespace platform::bt
