/*
 * Holds a listening port for one door, with one attempt for each hold() call until one succeeds.
 * An attempt takes a socket handed down by the supervisor if there is one, else a fresh one from
 * listenExclusive, then runs prepare on it and notes the real port. The mutex serialises attempts
 * and guards the socket, while the atomic _held lets held() answer without waiting for a bind in
 * progress.
 */
#include "util/HeldPort.h"

#include <cerrno>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "util/NetUtils.h"

namespace util {

namespace {
constexpr const char* kRetryKey = "velcor_config.port_retry_ms";
}  // namespace

HeldPort::HeldPort(Spec spec, Poco::Logger& logger) : _spec(std::move(spec)), _logger(logger) {
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned ms = 0;
    // getUInt answers 0 on success. A missing, unreadable or zero value leaves the default of 3000
    // ms, so a caller that waits retryInterval() between tries does not spin.
    if (config.has(kRetryKey) && config.getUInt(kRetryKey, ms) == 0 && ms > 0)
        _retry = std::chrono::milliseconds(ms);
}

bool HeldPort::hold() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_held.load())
        return true;
    ++_tries;
    std::string why;
    int error = 0;
    try {
        // A handed-down socket is given out once, so only the first try looks for it; an unbound
        // one is kept in _handedDown for the tries after.
        if (!_looked) {
            _looked = true;
            if (auto given = zek::net::handedDownSocket(_spec.host, _spec.port, _spec.name)) {
                if (given->bound) {
                    _socket = given->socket;
                } else {
                    _handedDown = given->socket;
                    _hasHandedDown = true;
                }
            }
        }
        if (_socket.impl()->sockfd() < 0) {
            if (_hasHandedDown) {
                zek::net::bindHandedDown(_handedDown, _spec.host, _spec.port, _spec.backlog);
                _socket = _handedDown;
            } else {
                _socket = zek::net::listenExclusive(_spec.host, _spec.port, _spec.backlog);
            }
        }
        if (prepare)
            prepare(_socket);
        _boundPort = _socket.address().port();
    } catch (const Poco::Exception& e) {
        why = e.displayText();
        error = e.code();
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!why.empty()) {
        // A fresh socket that failed goes; a handed-down one stays for the next try.
        _socket = Poco::Net::ServerSocket();
        if (!_failureSaid) {
            _failureSaid = true;
            // Only an address in use is another program's; any other failure is the bind's own.
            _logger.warning(fmt::format(
                "{} cannot be had ({}){}; this door stays closed and is tried again every "
                "{} ms, the others serve",
                _spec.door, why, error == EADDRINUSE ? ": another program holds it" : "", _retry.count()));
        }
        return false;
    }
    // Set last, so that held() turns true only when the socket listens and _boundPort is known.
    _held = true;
    if (_failureSaid)
        _logger.notice(fmt::format("{} is ours now (after {} tries): the door is open", _spec.door, _tries));
    return true;
}

Poco::Net::ServerSocket HeldPort::socket() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _socket;
}

std::uint16_t HeldPort::port() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _held.load() ? _boundPort : _spec.port;
}

}  // namespace util
