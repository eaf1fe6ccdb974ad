#include "UserManagement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fcntl.h>
#include <openssl/sha.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StretchLog.h"
#include "common.h"
#include "logger/log.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"

namespace pt = boost::posix_time;

namespace {
std::mutex s_clockLock;
std::function<pt::ptime()> s_wall;
std::function<std::chrono::steady_clock::time_point()> s_steady;

pt::ptime now() {
    {
        std::lock_guard<std::mutex> guard(s_clockLock);
        if (s_wall)
            return s_wall();
    }
    return pt::second_clock::local_time();
}

std::chrono::steady_clock::time_point steadyNow() {
    {
        std::lock_guard<std::mutex> guard(s_clockLock);
        if (s_steady)
            return s_steady();
    }
    return std::chrono::steady_clock::now();
}
}  // namespace

void UserManagement::setClocksForTesting(std::function<pt::ptime()> wall,
                                         std::function<std::chrono::steady_clock::time_point()> steady) {
    std::lock_guard<std::mutex> guard(s_clockLock);
    s_wall = std::move(wall);
    s_steady = std::move(steady);
}

bool UserManagement::liveLocked(const User& user, const pt::ptime& wall,
                                std::chrono::steady_clock::time_point steady) {
    return !user.ended && wall < user.expireTime && steady < user.deadline;
}

void UserManagement::settleLocked() {
    const auto wall = now();
    const auto steady = steadyNow();
    for (auto& [id, user] : m_users) {
        if (!liveLocked(user, wall, steady))
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(user.deadline - steady).count();
        const pt::ptime settled = wall + pt::seconds(static_cast<long>(left));
        // Leeway for the whole seconds the wall-clock times and what is left are cut to.
        if (settled + pt::seconds(2) < user.expireTime) {
            user.expireTime = settled;
            user.loginTime = std::min(user.loginTime, wall);
            m_rewrite = true;
        }
    }
}

std::shared_ptr<UserManagement> UserManagement::instance() {
    static auto manager = std::make_shared<UserManagement>();
    return manager;
}

std::string UserManagement::reference(const std::string& sessionId) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(), digest);
    return to_hex_string(std::string(reinterpret_cast<const char*>(digest), 4), true);
}

void UserManagement::setUserFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userFile = path;
    // Nothing is known of what another file holds.
    m_rewrite = true;
}

void UserManagement::setSessionLimit(std::size_t limit) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessionLimit = std::max<std::size_t>(1, limit);
}

bool UserManagement::evictLocked(const std::string& group) {
    const auto at = now();
    const auto steady = steadyNow();
    // The oldest first, expired ones before live ones.
    std::vector<const User*> order;
    for (const auto& [id, user] : m_users) {
        if (user.group == group)
            order.push_back(&user);
    }
    if (order.size() < m_sessionLimit)
        return true;
    const auto rank = [&](const User* u) {
        return std::make_tuple(liveLocked(*u, at, steady), u->loginTime, u->serial);
    };
    std::sort(order.begin(), order.end(), [&](const User* x, const User* y) { return rank(x) < rank(y); });
    std::vector<std::string> victims;
    for (std::size_t i = 0; i + m_sessionLimit <= order.size(); ++i)
        victims.push_back(order[i]->sessionId);
    const auto picked = [&](const User& u) {
        return std::find(victims.begin(), victims.end(), u.sessionId) != victims.end();
    };
    // An administrator must always get in: with the file unwritable (immutable, say) the oldest
    // ends in memory, and the file is written whole at the next save that can be made.
    if (!endLocked(picked, nullptr, true)) {
        return false;
    }
    for (const auto& id : victims) {
        zek::log::info(ZEK_LOG_LOC, "Session limit of group {} reached: session {} ended", group,
                       reference(id));
    }
    return true;
}

