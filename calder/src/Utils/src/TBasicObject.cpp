/*
 * Holds a value with a cache stamp and decides when it must be asked for again. setValue stores
 * and stamps it; isCacheValid then weighs the stamp, the time-out and the epoch of
 * ReceiverChanges, a process-wide counter that observe raises when the watched file changes. The
 * remaining setters adjust the time-out and period, the request kind, the parameters and the
 * client list. The convert helpers do the strict number parsing for them.
 */
#include "TBasicObject.h"

#include <algorithm>
#include <cmath>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include "constants.h"
#include "logger/log.h"

namespace pt = boost::posix_time;
namespace cst = zek::calder::constants;

namespace zek::calder::convert {

// The whole text must be a number, so "12 " fails. On failure out keeps its value, and why is
// filled if the caller passed one.
bool toInt(const std::string& text, int& out, std::string* why) {
    try {
        out = boost::lexical_cast<int>(text);
        return true;
    } catch (const std::exception& e) {
        if (why != nullptr) {
            *why = e.what();
        }
        return false;
    }
}

bool toFloat(const std::string& text, float& out, std::string* why) {
    // lexical_cast reads "1e" or "2-" as numbers on some versions; the definitions never do.
    if (!text.empty() && (text.back() == 'e' || text.back() == 'E' || text.back() == '+' || text.back() == '-')) {
        if (why != nullptr) {
            *why = "bad lexical cast: source type value could not be interpreted as target";
        }
        return false;
    }
    try {
        out = boost::lexical_cast<float>(text);
        return true;
    } catch (const std::exception& e) {
        if (why != nullptr) {
            *why = e.what();
        }
        return false;
    }
}

// Accepts a float that is a whole number within float precision and fits an int.
bool wholeMillis(float x, long long& out) {
    constexpr float limit = 2147483648.0F;
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(x > -limit && x < limit)) {
        return false;
    }
    const float whole = std::trunc(x);
    // From 1 upwards the value may differ from its whole part by one float step at most: 1900.5 /
    // 1900 is about 1.00026 and is refused. Below 1 the fraction is simply dropped, so 0.4 gives
    // 0, and the first test also keeps the division away from a whole part of zero.
    if (std::fabs(x) >= 1.0F && std::fabs(x / whole - 1.0F) > std::ldexp(1.0F, -23)) {
        return false;
    }
    out = static_cast<long long>(whole);
    return true;
}

}  // namespace zek::calder::convert

namespace {
// Whole seconds only, so ages are whole seconds as well.
pt::ptime nowSeconds() { return pt::second_clock::local_time(); }
}  // namespace

// Defaults for parameters that have no JSON or TOLK form of their own.
void TBasicParam::getRapidJsonValue(TDocument&, TValue& value, const std::string&) { value.SetNull(); }
void TBasicParam::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool TBasicParam::toTOLK(const std::string&, std::string&) { return false; }

// Starts without a stamp, so the first isCacheValid is false until a value has been set or
// validated.
TBasicObject::TBasicObject()
    : m_permission(std::make_shared<Permission>()), m_timeout(pt::seconds(10)), m_cacheStamp(pt::not_a_date_time),
      m_invalidStamp(pt::not_a_date_time) {}

void TBasicObject::setValue(const std::string& value) {
    zek::log::trace(ZEK_LOG_LOC, "Updating basic object '{}' with value: {}", m_name, value);
    m_value = value;
    validateCache();
    // The stored value is a single line: "a", CR, LF, "b" becomes "ab". The trace above shows it
    // before this.
    std::erase(m_value, '\r');
    std::erase(m_value, '\n');
}

ReceiverChanges& ReceiverChanges::instance() {
    // Allocated and never destroyed, so code that still runs while the process exits can use it.
    static ReceiverChanges& changes = *new ReceiverChanges();
    return changes;
}

void ReceiverChanges::setPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = std::move(path);
    // An empty m_seen equals no state that observe can build, so the next observe raises the epoch
    // once more.
    m_seen.clear();
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
}

// Compares the file's device, inode and modification time with what was seen last, and returns the
// epoch after that. Replacing the file is noticed through the inode even if the time is the same.
// Without a path the epoch stands still.
std::uint64_t ReceiverChanges::observe() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_path.empty()) {
        return epoch();
    }
    struct stat st {};
    // A stamp that is not there (the receiver not started yet) is a state of its own: its coming
    // moves the epoch too.
    const std::string now =
        ::stat(m_path.c_str(), &st) != 0
            ? std::string("none")
            : fmt::format("{}:{}:{}.{:09}", static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino),
                          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    if (now != m_seen) {
        m_seen = now;
        // fetch_add returns the value before the addition; the + 1 makes it the new epoch.
        return m_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    return epoch();
}

