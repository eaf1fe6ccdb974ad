#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "btstack/StandInStack.h"

namespace platform::bt {

// The stand-in's remote side over a loopback TCP port, so that a test program can act as a phone,
// a BLE app, a rover or a base against a running receiver. One command a line, words separated
// by blanks, bytes as hexadecimal text, addresses as AA:BB:CC:DD:EE:FF; every command gets one
// line back, "OK" with its values or "ERR" with the reason ("calls" adds its lines after a count).
//
//   connect ADDR CHANNEL [PIN]     -> OK cid      a device opens one of our RFCOMM services; the
//                                                 answer waits (3 s at most) for the link to open
//   server ADDR CHANNEL [PIN]      -> OK          a device offers a channel to our client
//   send CID HEX / modem CID BITS / disconnect CID
//   read CID                       -> OK HEX      what we sent on the channel since the last read
//                                                 (send and read: ERR for a cid with no channel)
//   modems CID                     -> OK HEX      every modem status we sent on it
//   rfcomm-stall on|off            -> OK          phones that take nothing sent on RFCOMM, or again all
//   rfcomm-credits N               -> OK          phones that take N more frames, then stall
//   channels                       -> OK CID...   open channels
//   pairings                       -> OK N        pairings refused or failed
//   responder ADDR COD RSSI HEX    a device that answers inquiries with this EIR
//   eir                            -> OK HEX      our extended inquiry response
//   att-connect ADDR               -> OK handle   refused while we advertise nothing connectable
//   advertising                    -> OK ITEM...  what we advertise now: legacy:TYPE:HEX:SCANRSPHEX,
//                                                 ext:SET:PROPERTIES:HEX, periodic:SET:HEX
//   scanning                       -> OK on|off   whether our LE scan runs
//   att-mtu H MTU / att-write H ATTR HEX / att-disconnect H
//   att-stall on|off               -> OK          a peer that takes no notification, or again all
//   att-read H ATTR OFFSET SIZE    -> OK HEX
//   notifications H VALUE          -> OK HEX...   notifications sent since the last such read
//   adv ADDR SID INTERVAL RSSI HEX / sync STATUS HANDLE SID ADDR / pa-report HANDLE RSSI HEX
//   sync-lost HANDLE / rssi DBM / frame-size N / hci HEX
//   le-pair H PASSKEY / le-update H INTERVAL / le-disconnect H [REASON] / le-interval N
//   le-phy TX RX / vendor-status OPCODE STATUS
//   gatt-peer ADDR MTU [START:END:UUID128HEX ...]   a device our GATT client connects to
//   gatt-connection ADDR           -> OK handle    our LE link to it (65535: none)
//   gatt-notify H VALUE HEX / gatt-config H VALUE -> OK configuration
//   gatt-writes H VALUE            -> OK HEX...   our writes since the last such read
//   gatt-stall on|off              -> OK          a peer that grants our client no write, or again all
//   bnep-connect ADDR -> OK cid / bnep-disconnect CID / net-packet HEX
//   bnep-sent CID                  -> OK HEX...   packets we sent on the channel
//   network                        -> OK up|down
//   calls [PREFIX]                 -> OK N, then N lines   stack calls (never a PIN)
//   clear-calls
class RemoteSide {
  public:
    explicit RemoteSide(StandInStack& stack);
    ~RemoteSide();
    RemoteSide(const RemoteSide&) = delete;
    RemoteSide& operator=(const RemoteSide&) = delete;

    // Listens on 127.0.0.1 (0: a free port) and serves on a thread of its own; returns the port.
    // Throws std::runtime_error when the port cannot be had, unless `retry`: then the port is
    // tried again every second on that thread, 0 returned and the bind's failure in `why`.
    std::uint16_t start(std::uint16_t port, bool retry = false, std::string* why = nullptr);
    // The port listened on, 0 while it is not had.
    std::uint16_t port() const { return _bound.load(); }
    void stop();

    // One command line, its answer without the line end (tests without a socket).
    std::string execute(const std::string& line);

  private:
    void serve();
    // A listening socket on 127.0.0.1:port, or -1 with why.
    static int listenAt(std::uint16_t port, std::string& why);

    StandInStack& _stack;
    int _listen = -1;
    std::uint16_t _wanted = 0;
    std::atomic<std::uint16_t> _bound{0};
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stop{false};
    std::thread _thread;
    std::mutex _mutex;
    // What "read" and "notifications" have handed out already.
    std::map<std::uint16_t, std::size_t> _readOffsets;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> _notificationOffsets;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> _gattWriteOffsets;
};

// Starts the process's remote side on that port once; later calls return the first port. A port
// another program holds is tried again every second: 0, and why.
std::uint16_t startProcessRemoteSide(std::uint16_t port, std::string& why);

}  // namespace platform::bt
