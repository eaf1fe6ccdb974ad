// The web users' sessions as the template store asks about them. This small form keeps no stored
// sessions: a session is active only while it is registered (the tests register theirs); the
// configuration API's user manager replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <map>
#include <string>

class UserManagement {
  public:
    static std::shared_ptr<UserManagement> instance();
    // What log lines show of a session: the first 8 hex digits of the id's SHA-256.
    static std::string reference(const std::string& sessionId);

    void setUserFile(const std::string& path);
    bool restoreUserFromFile();
    bool saveUserToFile();
    bool isUserActive(const std::string& sessionId);

    // The group name of the session ("admin", "user", "guest"); empty when there is none.
    std::string getUserGroup(const std::string& sessionId);
    // The session that owns exclusive terminal mode; empty means none.
    void saveExModeSession(const std::string& sessionId);
    std::string getExModeSession();

    void registerSession(const std::string& sessionId, const std::string& group = "admin");
    void removeSession(const std::string& sessionId);

  private:
    std::mutex m_lock;
    std::string m_userFile;
    std::map<std::string, std::string> m_sessions;
    std::string m_exModeSession;
};
