#include "UserManagement.h"

#include "logger/log.h"

std::shared_ptr<UserManagement> UserManagement::instance() {
    static auto manager = std::make_shared<UserManagement>();
    return manager;
}

void UserManagement::setUserFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userFile = path;
}

bool UserManagement::restoreUserFromFile() { return true; }

bool UserManagement::saveUserToFile() { return true; }

bool UserManagement::isUserActive(const std::string& sessionId) {
    zek::log::trace(ZEK_LOG_LOC, "Check user: {}", sessionId);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sessions.count(sessionId) != 0) {
        zek::log::debug(ZEK_LOG_LOC, "User {} active", sessionId);
        return true;
    }
    zek::log::info(ZEK_LOG_LOC, "User {} expired", sessionId);
    return false;
}

void UserManagement::registerSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.insert(sessionId);
}

void UserManagement::removeSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.erase(sessionId);
}
