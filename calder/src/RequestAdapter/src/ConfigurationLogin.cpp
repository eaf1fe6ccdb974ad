// Login, logout, the session cookie and the user endpoints of the configuration API.
#include <algorithm>
#include <list>

#include <cjson/cJSON.h>

#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "HeaderGenerator.h"
#include "StretchLog.h"
#include "TemplateManager/TemplateManager.h"
#include "UserManagement.h"
#include "auth_ticket.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {
const std::string kLoginRefused = "Cannot satisfy the request";
const char* const kClearingCookie = "User=; expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=0; path=/";
constexpr std::int64_t kMaxCookieLifetime = 31536000;

struct JsonHolder {
    explicit JsonHolder(const std::string& text) : node(zek::parseCJson(text)) {}
    ~JsonHolder() { cJSON_Delete(node); }
    JsonHolder(const JsonHolder&) = delete;
    JsonHolder& operator=(const JsonHolder&) = delete;
    cJSON* node;
};

// Takes a member (name in any case, the first match) out of object: a string's text, as the
// password change stores it (its escapes undone), anything else as compact JSON text.
bool takeMember(cJSON* object, const char* name, std::string& out) {
    cJSON* item = cJSON_DetachItemFromObject(object, name);
    if (item == nullptr) return false;
    out = cJSON_IsString(item) && item->valuestring != nullptr ? std::string(item->valuestring)
                                                               : zek::cJSON_Compact(item);
    cJSON_Delete(item);
    return true;
}

// One 400 record for the members left over, with their count; true when there was none. A login
// takes bodies without a session: thousands of keys make neither as many records nor lines.
bool noUnexpectedKeys(cJSON* object, const std::shared_ptr<ClientRequest>& request) {
    std::list<std::string> keys;
    if (object->child != nullptr) {
        getKeysTree(object->child, "", keys, "");
    }
    if (keys.empty()) {
        return true;
    }
    std::string details = "Invalid key for: " + keys.front();
    if (keys.size() > 1)
        details += " and " + std::to_string(keys.size() - 1) + " more unknown keys";
    request->setErrorVector(calder_errors::eBadRequest, kLoginRefused, details);
    CALDER_STRETCH_LOG(warn_l, "Invalid input: {}", details);
    return false;
}

}  // namespace

std::string CConfigurationManager::clientAddress(const std::shared_ptr<ClientRequest>& request) {
    auto json = request->getJson();
    return json ? json->getHeader("X-Remote-Addr") : std::string();
}

void CConfigurationManager::registerLoginRows() {
    using P = Permission;
    const std::uint16_t getPost = P::eptGet | P::eptPost;
    registerOpen(cst::CALDER_LOGIN_URL, P::eptPost, &CConfigurationManager::HandleLogin);
    registerOpen(cst::CALDER_AUTOLOGIN_URL, P::eptPost, &CConfigurationManager::HandleAutoLogin);
    registerOpen(cst::CALDER_LOGOUT_URL, P::eptPost, &CConfigurationManager::HandleLogout);
    registerOpen("/config/isPasswordDefault", P::eptGet, &CConfigurationManager::HandleIsPasswdDefault);
    registerRestricted(cst::CALDER_USER_STATUS, getPost, Permission(getPost, getPost, getPost, getPost),
                       &CConfigurationManager::HandleUserStatus);
    registerRestricted(cst::CALDER_COOKIE_TIME, P::eptPost, Permission(P::eptPost, P::eptPost, 0, 0),
                       &CConfigurationManager::HandleSetCookieExpireTime);
    registerRestricted(cst::CALDER_GUEST_MANAGE, getPost, Permission(getPost, getPost, P::eptGet, P::eptGet),
                       &CConfigurationManager::HandleGuest);
    registerRestricted(cst::CALDER_SESSIONS_URL, P::eptGet, Permission(P::eptGet, P::eptGet, 0, 0),
                       &CConfigurationManager::HandleSessions);
    const std::uint16_t getPut = P::eptGet | P::eptPut;
    registerRestricted(cst::CALDER_USER_MANAGEMENT_URL, getPut, Permission(getPut, getPut, getPut, 0),
                       &CConfigurationManager::HandleUserManagement);
}

