#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// The one root of the print tree, shared by every print and list. It is built once and only
// read afterwards (no print-only children, no configuration children under an empty path), so
// walks from several terminals run side by side without a lock.
class TPB_Top : public TolkPathBase {
  public:
    static TPB_Top& getInstance();
    TPB_Top();
};

// /app
class TPBApp : public TolkPathBase {
  public:
    TPBApp();
};

// /par: the parameter groups, a few leaves of its own, and every configuration value below
// par that no group covers.
class TPBPar : public TolkPathBase {
  public:
    TPBPar();
};

// /par/time and /par/time/utc: the system clock's UTC time of day and date.
class TPBParTime : public TolkPathBase {
  public:
    TPBParTime();
};
class TPBParTimeUTC : public TolkPathBase {
  public:
    TPBParTimeUTC();
};
std::string TimeFromSystemTime();
std::string DateFromSystemTime();
// The texts of one instant: "%H:%M:%S.mmm", and the date ("2024-01-05") or one blank before
// June 2023.
std::string TimeOfDayText(std::int64_t nanosecondsSince1970);
std::string DateText(std::time_t secondsSince1970);
int PrintParTimeUtcClock(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintParTimeUtcDate(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);

// /par/waas: the module's SBAS settings, asked anew at every print.
class TPBParWaas : public TolkPathBase {
  public:
    TPBParWaas();
};
int PrintParWaas1Instead0(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                          std::string& out);
int PrintParWaas1Msg0as(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
// /par/nmea/ver: the module's NMEA version as the receiver names it.
int PrintParNmeaVer(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

// /par/pos/pd/nbeam: the laser height aid's settings from the configuration, plus views of the
// active transmitter's calibration and the sensor id kept in memory. The stored per-transmitter
// vectors themselves are refused.
class TPBParPosPdNbeam : public TolkPathBase {
  public:
    TPBParPosPdNbeam();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};
extern const std::vector<std::string> kClbSiteValueNames;
int PrintParPosPdNbeamClbRun(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                             std::string& out, const std::string& leafPath);
int PrintParPosPdNbeamClbSite(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                              std::string& out, const std::string& leafPath, const std::string& name,
                              bool (*const& keyFn)(const std::string& name, std::string& key));
// The key of a site leaf ("...clb.sigma._3") to its element of the active transmitter's vector
// ("...clb.sigma_v._<aid+1>._3"); false without a ".".
bool clbSiteVarKey(const std::string& name, std::string& key);
int PrintParPosPdNbeamSensid(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                             std::string& out);

// /msg: the message families, and the message sets whose names begin with "def".
class TPBMsg : public TolkPathBase {
  public:
    TPBMsg();
};
// One family's messages: {period,phase,count,flags} each.
class TPBMsgPrinter : public TolkPathBase {
  public:
    explicit TPBMsgPrinter(const std::string& path);
    static int getNodeInfo(const std::string& key, double& period, double& phase, int& count, unsigned& flags);
    static int printNode(const std::string& key, std::string& out);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& option) override;
};
// One message set: its entries fall back to the message's own entry for what they leave out.
class TBPMsgDef : public TPBMsgPrinter {
  public:
    explicit TBPMsgDef(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& option) override;
};

// Calls fn with each sub-key name of key in the configuration's order, "," between two calls:
// 6 when the key is missing, 9 when it has no sub-keys.
int iterateKeys(std::string key, std::ostream& os, const std::function<void(const std::string&)>& fn);
// "_1004" is the stored form of the element "1004".
std::string cleanupUnderscore(const std::string& name);

int PrintParLpm(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParUserID(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

}  // namespace tolk::remote::print
