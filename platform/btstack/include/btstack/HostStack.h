#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The Bluetooth host stack as the receiver's adapter calls it. Every operation keeps the name of
// the stack call it stands for, so that a board binding maps one to one onto the real host stack;
// on this machine a stand-in of our own sits behind it. The stack is single-threaded: apart from
// btstack_run_loop_execute_on_main_thread, every call is made on the thread that runs
// btstack_run_loop_execute.
namespace platform::bt {

// A run-loop timer. The loop calls process(timer) on its own thread once timeout (run-loop
// milliseconds) has passed; context is the owner's.
struct TimerSource {
    void (*process)(TimerSource* timer) = nullptr;
    void* context = nullptr;
    std::uint32_t timeout = 0;
};

// A request to run callback(context) on the loop thread. While it waits, queuing the same
// registration again changes nothing.
struct ContextCallbackRegistration {
    void (*callback)(void* context) = nullptr;
    void* context = nullptr;
};

// Receives packets of one kind: HCI events, or the packets of one RFCOMM channel.
using PacketHandler = std::function<void(std::uint8_t packetType, std::uint16_t channel,
                                         const std::uint8_t* packet, std::uint16_t size)>;
struct PacketCallbackRegistration {
    PacketHandler callback;
};

// The UART under the controller.
struct UartConfig {
    std::string devicePath;
    std::uint32_t baudrate = 0;
    bool flowControl = false;
};

// Packet types.
inline constexpr std::uint8_t HCI_EVENT_PACKET = 0x04;
inline constexpr std::uint8_t RFCOMM_DATA_PACKET = 0x07;  // channel: the RFCOMM cid

// Events the adapter reads, with their codes on the wire. Byte 0 is the code, byte 1 the length
// of what follows.
inline constexpr std::uint8_t BTSTACK_EVENT_STATE = 0x60;           // [2] HCI state
inline constexpr std::uint8_t BTSTACK_EVENT_POWERON_FAILED = 0x62;  // no parameters
// [2] discoverable [3] connectable
inline constexpr std::uint8_t BTSTACK_EVENT_DISCOVERABLE_ENABLED = 0x66;
// [2] status [3..8] address [9] new role (0 master, 1 slave)
inline constexpr std::uint8_t HCI_EVENT_ROLE_CHANGE = 0x12;
// [2..7] address
inline constexpr std::uint8_t HCI_EVENT_PIN_CODE_REQUEST = 0x16;
// [2] status [3..4] connection handle [5..6] packet types
inline constexpr std::uint8_t HCI_EVENT_CONNECTION_PACKET_TYPE_CHANGED = 0x1D;
// [2] status
inline constexpr std::uint8_t HCI_EVENT_INQUIRY_COMPLETE = 0x01;
// [2] responses (1) [3..8] address [9] page scan repetition mode [10] reserved [11..13] class of
// device [14..15] clock offset [16] RSSI (signed) [17..256] extended inquiry response
inline constexpr std::uint8_t HCI_EVENT_EXTENDED_INQUIRY_RESULT = 0x2F;
// [2..3] connection handle [4] RSSI (signed)
inline constexpr std::uint8_t GAP_EVENT_RSSI_MEASUREMENT = 0xE5;
// RFCOMM events, to the handler of the service or channel.
// [2] status [3..8] address [9..10] connection handle [11] incoming [12] server channel [13..14] cid
// [15..16] maximum frame size
inline constexpr std::uint8_t RFCOMM_EVENT_CHANNEL_OPENED = 0x80;
inline constexpr std::uint8_t RFCOMM_EVENT_CHANNEL_CLOSED = 0x81;  // [2..3] cid
inline constexpr std::uint8_t RFCOMM_EVENT_INCOMING_CONNECTION =
    0x82;  // [2..7] address [8] channel [9..10] cid
inline constexpr std::uint8_t RFCOMM_EVENT_REMOTE_MODEM_STATUS = 0x87;  // [2..3] cid [4] V.24 signals
inline constexpr std::uint8_t RFCOMM_EVENT_CAN_SEND_NOW = 0x89;         // [2..3] cid
// Addresses travel in events least significant byte first; the calls take them most significant
// first. Numbers of two bytes are little-endian.

// [2] status [3..4] connection handle [5] reason
inline constexpr std::uint8_t HCI_EVENT_DISCONNECTION_COMPLETE = 0x05;
// [2] command packets allowed [3..4] opcode [5..] return parameters, the status first
inline constexpr std::uint8_t HCI_EVENT_COMMAND_COMPLETE = 0x0E;

// LE meta events: [2] subevent, then the subevent's fields as the controller sends them.
inline constexpr std::uint8_t HCI_EVENT_LE_META = 0x3E;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_CONNECTION_COMPLETE = 0x01;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_CONNECTION_UPDATE_COMPLETE = 0x03;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_EXTENDED_ADVERTISING_REPORT = 0x0D;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_ESTABLISHMENT = 0x0E;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_REPORT = 0x0F;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_LOST = 0x10;
inline constexpr std::uint8_t HCI_SUBEVENT_LE_PERIODIC_ADVERTISING_SYNC_TRANSFER_RECEIVED = 0x18;

// LE Connection Complete: [3] status [4..5] handle [6] role (0 central, 1 peripheral) [7] peer
// address type [8..13] peer address [14..15] interval (1.25 ms) [16..17] latency [18..19] timeout.
// LE Connection Update Complete: [3] status [4..5] handle [6..7] interval [8..9] latency [10..11]
// timeout.

// GATT client events, to the handler given with the query or the listener.
inline constexpr std::uint8_t GATT_EVENT_QUERY_COMPLETE = 0xA0;  // [2..3] handle [4] ATT status
// [2..3] handle [4..5] start group handle [6..7] end group handle [8..23] UUID, 128 bits in text order
inline constexpr std::uint8_t GATT_EVENT_SERVICE_QUERY_RESULT = 0xA1;
// [2..3] handle [4..5] value handle [6..7] value length [8..] value
inline constexpr std::uint8_t GATT_EVENT_NOTIFICATION = 0xA7;
inline constexpr std::uint8_t GATT_EVENT_MTU = 0xAB;  // [2..3] handle [4..5] MTU
// A write without response longer than the MTU less 3 is refused with this.
inline constexpr int GATT_CLIENT_VALUE_TOO_LONG = 0x7F;

// Security manager: [2..3] handle [4] address type [5..10] address [11] status [12] reason
inline constexpr std::uint8_t SM_EVENT_PAIRING_COMPLETE = 0xD4;

// BNEP events, to the handler of bnep_register_service. Opened: [2] status [3..4] cid [5..6]
// source service [7..8] destination service [9..10] MTU [11..16] address [17..18] connection
// handle. Closed: [2..3] cid. Can send now: [2..3] cid.
inline constexpr std::uint8_t BNEP_EVENT_CHANNEL_OPENED = 0xC1;
inline constexpr std::uint8_t BNEP_EVENT_CHANNEL_CLOSED = 0xC2;
inline constexpr std::uint8_t BNEP_EVENT_CAN_SEND_NOW = 0xC4;

// A primary service and a characteristic as the GATT client knows them.
struct GattClientService {
    std::uint16_t startGroupHandle = 0;
    std::uint16_t endGroupHandle = 0;
    std::uint16_t uuid16 = 0;
    std::uint8_t uuid128[16] = {};
};
struct GattClientCharacteristic {
    std::uint16_t startHandle = 0;
    std::uint16_t valueHandle = 0;
    std::uint16_t endHandle = 0;
    std::uint16_t properties = 0;
    std::uint16_t uuid16 = 0;
    std::uint8_t uuid128[16] = {};
};
// The listener record of one subscribed characteristic; the stack keeps it until it stops
// listening.
struct GattClientNotification {
    PacketHandler callback;
    std::uint16_t connectionHandle = 0xFFFF;
    std::uint16_t valueHandle = 0;
};

// ATT server events, to the handler of att_server_register_packet_handler.
inline constexpr std::uint8_t ATT_EVENT_CONNECTED = 0xB3;  // [2] address type [3..8] address [9..10] handle
inline constexpr std::uint8_t ATT_EVENT_DISCONNECTED = 0xB4;           // [2..3] handle
inline constexpr std::uint8_t ATT_EVENT_MTU_EXCHANGE_COMPLETE = 0xB5;  // [2..3] handle [4..5] MTU

// The ATT server's attribute handlers: a read returns the bytes it wrote into buffer (or, with
// no buffer, the value's size); a write returns an ATT error code, 0 for success.
using AttReadHandler =
    std::function<std::uint16_t(std::uint16_t connectionHandle, std::uint16_t attributeHandle,
                                std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size)>;
using AttWriteHandler =
    std::function<int(std::uint16_t connectionHandle, std::uint16_t attributeHandle, std::uint16_t mode,
                      std::uint16_t offset, const std::uint8_t* data, std::uint16_t size)>;

// HCI status codes the adapter tells apart.
inline constexpr std::uint8_t ERROR_CODE_PAGE_TIMEOUT = 0x04;
inline constexpr std::uint8_t ERROR_CODE_AUTHENTICATION_FAILURE = 0x05;
inline constexpr std::uint8_t ERROR_CODE_CONNECTION_TERMINATED_BY_LOCAL_HOST = 0x16;

// HCI states of BTSTACK_EVENT_STATE.
inline constexpr std::uint8_t HCI_STATE_OFF = 0;
inline constexpr std::uint8_t HCI_STATE_INITIALIZING = 1;
inline constexpr std::uint8_t HCI_STATE_WORKING = 2;
inline constexpr std::uint8_t HCI_STATE_HALTING = 3;
inline constexpr std::uint8_t HCI_STATE_SLEEPING = 4;
inline constexpr std::uint8_t HCI_STATE_FALLING_ASLEEP = 5;

// The fields of the LE Set Extended Advertising Parameters command.
struct LeExtendedAdvertisingParameters {
    std::uint16_t eventProperties = 0;
    std::uint32_t primaryIntervalMin = 0;
    std::uint32_t primaryIntervalMax = 0;
    std::uint8_t primaryChannelMap = 0;
    std::uint8_t ownAddressType = 0;
    std::uint8_t peerAddressType = 0;
    std::uint8_t peerAddress[6] = {};
    std::uint8_t filterPolicy = 0;
    std::int8_t txPower = 0;
    std::uint8_t primaryPhy = 0;
    std::uint8_t secondaryMaxSkip = 0;
    std::uint8_t secondaryPhy = 0;
    std::uint8_t sid = 0;
    std::uint8_t scanRequestNotification = 0;
};

// Walks the AD structures of advertising data: one octet of length (type and data), the type,
// the data. Reads only within the given bytes: a structure that would reach past them, or a
// zero length, ends the walk.
struct AdContext {
    const std::uint8_t* data = nullptr;
    std::uint16_t length = 0;
    std::uint16_t offset = 0;
};
void ad_iterator_init(AdContext* context, std::uint16_t length, const std::uint8_t* data);
bool ad_iterator_has_more(const AdContext* context);
std::uint8_t ad_iterator_get_data_type(const AdContext* context);
std::uint8_t ad_iterator_get_data_len(const AdContext* context);
const std::uint8_t* ad_iterator_get_data(const AdContext* context);
void ad_iterator_next(AdContext* context);

// Where the stack keeps the link keys of paired classic devices; the receiver supplies it.
class LinkKeyDb {
  public:
    virtual ~LinkKeyDb() = default;
    virtual bool get_link_key(const std::uint8_t address[6], std::uint8_t key[16], std::uint8_t* type) = 0;
    virtual void put_link_key(const std::uint8_t address[6], const std::uint8_t key[16],
                              std::uint8_t type) = 0;
    virtual void delete_link_key(const std::uint8_t address[6]) = 0;
};

class HostStack {
  public:
    virtual ~HostStack() = default;

