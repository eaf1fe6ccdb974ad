#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <Poco/Net/ServerSocket.h>

#include "framework/BrandelSubsystem.h"

namespace Poco {
class Logger;
}
namespace util {
class HeldPort;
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

// What a server's transfers share.
struct Settings {
    // Stands for a time-out of 0.
    unsigned fastTimeoutSeconds = 2;
    // Room a put leaves free on the file system it writes to, so that the settings can still be
    // saved and the loggers go on.
    std::uint64_t reserveBytes = 16ull << 20;
};

// The files a server's transfers are writing, by folder (device and inode, so that every name of
// one folder meets) and leaf: a second writer of one file is refused instead of mixing bytes.
class Writers {
  public:
    // False when the file is being written already.
    bool claim(std::uint64_t device, std::uint64_t inode, const std::string& leaf);
    void release(std::uint64_t device, std::uint64_t inode, const std::string& leaf);

  private:
    std::mutex _mutex;
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::string>> _files;
};

// The transfers a server runs at once, counted from their command line on: a connection that has
// sent none yet takes no transfer's place.
class Slots {
  public:
    explicit Slots(unsigned limit) : _limit(limit) {}
    // False when all are taken.
    bool take();
    void give();

  private:
    std::atomic<unsigned> _used{0};
    const unsigned _limit;
};

// Where a connection stands: waiting for its command line, past it, or dropped while waiting.
constexpr int kWaiting = 0;
constexpr int kStarted = 1;
constexpr int kDropped = 2;

// One transfer on a connected socket: reads the command line, then sends or receives the file and
// returns; the caller closes the socket. phase, when given, goes from waiting to started once the
// line has come, unless the caller dropped the connection first.
void serveConnection(int fd, const Settings& settings, Writers& writers, Slots& slots,
                     const std::atomic<bool>& stopping, Poco::Logger& logger,
                     std::atomic<int>* phase = nullptr);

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
    // The accept thread's wait until the port is ours; false once stopping.
    bool waitForPort();
    // Under _connectionsMutex: false when the transfer's thread cannot be had.
    bool startTransfer(int fd);
    void reapFinished();

    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<int> phase{dtp::kWaiting};
    };

    Poco::Logger& _logger;
    std::shared_ptr<util::HeldPort> _port;
    // The accept thread's: the port's socket once held.
    Poco::Net::ServerSocket _listener;
    int _listenFd = -1;
    // Wakes the accept loop for a stop or a finished transfer, so that it need not poll a timer.
    int _wakeFd = -1;
    void wake();
    dtp::Settings _settings;
    dtp::Writers _writers;
    dtp::Slots _slots{8};
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    std::mutex _connectionsMutex;
    std::list<std::unique_ptr<Connection>> _connections;
};
