// The Bluetooth devices in range of a Brandel under test: a client of the stand-in stack's remote
// side (platform/btstack/RemoteSide.h), one command and its answer at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BrandelHarness.h"

namespace e2e {

class BtRemote {
  public:
    // Connects to the remote side on that loopback port, waiting up to `limit` for it to listen.
    explicit BtRemote(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The answer line without "OK"/"ERR": nullopt for ERR (the reason is in lastError).
    std::optional<std::string> command(const std::string& line);
    std::string lastError;

    // A device opens our RFCOMM server channel; its cid, or nullopt when none listens there.
    std::optional<std::uint16_t> connect(const std::string& address, int channel, const std::string& pin = {});
    void send(std::uint16_t cid, const std::string& bytes);
    // What the receiver sent on the channel since the last read.
    std::string read(std::uint16_t cid);
    // Reads until the text has arrived on the channel (kept whole in the returned text).
    std::string readUntil(std::uint16_t cid, const std::string& text,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<std::uint16_t> channels();
    // The stack calls starting with prefix.
    std::vector<std::string> calls(const std::string& prefix = {});

    static std::string hex(const std::string& bytes);
    static std::string unhex(const std::string& text);

  private:
    std::string answerLine();
    std::unique_ptr<TcpLine> _line;
};

// Until the settings reach the stack, nobody listens on the channel: tries until `limit`.
std::optional<std::uint16_t> connectWhenServed(BtRemote& remote, const std::string& address, int channel,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

// The controller's state once it is powered on (a phone pages only then), or the last one seen.
std::string stateOnceReady(TcpLine& terminal);

}  // namespace e2e