    // Run loop.
    virtual void btstack_run_loop_init() = 0;
    virtual void btstack_run_loop_deinit() = 0;
    // Runs until btstack_run_loop_trigger_exit.
    virtual void btstack_run_loop_execute() = 0;
    virtual void btstack_run_loop_trigger_exit() = 0;
    // Milliseconds of the loop's clock; wraps at 2^32.
    virtual std::uint32_t btstack_run_loop_get_time_ms() = 0;
    virtual void btstack_run_loop_set_timer(TimerSource* timer, std::uint32_t timeoutMs) = 0;
    // Adding a timer that is armed already re-arms it.
    virtual void btstack_run_loop_add_timer(TimerSource* timer) = 0;
    virtual bool btstack_run_loop_remove_timer(TimerSource* timer) = 0;
    // The one call that any thread may make.
    virtual void btstack_run_loop_execute_on_main_thread(ContextCallbackRegistration* registration) = 0;

    // Set-up and tear-down of the stack's layers.
    virtual void btstack_memory_init() = 0;
    virtual void btstack_memory_deinit() = 0;
    virtual void hci_init(const UartConfig& uart) = 0;
    virtual void hci_close() = 0;
    virtual void hci_deinit() = 0;
    virtual void hci_add_event_handler(PacketCallbackRegistration* handler) = 0;
    virtual void hci_remove_event_handler(PacketCallbackRegistration* handler) = 0;
    virtual void l2cap_init() = 0;
    virtual void l2cap_deinit() = 0;
    virtual void rfcomm_init() = 0;
    virtual void rfcomm_deinit() = 0;
    virtual void sdp_init() = 0;
    virtual void sdp_deinit() = 0;
    virtual void sm_init() = 0;
    virtual void sm_deinit() = 0;
    virtual void sm_add_event_handler(PacketCallbackRegistration* handler) = 0;
    virtual void sm_remove_event_handler(PacketCallbackRegistration* handler) = 0;
    virtual void att_server_init(AttReadHandler read, AttWriteHandler write) = 0;
    virtual void att_server_register_packet_handler(PacketHandler handler) = 0;
    virtual void att_server_deinit() = 0;
    virtual bool att_server_can_send_packet_now(std::uint16_t connectionHandle) = 0;
    // Calls the registration back on the loop thread once a notification can be sent; a request
    // already waiting is not queued twice.
    virtual int att_server_request_to_send_notification(ContextCallbackRegistration* registration,
                                                        std::uint16_t connectionHandle) = 0;
    virtual int att_server_notify(std::uint16_t connectionHandle, std::uint16_t valueHandle,
                                  const std::uint8_t* data, std::uint16_t length) = 0;
    virtual void gatt_client_init() = 0;
    virtual void bnep_init() = 0;
    virtual void bnep_deinit() = 0;
    // The service's handler gets the events of the channels it opens.
    virtual int bnep_register_service(PacketHandler handler, std::uint16_t serviceUuid,
                                      std::uint16_t maxFrameSize) = 0;
    virtual void bnep_unregister_service(std::uint16_t serviceUuid) = 0;
    virtual int bnep_send(std::uint16_t cid, const std::uint8_t* packet, std::uint16_t length) = 0;
    virtual int bnep_request_can_send_now_event(std::uint16_t cid) = 0;
    // The network interface behind BNEP: send gets each packet the system hands it.
    virtual void btstack_network_init(
        std::function<void(const std::uint8_t* packet, std::uint16_t length)> send) = 0;
    virtual int btstack_network_up(const std::uint8_t address[6]) = 0;
    virtual int btstack_network_down() = 0;
    virtual std::string btstack_network_get_name() = 0;
    // The last packet handed to send is gone; the interface may pass the next.
    virtual void btstack_network_packet_sent() = 0;

