#include "util/Stats.h"

#include <poll.h>

#include "framework/Log.h"

namespace orvelle::util {

StatsQuery::StatsQuery(const char* ownName) : _endpoint(ownName, &_handler) {
    registerStatsMessages();
}

bool StatsQuery::run(const char* daemon, cMXIPCMsg& request, const char* requestName, int waitMs) {
    if (_endpoint.Send(daemon, &request) < 0)
        framework::log::error("orvelle", std::string("mxipcClient.Send(\"") + daemon + "\", " + requestName +
                                             ") failed");
    const int fd = _endpoint.GetFd();
    if (fd < 0) {
        framework::log::error("orvelle", "mxipcClient.GetFd() failed");
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) > 0)
        _endpoint.Process();
    return true;
}

std::string DurationText(std::uint32_t d) {
    if (d > 18000)
        return std::to_string(d / 3600) + " hours";
    if (d > 300)
        return std::to_string(d / 60) + " minutes";
    return std::to_string(d) + " seconds";
}

}  // namespace orvelle::util
