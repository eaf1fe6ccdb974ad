/*
 * Holds the pieces a terminal login is judged by: password hashing and checking, tests for
 * loopback peers, a penalty record per address, the order in which login dialogues give way, and a
 * cutter of input into lines. The penalty record stores one end time per address: add pushes it
 * forward, the queries compare it with the caller's clock reading, and forgive erases it. Each
 * public method of the record takes its mutex itself, while sweep relies on add already holding
 * it. The other functions keep no state between calls, apart from the line reader's own buffer.
 */
#include "connections/TcpLogin.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include "platform/LocalPeer.h"

namespace connections::login {

std::string hashPassword(const std::string& clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null prefix picks the library's preferred method; the library draws the random salt.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        // isHashed turns the empty result down, so verifyPassword would match no candidate against
        // it.
        return {};
    }
    // The work area is large, so it goes on the heap rather than on a thread's stack, and crypt_r
    // wants it zeroed before its first use.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(clear.c_str(), salt, data.get());
    // A failure shows either as null or as a text starting with '*', depending on the library, so
    // both are tested.
    if (hash == nullptr || hash[0] == '*') {
        return {};
    }
    return hash;
}

bool isHashed(const std::string& stored) {
    // Only the shape counts: "$6$salt$..." passes, while "$abc" fails for want of a second '$'.
    return stored.size() > 3 && stored[0] == '$' && stored.find('$', 1) != std::string::npos;
}

bool equalConstantTime(const std::string& a, const std::string& b) {
    // Unequal lengths count as a difference from the start. Without that, a text and the same text
    // with zero bytes appended would compare equal, as missing characters read as 0 below.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool verifyPassword(const std::string& candidate, const std::string& storedHash) {
    if (!isHashed(storedHash)) {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // The stored hash serves as the setting too: crypt_r takes the method and salt from its head,
    // so an equal password gives the identical text.
    const char* hash = crypt_r(candidate.c_str(), storedHash.c_str(), data.get());
    return hash != nullptr && hash[0] != '*' && equalConstantTime(hash, storedHash);
}

bool isLoopbackPeer(const std::string& peer) {
    std::string host = peer;
    try {
        host = Poco::Net::SocketAddress(peer).host().toString();
    } catch (const Poco::Exception&) {
        // A bare address without a port.
    }
    Poco::Net::IPAddress address;
    if (!Poco::Net::IPAddress::tryParse(host, address)) {
        return false;
    }
    if (address.isLoopback()) {
        return true;
    }
    // An IPv4 peer seen through an IPv6 socket (::ffff:127.x.y.z).
    if (address.family() == Poco::Net::IPAddress::IPv6 && address.isIPv4Mapped()) {
        const std::string text = address.toString();
        const auto colon = text.rfind(':');
        Poco::Net::IPAddress v4;
        return Poco::Net::IPAddress::tryParse(text.substr(colon + 1), v4) && v4.isLoopback();
    }
    return false;
}

bool isOwnLocalPeer(const Poco::Net::StreamSocket& socket, const std::string& peer) {
    return isLoopbackPeer(peer) && platform::whoHoldsPeer(socket.impl()->sockfd()).ours();
}

bool isOwnLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "::ffff:127.0.0.1";
}

void SourcePenalties::add(const std::string& host, Reason reason, Clock::time_point now) {
    std::chrono::seconds amount{0};
    switch (reason) {
        case Reason::None:
            return;
        case Reason::NoLogin:
            amount = rules.noLogin;
            break;
        case Reason::Failed:
            amount = rules.failed;
            break;
        case Reason::OverTime:
            amount = rules.overTime;
            break;
    }
    // A reason configured to cost 0 seconds leaves no record at all.
    if (amount.count() <= 0 || isOwnLoopbackHost(host)) {
        return;
    }
    std::lock_guard<std::mutex> g(mutex);
    auto it = records.find(host);
    if (it == records.end()) {
        if (records.size() >= rules.maxSources) {
            sweep(now);
        }
        if (records.size() >= rules.maxSources) {
            return;
        }
        it = records.emplace(host, Record{now}).first;
    }
    Record& r = it->second;
    // A bar that has run out is lifted only here; while the flag stayed set, the address could
    // never earn another bar below.
    if (r.barred && r.until <= now) {
        r.barred = false;
    }
    // With the default rules, four wrong passwords at one instant give 5, 10, 15 and 20 seconds;
    // only the fourth exceeds the threshold of 15 and bars. Four more once that has run out reach
    // 20 again, but the second bar stretches it to 30.
    r.until = std::min(std::max(r.until, now) + amount, now + rules.most);
    if (!r.barred && r.until - now > rules.threshold) {
        // Each bar lasts twice the one before: an address that comes back to go on as before
        // is kept out longer each time, up to the most.
        r.barred = true;
        const int doublings = std::min(r.bars, 20);
        const auto bar = std::min<Clock::duration>(rules.threshold * (1LL << doublings), rules.most);
        r.until = std::max(r.until, now + bar);
        ++r.bars;
    }
}

