#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mosaicSubsystem/MosaicControllerIF.h"
#include "mosaicSubsystem/MosaicOutputNames.h"
#include "notification/MsgSubscription.h"
#include "notification/MsgType.h"

namespace Poco {
class Logger;
}

// Keeps the module's outputs in step with what all clients subscribed: one use count per module
// output key over every client, and the module commands for each output that comes on or goes
// off. Also owns the module's output streams and its minimum output interval.
class MosaicMessagesUtil {
  public:
    using TYPE = util::notification::TYPE;
    // TYPE of the module output, output interval (ms), NTRIP profile (empty for local clients).
    using OutputKey = std::tuple<TYPE, int, std::string>;
    // Per key the summed change of one subscription, or the new count of a key that crossed zero.
    using KeyCounts = std::map<OutputKey, int>;
    using UpdateEntry = std::pair<const OutputKey, int>;
    using Commands = std::vector<std::string>;

    static constexpr unsigned short kDisable = 0x800;
    static constexpr unsigned short kPhaseApplies = 0x2;

    explicit MosaicMessagesUtil(MosaicControllerIF& controller);

    // Reads the stream table and sends every stream's interval through setMinInterval.
    void initialize();
    // 0 applied or unchanged, 5 not an interval the module takes, else the failing send's result.
    int setMinInterval(int ms);
    // 0, or the first failing send's result; what could not be sent is resent with the next batch.
    int enableDisableMessages(const std::vector<MsgSubscription>& batch, const std::string& client);

    KeyCounts convertTolkMsgToMosaicMsgs(const MsgSubscription& subscription, const std::string& client);
    KeyCounts getUpdatedMosaicMsg(const std::vector<MsgSubscription>& batch, const std::string& client);
    Commands genMosaicCmds(const KeyCounts& updates, const std::string& client);
    template <eMsgType Kind>
    void genSbfNmeaCmds(const std::vector<std::pair<OutputKey, int>>& entries, Commands& commands,
                        const std::string& client);

    std::string getMosaicPort(eMsgType type, const std::string& client) const;
    std::string getNtripPort(std::string client) const;
    int getSbfNmeaSuitableInterval(int ms) const;
    std::string getStreamNameForInterval(int ms) const;

    void genRtcm3IntervalCmd(const UpdateEntry& entry, Commands& commands);
    void genCmrIntervalCmd(const UpdateEntry& entry, Commands& commands);
    void genRtcm2IntervalCmd(const UpdateEntry& entry, Commands& commands);
    void genRtcm3OutputCmd(const UpdateEntry& entry, Commands& commands, const std::string& client);
    void genRtcm2OutputCmd(const UpdateEntry& entry, Commands& commands, const std::string& client);
    void genCmrOutputCmd(const UpdateEntry& entry, Commands& commands, const std::string& client);
    static int getGcdInterval(const std::multiset<int>& values);

    // Status and tests.
    int countOf(const OutputKey& key) const;
    int minIntervalMs() const;
    std::map<int, std::string> streams() const;
    std::size_t pendingResync() const;
    // Entries of the use counts and interval sets: none once every client released its outputs.
    std::size_t keysHeld() const;
    // Dropping a cached message when its output goes off; the default reaches the notification
    // cache of the application.
    void setInvalidateHook(std::function<void(TYPE)> hook) { invalidate = std::move(hook); }

  private:
    template <class NameClass>
    using IntervalSets = std::map<typename NameClass::Type, std::multiset<int>>;
    // Module connection, name: how many output keys that are on need that output.
    using OutputUse = std::tuple<std::string, std::string, std::string>;

    template <class NameClass>
    void intervalCmd(IntervalSets<NameClass>& sets, const UpdateEntry& entry, int unitMs, int maxUnits,
                     const char* pattern, bool tenths, bool updateSets, Commands& commands);
    template <class NameClass>
    void outputCmd(const char* word, eMsgType kind, const UpdateEntry& entry, const std::string& client,
                   bool updateUses, Commands& commands);
    std::string outputConnection(eMsgType kind, const OutputKey& key, const std::string& client) const;
    // The commands that bring the given keys to their present state, without changing any count.
    Commands stateCmds(const std::set<OutputKey>& keys, const std::string& client);
    void appendByKind(const KeyCounts& entries, const std::string& client, bool updateState,
                      Commands& commands);
    int sendAll(const Commands& commands);
    int applyMinInterval(int ms);
    static bool allowedMinInterval(int ms);

    MosaicControllerIF& controller;
    mutable std::mutex mutex;
    KeyCounts mosaicMsgCounts;
    std::map<int, std::string> streamNames;
    int minInterval = 0;
    IntervalSets<Mosaic::CmrIntervalMsg> cmrIntervals;
    IntervalSets<Mosaic::Rtcm2IntervalMsg> rtcm2Intervals;
    IntervalSets<Mosaic::Rtcm2IntervalObsMsg> rtcm2ObsIntervals;
    IntervalSets<Mosaic::Rtcm3IntervalMsg> rtcm3Intervals;

    // The keys each enable produced, per client and TYPE, so that its disable releases exactly
    // those even when the interval, the streams or the profile changed in between.
    std::map<std::pair<std::string, TYPE>, std::deque<KeyCounts>> enabledKeys;
    std::map<OutputUse, int> outputUses;
    // Keys of a batch that failed part-way, per client: resent from their present state.
    std::map<std::string, std::set<OutputKey>> resync;
    std::function<void(TYPE)> invalidate;
    Poco::Logger& logger;
};