void TBasicObject::validateCache() {
    zek::log::trace(ZEK_LOG_LOC, "Validating cache for: {}", m_name);
    m_cacheStamp = nowSeconds();
    // Remembers the epoch the value belongs to. This reads the counter without looking at the
    // file, so a change counts only after someone has called observe.
    m_readEpoch = ReceiverChanges::instance().epoch();
}

void TBasicObject::invalidateCache() {
    zek::log::trace(ZEK_LOG_LOC, "Invalidating cache for: {}", m_name);
    // Drops the stamp only; m_value stays readable.
    m_cacheStamp = m_invalidStamp;
}

long long TBasicObject::getTimeoutMs() const {
    return m_timeout.is_not_a_date_time() ? -1 : m_timeout.total_milliseconds();
}

// The checks run in a fixed order: stamp, missing time-out, receiver epoch, age.
bool TBasicObject::isCacheValid() {
    // No time-out bounds only the age: a write or a clean still makes the next read ask again.
    if (m_cacheStamp.is_not_a_date_time()) {
        zek::log::trace(ZEK_LOG_LOC, "Cache is invalid: {}", m_name);
        return false;
    }
    // Comes before the epoch check, so an object without a time-out stays valid through a change
    // of the receiver.
    if (m_timeout.is_not_a_date_time()) {
        return true;
    }
    if (m_followsReceiver && m_readEpoch != ReceiverChanges::instance().epoch()) {
        zek::log::trace(ZEK_LOG_LOC, "The receiver's settings changed since: {}", m_name);
        return false;
    }
    const pt::time_duration age = nowSeconds() - m_cacheStamp;
    // Ages step by whole seconds: with a time-out of 1900 ms an age of 1 s is valid and one of 2 s
    // is not.
    if (age <= m_timeout) {
        zek::log::trace(ZEK_LOG_LOC, "Not asking again, cache is still valid: {}", m_name);
        return true;
    }
    zek::log::trace(ZEK_LOG_LOC, "Data was older than timestamp. Cache invalid: {} {}>{}", m_name,
                    static_cast<long long>(age.total_milliseconds()),
                    static_cast<long long>(m_timeout.total_milliseconds()));
    return false;
}

// The text counts milliseconds, while the float overload takes seconds: "2500" means 2.5 s. Text
// that is not an int leaves the time-out as it was.
void TBasicObject::setTimeout(const std::string& text) {
    if (text == cst::TOLK_NO_TIMEOUT) {
        m_timeout = pt::time_duration(pt::not_a_date_time);
        return;
    }
    int n = 0;
    std::string why;
    if (!zek::calder::convert::toInt(text, n, &why)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} from {}", why, __LINE__, text);
        return;
    }
    // Widened before the multiplication, as an int would overflow from about 2.1 million
    // milliseconds on.
    m_timeout = pt::microseconds(static_cast<long long>(n) * 1000);
}

bool TBasicObject::setTimeout(const float& seconds) {
    // No time-out is a lasting choice here and counts as success; updateTimeout, in contrast,
    // replaces it.
    if (m_timeout.is_not_a_date_time()) {
        return true;
    }
    long long ms = 0;
    // The time-out is set a tenth of a second short of the given time: 2.0 gives 1900 ms. A result
    // that is not whole milliseconds, such as 2400.5 from 2.5005, is refused.
    if (!zek::calder::convert::wholeMillis((seconds - 0.1F) * 1000.0F, ms)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} from {}", "bad numeric conversion", __LINE__, seconds);
        return false;
    }
    m_timeout = pt::microseconds(ms * 1000);
    zek::log::trace(ZEK_LOG_LOC, "New timeout {} {}", m_name, ms);
    return true;
}

bool TBasicObject::updateTimeout(const float& seconds) {
    long long ms = 0;
    if (!zek::calder::convert::wholeMillis((seconds - 0.1F) * 1000.0F, ms)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} from {}", "bad numeric conversion", __LINE__, seconds);
        zek::log::trace(ZEK_LOG_LOC, "Did not update timeoput for {}", m_name);
        return false;
    }
    const pt::time_duration candidate = pt::microseconds(ms * 1000);
    // Only ever shortens a time-out that is set. From 10 s, 2.0 gives 1.9 s and true; 5.0 after
    // that would be 4.9 s, so it changes nothing and returns false. The special values are tested
    // first because they do not compare like ordinary durations.
    if (m_timeout.is_not_a_date_time() || m_timeout.is_pos_infinity() || m_timeout > candidate) {
        m_timeout = candidate;
        zek::log::trace(ZEK_LOG_LOC, "New timeout {} {}", m_name, ms);
        return true;
    }
    zek::log::trace(ZEK_LOG_LOC, "Did not update timeoput for {}", m_name);
    return false;
}

