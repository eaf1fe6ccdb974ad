/*
 * Passes received bytes to the base controller, hands its output to the write function, and holds
 * a relayed transfer back until the link has room. A relay measures what is held, then sleeps on a
 * condition variable until link movement, a stop, the end of the transfer or a time slice wakes
 * it. The byte counters are relaxed atomics because no other data depends on their order.
 */
#include "bluetoothSubsystem/BluetoothConnectionController.h"

#include <chrono>

#include <fmt/format.h>

#include "connections/OutputQueue.h"

namespace {
// A waiting relay looks again this often, whatever wakes it: the stall limit is counted so.
constexpr std::chrono::milliseconds kRoomSlice{250};
}  // namespace

BluetoothConnectionController::BluetoothConnectionController(const std::string& name, const std::string& term,
                                                             WriteFunction write)
    : ConnectionController(name, term), _write(std::move(write)) {}

BluetoothConnectionController::~BluetoothConnectionController() {
    // Terminals and message output may still write while the port goes away.
    detach();
}

void BluetoothConnectionController::processBuffer(const std::uint8_t* data, unsigned len) {
    if (data == nullptr || len == 0) {
        return;
    }
    _bytesIn.fetch_add(len, std::memory_order_relaxed);
    proc(std::string(reinterpret_cast<const char*>(data), len));
}

void BluetoothConnectionController::processBuffer(const std::string& text) {
    if (text.empty()) {
        return;
    }
    _bytesIn.fetch_add(text.size(), std::memory_order_relaxed);
    proc(text);
}

void BluetoothConnectionController::processBuffer(const std::uint8_t* data, unsigned len, LinkId link) {
    if (data == nullptr || len == 0) {
        return;
    }
    _bytesIn.fetch_add(len, std::memory_order_relaxed);
    proc(std::string(reinterpret_cast<const char*>(data), len), link);
}

void BluetoothConnectionController::processBuffer(const std::string& text, LinkId link) {
    if (text.empty()) {
        return;
    }
    _bytesIn.fetch_add(text.size(), std::memory_order_relaxed);
    proc(text, link);
}

void BluetoothConnectionController::writeImpl(const std::string& text) {
    if (!_write || text.empty()) {
        return;
    }
    _bytesOut.fetch_add(text.size(), std::memory_order_relaxed);
    _write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<unsigned>(text.size()));
}

void BluetoothConnectionController::linksMoved() {
    // The count is raised before _waiting is read, and a waiter raises _waiting before it checks
    // the count, so at least one side sees the other. Without a waiter the mutex is not touched.
    _moves.fetch_add(1);
    if (_waiting.load() > 0) {
        std::lock_guard<std::mutex> g(_roomMutex);
        _roomCv.notify_all();
    }
}

bool BluetoothConnectionController::waitForRelayRoom(std::size_t bytes, std::string& why) {
    if (!_room.measure) {
        return true;
    }
    // A quarter of the bound for the transfer: the rest stays for what else the port writes.
    const std::size_t room = _room.limit / 4;
    const auto stall = connections::OutputBound::relayStall();
    std::uint64_t seen = 0;
    bool first = true;
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        // Read before the look, so that a move between the look and the sleep ends the sleep.
        const std::uint64_t moves = _moves.load();
        std::size_t held = 0;
        std::uint64_t taken = 0;
        _room.measure(held, taken);
        {
            std::lock_guard<std::mutex> g(_roomMutex);
            if (_relayStopped) {
                return false;
            }
        }
        if (transferEnded()) {
            return false;
        }
        // With a limit of 64000 the room is 16000: 11000 held plus 5000 new may go, 12000 plus
        // 5000 waits. An empty link takes a piece of any size, since one larger than the room
        // would otherwise never pass.
        if (held == 0 || held + bytes <= room) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // The first look only starts the stall clock; any later change in `taken` restarts it.
        // Only a stall fills `why`: a stop or an ended transfer returns false and leaves it as it
        // was.
        if (first || taken != seen) {
            first = false;
            seen = taken;
            moved = now;
        } else if (now - moved >= stall) {
            why = fmt::format("ERROR: transfer stopped: the client took no data for {} s\r\n",
                              std::chrono::duration_cast<std::chrono::seconds>(stall).count());
            return false;
        }
        std::unique_lock<std::mutex> lock(_roomMutex);
        _waiting.fetch_add(1);
        _roomCv.wait_for(lock, kRoomSlice,
                         [&] { return _moves.load() != moves || _relayStopped || transferEnded(); });
        _waiting.fetch_sub(1);
    }
}

void BluetoothConnectionController::stopRelayWait() {
    std::lock_guard<std::mutex> g(_roomMutex);
    // The flag stays set after this call, so it also turns away a relay that starts to wait later.
    _relayStopped = true;
    _roomCv.notify_all();
}

// Sets no flag, so a woken relay sleeps on unless its condition has changed: transferEnded() must
// already be true for this to end the wait.
void BluetoothConnectionController::wakeRelayWait() {
    std::lock_guard<std::mutex> g(_roomMutex);
    _roomCv.notify_all();
}
