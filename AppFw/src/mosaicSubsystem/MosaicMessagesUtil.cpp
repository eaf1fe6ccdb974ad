/*
 * Turns clients' message subscriptions into output commands for the receiver module and sends them
 * through the controller. A batch is expanded into keys of type, interval and profile, which are
 * counted over the clients; a key that crosses between zero and nonzero produces commands.
 * Corrections get an interval command and an output command, while SBF and NMEA are attached to
 * output streams loaded by initialize, which has to run before streams can be matched. One mutex
 * guards the counts, interval sets, output uses and resend backlog, and it stays held while
 * commands go out, so the module sees changes in the order they were counted.
 */
#include "mosaicSubsystem/MosaicMessagesUtil.h"

#include <algorithm>
#include <array>
#include <numeric>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "util/EpochUtil.h"

using util::notification::TYPE;
using util::notification::TypeUtils;

namespace {

// Must stay in ascending order: initialize takes the last entry not above the fastest stream, and
// the front entry when that stream is faster than all of them.
constexpr std::array<int, 10> kMinIntervals = {10, 20, 40, 50, 100, 200, 500, 1000, 2000, 5000};

// Matches at position 0, so "ntrip_a" qualifies and "my_ntrip" does not. The result decides
// whether keys carry a profile and whether SBF and NMEA commands are generated.
bool isNtripClient(const std::string& client) {
    return client.rfind("ntrip", 0) == 0;
}

// A key that is not configured yields an empty string, which callers see as an empty port, profile
// or block list.
std::string readString(const std::string& key) {
    std::string value;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key))
        config.getString(key, value);
    return value;
}

// Where a receiver message is defined: msg.<prefix>.<name>, a leading digit behind "_". Built
// here rather than through the TOLK interpreter, which itself commands the module through us.
std::string msgConfigPath(TYPE type) {
    // With prefix "zek" and name "1b" the result is "msg.zek._1b". A type without a name gives an
    // empty path, for which the conversion adds no keys.
    const auto [prefix, name] = TypeUtils::toPrefixName(type);
    if (name.empty())
        return {};
    const bool digit = name.front() >= '0' && name.front() <= '9';
    return fmt::format("msg.{}.{}{}", prefix, digit ? "_" : "", name);
}

// Default for the invalidate callback, called when the last need for a key is gone. Poco
// exceptions are swallowed so that a missing subsystem cannot interrupt the counting.
void invalidateCached(TYPE type) {
    try {
        Poco::Util::Application::instance().getSubsystem<NotificationCacheSubsystem>().invalidateNotification(
            type);
    } catch (const Poco::Exception&) {  // no application or no cache: nothing is cached
    }
}

std::string keyText(const MosaicMessagesUtil::OutputKey& key) {
    const auto [prefix, name] = TypeUtils::toPrefixName(std::get<0>(key));
    return fmt::format("{}_{} every {} ms{}{}", prefix, name, std::get<1>(key),
                       std::get<2>(key).empty() ? "" : " for ", std::get<2>(key));
}

// Compares keys and ignores the counts, because an enable holds positive deltas and the matching
// disable negative ones. Both containers must yield equal keys in the same order.
bool sameKeys(const MosaicMessagesUtil::KeyCounts& a, const MosaicMessagesUtil::KeyCounts& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first; });
}

}  // namespace

MosaicMessagesUtil::MosaicMessagesUtil(MosaicControllerIF& controller)
    : controller(controller),
      invalidate(invalidateCached),
      logger(DebugLogger::getInstance().getLogger("MosaicMessagesUtil")) {}

bool MosaicMessagesUtil::allowedMinInterval(int ms) {
    return std::find(kMinIntervals.begin(), kMinIntervals.end(), ms) != kMinIntervals.end();
}

