#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/BrandelSubsystem.h"

namespace Poco {
class Logger;
}

namespace dtp {

// The first line of a transfer: kind (1 the client sends a file, 2 it receives one), file name,
// block size, time-out in seconds, start offset and two reals that nobody reads.
struct TransferCommand {
    unsigned kind = 0;
    std::string fileName;
    std::uint32_t blockSize = 0;
    std::uint32_t timeoutSeconds = 0;
    std::uint64_t offset = 0;
};

// The line without its CR LF; an error text when it is not of the protocol's form.
std::optional<TransferCommand> parseCommand(const std::string& line, std::string& error);

// One transfer on a connected socket: reads the command line, then sends or receives the file and
// returns; the caller closes the socket. `fastTimeoutSeconds` stands for a time-out of 0.
void serveConnection(int fd, unsigned fastTimeoutSeconds, const std::atomic<bool>& stopping, Poco::Logger& logger);

}  // namespace dtp

// The data-transfer server behind the TOLK commands get and put: a port relays its client to this
// loopback server, which carries the file's bytes as they are and closes the connection at the end.
class dtpserver : public BrandelSubsystem {
public:
    dtpserver();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

private:
    void acceptLoop();
    void reapFinished();

    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Poco::Logger& _logger;
    int _listenFd = -1;
    // Wakes the accept loop for a stop or a finished transfer, so that it need not poll a timer.
    int _wakeFd = -1;
    void wake();
    unsigned _fastTimeoutSeconds = 2;
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    std::mutex _connectionsMutex;
    std::list<std::unique_ptr<Connection>> _connections;
};