    // Controller and GAP.
    virtual int hci_power_control(bool on) = 0;
    virtual void hci_set_inquiry_mode(std::uint8_t mode) = 0;
    virtual void gap_set_local_name(const std::string& name) = 0;
    virtual void gap_set_class_of_device(std::uint32_t classOfDevice) = 0;
    virtual void gap_local_bd_addr(std::uint8_t address[6]) = 0;
    virtual void gap_set_security_level(int level) = 0;
    virtual void gap_ssp_set_enable(bool enable) = 0;
    virtual void gap_secure_connections_enable(bool enable) = 0;
    virtual void gap_ssp_set_io_capability(int ioCapability) = 0;

    virtual bool hci_can_send_command_packet_now() = 0;
    // A command by opcode with its parameter bytes.
    virtual int hci_send_cmd(std::uint16_t opcode, const std::vector<std::uint8_t>& parameters) = 0;
    virtual int gap_read_rssi(std::uint16_t connectionHandle) = 0;
    virtual void gap_discoverable_control(bool enable) = 0;
    // Inquiry for units of 1.28 s; results and completion come as HCI events.
    virtual int gap_inquiry_start(std::uint8_t durationUnits) = 0;
    virtual int gap_inquiry_stop() = 0;
    // The stack keeps the pointer to the 240 bytes.
    virtual void gap_set_extended_inquiry_response(const std::uint8_t* data) = 0;
    // The local role on an ACL link: 0 master, 1 slave, 0xFF when no such link.
    virtual std::uint8_t gap_get_role(std::uint16_t connectionHandle) = 0;
    virtual int gap_request_role(const std::uint8_t address[6], std::uint8_t role) = 0;
    virtual void gap_pin_code_response(const std::uint8_t address[6], const std::string& pin) = 0;
    virtual void gap_pin_code_negative(const std::uint8_t address[6]) = 0;
    virtual void hci_set_link_key_db(LinkKeyDb* db) = 0;
    // Whether the link was paired with protection against a man in the middle (passkey).
    virtual bool gap_authenticated(std::uint16_t connectionHandle) = 0;
    virtual int gap_disconnect(std::uint16_t connectionHandle) = 0;

