/*
 * Counts open bursts per thread and, as the last one closes, notifies the writers whose wake-ups
 * were put off; thread_local state needs no lock.
 */
#include "notification/OutputBurst.h"

#include <vector>

namespace notification {

namespace {

struct Deferred {
    int depth = 0;
    // Kept between bursts, so that a burst costs no allocation once it has grown.
    std::vector<std::weak_ptr<std::condition_variable>> writers;
};

Deferred& deferred() {
    thread_local Deferred d;
    return d;
}

}  // namespace

OutputBurst::OutputBurst() {
    ++deferred().depth;
}

OutputBurst::~OutputBurst() {
    Deferred& d = deferred();
    if (--d.depth > 0 || d.writers.empty())
        return;
    for (const auto& w : d.writers)
        if (auto cv = w.lock())
            cv->notify_all();
    d.writers.clear();
}

bool OutputBurst::defer(const std::shared_ptr<std::condition_variable>& wake) {
    Deferred& d = deferred();
    if (d.depth == 0)
        return false;
    // Neither owner ordering before the other means the same shared owner, so duplicates are found
    // without lock(), and expired entries compare correctly too.
    for (const auto& w : d.writers)
        if (!w.owner_before(wake) && !wake.owner_before(w))
            return true;
    d.writers.emplace_back(wake);
    return true;
}

}  // namespace notification
