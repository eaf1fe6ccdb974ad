/*
 * Takes the session id out of the User cookie, and describes a cookie for the log by its length
 * alone, so that its content stays out.
 */
#include "ISocketAdapter.h"

#include <boost/regex.hpp>

#include "StretchLog.h"
#include "logger/log.h"

namespace socketadapter {

std::string sessionIdFromCookie(const std::string& cookie) {
    std::string id;
    if (cookie.empty()) {
        zek::log::debug(ZEK_LOG_LOC, "User cookie empty");
    } else {
        // Compiled once. The id ends at the first character outside \w: "a=1; User=token:ab12;
        // b=2" gives "ab12". Without a match the id stays empty.
        static const boost::regex token("User=token:(\\w+)", boost::regex::perl);
        boost::smatch match;
        if (boost::regex_search(cookie, match, token)) {
            id = match[1].str();
        } else {
            // Any client can send a cookie of its own: said once a stretch.
            CALDER_STRETCH_LOG(warn_l, "User token not found: {}", cookieForLog(cookie));
        }
    }
    zek::log::debug(ZEK_LOG_LOC, "Using session id: {}", UserManagement::reference(id));
    return id;
}

std::string cookieForLog(const std::string& cookie) {
    return cookie.empty() ? std::string("no cookie") : "a cookie of " + std::to_string(cookie.size()) + " bytes";
}

}  // namespace socketadapter
