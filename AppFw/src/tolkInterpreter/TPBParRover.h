#pragma once


#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// /par/base: the base-integrity engine's debug switch besides the stored settings.
class TPBParBase : public TolkPathBase {
  public:
    TPBParBase();
    // The configuration keys of the base-integrity parameters, for the engine that reloads them.
    static const std::string par1;  // sentryblock, boolean
    static const std::string par2;  // sentry, boolean
    static const std::string par3;  // sentryto, integer
    static const std::string par4;  // sentrymvto, boolean
    static const std::string par5;  // sentrycemu, boolean
    static const std::string par6;  // sentrybrd, real
    static const std::string par7;  // sentryperiod, integer
};

// /par/rover: what the rover has received about its base. The SBF converters write these; the
// print nodes read them, each under its own mutex.
class TPBParRover : public TolkPathBase {
  public:
    TPBParRover();
    // Reference-station id of the last PVT block that changed it.
    static std::uint16_t baseID;
    static std::mutex baseID_mutex;
    static void storeBaseID(std::uint16_t id);
    // Antenna descriptor of the last RTCM 1033 (made safe for the terminal and the web parser).
    static std::string RTCMAntennaID;
    static std::mutex RTCMAntennaID_mutex;
    // Receiver maker label of the last RTCM 1033, in double quotes.
    static std::string RTCMReceiverType;
    static std::mutex RTCMReceiverType_mutex;
};

// /par/rtcm3: two fields of the module's RTCM 3 formatting, asked at each print, and the MSM
// signal setting.
class TPBParRtcm3 : public TolkPathBase {
  public:
    TPBParRtcm3();
    static const std::string par1;  // the base's RTCM 3 text message
    static const std::string par2;  // the RTCM 3 reference-station id, unsigned
};

// The owner of the base integrity monitor says whether its debug output is on.
void setSentryDebugQuery(std::function<bool()> query);
int PrintParSentryDebug(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintParRoverBaseAntGotId(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                              std::string& out);
int PrintParRoverBaseRcvGotClass(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                 std::string& out);
int PrintParRoverBasePosGotGpsXyz(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                  std::string& out);
int PrintParRoverBasePosGotGpsGeo(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                  std::string& out);
int PrintParRoverBaseId(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintParRtcm3BaseStid(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                          std::string& out);
int PrintParRtcm3BaseSvm(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintParRtcm3MsmSingals(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out);

}  // namespace tolk::remote::print
