#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "connections/PortServices.h"

namespace testsupport {

// The data-transfer server of the ports' relays, on a free loopback port while it lives: it takes
// the relay's command line and sends a get's file at the relay's pace, or takes a put's bytes, until
// the relay ends the link; a link the relay resets is noted (a put so cut is not stored).
class TransferServer {
  public:
    TransferServer() : _kept(connections::PortServices::instance().dtpPort) {
        connections::PortServices::instance().dtpPort = _server.address().port();
    }
    ~TransferServer() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        connections::PortServices::instance().dtpPort = _kept;
    }
    // Serves the next relay: `file` for a get (over and over with `endless`, until the relay ends
    // the link: loopback's socket buffers grow to hold MBs), nothing for a put.
    void serve(std::string file = {}, bool endless = false) {
        _thread = std::thread([this, file = std::move(file), endless] {
            if (!_server.poll(Poco::Timespan(60, 0), Poco::Net::Socket::SELECT_READ))
                return;
            Poco::Net::StreamSocket peer = _server.acceptConnection();
            peer.setBlocking(false);
            _connected = true;
            const Poco::Timespan slice(0, 200000);
            try {
                for (std::size_t at = 0; at < file.size() && !_stop;) {
                    if (!peer.poll(slice, Poco::Net::Socket::SELECT_WRITE)) {
                        _blocked = true;
                        continue;
                    }
                    const int n = peer.sendBytes(
                        file.data() + at, static_cast<int>(std::min<std::size_t>(65536, file.size() - at)));
                    if (n > 0)
                        at += static_cast<std::size_t>(n);
                    if (endless && at == file.size())
                        at = 0;
                }
                if (!file.empty())
                    peer.shutdownSend();
                char buffer[4096];
                while (!_stop) {
                    if (peer.poll(slice, Poco::Net::Socket::SELECT_READ) &&
                        peer.receiveBytes(buffer, sizeof buffer) == 0)
                        return;
                }
            } catch (const Poco::Exception&) {
                _reset = true;
            }
        });
    }
    bool connected() const { return _connected.load(); }
    // The relay has stopped taking the file: it waits for its client.
    bool blocked() const { return _blocked.load(); }
    bool reset() const { return _reset.load(); }

  private:
    Poco::Net::ServerSocket _server{Poco::Net::SocketAddress("127.0.0.1", 0)};
    unsigned short _kept;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _connected{false};
    std::atomic<bool> _blocked{false};
    std::atomic<bool> _reset{false};
};

}  // namespace testsupport