    // LE connections as central. The PHYs are a bit set: 1 LE 1M, 2 LE 2M, 4 LE Coded.
    virtual void gap_set_connection_phys(std::uint8_t phys) = 0;
    virtual int gap_connect(const std::uint8_t address[6], std::uint8_t addressType) = 0;
    virtual int gap_connect_cancel() = 0;
    // Intervals in 1.25 ms units, the timeout in 10 ms units.
    virtual int gap_request_connection_parameter_update(std::uint16_t connectionHandle,
                                                        std::uint16_t intervalMin, std::uint16_t intervalMax,
                                                        std::uint16_t latency,
                                                        std::uint16_t supervisionTimeout) = 0;

    // GATT client.
    virtual int gatt_client_discover_primary_services(PacketHandler handler,
                                                      std::uint16_t connectionHandle) = 0;
    virtual void gatt_client_listen_for_characteristic_value_updates(
        GattClientNotification* notification, PacketHandler handler, std::uint16_t connectionHandle,
        const GattClientCharacteristic* characteristic) = 0;
    virtual void gatt_client_stop_listening_for_characteristic_value_updates(
        GattClientNotification* notification) = 0;
    virtual int gatt_client_write_client_characteristic_configuration(
        PacketHandler handler, std::uint16_t connectionHandle, const GattClientCharacteristic* characteristic,
        std::uint16_t configuration) = 0;
    // Calls the registration back on the loop thread once a write without response can go.
    virtual int gatt_client_request_to_write_without_response(ContextCallbackRegistration* registration,
                                                              std::uint16_t connectionHandle) = 0;
    virtual int gatt_client_write_value_of_characteristic_without_response(std::uint16_t connectionHandle,
                                                                           std::uint16_t valueHandle,
                                                                           std::uint16_t length,
                                                                           const std::uint8_t* data) = 0;