// Loads the stream table from the configuration, then sets the module's minimum interval to suit
// the fastest stream. Two streams with the same interval share one table entry, and the name
// enumerated last wins.
void MosaicMessagesUtil::initialize() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> names;
    config.enumerate("mosaic_stream_intervals_ms", names);
    std::map<int, std::string> table;
    for (const auto& name : names) {
        const std::string key = "mosaic_stream_intervals_ms." + name;
        // The default for a stream without a value and, through the check below, for one whose
        // value cannot be read: getInt reports failure with a nonzero result.
        int interval = 1000;
        if (config.has(key) && config.getInt(key, interval) != 0)
            interval = 1000;
        // Every request is matched against the streams by division.
        if (interval <= 0) {
            logger.warning(fmt::format("Output stream {} has the interval {} ms; not used", name, interval));
            continue;
        }
        table[interval] = name;
    }
    // Starting at 1000 caps the result: with streams of 2000 and 5000 ms, or with no stream at
    // all, the minimum interval is still 1000 ms.
    int smallest = 1000;
    for (const auto& entry : table)
        smallest = std::min(smallest, entry.first);
    // The module takes only some minimum intervals; the fastest stream must still get its own.
    int chosen = smallest;
    if (!allowedMinInterval(smallest)) {
        // The front entry covers streams faster than 10 ms. Otherwise the loop ends on the largest
        // allowed value not above the stream: 250 ms gives 200, 30 ms gives 20.
        chosen = kMinIntervals.front();
        for (int allowed : kMinIntervals)
            if (allowed <= smallest)
                chosen = allowed;
        logger.warning(
            fmt::format("The fastest output stream ({} ms) is not a minimum interval of the module; "
                        "using {} ms",
                        smallest, chosen));
    }
    {
        // The lock ends with this block because setMinInterval takes the same non-recursive mutex;
        // calling it with the lock held would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        streamNames = std::move(table);
    }
    setMinInterval(chosen);
}

int MosaicMessagesUtil::setMinInterval(int ms) {
    std::lock_guard<std::mutex> lock(mutex);
    return applyMinInterval(ms);
}

// The caller must hold the mutex. Returns 0 when nothing changes or every stream was accepted, 5
// for an interval the module does not take, and otherwise the controller's error from the first
// command that failed.
int MosaicMessagesUtil::applyMinInterval(int ms) {
    if (ms == minInterval)
        return 0;
    if (!allowedMinInterval(ms))
        return 5;
    for (const auto& [interval, name] : streamNames) {
        // A stream never runs faster than the minimum interval: with a minimum of 200, a 100 ms
        // stream is sent as msec200 and a 2000 ms stream as sec2. The table keeps the configured
        // 100, and requests go on being matched against that.
        const int effective = std::max(ms, interval);
        const std::string text =
            effective < 1000 ? fmt::format("msec{}", effective) : fmt::format("sec{}", effective / 1000);
        // SBF and NMEA have separate stream settings on the module, so each stream name is set
        // once for both. The connection and message fields stay empty here; genSbfNmeaCmds fills
        // those.
        for (const char* word : {"setSBFOutput", "setNMEAOutput"}) {
            std::vector<std::string> replies;
            if (const int result =
                    controller.sendMsg(fmt::format("{},{},,,{}", word, name, text), replies, false))
                return result;
        }
    }
    // Stored after all streams were accepted. After a failure the old value remains, so repeating
    // the call gets past the equality check and sends every stream again.
    minInterval = ms;
    return 0;
}

// Counts the batch first and sends afterwards. A failure does not undo the counts; the affected
// keys wait in resync, and any later call, even one with an empty batch, sends them again. Returns
// 0 or the controller's error.
int MosaicMessagesUtil::enableDisableMessages(const std::vector<MsgSubscription>& batch,
                                              const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex);
    const KeyCounts updates = getUpdatedMosaicMsg(batch, client);
    // What an earlier batch could not send goes first, as it stands before this batch.
    std::map<std::string, std::set<OutputKey>> pending = std::move(resync);
    // A moved-from map has an unspecified content, so it is emptied explicitly before it can be
    // filled again.
    resync.clear();
    Commands commands;
    // The backlog must precede the batch's own commands. If the batch turns off an RTCM output
    // that is still waiting, the backlog sends "+" from the old use count and the batch then sends
    // "-"; the other way round the output would stay on.
    for (const auto& [other, keys] : pending) {
        Commands more = stateCmds(keys, other);
        commands.insert(commands.end(), more.begin(), more.end());
    }
    Commands own = genMosaicCmds(updates, client);
    commands.insert(commands.end(), own.begin(), own.end());
    // Sending stops at the first error, and commands before it may already be in effect. Resending
    // them does no harm to the bookkeeping, since stateCmds reports the current state and counts
    // nothing.
    const int result = sendAll(commands);
    if (result != 0) {
        // The counts describe what the clients want; the module gets it with the next batch.
        resync = std::move(pending);
        for (const auto& entry : updates)
            resync[client].insert(entry.first);
        logger.error(
            fmt::format("Output change of {} stopped by the module ({}); {} outputs kept for resending",
                        client, result, updates.size()));
    }
    return result;
}

