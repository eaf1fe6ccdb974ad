#pragma once

#include "connections/ConnectionTypes.h"

// The ports currently configured for each kind of corrections, as the converters that name a
// data link ask for them. The connections layer sits above the SBF intake, so it registers its
// getters at start-up; until then (and in tests that set none) every kind answers "no port".
namespace correctionPorts {

using Query = ConnectionPORTS (*)();
void setQueries(Query rtcm3, Query rtcm, Query cmr, Query autoPort);

ConnectionPORTS currentRtcm3Port();
ConnectionPORTS currentRtcmPort();
ConnectionPORTS currentCmrPort();
ConnectionPORTS currentAutoPort();

}  // namespace correctionPorts
