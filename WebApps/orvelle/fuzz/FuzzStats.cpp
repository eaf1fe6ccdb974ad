// Fuzz target: the status daemons' replies (types 8, 15, 22 and the requests) through an endpoint's
// decoders into the handler, and the serial daemon's stats reply.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "daemons/Seriald.h"
#include "daemons/StatsMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (registerStatsMessages(), true);
    (void)registered;
    orvelle::util::MxipcHandler handler;
    cMXIPC endpoint("fuzz", &handler);
    (void)endpoint.Deliver(data, size, "seriald", 0);
    (void)endpoint.Deliver(data, size, "statusd", 0);
    std::vector<SerialdMsg::PortStats> ports;
    if (SerialdMsg::parseStatsReply(data, size, ports) && ports.size() > SerialdMsg::kStatsPorts)
        __builtin_trap();
    return 0;
}
