/*
 * Decides before a password check whether a login may be tried, and learns from the result. A
 * caller asks admit(), checks the password unless refused, then reports to failed() or to
 * succeeded(), the latter with the Admission it was given. Three tables in order of last use hold
 * the failure counts, and the strangers' budget is a single point in time, m_sharedAt. One mutex
 * covers it all, and the public methods take it, so the private helpers must be called with it
 * held.
 */
#include "loginthrottle/LoginThrottle.h"

#include <algorithm>
#include <cstdint>

#include "platform/Clock.h"

namespace zek {

void LoginThrottle::configure(int limit, std::chrono::milliseconds backoff, int sharedLimit,
                              std::chrono::milliseconds sharedPeriod) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_limit = std::max(1, limit);
    m_backoff = std::max(std::chrono::milliseconds(1), backoff);
    // Bounded so that the budget's span stays far inside the clock's range.
    m_sharedLimit = std::clamp(sharedLimit, 1, 1000000);
    m_sharedPeriod =
        std::clamp(sharedPeriod, std::chrono::milliseconds(1), std::chrono::milliseconds(3600000));
}

LoginThrottle::Entry* LoginThrottle::Table::find(const std::string& address) {
    const auto it = entries.find(address);
    return it == entries.end() ? nullptr : &it->second;
}

LoginThrottle::Entry& LoginThrottle::Table::use(const std::string& address) {
    const auto [it, made] = entries.try_emplace(address);
    if (made) {
        recent.push_front(address);
    } else {
        // splice moves the node without invalidating iterators, so the one stored in the entry
        // stays good and no string is copied.
        recent.splice(recent.begin(), recent, it->second.recent);
    }
    it->second.recent = recent.begin();
    return it->second;
}

void LoginThrottle::Table::erase(const std::string& address) {
    const auto it = entries.find(address);
    if (it != entries.end()) {
        recent.erase(it->second.recent);
        entries.erase(it);
    }
}

bool LoginThrottle::Table::dropOldest(const std::function<bool(const Entry&)>& keep) {
    for (auto r = recent.rbegin(); r != recent.rend(); ++r) {
        const auto it = entries.find(*r);
        if (!keep(it->second)) {
            recent.erase(std::prev(r.base()));
            entries.erase(it);
            return true;
        }
    }
    return false;
}

bool LoginThrottle::waiting(const Entry& entry, std::chrono::steady_clock::time_point now) const {
    return entry.failures >= m_limit && now < entry.until;
}

LoginThrottle::Entry* LoginThrottle::record(Table& table, const std::string& key,
                                            std::chrono::steady_clock::time_point now) {
    // Room is needed only for a new key. What may go is a record below the limit, or one whose
    // back-off ended at least kQuiet ago.
    if (table.find(key) == nullptr && table.entries.size() >= kMaxAddresses &&
        !table.dropOldest([&](const Entry& e) { return e.failures >= m_limit && now < e.until + kQuiet; })) {
        return nullptr;
    }
    return &table.use(key);
}

LoginThrottle::Admission LoginThrottle::admit(const std::string& address, const std::string& device) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = platform::clock().now();
    if (!device.empty()) {
        const Entry* entry = m_devices.find(device);
        return entry != nullptr && waiting(*entry, now) ? Admission::refused : Admission::device;
    }
    if (const Entry* known = m_known.find(address)) {
        return waiting(*known, now) ? Admission::refused : Admission::known;
    }
    if (const Entry* entry = m_failing.find(address); entry != nullptr && waiting(*entry, now)) {
        return Admission::refused;
    }
    // With a limit of 10 and a period of 1 s, ten checks at once move m_sharedAt to 10 s ahead:
    // the tenth sees 9 s, which is not above 9 s, and passes. The eleventh sees 10 s and is
    // refused until a second has gone by.
    const auto from = std::max(m_sharedAt, now);
    if (from - now > m_sharedPeriod * (m_sharedLimit - 1)) {
        return Admission::refused;
    }
    m_sharedAt = from + m_sharedPeriod;
    return Admission::shared;
}

// Takes nothing from the shared budget. An address is in at most one of the two tables, as
// succeeded() moves it from m_failing to m_known.
bool LoginThrottle::blocked(const std::string& address) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = platform::clock().now();
    const Entry* entry = m_known.find(address);
    if (entry == nullptr)
        entry = m_failing.find(address);
    return entry != nullptr && waiting(*entry, now);
}

void LoginThrottle::count(Entry& entry, std::chrono::steady_clock::time_point now) {
    ++entry.failures;
    if (entry.failures >= m_limit) {
        // With a limit of 5 and a back-off of 1 s, the fifth failure waits 1 s, the sixth 2 s, the
        // thirteenth 256 s, and the fourteenth 300 s instead of 512. The cap of 20 bounds the
        // shift.
        const int doublings = std::min(entry.failures - m_limit, 20);
        const auto wait =
            std::min<std::chrono::milliseconds>(m_backoff * (std::int64_t{1} << doublings), kMaxBackoff);
        entry.until = now + wait;
    }
}

void LoginThrottle::failed(const std::string& address, const std::string& device) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = platform::clock().now();
    Entry* entry = nullptr;
    if (!device.empty()) {
        entry = record(m_devices, device, now);
    } else if (Entry* known = m_known.find(address)) {
        entry = known;
    } else {
        entry = record(m_failing, address, now);
    }
    if (entry != nullptr)
        count(*entry, now);
}

void LoginThrottle::succeeded(const std::string& address, Admission admission, const std::string& device) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (admission == Admission::shared) {
        // Undoes exactly what admit() added, even if other logins were admitted in between. The
        // result may lie in the past, which admit() evens out by starting from now at the
        // earliest.
        m_sharedAt -= m_sharedPeriod;
    }
    if (!device.empty())
        m_devices.erase(device);
    m_failing.erase(address);
    // Without an address there is nobody to recognise later.
    if (address.empty())
        return;
    Entry& known = m_known.use(address);
    known.failures = 0;
    // use() adds at most one entry and puts it in front, so dropping one from the back restores
    // the bound and never removes the address just logged in.
    if (m_known.entries.size() > kMaxKnown) {
        m_known.dropOldest([](const Entry&) { return false; });
    }
}

}  // namespace zek