    // The device information service; the stack keeps the text pointers.
    virtual void device_information_service_server_init() = 0;
    virtual void device_information_service_server_set_manufacturer_name(const char* text) = 0;
    virtual void device_information_service_server_set_model_number(const char* text) = 0;
    virtual void device_information_service_server_set_serial_number(const char* text) = 0;
    virtual void device_information_service_server_set_hardware_revision(const char* text) = 0;
    virtual void device_information_service_server_set_software_revision(const char* text) = 0;

    // LE advertising. The stack keeps the data pointers until new data is set; the caller's
    // buffers stay put until then.
    virtual void gap_advertisements_set_params(std::uint16_t intervalMin, std::uint16_t intervalMax,
                                               std::uint8_t advType, std::uint8_t directAddressType,
                                               const std::uint8_t directAddress[6], std::uint8_t channelMap,
                                               std::uint8_t filterPolicy) = 0;
    virtual void gap_advertisements_set_data(std::uint8_t length, const std::uint8_t* data) = 0;
    virtual void gap_scan_response_set_data(std::uint8_t length, const std::uint8_t* data) = 0;
    virtual void gap_advertisements_enable(bool enable) = 0;
    virtual int gap_extended_advertising_setup(const LeExtendedAdvertisingParameters& parameters,
                                               std::uint8_t* handle) = 0;
    virtual int gap_extended_advertising_set_adv_data(std::uint8_t handle, std::uint16_t length,
                                                      const std::uint8_t* data) = 0;
    virtual int gap_extended_advertising_start(std::uint8_t handle, std::uint16_t duration,
                                               std::uint8_t maxEvents) = 0;
    virtual int gap_extended_advertising_stop(std::uint8_t handle) = 0;
    virtual int gap_periodic_advertising_set_params(std::uint8_t handle, std::uint16_t intervalMin,
                                                    std::uint16_t intervalMax, std::uint16_t properties) = 0;
    virtual int gap_periodic_advertising_set_data(std::uint8_t handle, std::uint16_t length,
                                                  const std::uint8_t* data) = 0;
    virtual int gap_periodic_advertising_start(std::uint8_t handle, std::uint8_t includeAdi) = 0;
    virtual int gap_periodic_advertising_stop(std::uint8_t handle) = 0;

