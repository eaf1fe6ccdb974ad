#include "util/ClientThread.h"

#include <atomic>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "util/SharedLogStretch.h"

namespace util {
namespace {
std::atomic<int> g_failuresDue{0};

// Clients cause these at will under memory pressure: said once a stretch.
SharedLogStretch& noThread() {
    static SharedLogStretch& line =
        *new SharedLogStretch("clients refused as no thread could be started for them");
    return line;
}
}  // namespace

namespace detail {
bool clientThreadFailureDue() {
    int due = g_failuresDue.load(std::memory_order_relaxed);
    while (due > 0) {
        if (g_failuresDue.compare_exchange_weak(due, due - 1))
            return true;
    }
    return false;
}

void sayNoClientThread(Poco::Logger& logger, const std::string& what, const std::string& why) {
    if (noThread().occurs(logger))
        logger.warning(fmt::format("no thread could be started for {} ({}): refused", what, why));
}
}  // namespace detail

void failClientThreads(int count) {
    g_failuresDue.store(count);
}

}  // namespace util
