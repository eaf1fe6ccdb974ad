#include "util/ClientServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <Poco/Logger.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <fmt/format.h>

#include "util/ClientThread.h"
#include "util/NetUtils.h"
#include "util/SharedLogStretch.h"

namespace util {
namespace {
using Connection = std::unique_ptr<Poco::Net::TCPServerConnection>;

// What clients cause at will (a flood under a descriptor limit, a full queue): once a stretch.
SharedLogStretch& acceptFailures() {
    static SharedLogStretch& line = *new SharedLogStretch("accepts that failed");
    return line;
}
SharedLogStretch& refusals() {
    static SharedLogStretch& line = *new SharedLogStretch("connections that could not be served");
    return line;
}
SharedLogStretch& connectionFailures() {
    static SharedLogStretch& line = *new SharedLogStretch("connections ended by a failure");
    return line;
}

// Never waits: a client that reads nothing must not hold up the accept thread.
void tell(Poco::Net::StreamSocket& socket, const std::string& text) {
    zek::net::refuseConnection(socket.impl()->sockfd(), text);
}
}  // namespace

struct ClientServer::Shared {
    struct Waiting {
        Poco::Net::StreamSocket socket;
        Connection connection;
        std::chrono::steady_clock::time_point since;
    };

    Poco::Net::TCPServerConnectionFactory::Ptr factory;
    Door door;
    Poco::Logger* logger = nullptr;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    unsigned busy = 0;             // serving threads
    std::condition_variable idle;  // busy fell to 0
    std::deque<Waiting> queue;     // oldest first

    // Set before the start, read by the serving threads after.
    std::string noThread;
    const std::string& noThreadText() const { return noThread.empty() ? door.refusal : noThread; }

    void refuse(Poco::Net::StreamSocket& socket, const std::string& why) {
        tell(socket, door.refusal);
        if (refusals().occurs(*logger))
            logger->warning(fmt::format("{}: connection from {} refused: {}", door.name,
                                        zek::net::peerText(socket), why));
    }

    // Under the lock: queues the connection for the next thread that ends; false when it is full.
    bool wait(Poco::Net::StreamSocket& socket, Connection& connection) {
        if (queue.size() >= door.maxQueued)
            return false;
        queue.push_back({socket, std::move(connection), std::chrono::steady_clock::now()});
        return true;
    }