bool CConfigurationManager::addAuthenticationCookie(std::shared_ptr<ClientRequest> request, const std::string& group) {
    auto& settings = Configurator::instance();
    const std::int32_t lifetime = settings.get_int(cst::CONF_COOKIE_EXPIRE_TIME, 86400);
    AuthTicket ticket(settings.get_cookie_secret());
    if (!ticket.valid()) {
        zek::log::error(ZEK_LOG_LOC, "No random bytes for a session id");
        request->setErrorVector(calder_errors::eInternalError, kLoginRefused, "Unable to create a session");
        return false;
    }
    std::string sessionId;
    const std::string token = ticket.generateToken(group, sessionId);
    HeaderAttributes attributes;
    attributes.setHeaderPath("/");
    attributes.setExpireTime(lifetime);
    attributes.setHttpOnly(true);
    attributes.setSameSite("Strict");
    auto json = request->getJson();
    attributes.setSecure(json && json->getHeader("X-Forwarded-Proto") == "https");
    HeaderGenerator cookie("User");
    cookie.setValue(token);
    const std::string value = cookie.composeHeader(attributes);
    HeaderGenerator shown("User");
    shown.setValue("session " + UserManagement::reference(sessionId));
    zek::log::debug(ZEK_LOG_LOC, "Login accepted: {}", shown.composeHeader(attributes));
    auto users = UserManagement::instance();
    if (!users->addUser(sessionId, group, lifetime)) {
        request->setErrorVector(calder_errors::eInternalError, kLoginRefused, "Unable to create a session");
        return false;
    }
    request->addConnectionHeader("Set-Cookie", value);
    // A session whose line cannot be written (a full disk) lasts until the next start.
    users->saveUserToFile();
    // The group's oldest session may have ended to make room, others may have expired: their
    // templates go with them.
    m_templateManager.forgetEndedSessions();
    return true;
}

bool CConfigurationManager::HandleLogin(const std::string& body, Permission::EPermissionType /*method*/,
                                        std::shared_ptr<ClientRequest> request) {
    if (!enterPending(request)) {
        return false;
    }
    const auto refuse = [&](calder_errors::EErrorType code, const std::string& details) {
        request->setErrorVector(code, kLoginRefused, details);
        return false;
    };
    if (body.empty()) {
        return refuse(calder_errors::eBadRequest, "Body empty");
    }
    std::string user;
    std::string password;
    {
        JsonHolder parsed(body);
        if (parsed.node == nullptr || !cJSON_IsObject(parsed.node) || !takeMember(parsed.node, "user", user) ||
            !takeMember(parsed.node, "password", password)) {
            return refuse(calder_errors::eBadRequest, "Invalid parameters");
        }
        if (!noUnexpectedKeys(parsed.node, request)) {
            return false;
        }
    }
    const std::string address = clientAddress(request);
    const auto finish = [&](bool ok) {
        request->onComplete();
        return ok;
    };
    // A browser that logged in before brings its device cookie: its guesses are counted for that
    // device alone, so neither a flood from elsewhere nor a restart keeps it out.
    auto json = request->getJson();
    std::string cookies = json ? json->getHeader("Cookie") : std::string();
    if (cookies.empty() && json)
        cookies = json->getHeader("cookie");
    const std::string device = m_devices->device(cookies, user);
    const auto admission = m_throttle.admit(address, device);
    if (admission == LoginThrottle::Admission::refused) {
        CALDER_STRETCH_LOG(warn_l, "Login refused: too many failed logins");
        request->setErrorVector(calder_errors::eUnauthorized, kLoginRefused, "Too many failed logins");
        return finish(false);
    }
    // An unknown user and a wrong password get the same answer and the same back-off, so that
    // the answer does not tell which user names exist.
    if (user == cst::USER_GROUP_ADMIN && !password.empty() &&
        Configurator::instance().check_admin_password(password)) {
        m_throttle.succeeded(address, admission, device);
        if (!addAuthenticationCookie(request, cst::USER_GROUP_ADMIN)) {
            return finish(false);
        }
        // Renewed at every login, for the same device.
        request->addConnectionHeader(
            "Set-Cookie",
            m_devices->setCookie(m_devices->issue(cst::USER_GROUP_ADMIN, device), cst::DEVICE_COOKIE_PATH,
                                 json && json->getHeader("X-Forwarded-Proto") == "https"));
        request->setErrorVector(calder_errors::eOk, "Success", "");
        return finish(true);
    }
    m_throttle.failed(address, device);
    request->setErrorVector(calder_errors::eUnauthorized, kLoginRefused, "Invalid credentials");
    return finish(false);
}

