/*
 * Supplies the plain receivers behind one interface: one that only logs, and one that hands every
 * answer to a stored callback. The callback's arguments are body or error message, then error
 * details, then url.
 */
#include "IReceiveInterface.h"

#include "logger/log.h"

void IReceiveInterface::setUser(const std::string& user) {
    zek::log::debug(ZEK_LOG_LOC, "Request is changing user level: {}", user);
    m_userInfo.user = user;
}

bool CEmptyInterface::send(const std::string& /*body*/, const std::string& /*url*/,
                           Permission::EPermissionType /*method*/) {
    zek::log::trace(ZEK_LOG_LOC, "Sending response trough empty interface");
    return true;
}

bool CEmptyInterface::sendError(const ErrorStructVector& /*errors*/, const std::string& /*url*/) {
    zek::log::trace(ZEK_LOG_LOC, "Sending error response trougth empty interface");
    return false;
}

bool CCallbackInterface::send(const std::string& body, const std::string& url,
                              Permission::EPermissionType /*method*/) {
    // An unset callback reads as a failed send.
    return callback ? callback(body, std::string(), url) : false;
}

bool CCallbackInterface::sendError(const ErrorStructVector& errors, const std::string& url) {
    if (!callback) {
        return false;
    }
    // No errors still reaches the callback, with empty message and details; otherwise just the
    // first error is passed on.
    if (errors.empty()) {
        return callback(std::string(), std::string(), url);
    }
    return callback(errors.front().message, errors.front().details, url);
}
