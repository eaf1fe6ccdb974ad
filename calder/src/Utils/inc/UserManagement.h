// The process-wide store of the web interface's login sessions, by session id, kept in the users
// file so that a restart does not log everybody out. One lock serialises every operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

struct User {
    std::string sessionId;
    std::string group;
    boost::posix_time::ptime loginTime;   // local time, whole seconds
    boost::posix_time::ptime expireTime;  // not active from here on
    std::uint64_t serial = 0;             // login order within this run, for equal login times
    // The end of the session on a clock that only goes forward: the wall-clock times follow the
    // board's clock, which may step either way, and a step must neither lengthen a session nor
    // bring back one that ended.
    std::chrono::steady_clock::time_point deadline{};
    // Ended for good: seen expired on either clock.
    bool ended = false;
};

class UserManagement {
  public:
    static std::shared_ptr<UserManagement> instance();
    // What log lines show of a session: the first 8 hex digits of the id's SHA-256.
    static std::string reference(const std::string& sessionId);

    // The most sessions a group holds at once; a login beyond them ends the group's oldest
    // (expired ones first), in memory at least when the users file cannot be written.
    static constexpr std::size_t kDefaultSessionLimit = 32;
    void setSessionLimit(std::size_t limit);

    void setUserFile(const std::string& path);
    void restoreUserFromFile();
    // Brings the file up to date with the store: the sessions added since the last write are
    // appended; the whole file is written again only when sessions were removed or the file
    // held lines that were not taken. With no session the file is left as it is. False when it
    // could not be written.
    bool saveUserToFile();
    // Writes the file also when no session is left, so that removed sessions stay gone after a
    // restart.
    bool rewriteUserFile();

    // False when the session is present already (then nothing changed).
    bool addUser(const std::string& sessionId, const std::string& group, std::int32_t lifetime);
    // Removes the session from memory only.
    bool deleteUser(const std::string& sessionId);
    // Removes every session of the group and ends them in the users file.
    bool deleteUserbyName(const std::string& group);
    // Ends the sessions that `which` picks, in memory and in the users file, so that none comes
    // back at a restart: the file is written whole, or (when that cannot be done, on a full disk)
    // each ended session's line is marked expired in place. False when neither held; then the
    // sessions stay as they were. `ended`, when given, receives the ids ended.
    bool endSessions(const std::function<bool(const User&)>& which,
                     std::vector<std::string>* ended = nullptr);
    bool isUserActive(const std::string& sessionId);
    bool isSuperAdminUser(const std::string& sessionId);
    // The group name of the session ("root", "admin", "user", "guest"); empty when there is none.
    std::string getUserGroup(const std::string& sessionId);
    // Every session as a JSON array; sessions are named by their reference, never by their id.
    std::string getJsonUserList();
    static std::string convertTimeToString(const boost::posix_time::ptime& time);
    std::size_t size();

    // The session that owns exclusive terminal mode; empty means none, also once that session
    // logged out, was removed or expired.
    void saveExModeSession(const std::string& sessionId);
    std::string getExModeSession();

    // Tests: the wall clock (local time) and the clock that only goes forward; empty functions
    // restore the system's.
    static void setClocksForTesting(std::function<boost::posix_time::ptime()> wall,
                                    std::function<std::chrono::steady_clock::time_point()> steady);

    // Tests: an active admin session, and a store emptied without touching the file.
    void registerSession(const std::string& sessionId, const std::string& group = "admin");
    void removeSession(const std::string& sessionId);
    void clear();

  private:
    bool deleteLocked(const std::string& sessionId);
    bool isActiveLocked(const std::string& sessionId);
    bool writeLocked();
    bool appendLocked();
    bool save(bool evenEmpty);
    bool evictLocked(const std::string& group);
    // evenUnwritten: ended in memory also when the file cannot record it.
    bool endLocked(const std::function<bool(const User&)>& which, std::vector<std::string>* ended,
                   bool evenUnwritten);
    bool expireInFileLocked(const std::vector<std::string>& ids);
    // Live on both clocks and not ended.
    static bool liveLocked(const User& user, const boost::posix_time::ptime& wall,
                           std::chrono::steady_clock::time_point steady);
    // Brings the wall-clock times of the live sessions down to what they have left on the clock
    // that only goes forward, so that the file never promises more after a restart.
    void settleLocked();

    std::mutex m_lock;
    std::string m_userFile;
    std::map<std::string, User> m_users;
    std::size_t m_sessionLimit = kDefaultSessionLimit;
    std::uint64_t m_serial = 0;
    std::vector<std::string> m_unsaved;  // added since the file was last written
    bool m_rewrite = false;              // the file holds sessions the store no longer has
    std::string m_exModeSession;
};