bool TBasicObject::setPeriod(float p) {
    const float old = m_period;
    // A period of 0.1 acts as not yet chosen, so any longer one may replace it; otherwise only a
    // shorter one is taken. From 0.1, 5 is accepted, then 2, but 3 is not.
    if ((m_period == 0.1F && p > 0.1F) || p < m_period) {
        zek::log::trace(ZEK_LOG_LOC, "Updated period from {} to {}", old, p);
        m_period = p;
        // The time-out is the period plus one second: a period of 2 gives 3000 ms.
        const float ms = std::trunc(1000.0F + 1000.0F * p);
        m_timeout = pt::microseconds(static_cast<long long>(ms) * 1000);
        return true;
    }
    if (p > m_period) {
        zek::log::trace(ZEK_LOG_LOC, "Not updating period from {} to {}", old, p);
        return false;
    }
    if (p == 0.1F) {
        zek::log::trace(ZEK_LOG_LOC, "Reset period from {} to {}", old, 0.1F);
        m_period = 0.1F;
        return false;
    }
    zek::log::trace(ZEK_LOG_LOC, "Nothing to do, current period: {} new: {}", old, p);
    return false;
}

bool TBasicObject::setPeriod(const std::string& text) {
    float p = 0;
    std::string why;
    if (!zek::calder::convert::toFloat(text, p, &why)) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} from '{}'", why, text);
        return false;
    }
    // Set without the shorter-only rule of the float overload, and the time-out is not touched.
    m_period = p;
    return true;
}

bool TBasicObject::setPredefinedPeriod(const std::string& text) {
    float p = 0;
    std::string why;
    if (!zek::calder::convert::toFloat(text, p, &why)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} from {}", why, __LINE__, text);
        return false;
    }
    setPredefinedPeriod(p);
    return true;
}

void TBasicObject::setSupported(bool supported) {
    zek::log::trace(ZEK_LOG_LOC, "Basic object {} supported {}", m_name, supported);
    m_supported = supported;
}

// Any other text leaves the earlier request kind in place.
void TBasicObject::setRequest(const std::string& text) {
    if (text == "list") {
        m_request = ectList;
    } else if (text == "init") {
        m_request = ectInit;
    } else if (text == "event") {
        m_request = ectEvent;
    } else if (text == "lset") {
        m_request = ectLset;
    }
}

void TBasicObject::setAlt(const std::string& text) {
    // The index in this list is what m_alt stores, so a new kind goes at the end and the loop
    // bound grows with it.
    static const char* const kinds[] = {cst::BF_ALT_PORT, cst::BF_ALT_MSGDEF, cst::BF_ALT_PREMSGDEF,
                                        cst::BF_ALT_OMODE, cst::BF_ALT_CUR, cst::BF_ALT_FILE};
    for (int i = 0; i < 6; ++i) {
        if (text == kinds[i]) {
            m_alt = i;
            return;
        }
    }
    m_alt = -1;
    zek::log::warn(ZEK_LOG_LOC, "Unhandle Alt Type: {}", text);
}

bool TBasicObject::addParameter(std::shared_ptr<TBasicParam> p) {
    for (const auto& held : m_parameters) {
        // A name is held once. If the newcomer has exactly one child, that child goes to the
        // parameter already held; with any other number the held one stays unchanged. The result
        // is true in every case.
        if (held && p && held->name() == p->name()) {
            if (p->children().size() == 1) {
                held->addParameter(p->children().front());
            }
            return true;
        }
    }
    m_parameters.push_back(std::move(p));
    return true;
}

// Fallback for types without their own conversion: the caller gets JSON null and the log gets a
// warning.
void TBasicObject::getRapidJsonValue(TDocument&, TValue& value) {
    value.SetNull();
    zek::log::warn(ZEK_LOG_LOC, "NOT IMPLEMENTED {}", __LINE__);
}

void TBasicObject::getRapidJsonValue(TDocument&, TValue& value, int) {
    value.SetNull();
    zek::log::warn(ZEK_LOG_LOC, "NOT IMPLEMENTED {}", __LINE__);
}

void TBasicObject::addClientId(int id) {
    zek::log::trace(ZEK_LOG_LOC, "Add Client: {}", id);
    // Keeps each id once, so one deleteClientID is enough however often the client was added.
    if (!isClientPresent(id)) {
        m_clientList.push_back(id);
    }
}

bool TBasicObject::isClientPresent(int id) {
    const bool present = std::find(m_clientList.begin(), m_clientList.end(), id) != m_clientList.end();
    zek::log::trace(ZEK_LOG_LOC, "Is client {} present? {}", id, present);
    return present;
}

void TBasicObject::deleteClientID(int id) {
    zek::log::trace(ZEK_LOG_LOC, "Remove Client: {}", id);
    // An id that is not in the list is no error.
    std::erase(m_clientList, id);
}

void TBasicObject::printClientList() {
    for (int id : m_clientList) {
        zek::log::trace(ZEK_LOG_LOC, "uid: {}", id);
    }
}