bool UserManagement::addUser(const std::string& sessionId, const std::string& group, std::int32_t lifetime) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_users.count(sessionId) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "User already present, sessionId: {}", reference(sessionId));
        return false;
    }
    if (sessionId.empty() || group.empty()) {
        return true;
    }
    if (!evictLocked(group)) {
        zek::log::error(ZEK_LOG_LOC,
                        "Session limit of group {} reached and its oldest session cannot be ended", group);
        return false;
    }
    const auto at = now();
    m_users[sessionId] = User{sessionId,  group,
                              at,         at + pt::seconds(lifetime),
                              ++m_serial, steadyNow() + std::chrono::seconds(lifetime)};
    m_unsaved.push_back(sessionId);
    zek::log::info(ZEK_LOG_LOC, "User added in map, SessionId: {} UserGroup: {} ExpireTime: {}",
                   reference(sessionId), group, lifetime);
    return true;
}

bool UserManagement::endSessions(const std::function<bool(const User&)>& which,
                                 std::vector<std::string>* ended) {
    std::lock_guard<std::mutex> guard(m_lock);
    return endLocked(which, ended, false);
}

bool UserManagement::endLocked(const std::function<bool(const User&)>& which, std::vector<std::string>* ended,
                               bool evenUnwritten) {
    std::map<std::string, User> gone;
    for (auto it = m_users.begin(); it != m_users.end();) {
        if (which(it->second)) {
            gone.insert(m_users.extract(it++));
        } else {
            ++it;
        }
    }
    if (ended != nullptr)
        ended->clear();
    if (gone.empty()) {
        return true;
    }
    std::vector<std::string> ids;
    for (const auto& [id, user] : gone)
        ids.push_back(id);
    const bool rewrite = m_rewrite;
    m_rewrite = true;
    // Without a file nothing can bring them back.
    if (!m_userFile.empty() && !writeLocked() && !expireInFileLocked(ids)) {
        if (!evenUnwritten) {
            zek::log::error(ZEK_LOG_LOC, "Unable to write the users file: {} sessions not ended", ids.size());
            m_users.merge(gone);
            m_rewrite = rewrite;
            return false;
        }
        zek::log::error(ZEK_LOG_LOC,
                        "Unable to write the users file: {} sessions ended in memory only; the file is "
                        "written whole at the next save that can be made",
                        ids.size());
    }
    for (const auto& id : ids) {
        zek::log::info(ZEK_LOG_LOC, "Delete user {}", reference(id));
        if (id == m_exModeSession)
            m_exModeSession.clear();
    }
    if (ended != nullptr)
        *ended = std::move(ids);
    return true;
}