    // Those that have waited too long are told so; true while any waits.
    bool expire() {
        std::deque<Waiting> expired;
        bool waiting = false;
        {
            std::lock_guard<std::mutex> g(mutex);
            const auto oldest = std::chrono::steady_clock::now() - door.maxWait;
            while (!queue.empty() && queue.front().since <= oldest) {
                expired.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            waiting = !queue.empty();
        }
        for (Waiting& w : expired) {
            w.connection.reset();
            refuse(w.socket, "no thread became free for it");
        }
        return waiting;
    }

    void runOne(Poco::Net::StreamSocket& socket, Connection connection) {
        std::string why;
        bool resources = false;
        try {
            connection->run();
        } catch (const std::bad_alloc&) {
            why = "out of memory";
            resources = true;
        } catch (const std::system_error& e) {
            why = e.what();
            resources = true;
        } catch (const Poco::Exception& e) {
            why = e.displayText();
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown exception";
        }
        // The connection may hold the socket's last other copy: it closes once ours goes too.
        connection.reset();
        if (why.empty())
            return;
        // One that the receiver could not go on serving is told so; any other has ended its way.
        if (resources)
            tell(socket, noThreadText());
        if (connectionFailures().occurs(*logger))
            logger->warning(
                fmt::format("{}: connection from {} ended: {}", door.name, zek::net::peerText(socket), why));
    }

    // On a serving thread: the connection, then those that queued meanwhile. Poco's sockets have
    // no move: every copy is dropped as soon as its connection ends, so that the socket closes.
    static void serve(const std::shared_ptr<Shared>& self, std::optional<Poco::Net::StreamSocket>& socket,
                      Connection& first) {
        Connection connection = std::move(first);
        for (;;) {
            self->runOne(*socket, std::move(connection));
            socket.reset();
            std::lock_guard<std::mutex> g(self->mutex);
            if (self->queue.empty() || self->stopped.load()) {
                if (--self->busy == 0)
                    self->idle.notify_all();
                return;
            }
            socket.emplace(self->queue.front().socket);
            connection = std::move(self->queue.front().connection);
            self->queue.pop_front();
        }
    }
};

ClientServer::ClientServer(Poco::Net::TCPServerConnectionFactory::Ptr factory,
                           const Poco::Net::ServerSocket& socket, Door door, Poco::Logger& logger)
    : _socket(socket), _shared(std::make_shared<Shared>()) {
    _shared->factory = std::move(factory);
    _shared->door = std::move(door);
    _shared->logger = &logger;
}

ClientServer::ClientServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, std::shared_ptr<HeldPort> port,
                           Door door, Poco::Logger& logger)
    : _port(std::move(port)), _shared(std::make_shared<Shared>()) {
    _shared->factory = std::move(factory);
    _shared->door = std::move(door);
    _shared->logger = &logger;
}

ClientServer::~ClientServer() {
    stop();
    // Its threads use what the program's statics hold (the loggers): a program that ends without
    // _exit must not unwind those beneath the connections that are still ending, their clients
    // gone. Those whose clients stay are left after the door's wait.
    {
        std::unique_lock<std::mutex> g(_shared->mutex);
        _shared->idle.wait_for(g, _shared->door.maxWait, [this] { return _shared->busy == 0; });
    }
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

void ClientServer::setConnectionFilter(const Poco::Net::TCPServerConnectionFilter::Ptr& filter) {
    _filter = filter;
}

void ClientServer::setNoThreadRefusal(std::string text) {
    _shared->noThread = std::move(text);
}

void ClientServer::start() {
    if (_acceptor.joinable())
        return;
    _shared->stopped = false;
    if (_wakeFd < 0)
        _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    _acceptor = std::thread([this] { acceptLoop(); });
}

void ClientServer::stop() {
    std::deque<Shared::Waiting> dropped;
    {
        std::lock_guard<std::mutex> g(_shared->mutex);
        _shared->stopped = true;
        dropped.swap(_shared->queue);
    }
    if (_acceptor.joinable()) {
        if (_wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(_wakeFd, &one, sizeof one);
        }
        _acceptor.join();
    }
}

std::size_t ClientServer::waiting() const {
    std::lock_guard<std::mutex> g(_shared->mutex);
    return _shared->queue.size();
}

std::size_t ClientServer::serving() const {
    std::lock_guard<std::mutex> g(_shared->mutex);
    return _shared->busy;
}

Poco::Net::ServerSocket ClientServer::socket() const {
    return _port ? _port->socket() : _socket;
}

Poco::UInt16 ClientServer::port() const {
    return _port ? _port->port() : _socket.address().port();
}

bool ClientServer::holdsPort() const {
    return !_port || _port->held();
}

bool ClientServer::waitForPort() {
    while (!_shared->stopped.load()) {
        if (_port->hold()) {
            _socket = _port->socket();
            return true;
        }
        // Without a wake descriptor a stop is seen within a quarter of a second.
        pollfd p{_wakeFd, POLLIN, 0};
        const auto wait = _wakeFd >= 0 ? _port->retryInterval() : std::chrono::milliseconds(250);
        if (::poll(&p, _wakeFd >= 0 ? 1 : 0, static_cast<int>(wait.count())) > 0 &&
            (p.revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(_wakeFd, &count, sizeof count);
        }
    }
    return false;
}

void ClientServer::acceptLoop() {
    Poco::Logger& logger = *_shared->logger;
    if (_port && !waitForPort())
        return;
    while (!_shared->stopped.load()) {
        try {
            // Without a wake descriptor a stop is seen at the next step.
            pollfd p[2] = {{_socket.impl()->sockfd(), POLLIN, 0}, {_wakeFd, POLLIN, 0}};
            // While connections wait for a thread, often enough to tell those past their wait.
            const bool waiting = _shared->expire();
            const int ready = ::poll(p, _wakeFd >= 0 ? 2 : 1, waiting ? 1000 : _wakeFd >= 0 ? -1 : 250);
            if (ready > 0 && (p[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(_wakeFd, &count, sizeof count);
            }
            if (ready <= 0 || (p[0].revents & POLLIN) == 0) {
                // A listener in error must not make the loop spin.
                if (ready > 0 && (p[0].revents & (POLLERR | POLLNVAL)) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            Poco::Net::StreamSocket socket = _socket.acceptConnection();
            try {
                socket.setNoDelay(true);
                if (_filter && !_filter->accept(socket))
                    continue;
                admit(socket);
            } catch (const std::exception& e) {
                _shared->refuse(socket, e.what());
            }
        } catch (const std::exception& e) {
            // No descriptor or no memory for the accept: the client waits in the backlog until
            // there is one again, and the loop does not spin meanwhile.
            if (acceptFailures().occurs(logger))
                logger.warning(fmt::format("{}: accept failed: {}", _shared->door.name, e.what()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

void ClientServer::admit(Poco::Net::StreamSocket& socket) {
    Connection connection(_shared->factory->createConnection(socket));
    {
        std::lock_guard<std::mutex> g(_shared->mutex);
        if (_shared->busy >= _shared->door.maxThreads) {
            if (_shared->wait(socket, connection))
                return;
            connection.reset();
        } else {
            ++_shared->busy;
        }
    }
    if (!connection) {
        _shared->refuse(socket, "every thread is busy and the queue is full");
        return;
    }
    // Ours again when no thread could take it.
    struct Handoff {
        std::optional<Poco::Net::StreamSocket> socket;
        Connection connection;
    };
    auto pending = std::make_shared<Handoff>(Handoff{socket, std::move(connection)});
    std::thread worker;
    const std::string what = fmt::format("{} from {}", _shared->door.name, zek::net::peerText(socket));
    if (startClientThread(
            worker,
            [shared = _shared, pending] { Shared::serve(shared, pending->socket, pending->connection); },
            *_shared->logger, what)) {
        worker.detach();
        return;
    }
    pending->socket.reset();
    {
        // A thread that ends (one closed for this newcomer, say) takes it: no new thread needed.
        std::lock_guard<std::mutex> g(_shared->mutex);
        if (--_shared->busy == 0)
            _shared->idle.notify_all();
        else if (_shared->wait(socket, pending->connection))
            return;
    }
    pending->connection.reset();
    // Said by startClientThread's line; the client reads the door's.
    tell(socket, _shared->noThreadText());
}

}  // namespace util