bool CConfigurationManager::HandleAutoLogin(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                            std::shared_ptr<ClientRequest> request) {
    const std::string address = clientAddress(request);
    if (address.empty() || !isIpFromUsb(address)) {
        request->setErrorVector(calder_errors::eForbidden, kLoginRefused, "Request not authorized");
        return false;
    }
    if (!enterPending(request)) {
        return false;
    }
    return addAuthenticationCookie(request, cst::USER_GROUP_ADMIN);
}

bool CConfigurationManager::HandleLogout(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                         std::shared_ptr<ClientRequest> request) {
    const std::string session = request->getUserInfo().sessionId;
    std::vector<std::string> ended;
    // Gone for good: the session must not come back from the file at the next start, or the
    // logout is not answered as done.
    if (!session.empty() && !UserManagement::instance()->endSessions(
                                [&](const User& u) { return u.sessionId == session; }, &ended)) {
        request->setErrorVector(calder_errors::eInternalError, kLoginRefused, "Unable to end the session");
        return false;
    }
    request->addConnectionHeader("Set-Cookie", kClearingCookie);
    if (!ended.empty()) {
        zek::log::info(ZEK_LOG_LOC, "User Logout {}", UserManagement::reference(session));
    } else {
        // Any client can log out without a session.
        CALDER_STRETCH_LOG(info_l, "Logout without a session");
    }
    // Its subscriptions and templates end with it.
    if (!session.empty() && m_dispatcher != nullptr && m_dispatcher->isInitialized()) {
        m_dispatcher->abortSession(session);
    }
    if (!ended.empty()) {
        m_templateManager.forgetEndedSessions();
    }
    return true;
}

bool CConfigurationManager::HandleUserStatus(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                             std::shared_ptr<ClientRequest> request) {
    const UserInfo& info = request->getUserInfo();
    if (UserManagement::instance()->isUserActive(info.sessionId)) {
        cJSON* group = cJSON_CreateString(info.user.c_str());
        request->setResult("{\"authorized\":true,\"group\":" + zek::cJSON_Compact(group) + "}");
        cJSON_Delete(group);
    } else {
        request->setResult("{\"authorized\":false}");
    }
    return true;
}

bool CConfigurationManager::HandleIsPasswdDefault(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                                  std::shared_ptr<ClientRequest> request) {
    if (m_tolkManager != nullptr && m_tolkManager->getStatus() == 4) {
        request->setResult(Configurator::instance().is_password_default() ? "\"True\"" : "\"False\"");
    } else {
        request->setResult("\"Not connected\"");
    }
    request->onComplete();
    return true;
}

bool CConfigurationManager::HandleSessions(const std::string& /*body*/, Permission::EPermissionType /*method*/,
                                           std::shared_ptr<ClientRequest> request) {
    request->setResult(UserManagement::instance()->getJsonUserList());
    return true;
}

bool CConfigurationManager::HandleSetCookieExpireTime(const std::string& body, Permission::EPermissionType /*method*/,
                                                      std::shared_ptr<ClientRequest> request) {
    if (body.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kLoginRefused, "Body empty");
        return false;
    }
    JsonHolder parsed(body);
    cJSON* value = parsed.node != nullptr && cJSON_IsObject(parsed.node)
                       ? cJSON_DetachItemFromObject(parsed.node, "expireValue")
                       : nullptr;
    if (value == nullptr) {
        request->setErrorVector(calder_errors::eBadRequest, kLoginRefused, "Invalid parameters");
        return false;
    }
    const double number = cJSON_IsNumber(value) ? cJSON_GetNumberValue(value) : 0.0;
    cJSON_Delete(value);
    if (!noUnexpectedKeys(parsed.node, request)) {
        return false;
    }
    // Whole seconds from one second to a year: anything else would be ignored later or make
    // every session dead at birth.
    const auto seconds = static_cast<std::int64_t>(number);
    if (static_cast<double>(seconds) != number || seconds < 1 || seconds > kMaxCookieLifetime) {
        request->setErrorVector(calder_errors::eBadRequest, kLoginRefused, "Invalid parameters");
        return false;
    }
    Configurator::instance().set_conf_value(cst::CONF_COOKIE_EXPIRE_TIME, std::to_string(seconds));
    return true;
}