// Overwrites the expiry time on each session's line with one long past: the same number of bytes
// in the same place, so that it needs no room on the disk. The next start drops those lines.
bool UserManagement::expireInFileLocked(const std::vector<std::string>& ids) {
    std::string text;
    // Written in place only when it is a regular file of its own name: never through a link, never
    // waiting on a FIFO. Anything else makes the caller write the whole file afresh.
    const int fd = platform::openOwnFile(m_userFile, O_RDWR);
    if (fd < 0) {
        // No file: no line to come back from.
        return errno == ENOENT;
    }
    bool ok = zek::readWholeFile(m_userFile, text);
    static const std::string kPast = "19700101T000000";
    for (const auto& id : ids) {
        const std::string head = id + ",";
        for (std::size_t line = 0; ok && line < text.size();) {
            const auto end = text.find('\n', line);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            if (text.compare(line, head.size(), head) == 0 && stop - line > head.size() + kPast.size() &&
                text[stop - kPast.size() - 1] == ',') {
                const auto at = static_cast<off_t>(stop - kPast.size());
                ok = ::pwrite(fd, kPast.data(), kPast.size(), at) == static_cast<ssize_t>(kPast.size());
            }
            line = stop + 1;
        }
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

bool UserManagement::deleteLocked(const std::string& sessionId) {
    // Only a session that was there is told: any client can name one that is not.
    if (m_users.erase(sessionId) == 0) return false;
    zek::log::info(ZEK_LOG_LOC, "Delete user {}", reference(sessionId));
    if (sessionId == m_exModeSession)
        m_exModeSession.clear();
    m_rewrite = true;
    return true;
}

bool UserManagement::deleteUser(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    return deleteLocked(sessionId);
}

bool UserManagement::deleteUserbyName(const std::string& group) {
    endSessions([&](const User& user) { return user.group == group; });
    return true;
}

bool UserManagement::isActiveLocked(const std::string& sessionId) {
    zek::log::trace(ZEK_LOG_LOC, "Check user: {}", reference(sessionId));
    const auto it = m_users.find(sessionId);
    if (it == m_users.end()) {
        return false;
    }
    User& user = it->second;
    if (liveLocked(user, now(), steadyNow())) {
        zek::log::debug(ZEK_LOG_LOC, "User {} active", reference(sessionId));
        return true;
    }
    if (!user.ended) {
        // For good: a wall clock set back later, or a restart, must not bring it back.
        user.ended = true;
        if (!m_userFile.empty())
            expireInFileLocked({sessionId});
    }
    // A client may keep sending an expired session's cookie.
    CALDER_STRETCH_LOG(info_l, "User {} expired", reference(sessionId));
    return false;
}

bool UserManagement::isUserActive(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    return isActiveLocked(sessionId);
}

std::string UserManagement::getUserGroup(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    zek::log::debug(ZEK_LOG_LOC, "Check user: {}", reference(sessionId));
    const auto it = m_users.find(sessionId);
    if (it == m_users.end()) {
        return {};
    }
    zek::log::debug(ZEK_LOG_LOC, "UserGroup: {}", it->second.group);
    return it->second.group;
}

bool UserManagement::isSuperAdminUser(const std::string& sessionId) { return getUserGroup(sessionId) == "root"; }

std::string UserManagement::convertTimeToString(const pt::ptime& time) {
    std::string text = pt::to_iso_extended_string(time);
    if (const auto t = text.find('T'); t != std::string::npos) {
        text[t] = ' ';
    }
    return text;
}

std::string UserManagement::getJsonUserList() {
    std::lock_guard<std::mutex> guard(m_lock);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& [id, user] : m_users) {
        writer.StartObject();
        writer.Key("sessionID");
        writer.String(reference(id).c_str());
        writer.Key("group");
        writer.String(user.group.c_str(), static_cast<rapidjson::SizeType>(user.group.size()));
        writer.Key("loginTime");
        writer.String(convertTimeToString(user.loginTime).c_str());
        writer.Key("expireTime");
        writer.String(convertTimeToString(user.expireTime).c_str());
        writer.EndObject();
    }
    writer.EndArray();
    return buffer.GetString();
}

std::size_t UserManagement::size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_users.size();
}

namespace {
std::string fileLine(const User& user) {
    // An ended session's line says so whatever the clock shows at the next start.
    return user.sessionId + "," + user.group + "," + pt::to_iso_string(user.loginTime) + "," +
           (user.ended ? std::string("19700101T000000") : pt::to_iso_string(user.expireTime)) + "\n";
}
}  // namespace

bool UserManagement::writeLocked() {
    std::string text;
    for (const auto& [id, user] : m_users) {
        text += fileLine(user);
    }
    // What stands at the name and is no file (a folder) is set aside, and the file made afresh.
    bool ok = false;
    if (!m_userFile.empty()) {
        const platform::FileWrite written = platform::replaceFile(m_userFile, text);
        for (const auto& line : written.setAside) {
            zek::log::warn(ZEK_LOG_LOC, "{}", line);
        }
        ok = written.done;
    }
    zek::log::debug(ZEK_LOG_LOC, "Serialized {} user accounts.", m_users.size());
    if (ok) {
        m_unsaved.clear();
        m_rewrite = false;
    }
    return ok;
}

bool UserManagement::appendLocked() {
    std::string text;
    for (const auto& id : m_unsaved) {
        const auto it = m_users.find(id);
        if (it != m_users.end()) text += fileLine(it->second);
    }
    if (text.empty()) {
        m_unsaved.clear();
        return true;
    }
    if (!zek::appendToFile(m_userFile, text)) {
        // No file yet, or a part of a line may stand in it now: the whole file is written again.
        return writeLocked();
    }
    m_unsaved.clear();
    return true;
}

