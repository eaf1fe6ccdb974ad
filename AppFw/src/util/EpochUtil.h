#pragma once

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <Poco/AutoPtr.h>

#include "notification/MsgNotification.h"
#include "notification/MsgType.h"
#include "notification/NotificationType.h"

// Which SBF, NMEA and RTCM 3 outputs run at which interval, so that the converters can tell which
// message closes an output epoch: the highest-numbered type among those due at that instant.
class EpochUtil {
  public:
    using TYPE = util::notification::TYPE;

    static EpochUtil& getInstance();

    static int getMessageUpdateInterval(TYPE type);
    static int getNmeaMessageUpdateInterval(TYPE type);
    static int getSbfMessageUpdateInterval(TYPE type);
    static int getRtcmMessageUpdateInterval(TYPE type);
    // 0 for types outside epoch bookkeeping; otherwise the interval raised to the minimum, capped at 1 s.
    static int getMessageActualInterval(TYPE type, int interval);

    void addMessageToEpoch(TYPE type, int interval);
    void removeMessageFromEpoch(TYPE type, int interval);
    // time: a GPS Poco timestamp in microseconds.
    bool isEndOfEpochMessage(TYPE type, long long time);
    bool isEndOfEpochMessage(const Poco::AutoPtr<MsgNotification>& notification);
    // The type that closes the epoch at `time` among the registered outputs of `type`'s centre,
    // passing over those in `absent`; 0 when none is due then.
    TYPE closingType(TYPE type, long long time, const std::set<TYPE>& absent);
    // Whether any output interval holds the type.
    bool isRegistered(TYPE type);

  private:
    EpochUtil() = default;

    std::unordered_map<eMsgType, std::map<int, std::set<TYPE>>> _outputs;
    std::mutex _lock;
};
