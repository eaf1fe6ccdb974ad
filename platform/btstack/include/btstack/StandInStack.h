#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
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
    void att_server_deinit() override;
    void gatt_client_init() override;
    void bnep_init() override;
    void bnep_deinit() override;
    int bnep_register_service(std::uint16_t serviceUuid, std::uint16_t maxFrameSize) override;
    void bnep_unregister_service(std::uint16_t serviceUuid) override;

    int hci_power_control(bool on) override;
    void hci_set_inquiry_mode(std::uint8_t mode) override;
    void gap_set_local_name(const std::string& name) override;
    void gap_set_class_of_device(std::uint32_t classOfDevice) override;
    void gap_local_bd_addr(std::uint8_t address[6]) override;
    void gap_set_security_level(int level) override;
    void gap_ssp_set_enable(bool enable) override;
    void gap_secure_connections_enable(bool enable) override;
    void gap_ssp_set_io_capability(int ioCapability) override;

    void sm_set_io_capabilities(int ioCapability) override;
    void sm_set_authentication_requirements(std::uint8_t requirements) override;
    void sm_use_fixed_passkey_in_display_role(std::uint32_t passkey) override;

  private:
    void record(std::string call);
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
    std::deque<std::vector<std::uint8_t>> _events;
    std::vector<PacketCallbackRegistration*> _hciHandlers;
    std::vector<PacketCallbackRegistration*> _smHandlers;
    std::vector<std::string> _calls;
    PowerOn _powerOn = PowerOn::Works;
    bool _poweredOn = false;
    std::uint8_t _localAddress[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
};

// The process-wide stand-in that hostStack() hands out.
StandInStack& standInStack();

}  // namespace platform::bt
