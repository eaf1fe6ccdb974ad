#pragma once

#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Poco {
class Logger;
}

// Every thread started for a client (a connection, a terminal's writer, a transfer) starts here.
// A thread that cannot be had (no memory for its stack, a process limit) costs that client only:
// the caller refuses it with a line, and the failure is logged once a stretch. A failed start
// leaves nothing behind, so the next client tries afresh once memory is back.
namespace util {

namespace detail {
// True when a test has asked this start to fail.
bool clientThreadFailureDue();
// Logs the failure once a stretch; `what` names the client.
void sayNoClientThread(Poco::Logger& logger, const std::string& what, const std::string& why);
}  // namespace detail

// Starts `body` on `thread`; false when no thread could be had (`body` is then dropped).
template <class Body>
bool startClientThread(std::thread& thread, Body&& body, Poco::Logger& logger, const std::string& what) {
    std::string why;
    try {
        if (!detail::clientThreadFailureDue()) {
            thread = std::thread(std::forward<Body>(body));
            return true;
        }
        why = std::make_error_code(std::errc::resource_unavailable_try_again).message();
    } catch (const std::system_error& e) {
        why = e.code().message();
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    detail::sayNoClientThread(logger, what, why);
    return false;
}

// For tests: the next `count` starts fail as if no thread could be had.
void failClientThreads(int count);

}  // namespace util