bool CConfigurationManager::HandleUserManagement(const std::string& body, Permission::EPermissionType method,
                                                 std::shared_ptr<ClientRequest> request) {
    const auto refuse = [&](calder_errors::EErrorType code, const std::string& details) {
        request->setErrorVector(code, kLoginRefused, details);
        return false;
    };
    if (method != Permission::eptPut) {
        return refuse(calder_errors::eMethodNotAllowed, "Invalid permission for: settings/users");
    }
    // The one account is the administrator's: its password is changed by an administrator
    // session, not by whoever knows the old one.
    const auto group = request->getUserGroup();
    if (group != Permission::epgRoot && group != Permission::epgAdmin) {
        const std::string details = std::string("Invalid permission for: [user_permission] ") +
                                    cst::CALDER_USER_MANAGEMENT_URL;
        zek::log::warn(ZEK_LOG_LOC, "{}", details);
        return refuse(calder_errors::eUnauthorized, details);
    }
    JsonHolder parsed(body);
    const cJSON* admin = parsed.node != nullptr && cJSON_IsObject(parsed.node)
                             ? cJSON_GetObjectItemCaseSensitive(parsed.node, "admin")
                             : nullptr;
    if (admin == nullptr || !cJSON_IsObject(admin)) {
        return refuse(calder_errors::eBadRequest, "Invalid parameters");
    }
    bool spoiled = false;
    const auto member = [&](const char* name) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(admin, name);
        if (item == nullptr) return std::string();
        if (!cJSON_IsString(item)) {
            spoiled = true;
            return std::string();
        }
        return std::string(item->valuestring);
    };
    const std::string old = member("old");
    const std::string next = member("new");
    const std::string confirm = member("confirm");
    // An empty password would lock out every password login.
    if (spoiled || next != confirm || next.empty()) {
        return refuse(calder_errors::eBadRequest, "Invalid parameters");
    }
    // The hash takes no more: such a password could never be stored.
    if (next.size() > Configurator::maxPasswordBytes()) {
        return refuse(calder_errors::eBadRequest, "Invalid parameters: new: the password is longer than " +
                                                      std::to_string(Configurator::maxPasswordBytes()) +
                                                      " bytes");
    }
    const std::string address = clientAddress(request);
    bool accepted = false;
    if (!m_throttle.blocked(address) && Configurator::instance().check_admin_password(old)) {
        m_throttle.succeeded(address);
        accepted = true;
    } else if (!address.empty() && isIpFromUsb(address)) {
        accepted = true;
    } else if (m_throttle.blocked(address)) {
        return refuse(calder_errors::eUnauthorized, "Too many failed logins");
    } else {
        m_throttle.failed(address);
    }
    if (!accepted) {
        return refuse(calder_errors::eBadRequest, "Wrong current password");
    }
    // The current password again would leave a default password in place, and the API locked.
    if (Configurator::instance().check_admin_password(next)) {
        return refuse(calder_errors::eBadRequest, "the new password must differ");
    }
    // Whoever knew the old password keeps no session: the account's other sessions end first,
    // so that a password that is stored never leaves one of them alive.
    const std::string own = request->getUserInfo().sessionId;
    std::vector<std::string> ended;
    if (!UserManagement::instance()->endSessions(
            [&](const User& u) { return u.group == cst::USER_GROUP_ADMIN && u.sessionId != own; }, &ended)) {
        return refuse(calder_errors::eInternalError, "Unable to end the other sessions");
    }
    if (!ended.empty()) {
        zek::log::info(ZEK_LOG_LOC, "Password change: {} other sessions ended", ended.size());
    }
    if (m_dispatcher != nullptr && m_dispatcher->isInitialized()) {
        for (const auto& id : ended)
            m_dispatcher->abortSession(id);
    }
    if (!ended.empty()) {
        m_templateManager.forgetEndedSessions();
    }
    if (!Configurator::instance().set_admin_password(next)) {
        return refuse(calder_errors::eInternalError, "Unable to store the password");
    }
    return true;
}

bool CConfigurationManager::HandleGuest(const std::string& body, Permission::EPermissionType method,
                                        std::shared_ptr<ClientRequest> request) {
    if (method == Permission::eptPost) {
        if (body == "true") {
            m_guestAccess = true;
        } else {
            m_guestAccess = false;
            // Guest access off means no guest session comes back either.
            if (!UserManagement::instance()->endSessions(
                    [](const User& u) { return u.group == cst::USER_GROUP_GUEST; })) {
                request->setErrorVector(calder_errors::eInternalError, kLoginRefused,
                                        "Unable to end the guest sessions");
                return false;
            }
            m_templateManager.forgetEndedSessions();
        }
        return true;
    }
    request->setResult(m_guestAccess ? "true" : "false");
    return true;
}