bool UserManagement::saveUserToFile() { return save(false); }

bool UserManagement::rewriteUserFile() { return save(true); }

bool UserManagement::save(bool evenEmpty) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_users.empty() && !evenEmpty) {
        return true;
    }
    settleLocked();
    // A login adds one line; the file is written whole only when something left the store or a
    // session has less time left than its line says.
    const bool ok = (evenEmpty || m_rewrite || m_userFile.empty()) ? writeLocked() : appendLocked();
    if (!ok) {
        zek::log::error(ZEK_LOG_LOC, "Unable to write the users file");
        return false;
    }
    return true;
}

void UserManagement::restoreUserFromFile() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Read without waiting: a FIFO at the file would hold the start before any server listens.
    std::string text;
    if (::access(m_userFile.c_str(), R_OK | W_OK) != 0 ||
        zek::readStartFile(m_userFile, text) != zek::StartFile::read) {
        zek::log::warn(ZEK_LOG_LOC, "Failed to open: \"{}\"", m_userFile);
        return;
    }
    std::istringstream in(text);
    zek::log::debug(ZEK_LOG_LOC, "File opened: {}", m_userFile);
    // The file is appended to from here on; a line not taken must not stay in it.
    bool dropped = !m_users.empty();
    std::size_t lines = 0;
    std::size_t expired = 0;
    try {
        std::string word;
        while (in >> word) {
            ++lines;
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (;;) {
                const auto comma = word.find(',', start);
                fields.push_back(word.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (fields.size() != 4) {
                continue;
            }
            // from_iso_string reads more than the basic form; only that form is a stored time.
            const auto readTime = [](const std::string& text) {
                if (text.size() != 15 || text[8] != 'T') {
                    throw std::invalid_argument("not a time");
                }
                return pt::from_iso_string(text);
            };
            User user{fields[0], fields[1], readTime(fields[2]), readTime(fields[3]), ++m_serial};
            if (user.loginTime.is_special() || user.expireTime.is_special()) {
                throw std::invalid_argument("not a time");
            }
            // Nothing logged per session: a file may hold thousands. What a session has left is
            // no more than its expiry less now, nor than its whole lifetime: a login stamped
            // ahead of now was made while the clock ran ahead, and is not lengthened by its step back.
            const auto at = now();
            const pt::time_duration left = user.expireTime - std::max(at, user.loginTime);
            // A century at most: the forward clock's range holds no more beside its own.
            constexpr std::int64_t kMostLeft = 100LL * 366 * 86400;
            user.deadline =
                steadyNow() +
                std::chrono::seconds(
                    left.is_negative() ? 0 : std::min<std::int64_t>(left.total_seconds(), kMostLeft));
            const bool live = at < user.expireTime && !left.is_negative() && left.total_seconds() > 0;
            if (!live) {
                ++expired;
            } else {
                m_users.emplace(fields[0], std::move(user));
            }
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        dropped = true;
    }
    m_rewrite = dropped || m_users.size() != lines;
    m_unsaved.clear();
    zek::log::info(ZEK_LOG_LOC, "Sessions restored: {} live, {} expired dropped", m_users.size(), expired);
}

void UserManagement::saveExModeSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_exModeSession = sessionId;
}

std::string UserManagement::getExModeSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    // An expired owner holds nothing: what it owned ends with it.
    if (!m_exModeSession.empty()) {
        const auto it = m_users.find(m_exModeSession);
        if (it == m_users.end() || !(now() < it->second.expireTime))
            m_exModeSession.clear();
    }
    return m_exModeSession;
}

void UserManagement::registerSession(const std::string& sessionId, const std::string& group) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto at = now();
    m_users[sessionId] =
        User{sessionId, group, at, at + pt::hours(24), ++m_serial, steadyNow() + std::chrono::hours(24)};
}

void UserManagement::removeSession(const std::string& sessionId) { deleteUser(sessionId); }

void UserManagement::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_users.clear();
    m_exModeSession.clear();
    m_unsaved.clear();
    m_rewrite = true;
    m_sessionLimit = kDefaultSessionLimit;
}
