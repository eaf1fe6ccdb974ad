#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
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
// A /par child whose nodes live in a library that links this one (the owners they read link the
// print tree themselves); registered once at start-up, before the first print.
void registerParNode(const std::string& name, TolkPathBase::NodeFactory factory);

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
std::string DateText(std::int64_t secondsSince1970);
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

// /app/ble: the local Bluetooth address, the LE power limit and the broadcast listener's state.
class TPBAppBle : public TolkPathBase {
  public:
    TPBAppBle();
};
int AppBleDeviceAddr(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int AppBleDeviceTxPower(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int AppBleClientState(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
// /app/ntrip: whether the two NTRIP servers and the caster are switched on.
class TPBAppNtrip : public TolkPathBase {
  public:
    TPBAppNtrip();
};
int printAppNtripInstanceMode(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                              std::string& out, const std::string& section, const std::string& key);

// /cur: the asking terminal's device path and the message loggers' current files.
class TPBCur : public TolkPathBase {
  public:
    TPBCur();
};
class TPBCurTerm : public TolkPathBase {
  public:
    explicit TPBCurTerm(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};
// /cur/log[/<id>]: the file of a logger named by free text, "a" by default.
class TPBCurLog : public TolkPathBase {
  public:
    explicit TPBCurLog(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};
// /cur/file/<id>: one child per message logger, from a table built once loggers exist.
class TPBCurFile : public TolkPathBase {
  public:
    explicit TPBCurFile(const std::string& path);
};
int PrintCurFile(const std::string& id, const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                 std::string& out);
// "/log/<name>", or empty for an empty name.
std::string prePendLog(const std::string& name);

// /dev: /dev/blk/cur and one /dev/blk/<name> per configured block device.
class TPBDev : public TolkPathBase {
  public:
    TPBDev();
};
// Blocks of 4096 bytes of the data partition, whichever device is named.
class TPBDevBlk_ : public TolkPathBase {
  public:
    explicit TPBDevBlk_(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};

// /log: the data loggers' files below their root folder. print shows one file, one folder or
// every file below a folder; list shows the names of all files as a tree.
class TPBLog : public TolkPathBase {
  public:
    TPBLog();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;

    int printFileOrDirectory(const std::string& path, const std::string& rest, const TolkVerboseState& state,
                             std::string& out) const;
    int printAllFiles(const std::string& path, const std::string& rest, const TolkVerboseState& state,
                      std::string& out) const;
    void traverseDirectory(const std::string& root);

  private:
    bool _listBuilt = false;
};
struct LogFileStatus {
    enum class Type { regular, folder, other };
    Type type = Type::other;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970, UTC
};
// {S,T}, S or {N,S,E} by the option text; a blank before S only for a plain one-file print.
void appendFileInfo(std::string_view name, const LogFileStatus& status, std::ostream& os,
                    const TolkVerboseState& state, bool oneFile);
int printLogFileEntry(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
                      const std::string& fullPath, const std::string& relativePath);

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
