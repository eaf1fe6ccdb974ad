#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace zek {

// Failed logins, per client address and in total. After `limit` failed checks in a row an address
// waits, unchecked, for a back-off that doubles per failure up to kMaxBackoff; a success clears it.
// Addresses cost a stranger little, so those that have not logged in also share one budget of
// failed checks: `sharedLimit` at once, then one per `sharedPeriod`, however many take turns.
// Addresses that logged in are kept apart, in a small table that only logins renew: their correct
// password logs in whatever the flood, and their own back-off holds all the same. A login that
// carries a device cookie we issued (DeviceCookie) is judged by that device's own back-off alone,
// whatever its address and the strangers' budget, so a browser that logged in before gets in
// after a restart and from anywhere. Every table is bounded; an address or device under back-off
// keeps its record (and its doubling) until kQuiet after its back-off ended.
class LoginThrottle {
  public:
    static constexpr std::size_t kMaxAddresses = 256;
    static constexpr std::size_t kMaxKnown = 16;
    static constexpr std::chrono::seconds kMaxBackoff{300};
    static constexpr std::chrono::seconds kQuiet{300};

    // What a login may do now: nothing (answer without a check), check the password of an address
    // that logged in before, check it on the shared budget, or check it for a known device.
    enum class Admission { refused, known, shared, device };

    void configure(int limit, std::chrono::milliseconds backoff, int sharedLimit,
                   std::chrono::milliseconds sharedPeriod);
    // Before a login's password check; a shared check stays taken unless the password was right.
    // `device`: the device that the login's valid device cookie names, empty without one.
    Admission admit(const std::string& address, const std::string& device = {});
    // True while the address itself must wait (the shared budget aside).
    bool blocked(const std::string& address);
    // A wrong password: counted against the device when the login named one, else its address.
    void failed(const std::string& address, const std::string& device = {});
    // The right password: clears the address (and the device) and keeps the address among those
    // that logged in; a shared check taken for it is given back.
    void succeeded(const std::string& address, Admission admission = Admission::known,
                   const std::string& device = {});

  private:
    struct Entry {
        int failures = 0;
        std::chrono::steady_clock::time_point until;
        std::list<std::string>::iterator recent;
    };
    // Entries by address, with their order of use.
    struct Table {
        std::map<std::string, Entry> entries;
        std::list<std::string> recent;  // most recent first
        Entry* find(const std::string& address);
        // The address's entry, made if need be, as the most recent.
        Entry& use(const std::string& address);
        void erase(const std::string& address);
        // Gives up the least recently used entry that `keep` does not hold; false when it holds all.
        bool dropOldest(const std::function<bool(const Entry&)>& keep);
    };
    bool waiting(const Entry& entry, std::chrono::steady_clock::time_point now) const;
    // The record in `table` that counts the key's failures; null when the table is full of
    // records still held (the shared budget alone bounds that address then).
    Entry* record(Table& table, const std::string& key, std::chrono::steady_clock::time_point now);
    void count(Entry& entry, std::chrono::steady_clock::time_point now);

    std::mutex m_lock;
    int m_limit = 5;
    std::chrono::milliseconds m_backoff{1000};
    int m_sharedLimit = 10;
    std::chrono::milliseconds m_sharedPeriod{1000};
    // When the shared budget is whole again if nothing more fails (`sharedLimit` periods ahead
    // of now at most).
    std::chrono::steady_clock::time_point m_sharedAt{};
    Table m_failing;
    Table m_known;
    Table m_devices;  // failures of logins with a valid device cookie, by device
};

}  // namespace zek