    // LE scanning and periodic-advertising synchronisation.
    virtual void gap_set_scan_phys(std::uint8_t phys) = 0;
    virtual void gap_set_scan_params(std::uint8_t scanType, std::uint16_t interval, std::uint16_t window,
                                     std::uint8_t filterPolicy) = 0;
    virtual void gap_start_scan() = 0;
    virtual void gap_stop_scan() = 0;
    virtual int gap_whitelist_add(std::uint8_t addressType, const std::uint8_t address[6]) = 0;
    virtual int gap_periodic_advertiser_list_clear() = 0;
    virtual int gap_periodic_advertiser_list_add(std::uint8_t addressType, const std::uint8_t address[6],
                                                 std::uint8_t sid) = 0;
    virtual int gap_periodic_advertising_create_sync(std::uint8_t options, std::uint8_t sid,
                                                     std::uint8_t addressType, const std::uint8_t address[6],
                                                     std::uint16_t skip, std::uint16_t syncTimeout,
                                                     std::uint8_t cteType) = 0;
    virtual int gap_periodic_advertising_create_sync_cancel() = 0;
    virtual int gap_periodic_advertising_terminate_sync(std::uint16_t syncHandle) = 0;

    // RFCOMM. A service's handler gets its incoming connections and the events and data of the
    // channels they open; an outgoing channel's handler those of that channel. The required
    // security level holds for the services registered after it.
    virtual void rfcomm_set_required_security_level(int level) = 0;
    virtual int rfcomm_register_service(PacketHandler handler, std::uint8_t channel,
                                        std::uint16_t maxFrameSize) = 0;
    virtual void rfcomm_unregister_service(std::uint8_t channel) = 0;
    virtual int rfcomm_create_channel(PacketHandler handler, const std::uint8_t address[6],
                                      std::uint8_t channel, std::uint16_t* cid) = 0;
    virtual int rfcomm_disconnect(std::uint16_t cid) = 0;
    virtual int rfcomm_accept_connection(std::uint16_t cid) = 0;
    virtual int rfcomm_decline_connection(std::uint16_t cid) = 0;
    virtual int rfcomm_request_can_send_now_event(std::uint16_t cid) = 0;
    virtual int rfcomm_send(std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) = 0;
    virtual int rfcomm_send_modem_status(std::uint16_t cid, std::uint8_t signals) = 0;

    // SDP; the record's handle comes back through handle.
    virtual int sdp_register_service(const std::vector<std::uint8_t>& record, std::uint32_t* handle) = 0;
    virtual void sdp_unregister_service(std::uint32_t handle) = 0;

    // Security manager (LE pairing).
    virtual void sm_set_io_capabilities(int ioCapability) = 0;
    virtual void sm_set_authentication_requirements(std::uint8_t requirements) = 0;
    virtual void sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) = 0;
};

// The process-wide stack: the stand-in on this machine, the board binding on the receiver.
HostStack& hostStack();

}  // namespace platform::bt