bool SourcePenalties::refused(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    return it != records.end() && it->second.barred && it->second.until > now;
}

bool SourcePenalties::marked(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    // The same limit as the first pass of sweep, so the answer does not depend on whether a sweep
    // has run.
    return it != records.end() && it->second.until + rules.most > now;
}

bool SourcePenalties::comesBack(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    return it != records.end() &&
           (it->second.bars > 0 || (it->second.closed && now - it->second.lastClosed < kComesBack));
}

void SourcePenalties::noteClosed(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    // No record is made here, so the close is remembered only if add has already entered the
    // address.
    if (it != records.end()) {
        it->second.closed = true;
        it->second.lastClosed = now;
    }
}

bool SourcePenalties::suspect(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    // One barred before has shown what it is, also once its bar has run out.
    return it != records.end() && (it->second.bars > 0 || it->second.until - now > rules.failed);
}

long long SourcePenalties::left(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex);
    const auto it = records.find(host);
    if (it == records.end() || it->second.until <= now) {
        return 0;
    }
    // Rounded down: with less than a second left this gives 0 while refused can still be true.
    return std::chrono::duration_cast<std::chrono::seconds>(it->second.until - now).count();
}

void SourcePenalties::forgive(const std::string& host) {
    std::lock_guard<std::mutex> g(mutex);
    records.erase(host);
}

// The caller must hold the mutex. Records with penalty still left survive both passes, so new
// addresses cannot push out a barred one.
void SourcePenalties::sweep(Clock::time_point now) {
    // At most once a second: a full table under a flood of new addresses is not scanned per connection.
    if (now - lastSweep < std::chrono::seconds(1)) {
        return;
    }
    lastSweep = now;
    for (auto it = records.begin(); it != records.end();) {
        it = it->second.until + rules.most <= now ? records.erase(it) : std::next(it);
    }
    // Still full: records whose penalty has run out give way to addresses that earn one now.
    if (records.size() >= rules.maxSources) {
        for (auto it = records.begin(); it != records.end();) {
            it = it->second.until <= now ? records.erase(it) : std::next(it);
        }
    }
}

int closingOrder(const DialogueView& d, bool newcomerOwn, bool newcomerSuspect) {
    // One whose password is being checked ends within moments either way.
    if (d.progress == DialogueState::Verifying || (d.own && !newcomerOwn)) {
        // kKeep lies below every rank, so a caller has to test for it before looking for the
        // lowest.
        return kKeep;
    }
    const int ownLast = d.own ? 100 : 0;
    if (d.gone || d.barred || d.progress == DialogueState::Refused) {
        return ownLast;
    }
    int kind = 3;  // within its grace
    if (d.suspect)
        kind = 1;
    else if (d.pastGrace || d.sameAddress)
        kind = 2;
    else if (newcomerSuspect)
        return kKeep;
    const int progress = d.fresh && d.progress == DialogueState::Silent
                             ? static_cast<int>(DialogueState::Typing)
                             : std::clamp(d.progress, static_cast<int>(DialogueState::Silent),
                                          static_cast<int>(DialogueState::Answered));
    // Progress is 0 to 2 here, so steps of 3 keep the kinds apart: a silent suspect ranks 3, one
    // past its grace that has typed 7, one within its grace that has answered 11. Adding 100 puts
    // the own address after all of these.
    return ownLast + kind * 3 + progress;
}

LoginLineReader::Result LoginLineReader::next(std::string& line) {
    // A CR LF may be split between two feeds; without the flag, the late LF would read as an empty
    // line.
    if (skipLf && !pending.empty()) {
        if (pending.front() == '\n') {
            pending.erase(0, 1);
        }
        skipLf = false;
    }
    const auto end = pending.find_first_of("\r\n");
    if (end == std::string::npos) {
        // Exactly kMaxLine bytes without a line end still wait for more; one byte beyond is too
        // long. The text stays pending, so a further call gives TooLong again.
        return pending.size() > kMaxLine ? Result::TooLong : Result::NeedMore;
    }
    if (end > kMaxLine) {
        return Result::TooLong;
    }
    line.assign(pending, 0, end);
    skipLf = pending[end] == '\r';
    // From "ab\r\ncd\n" the first call takes "ab" and leaves "\ncd\n"; the second drops the LF and
    // takes "cd".
    pending.erase(0, end + 1);
    return Result::Line;
}

void LoginLineReader::takeRest(std::string& line) {
    if (skipLf && !pending.empty() && pending.front() == '\n') {
        pending.erase(0, 1);
    }
    skipLf = false;
    // Line ends are not looked for, so next should have been called until NeedMore first. Anything
    // past kMaxLine is dropped.
    line = pending.substr(0, kMaxLine);
    pending.clear();
}

}  // namespace connections::login
