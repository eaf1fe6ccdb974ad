#include "HeldListener.h"

#include "platform/Folder.h"
#include "platform/LocalPeer.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "StretchLog.h"
#include "logger/log.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace socketadapter {

namespace {

// No program calder starts (the updater) keeps the port.
template <class Acceptor>
void closeOnExec(Acceptor& acceptor) {
    const int fd = acceptor.native_handle();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool groupId(const std::string& group, gid_t& gid) {
    if (group.empty() || ::geteuid() != 0)
        return false;
    const ::group* entry = ::getgrnam(group.c_str());
    if (entry == nullptr)
        return false;
    gid = entry->gr_gid;
    return true;
}

}  // namespace

bool privateSocketFolder(const std::string& folder, const std::string& group, std::string& why) {
    if (!platform::makeMissingFolder(folder, 0700).ok) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        why = folder + " is no folder of ours";
        return false;
    }
    gid_t gid = 0;
    const bool shared = groupId(group, gid);
    if ((shared && ::chown(folder.c_str(), static_cast<uid_t>(-1), gid) != 0) ||
        ::chmod(folder.c_str(), shared ? 0750 : 0700) != 0) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

struct HeldListener::State : std::enable_shared_from_this<HeldListener::State> {
    State(asio::io_context& context, Where place, std::chrono::milliseconds interval, OnAccept accepted,
          OnAcceptError failed)
        : io(context),
          strand(asio::make_strand(context)),
          where(std::move(place)),
          retry(interval),
          onAccept(std::move(accepted)),
          onAcceptError(std::move(failed)),
          tcpAcceptor(strand),
          localAcceptor(strand),
          timer(strand) {}

    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;
    Where where;
    std::chrono::milliseconds retry;
    OnAccept onAccept;
    OnAcceptError onAcceptError;
    tcp::acceptor tcpAcceptor;
    local::acceptor localAcceptor;
    asio::steady_timer timer;
    std::atomic<bool> held{false};
    std::atomic<bool> closed{false};
    std::atomic<unsigned short> port{0};
    bool failureSaid = false;
    bool inUse = false;  // the last bind failed for an address in use
    unsigned tries = 0;

    bool unixDoor() const { return !where.path.empty(); }

    bool bindTcp(std::string& why) {
        boost::system::error_code ec;
        const auto address = where.address.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                                   : asio::ip::make_address(where.address, ec);
        if (ec) {
            why = ec.message();
            inUse = ec == boost::system::errc::address_in_use;
            return false;
        }
        const tcp::endpoint endpoint(address, where.port);
        tcpAcceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            closeOnExec(tcpAcceptor);
            tcpAcceptor.set_option(asio::socket_base::reuse_address(where.reuseAddress), ec);
        }
        if (!ec)
            tcpAcceptor.bind(endpoint, ec);
        if (!ec)
            tcpAcceptor.listen(where.backlog, ec);
        if (!ec)
            port = tcpAcceptor.local_endpoint(ec).port();
        if (ec) {
            why = ec.message();
            inUse = ec == boost::system::errc::address_in_use;
            boost::system::error_code ignored;
            tcpAcceptor.close(ignored);
            return false;
        }
        return true;
    }

    bool bindUnix(std::string& why) {
        const auto slash = where.path.rfind('/');
        const std::string folder =
            slash == std::string::npos || slash == 0 ? "/" : where.path.substr(0, slash);
        if (!privateSocketFolder(folder, where.group, why))
            return false;
        // Whatever stands at the name is ours (the folder is): a socket a killed calder left.
        ::unlink(where.path.c_str());
        boost::system::error_code ec;
        localAcceptor.open(local(), ec);
        if (!ec) {
            closeOnExec(localAcceptor);
            localAcceptor.bind(local::endpoint(where.path), ec);
        }
        if (!ec)
            localAcceptor.listen(where.backlog, ec);
        gid_t gid = 0;
        const bool shared = groupId(where.group, gid);
        if (!ec && ((shared && ::chown(where.path.c_str(), static_cast<uid_t>(-1), gid) != 0) ||
                    ::chmod(where.path.c_str(), shared ? 0660 : 0600) != 0))
            ec.assign(errno, boost::system::system_category());
        if (ec) {
            why = ec.message();
            inUse = ec == boost::system::errc::address_in_use;
            boost::system::error_code ignored;
            localAcceptor.close(ignored);
            return false;
        }
        return true;
    }

    void tryBind() {
        if (closed || held)
            return;
        ++tries;
        std::string why;
        inUse = false;
        if (!(unixDoor() ? bindUnix(why) : bindTcp(why))) {
            if (!failureSaid) {
                failureSaid = true;
                // Only an address in use is another program's; any other failure is the bind's own.
                zek::log::warn(ZEK_LOG_LOC,
                               "{} cannot be had ({}){}; this door stays closed and is tried again every {} "
                               "ms, the others serve",
                               where.door, why, inUse ? ": another program holds it" : "", retry.count());
            }
            timer.expires_after(retry);
            timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
                if (!ec)
                    self->tryBind();
            });
            return;
        }
        held = true;
        if (failureSaid)
            zek::log::info(ZEK_LOG_LOC, "{} is ours now (after {} tries): the door is open", where.door,
                           tries);
        accept();
    }

    asio::any_io_executor connectionExecutor() {
        if (where.strandPerConnection)
            return asio::make_strand(io);
        return io.get_executor();
    }

    void accept() {
        auto done = [self = shared_from_this()](const boost::system::error_code& ec, auto socket) {
            if (self->closed)
                return;
            if (ec) {
                if (ec == asio::error::operation_aborted)
                    return;
                if (self->onAcceptError)
                    self->onAcceptError(ec);
                // Out of descriptors, say: accept again shortly rather than end the service.
                self->timer.expires_after(std::chrono::milliseconds(100));
                self->timer.async_wait([self](const boost::system::error_code& waited) {
                    if (!waited)
                        self->accept();
                });
                return;
            }
            if (!self->unixDoor() && self->where.ownLocalPeersOnly) {
                if (const platform::PeerHolder holder = platform::whoHoldsPeer(socket.native_handle());
                    !holder.maySend()) {
                    CALDER_STRETCH_LOG(warn_l, "Refused a connection to {}: its dialler is {}",
                                       self->where.door, holder.text());
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    self->accept();
                    return;
                }
            }
            self->onAccept(Socket(std::move(socket)));
            self->accept();
        };
        if (unixDoor())
            localAcceptor.async_accept(connectionExecutor(), asio::bind_executor(strand, std::move(done)));
        else
            tcpAcceptor.async_accept(connectionExecutor(), asio::bind_executor(strand, std::move(done)));
    }

    void shut() {
        closed = true;
        boost::system::error_code ignored;
        timer.cancel();
        tcpAcceptor.close(ignored);
        localAcceptor.close(ignored);
        if (held && unixDoor())
            ::unlink(where.path.c_str());
    }
};

HeldListener::HeldListener(asio::io_context& io, Where where, std::chrono::milliseconds retry,
                           OnAccept onAccept, OnAcceptError onAcceptError)
    : m_state(std::make_shared<State>(io, std::move(where), retry, std::move(onAccept),
                                      std::move(onAcceptError))) {}

HeldListener::~HeldListener() {
    m_state->closed = true;
}

void HeldListener::open() {
    m_state->tryBind();
}

void HeldListener::close() {
    m_state->shut();
}

bool HeldListener::held() const {
    return m_state->held.load();
}

unsigned short HeldListener::port() const {
    return m_state->port.load();
}

}  // namespace socketadapter
