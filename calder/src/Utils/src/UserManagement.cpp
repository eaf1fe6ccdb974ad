#include "UserManagement.h"

#include <openssl/evp.h>

#include "logger/log.h"

std::shared_ptr<UserManagement> UserManagement::instance() {
    static auto manager = std::make_shared<UserManagement>();
    return manager;
}

std::string UserManagement::reference(const std::string& sessionId) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(sessionId.data(), sessionId.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 4 && i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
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

void UserManagement::registerSession(const std::string& sessionId, const std::string& group) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions[sessionId] = group;
}

std::string UserManagement::getUserGroup(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? std::string() : it->second;
}

void UserManagement::saveExModeSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_exModeSession = sessionId;
}

std::string UserManagement::getExModeSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_exModeSession;
}

void UserManagement::removeSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.erase(sessionId);
}
