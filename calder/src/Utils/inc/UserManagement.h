// The web users' sessions as the template store asks about them. This small form keeps no stored
// sessions: a session is active only while it is registered (the tests register theirs); the
// configuration API's user manager replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

class UserManagement {
  public:
    static std::shared_ptr<UserManagement> instance();

    void setUserFile(const std::string& path);
    bool restoreUserFromFile();
    bool saveUserToFile();
    bool isUserActive(const std::string& sessionId);

    void registerSession(const std::string& sessionId);
    void removeSession(const std::string& sessionId);

  private:
    std::mutex m_lock;
    std::string m_userFile;
    std::set<std::string> m_sessions;
};