int MosaicMessagesUtil::sendAll(const Commands& commands) {
    for (const auto& command : commands) {
        std::vector<std::string> replies;
        if (const int result = controller.sendMsg(command, replies, false))
            return result;
    }
    return 0;
}

// Expands one subscription into the module outputs it needs, with +1 per need for an enable and -1
// for a disable. It changes no state. Message kinds without module outputs give an empty result.
MosaicMessagesUtil::KeyCounts MosaicMessagesUtil::convertTolkMsgToMosaicMsgs(
    const MsgSubscription& subscription, const std::string& client) {
    KeyCounts result;
    // The profile is part of the key, so an NTRIP client's needs are counted per profile. Other
    // clients have an empty profile and therefore share one count for the same type and interval.
    const std::string profile = isNtripClient(client) ? getNtripPort(client) : std::string();
    const TYPE type = std::get<msgsub::Type>(subscription);
    int interval = std::get<msgsub::Interval>(subscription);
    // Interval 0 asks for the fastest rate, taken as the current minimum interval.
    if (interval == 0)
        interval = minInterval;
    const unsigned short flags = std::get<msgsub::Flags>(subscription);
    const int delta = (flags & kDisable) != 0 ? -1 : 1;

    switch (TypeUtils::getNotificationCenterType(type)) {
        case eMsgType::SBF:
            result[{type, getSbfNmeaSuitableInterval(interval), profile}] += delta;
            break;
        case eMsgType::NMEA: {
            // ZDA runs in every stream that carries NMEA.
            const int stream = getSbfNmeaSuitableInterval(interval);
            result[{type, stream, profile}] += delta;
            // Adding instead of assigning matters here: a subscription to ZDA itself counts its
            // key twice, and its release must take back 2.
            result[{util::notification::NMEA_ZDA, stream, profile}] += delta;
            // GGA, RMC, VTG and GLL are rewritten with the receiver's own solution, read from these
            // blocks: without them the sentences would carry a stale or empty position. The laser
            // aid pairs each position with its covariance before it rebuilds PVTGeodetic.
            using namespace util::notification;
            if (type == NMEA_GGA || type == NMEA_RMC || type == NMEA_VTG || type == NMEA_GLL)
                for (const TYPE block : {SBF_PVTCartesian, SBF_PVTGeodetic, SBF_PosCovCartesian, SBF_DOP})
                    result[{block, stream, profile}] += delta;
            break;
        }
        case eMsgType::CMR:
        case eMsgType::RTCMv2:
            // Corrections keep the requested interval instead of a stream's, because they are set
            // through interval commands of their own.
            result[{type, interval, profile}] += delta;
            break;
        case eMsgType::RTCMv3: {
            // The receiver's own 4091 variants are not module outputs.
            const std::string_view name = TypeUtils::toPrefixName(type).second;
            if (!name.empty() && name.front() == '4')
                break;
            result[{type, interval, profile}] += delta;
            break;
        }
        case eMsgType::ZEK: {
            const std::string path = msgConfigPath(type);
            if (path.empty())
                break;
            const std::string blocks = readString(path + "[@sbf]");
            const int phase = std::get<msgsub::Phase>(subscription);
            // A phase shifts the output within its interval, so the stream must have epochs at the
            // shifted times too: interval 1000 with phase 200 needs 200 ms, with phase 300 it
            // needs 100 ms.
            if (phase > 0 && (flags & kPhaseApplies) != 0)
                interval = std::gcd(interval, phase);
            const int stream = getSbfNmeaSuitableInterval(interval);
            if (!blocks.empty()) {
                std::size_t start = 0;
                for (;;) {
                    const std::size_t comma = blocks.find(',', start);
                    // For the last name comma is npos, and the huge length makes substr run to the
                    // end of the text. Names are not trimmed, so a space after a comma would
                    // become part of the name.
                    const std::string name = blocks.substr(start, comma - start);
                    result[{TypeUtils::toType("sbf", name), stream, profile}] += delta;
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
            }
            // Requested even when the message lists no blocks of its own.
            result[{util::notification::SBF_EndOfMeas, stream, profile}] += delta;
            break;
        }
        default:
            break;
    }
    return result;
}

// Applies the batch to the shared counts and returns the keys whose output must change, with the
// new count; 0 means off. A second client taking a key that is already on, 1 to 2, causes no
// update.
MosaicMessagesUtil::KeyCounts MosaicMessagesUtil::getUpdatedMosaicMsg(
    const std::vector<MsgSubscription>& batch, const std::string& client) {
    KeyCounts updates;
    for (const auto& subscription : batch) {
        KeyCounts change = convertTolkMsgToMosaicMsgs(subscription, client);
        const TYPE type = std::get<msgsub::Type>(subscription);
        const auto id = std::make_pair(client, type);
        if ((std::get<msgsub::Flags>(subscription) & kDisable) == 0) {
            // One entry per enable, since a client may hold the same type at several intervals;
            // each of them needs its own disable.
            enabledKeys[id].push_back(change);
        } else if (auto it = enabledKeys.find(id); it != enabledKeys.end()) {
            // Release what the enable took, whatever the disable's own interval says.
            auto& taken = it->second;
            // An exact match is preferred. Failing that the oldest enable is released: after an
            // enable at 1000 ms, a disable that says 500 ms still frees the 1000 ms keys.
            auto match = std::find_if(taken.begin(), taken.end(),
                                      [&](const KeyCounts& keys) { return sameKeys(keys, change); });
            if (match == taken.end())
                match = taken.begin();
            change.clear();
            // The recorded amounts are negated rather than assumed to be 1, so a key taken twice
            // by one enable is given back twice. The copy must be finished before erase, which
            // invalidates match.
            for (const auto& [key, delta] : *match)
                change[key] = -delta;
            taken.erase(match);
            if (taken.empty())
                enabledKeys.erase(it);
        } else {
            logger.warning(fmt::format("{} disables {}_{} that it never enabled", client,
                                       TypeUtils::toPrefixName(type).first,
                                       TypeUtils::toPrefixName(type).second));
        }
        for (const auto& [key, delta] : change) {
            const auto slot = mosaicMsgCounts.try_emplace(key, 0).first;
            const int old = slot->second;
            int next = old + delta;
            // A negative count would swallow a later enable: from -1 the next +1 gives 0, and no
            // command would turn the output on.
            if (next < 0) {
                logger.warning(
                    fmt::format("Output {} released more often than taken; kept at 0", keyText(key)));
                next = 0;
            }
            // A key nobody needs is dropped: every interval a client ever asked for would stay.
            if (next == 0)
                mosaicMsgCounts.erase(slot);
            else
                slot->second = next;
            if (old == next || (old != 0 && next != 0))
                continue;
            // A key that crossed zero twice in one batch stands where it stood at the module.
            if (auto u = updates.find(key); u != updates.end())
                updates.erase(u);
            else
                updates.emplace(key, next);
        }
    }
    // Runs after the whole batch, so a type that went off and came back on within the batch keeps
    // its cached notification.
    for (const auto& [key, count] : updates)
        if (count == 0 && std::get<0>(key) != util::notification::NO_TYPE && invalidate)
            invalidate(std::get<0>(key));
    return updates;
}

MosaicMessagesUtil::Commands MosaicMessagesUtil::genMosaicCmds(const KeyCounts& updates,
                                                               const std::string& client) {
    Commands commands;
    appendByKind(updates, client, true, commands);
    return commands;
}

// Builds commands that restate how the given keys stand now instead of what changed. A key no
// longer counted is entered with 0, so an SBF or NMEA output gets a "-".
MosaicMessagesUtil::Commands MosaicMessagesUtil::stateCmds(const std::set<OutputKey>& keys,
                                                           const std::string& client) {
    KeyCounts present;
    for (const auto& key : keys) {
        auto it = mosaicMsgCounts.find(key);
        present[key] = it == mosaicMsgCounts.end() ? 0 : it->second;
    }
    Commands commands;
    appendByKind(present, client, false, commands);
    return commands;
}

// Sorts entries by message kind and appends their commands. With updateState the epochs, interval
// sets and output uses are changed as well; without it they are just read, because a resent key
// was already booked when its batch was counted.
void MosaicMessagesUtil::appendByKind(const KeyCounts& entries, const std::string& client, bool updateState,
                                      Commands& commands) {
    std::vector<std::pair<OutputKey, int>> sbf, nmea;
    for (const auto& entry : entries) {
        const TYPE type = std::get<0>(entry.first);
        if (updateState) {
            if (entry.second != 0)
                EpochUtil::getInstance().addMessageToEpoch(type, std::get<1>(entry.first));
            else
                EpochUtil::getInstance().removeMessageFromEpoch(type, std::get<1>(entry.first));
        }
        switch (TypeUtils::getNotificationCenterType(type)) {
            case eMsgType::RTCMv2:
                if (updateState) {
                    genRtcm2IntervalCmd(entry, commands);
                    genRtcm2OutputCmd(entry, commands, client);
                } else {
                    // The resend branches repeat the command word and number format of the gen
                    // functions, so a change there has to be made here too. The unit arguments
                    // have no effect while updateSets is false.
                    intervalCmd<Mosaic::Rtcm2IntervalMsg>(rtcm2Intervals, entry, 600, 1000,
                                                          "setRTCMv2Interval", false, false, commands);
                    intervalCmd<Mosaic::Rtcm2IntervalObsMsg>(rtcm2ObsIntervals, entry, 1000, 600,
                                                             "setRTCMv2IntervalObs", false, false, commands);
                    outputCmd<Mosaic::Rtcm2OutputMsg>("setRTCMv2Output", eMsgType::RTCMv2, entry, client,
                                                      false, commands);
                }
                break;
            case eMsgType::RTCMv3:
                if (updateState) {
                    genRtcm3IntervalCmd(entry, commands);
                    genRtcm3OutputCmd(entry, commands, client);
                } else {
                    intervalCmd<Mosaic::Rtcm3IntervalMsg>(rtcm3Intervals, entry, 100, 6000,
                                                          "setRTCMv3Interval", true, false, commands);
                    outputCmd<Mosaic::Rtcm3OutputMsg>("setRTCMv3Output", eMsgType::RTCMv3, entry, client,
                                                      false, commands);
                }
                break;
            case eMsgType::CMR:
                if (updateState) {
                    genCmrIntervalCmd(entry, commands);
                    genCmrOutputCmd(entry, commands, client);
                } else {
                    intervalCmd<Mosaic::CmrIntervalMsg>(cmrIntervals, entry, 100, 6000, "setCMRv2Interval",
                                                        true, false, commands);
                    outputCmd<Mosaic::CmrIntervalMsg>("setCMRv2Output", eMsgType::CMR, entry, client, false,
                                                      commands);
                }
                break;
            case eMsgType::SBF:
                // SBF and NMEA entries are collected first so that all messages of one stream fit
                // into a single command.
                sbf.emplace_back(entry.first, entry.second);
                break;
            case eMsgType::NMEA:
                nmea.emplace_back(entry.first, entry.second);
                break;
            default:
                break;
        }
    }
    // NTRIP profiles carry corrections only.
    if (!isNtripClient(client)) {
        genSbfNmeaCmds<eMsgType::SBF>(sbf, commands, client);
        genSbfNmeaCmds<eMsgType::NMEA>(nmea, commands, client);
    }
}

template <eMsgType Kind>
void MosaicMessagesUtil::genSbfNmeaCmds(const std::vector<std::pair<OutputKey, int>>& entries,
                                        Commands& commands, const std::string& client) {
    static_assert(Kind == eMsgType::SBF || Kind == eMsgType::NMEA);
    if (entries.empty())
        return;
    const char* word = Kind == eMsgType::SBF ? "setSBFOutput" : "setNMEAOutput";
    const std::string connection =
        getMosaicPort(TypeUtils::getNotificationCenterType(std::get<0>(entries.front().first)), client);
    // Grouped by interval, GGA and ZDA both switched on at 1000 ms become "+GGA+ZDA" in one
    // command for that stream. A mix of on and off is possible, as each name carries its own sign.
    std::map<int, std::string> groups;
    for (const auto& [key, count] : entries) {
        const TYPE type = std::get<0>(key);
        std::string& text = groups[std::get<1>(key)];
        text += count != 0 ? '+' : '-';
        text += type == util::notification::NMEA_TXT ? std::string("TXTbase")
                                                     : std::string(TypeUtils::toPrefixName(type).second);
    }
    for (const auto& [interval, text] : groups) {
        const std::string stream = getStreamNameForInterval(interval);
        // The module refuses a command without a stream; there is nothing to send it on.
        if (stream.empty()) {
            logger.warning(fmt::format("No output stream for {} ms: {} {} not sent", interval, word, text));
            continue;
        }
        commands.push_back(fmt::format("{},{},{},{}", word, stream, connection, text));
    }
}

// The template body lives in this source file, so both kinds are instantiated explicitly for use
// from other translation units.
template void MosaicMessagesUtil::genSbfNmeaCmds<eMsgType::SBF>(const std::vector<std::pair<OutputKey, int>>&,
                                                                Commands&, const std::string&);
template void MosaicMessagesUtil::genSbfNmeaCmds<eMsgType::NMEA>(
    const std::vector<std::pair<OutputKey, int>>&, Commands&, const std::string&);

// Read from the configuration on each call, so a changed port name applies from the next command
// on. A kind without a port gives an empty string.
std::string MosaicMessagesUtil::getMosaicPort(eMsgType type, const std::string& client) const {
    if (isNtripClient(client))
        return getNtripPort(client);
    switch (type) {
        case eMsgType::SBF:
            return readString("mosaic_config.SBF_port.name");
        case eMsgType::NMEA:
            return readString("mosaic_config.NMEA_port.name");
        case eMsgType::CMR:
        case eMsgType::RTCMv2:
        case eMsgType::RTCMv3:
            return readString("mosaic_config.CORR_port.name");
        default:
            return {};
    }
}

// Takes the client by value because the name is edited in place. "ntrip_a" first becomes
// "ntrip._a", and the loop then drops the underscore in front of the a.
std::string MosaicMessagesUtil::getNtripPort(std::string client) const {
    if (const std::size_t cut = client.find('_'); cut != std::string::npos)
        client.insert(cut, ".");
    // "_" before a profile letter goes: ntrip_a reads par.dev.ntrip.a, ntrip_2 par.dev.ntrip._2.
    std::string path;
    for (std::size_t i = 0; i < client.size(); ++i) {
        const bool letterFollows = i + 1 < client.size() && client[i + 1] >= 'a' && client[i + 1] <= 'c';
        if (client[i] != '_' || !letterFollows)
            path += client[i];
    }
    return readString("par.dev." + path + ".profile");
}

// Searches from the slowest stream down for one whose interval divides the request. With streams
// of 100, 500 and 1000 ms, a request for 1500 gets 500. The division relies on initialize having
// refused intervals of 0 or less.
int MosaicMessagesUtil::getSbfNmeaSuitableInterval(int ms) const {
    for (auto it = streamNames.rbegin(); it != streamNames.rend(); ++it)
        if (ms % it->first == 0)
            return it->first;
    // Served by the fastest stream when no stream runs at the minimum interval itself.
    if (streamNames.empty() || streamNames.count(minInterval) != 0)
        return minInterval;
    return streamNames.begin()->first;
}

std::string MosaicMessagesUtil::getStreamNameForInterval(int ms) const {
    auto it = streamNames.find(ms);
    return it == streamNames.end() ? std::string() : it->second;
}

// Starts at 0 because gcd(0, v) is v. The set {10, 15, 20} gives 5; an empty set gives 0, which
// intervalCmd rules out beforehand.
int MosaicMessagesUtil::getGcdInterval(const std::multiset<int>& values) {
    int result = 0;
    for (int v : values)
        result = std::gcd(result, v);
    return result;
}

// A group has one interval at the module, so it gets the greatest common divisor of all intervals
// in use. With 100 ms units, 1000 and 1500 ms are held as 10 and 15 and yield 5, sent as "0.5"
// when tenths is set.
template <class NameClass>
void MosaicMessagesUtil::intervalCmd(IntervalSets<NameClass>& sets, const UpdateEntry& entry, int unitMs,
                                     int maxUnits, const char* word, bool tenths, bool updateSets,
                                     Commands& commands) {
    // Messages outside this name class have no group and produce nothing, which lets the two RTCM
    // 2 calls run one after the other for the same entry.
    const auto group = NameClass::toType(std::get<0>(entry.first));
    if (!group)
        return;
    if (updateSets) {
        // Rounded down and kept within 1 to maxUnits: 100 ms in units of 600 ms would be 0 and
        // becomes 1. Removal repeats the same calculation and so finds the value that was
        // inserted.
        const int units = std::clamp(std::get<1>(entry.first) / unitMs, 1, maxUnits);
        auto& set = sets[*group];
        if (entry.second != 0) {
            set.insert(units);
        } else if (auto it = set.find(units); it != set.end()) {
            // Erasing by iterator removes a single occurrence; erasing by value would also drop
            // equal intervals that other keys still need.
            set.erase(it);
        }
    }
    auto it = sets.find(*group);
    // The group's last key went off: its interval at the module does not matter any more.
    if (it == sets.end() || it->second.empty())
        return;
    const int n = getGcdInterval(it->second);
    const std::string name = NameClass::toString(*group);
    commands.push_back(tenths ? fmt::format("{},{},{}.{}", word, name, n / 10, n % 10)
                              : fmt::format("{},{},{}", word, name, n));
}

// Sends "+" for the first use of an output on a connection and "-" when the last one ends. If the
// same message is held at 1000 and 5000 ms, releasing one leaves the use count at 1 and sends
// nothing.
template <class NameClass>
void MosaicMessagesUtil::outputCmd(const char* word, eMsgType kind, const UpdateEntry& entry,
                                   const std::string& client, bool updateUses, Commands& commands) {
    const auto value = NameClass::toType(std::get<0>(entry.first));
    if (!value)
        return;
    const std::string connection = outputConnection(kind, entry.first, client);
    const std::string name = NameClass::toString(*value);
    const OutputUse use{word, connection, name};
    char sign = 0;
    // In a resend the sign comes from the recorded uses, not from the entry's count, since another
    // key may still need the same output.
    if (!updateUses) {
        const auto it = outputUses.find(use);
        sign = it != outputUses.end() && it->second > 0 ? '+' : '-';
    } else if (entry.second != 0) {
        // Several keys (other intervals, "RTCM23|24" for two messages) can need one output.
        if (++outputUses[use] == 1)
            sign = '+';
    } else {
        // An output nobody uses any more is dropped (connections are settings that change).
        const auto it = outputUses.find(use);
        if (it == outputUses.end() || --it->second <= 0) {
            if (it != outputUses.end())
                outputUses.erase(it);
            sign = '-';
        }
    }
    if (sign != 0)
        commands.push_back(fmt::format("{},{},{}{}", word, connection, sign, name));
}

// For NTRIP the connection is the profile stored in the key when the subscription was made; for
// other clients it is the port configured now.
std::string MosaicMessagesUtil::outputConnection(eMsgType kind, const OutputKey& key,
                                                 const std::string& client) const {
    // An NTRIP output goes off where it came on, even if the profile setting changed since.
    if (isNtripClient(client))
        return std::get<2>(key);
    return getMosaicPort(kind, client);
}

// Units of 100 ms, capped at 6000, which is 600 s.
void MosaicMessagesUtil::genRtcm3IntervalCmd(const UpdateEntry& entry, Commands& commands) {
    intervalCmd<Mosaic::Rtcm3IntervalMsg>(rtcm3Intervals, entry, 100, 6000, "setRTCMv3Interval", true, true,
                                          commands);
}

void MosaicMessagesUtil::genCmrIntervalCmd(const UpdateEntry& entry, Commands& commands) {
    intervalCmd<Mosaic::CmrIntervalMsg>(cmrIntervals, entry, 100, 6000, "setCMRv2Interval", true, true,
                                        commands);
}

void MosaicMessagesUtil::genRtcm2IntervalCmd(const UpdateEntry& entry, Commands& commands) {
    // Every RTCM 2 message belongs to exactly one of the two groups.
    intervalCmd<Mosaic::Rtcm2IntervalMsg>(rtcm2Intervals, entry, 600, 1000, "setRTCMv2Interval", false, true,
                                          commands);
    // Both calls end at 600 s: 1000 units of 600 ms above, 600 units of 1000 ms here. An interval
    // of 60000 ms is thus sent as 100 by the first or as 60 by the second.
    intervalCmd<Mosaic::Rtcm2IntervalObsMsg>(rtcm2ObsIntervals, entry, 1000, 600, "setRTCMv2IntervalObs",
                                             false, true, commands);
}

void MosaicMessagesUtil::genRtcm3OutputCmd(const UpdateEntry& entry, Commands& commands,
                                           const std::string& client) {
    outputCmd<Mosaic::Rtcm3OutputMsg>("setRTCMv3Output", eMsgType::RTCMv3, entry, client, true, commands);
}

void MosaicMessagesUtil::genRtcm2OutputCmd(const UpdateEntry& entry, Commands& commands,
                                           const std::string& client) {
    outputCmd<Mosaic::Rtcm2OutputMsg>("setRTCMv2Output", eMsgType::RTCMv2, entry, client, true, commands);
}

// CMR uses the same name class for its intervals and outputs, so both commands carry the same
// name.
void MosaicMessagesUtil::genCmrOutputCmd(const UpdateEntry& entry, Commands& commands,
                                         const std::string& client) {
    outputCmd<Mosaic::CmrIntervalMsg>("setCMRv2Output", eMsgType::CMR, entry, client, true, commands);
}

// Returns the number of needs, not of clients: one ZDA subscription counts 2. A key that was
// dropped or never taken gives 0.
int MosaicMessagesUtil::countOf(const OutputKey& key) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = mosaicMsgCounts.find(key);
    return it == mosaicMsgCounts.end() ? 0 : it->second;
}

int MosaicMessagesUtil::minIntervalMs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return minInterval;
}

// Returns a copy, so the caller can go through it without holding the lock.
std::map<int, std::string> MosaicMessagesUtil::streams() const {
    std::lock_guard<std::mutex> lock(mutex);
    return streamNames;
}

// Sums the entries in the bookkeeping containers, which shows whether releases really free what
// enables took. For enabledKeys it counts pairs of client and type, not single enables; the resend
// backlog is left to pendingResync.
std::size_t MosaicMessagesUtil::keysHeld() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = mosaicMsgCounts.size() + outputUses.size() + enabledKeys.size();
    for (const auto& [group, sets] : cmrIntervals)
        n += sets.size();
    for (const auto& [group, sets] : rtcm2Intervals)
        n += sets.size();
    for (const auto& [group, sets] : rtcm2ObsIntervals)
        n += sets.size();
    for (const auto& [group, sets] : rtcm3Intervals)
        n += sets.size();
    return n;
}

// A key waiting for two clients counts twice, because the backlog is kept per client.
std::size_t MosaicMessagesUtil::pendingResync() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& entry : resync)
        n += entry.second.size();
    return n;
}
