#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Events the adapter reads, with their codes on the wire. Byte 0 is the code, byte 1 the length
// of what follows.
inline constexpr std::uint8_t BTSTACK_EVENT_STATE = 0x60;           // [2] HCI state
inline constexpr std::uint8_t BTSTACK_EVENT_POWERON_FAILED = 0x62;  // no parameters

// HCI states of BTSTACK_EVENT_STATE.
inline constexpr std::uint8_t HCI_STATE_OFF = 0;
inline constexpr std::uint8_t HCI_STATE_INITIALIZING = 1;
inline constexpr std::uint8_t HCI_STATE_WORKING = 2;
inline constexpr std::uint8_t HCI_STATE_HALTING = 3;
inline constexpr std::uint8_t HCI_STATE_SLEEPING = 4;
inline constexpr std::uint8_t HCI_STATE_FALLING_ASLEEP = 5;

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
    virtual void att_server_deinit() = 0;
    virtual void gatt_client_init() = 0;
    virtual void bnep_init() = 0;
    virtual void bnep_deinit() = 0;
    virtual int bnep_register_service(std::uint16_t serviceUuid, std::uint16_t maxFrameSize) = 0;
    virtual void bnep_unregister_service(std::uint16_t serviceUuid) = 0;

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

    // Security manager (LE pairing).
    virtual void sm_set_io_capabilities(int ioCapability) = 0;
    virtual void sm_set_authentication_requirements(std::uint8_t requirements) = 0;
    virtual void sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) = 0;
};

// The process-wide stack: the stand-in on this machine, the board binding on the receiver.
HostStack& hostStack();

}  // namespace platform::bt
