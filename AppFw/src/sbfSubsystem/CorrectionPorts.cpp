#include "sbfSubsystem/CorrectionPorts.h"

#include <atomic>

namespace correctionPorts {
namespace {
std::atomic<Query> g_rtcm3{nullptr}, g_rtcm{nullptr}, g_cmr{nullptr}, g_auto{nullptr};

ConnectionPORTS ask(const std::atomic<Query>& q) {
    const Query f = q.load();
    return f ? f() : PORT_NONE;
}
}  // namespace

void setQueries(Query rtcm3, Query rtcm, Query cmr, Query autoPort) {
    g_rtcm3 = rtcm3;
    g_rtcm = rtcm;
    g_cmr = cmr;
    g_auto = autoPort;
}

ConnectionPORTS currentRtcm3Port() { return ask(g_rtcm3); }
ConnectionPORTS currentRtcmPort() { return ask(g_rtcm); }
ConnectionPORTS currentCmrPort() { return ask(g_cmr); }
ConnectionPORTS currentAutoPort() { return ask(g_auto); }

}  // namespace correctionPorts
