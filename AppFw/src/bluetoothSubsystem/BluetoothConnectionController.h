#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "connections/ConnectionController.h"

// A Bluetooth port: its terminal reads what the links received and hands its output to the
// owner's write function, which routes it to the links of the port. The medium is the owner's,
// so the port itself holds no thread.
class BluetoothConnectionController : public ConnectionController {
  public:
    using WriteFunction = std::function<void(const std::uint8_t*, unsigned)>;
    // What the port's links hold that their peers have not taken (the most one link holds) and
    // what their peers took in all, against the bound of a link's send queue.
    struct LinkRoom {
        std::function<void(std::size_t& held, std::uint64_t& taken)> measure;
        std::size_t limit = 0;
    };

    BluetoothConnectionController(const std::string& name, const std::string& term, WriteFunction write);
    ~BluetoothConnectionController() override;

    // Received bytes, or a text as if the peer had sent it.
    void processBuffer(const std::uint8_t* data, unsigned len);
    void processBuffer(const std::string& text);
    // The same from one link of the port: a line that another link began goes first.
    void processBuffer(const std::uint8_t* data, unsigned len, LinkId link);
    void processBuffer(const std::string& text, LinkId link);
    // The ids of the links: an RFCOMM channel's, an LE connection's.
    static LinkId rfcommLink(std::uint16_t cid) { return 0x10000u + cid; }
    static LinkId leLink(std::uint16_t handle) { return 0x20000u + handle; }

    // The links' send queues drop whole messages beyond their bound: a transfer relayed to the
    // port waits for room in them, so its bytes are never dropped. Set before the port is used.
    void setLinkRoom(LinkRoom room) { _room = std::move(room); }
    // A peer has taken bytes: a relay that waits for room looks again.
    void linksMoved();
    // Ends the port before what its relay measures goes: the relay stops and is joined.
    void close() { detach(); }

    std::uint64_t bytesIn() const { return _bytesIn.load(std::memory_order_relaxed); }
    std::uint64_t bytesOut() const { return _bytesOut.load(std::memory_order_relaxed); }

  protected:
    void writeImpl(const std::string& text) override;
    bool waitForRelayRoom(std::size_t bytes, std::string& why) override;
    void stopRelayWait() override;
    void wakeRelayWait() override;

  private:
    WriteFunction _write;
    std::atomic<std::uint64_t> _bytesIn{0};
    std::atomic<std::uint64_t> _bytesOut{0};
    LinkRoom _room;
    std::mutex _roomMutex;
    std::condition_variable _roomCv;
    // Counts linksMoved() calls, so that a wait never misses one between its look and its sleep.
    std::atomic<std::uint64_t> _moves{0};
    std::atomic<int> _waiting{0};
    bool _relayStopped = false;
};
