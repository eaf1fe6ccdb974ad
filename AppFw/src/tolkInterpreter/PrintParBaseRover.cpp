#include <functional>
#include <mutex>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "tolkInterpreter/PrintParPos.h"
#include "tolkInterpreter/TPBParRover.h"

namespace tolk::remote::print {

const std::string TPBParBase::par1 = "par.base.sentryblock";
const std::string TPBParBase::par2 = "par.base.sentry";
const std::string TPBParBase::par3 = "par.base.sentryto";
const std::string TPBParBase::par4 = "par.base.sentrymvto";
const std::string TPBParBase::par5 = "par.base.sentrycemu";
const std::string TPBParBase::par6 = "par.base.sentrybrd";
const std::string TPBParBase::par7 = "par.base.sentryperiod";
const std::string TPBParRtcm3::par1 = "par.rtcm3.base.text";
const std::string TPBParRtcm3::par2 = "par.rtcm3.base.stid";

std::uint16_t TPBParRover::baseID = 0;
std::mutex TPBParRover::baseID_mutex;
std::string TPBParRover::RTCMAntennaID;
std::mutex TPBParRover::RTCMAntennaID_mutex;
std::string TPBParRover::RTCMReceiverType;
std::mutex TPBParRover::RTCMReceiverType_mutex;

namespace {

// The second reply line to "gr3f" when it holds the module's RTCM 3 formatting.
int rtcm3Formatting(std::string& line) {
    if (const int failed = secondReplyLine("gr3f", line)) {
        return failed;
    }
    return line.find("RTCMv3Formatting") == std::string::npos ? 1 : 0;
}

}  // namespace

TPBParBase::TPBParBase() : TolkPathBase("/par/base", false) {
    _children = UserOrderedMap{
        {Key("sentrydebug"), DirectPrint("/par/base/sentrydebug", &PrintParSentryDebug)},
    };
}

TPBParRover::TPBParRover() : TolkPathBase("/par/rover", false) {
    _children = UserOrderedMap{
        {Key("base/ant/got/id"), DirectPrint("/par/rover/base/ant/got/id", &PrintParRoverBaseAntGotId)},
        {Key("base/rcv/got/class"), DirectPrint("/par/rover/base/rcv/got/class", &PrintParRoverBaseRcvGotClass)},
        {Key("base/pos/got/gps/xyz"), DirectPrint("/par/rover/base/pos/got/gps/xyz", &PrintParRoverBasePosGotGpsXyz)},
        {Key("base/pos/got/gps/geo"), DirectPrint("/par/rover/base/pos/got/gps/geo", &PrintParRoverBasePosGotGpsGeo)},
        {Key("base/id"), DirectPrint("/par/rover/base/id", &PrintParRoverBaseId)},
    };
}

void TPBParRover::storeBaseID(std::uint16_t id) {
    std::lock_guard<std::mutex> lock(baseID_mutex);
    baseID = id;
}

TPBParRtcm3::TPBParRtcm3() : TolkPathBase("/par/rtcm3", false) {
    _children = UserOrderedMap{
        {Key("base/stid"), DirectPrint("/par/rtcm3/base/stid", &PrintParRtcm3BaseStid)},
        {Key("base/svm"), DirectPrint("/par/rtcm3/base/svm", &PrintParRtcm3BaseSvm)},
        {Key("msm/signals"), DirectPrint("/par/rtcm3/msm/signals", &PrintParRtcm3MsmSingals)},
    };
}

namespace {
std::mutex sentryDebugMutex;
std::function<bool()> sentryDebugQuery;
}  // namespace

void setSentryDebugQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> lock(sentryDebugMutex);
    sentryDebugQuery = std::move(query);
}

// Whether the base integrity monitor writes its debug packets; off without the monitor.
int PrintParSentryDebug(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::function<bool()> query;
    {
        std::lock_guard<std::mutex> lock(sentryDebugMutex);
        query = sentryDebugQuery;
    }
    out = query && query() ? "on" : "off";
    return 0;
}

int PrintParRoverBaseAntGotId(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::lock_guard<std::mutex> lock(TPBParRover::RTCMAntennaID_mutex);
    out = TPBParRover::RTCMAntennaID;
    return 0;
}

int PrintParRoverBaseRcvGotClass(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string type;
    {
        std::lock_guard<std::mutex> lock(TPBParRover::RTCMReceiverType_mutex);
        type = TPBParRover::RTCMReceiverType;
    }
    out = type.empty() ? "\"\"" : type;
    return 0;
}

int PrintParRoverBasePosGotGpsXyz(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    double x = 0;
    double y = 0;
    double z = 0;
    MosaicDataCache::getInstance().BaseStationXYZ(x, y, z);
    out = fmt::format("{{W84,{:+.4f},{:+.4f},{:+.4f}}}", x, y, z);
    return 0;
}

int PrintParRoverBasePosGotGpsGeo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string latitude;
    std::string longitude;
    double height = -999.0;
    MosaicDataCache::getInstance().BaseStationGeo(latitude, longitude, height);
    out = fmt::format("{{W84,{},{},{:+.4f}}}", latitude, longitude, height);
    return 0;
}

int PrintParRoverBaseId(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::lock_guard<std::mutex> lock(TPBParRover::baseID_mutex);
    out = fmt::format("{}", TPBParRover::baseID);
    return 0;
}

int PrintParRtcm3BaseStid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (const int failed = rtcm3Formatting(line)) {
        return failed;
    }
    const auto first = line.find(',', line.find("RTCMv3Formatting"));
    const auto second = first == std::string::npos ? first : line.find(',', first + 1);
    if (second == std::string::npos) {
        return 1;
    }
    out = line.substr(first + 1, second - first - 1);
    return 0;
}

int PrintParRtcm3BaseSvm(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (const int failed = rtcm3Formatting(line)) {
        return failed;
    }
    return extractAndConvertLastValue(line, out);
}

int PrintParRtcm3MsmSingals(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return ConfigUtil::getInstance().getString("par.rtcm3.msm.signals", out);
}

}  // namespace tolk::remote::print
