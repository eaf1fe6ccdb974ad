#pragma once

#include <cstdint>
#include <string>

#include "daemons/StatsMessages.h"

namespace orvelle::util {

// One statistics request to a status daemon and at most one reply, within one status call. The
// endpoint is closed before the handler deletes the replies it kept.
class StatsQuery {
  public:
    explicit StatsQuery(const char* ownName);

    // Sends the request and waits up to `waitMs` for the answer; false when our endpoint cannot be
    // opened (then nothing is waited for). `requestName` names the request in the log.
    bool run(const char* daemon, cMXIPCMsg& request, const char* requestName, int waitMs = 1000);

    const MxipcHandler& replies() const { return _handler; }

  private:
    MxipcHandler _handler;
    cMXIPC _endpoint;
};

// Seconds as the status pages show a duration: hours above 18000, minutes above 300.
std::string DurationText(std::uint32_t seconds);

}  // namespace orvelle::util
