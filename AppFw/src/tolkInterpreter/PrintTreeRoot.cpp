/*
 * Sets up the root of the print tree and its /par and /app groups. The nodes mostly hold
 * factories, so the groups below are not built by these constructors. Some /par children come from
 * a registry that other libraries fill through registerParNode; TPBPar looks them up while it is
 * constructed, so registration has to come first. A name without an entry gets a not-supported
 * node in its place.
 */
#include "tolkInterpreter/PrintTreeRoot.h"

#include <map>
#include <mutex>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/AntennaDB.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "tolkInterpreter/PrintParPos.h"
#include "tolkInterpreter/TPBParRover.h"

namespace tolk::remote::print {

namespace {

// The white space that a stored value may carry around its word.
std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // A value of nothing but white space becomes empty here; substr would throw on npos.
    if (first == std::string::npos) {
        return "";
    }
    // For "  on " first is 2 and the last kept position is 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// lock guards nodes; both registerParNode and the lookup in TPBPar hold it while they touch the
// map.
struct ParNodeRegistry {
    std::mutex lock;
    std::map<std::string, TolkPathBase::NodeFactory> nodes;
};

ParNodeRegistry& parNodes() {
    // Created on the first call, so a registration made during static initialisation finds a
    // finished map whatever the order of the source files.
    static ParNodeRegistry registry;
    return registry;
}

}  // namespace

void registerParNode(const std::string& name, TolkPathBase::NodeFactory factory) {
    std::lock_guard<std::mutex> g(parNodes().lock);
    // Registering a name again replaces its factory. A TPBPar that already exists keeps the one it
    // copied.
    parNodes().nodes[name] = std::move(factory);
}

TPB_Top& TPB_Top::getInstance() {
    // The language guarantees a single construction even when several terminals ask at once for
    // the first time.
    static TPB_Top root;
    return root;
}

// The root's own path is empty, so the paths of its children begin with a slash, as in "/par".
TPB_Top::TPB_Top() : TolkPathBase("", false) {
    _children[Key("par")] = &getSubnode<TPBPar>;
    _children[Key("dev")] = &getSubnode<TPBDev>;
    _children[Key("cur")] = &getSubnode<TPBCur>;
    _children[Key("app")] = &getSubnode<TPBApp>;
    _children[Key("log")] = &getSubnode<TPBLog>;
    _children[Key("msg")] = &getSubnode<TPBMsg>;
}

TPBApp::TPBApp() : TolkPathBase("/app", false) {
    _children[Key("ble")] = &getSubnode<TPBAppBle>;
    _children[Key("ntrip")] = &getSubnode<TPBAppNtrip>;
}

TPBPar::TPBPar() : TolkPathBase("/par", false) {
    const auto notBuilt = [](const char* key) {
        return UserOrderedMap::value_type{Key(key), NotSupportedNode(std::string("/par/") + key)};
    };
    // Without its library (a program that does not link it) such a child answers 25.
    const auto registered = [&notBuilt](const char* key) {
        // Held for one lookup at a time. notBuilt runs under this lock too, so it must not use the
        // registry: std::mutex cannot be locked twice by the same thread.
        std::lock_guard<std::mutex> g(parNodes().lock);
        const auto found = parNodes().nodes.find(key);
        return found == parNodes().nodes.end() ? notBuilt(key) : UserOrderedMap::value_type{Key(key), found->second};
    };
    // Keys such as "nmea/ver" and "stat/fsinit" reach two levels down without a node between. A
    // name passed to registered() must match the one given to registerParNode exactly, "vps/dec"
    // included, or the child stays unsupported.
    _children = UserOrderedMap{
        {Key("UserID"), DirectPrint("/par/UserID", &PrintParUserID)},
        {Key("ajm"), &getSubnode<TPBParAjmWb>},
        {Key("antdb"), &getSubnode<TPBParAntdb>},
        {Key("base"), &getSubnode<TPBParBase>},
        {Key("board"), &getSubnode<TPBParBoard>},
        {Key("bt"), &getSubnode<TPBParBt>},
        {Key("cmd"), &getSubnode<TPBParCmd>},
        {Key("cmr"), &getSubnode<TPBParCmr>},
        registered("cpu"),
        registered("dev"),
        {Key("imu"), &getSubnode<TPBParImu>},
        registered("lband"),
        {Key("lock"), &getSubnode<TPBLock>},
        {Key("log"), &getSubnode<TPBParLog>},
        {Key("lpm"), DirectPrint("/par/lpm", &PrintParLpm)},
        registered("net"),
        {Key("nmea/ver"), DirectPrint("/par/nmea/ver", &PrintParNmeaVer)},
        registered("ntrip"),
        {Key("out"), &getSubnode<TPBParOut>},
        {Key("pos"), &getSubnode<TPBParPos>},
        {Key("power"), PrintConst("/par/power", "on")},
        {Key("pwr"), &getSubnode<TPBParPwr>},
        {Key("raw"), &getSubnode<TPBParRaw>},
        {Key("rcv"), &getSubnode<TPBParRcv>},
        registered("ref"),
        {Key("rover"), &getSubnode<TPBParRover>},
        {Key("rtcm"), &getSubnode<TPBParRtcmv2>},
        {Key("rtcm3"), &getSubnode<TPBParRtcm3>},
        {Key("sess"), &getSubnode<TPBParSess>},
        {Key("sleep"), PrintConst("/par/sleep", "off")},
        {Key("stat/fsinit"), PrintConst("/par/stat/fsinit", "{100,100}")},
        {Key("time"), &getSubnode<TPBParTime>},
        registered("vps/dec"),
        {Key("waas"), &getSubnode<TPBParWaas>},
        {Key("wlan"), &getSubnode<TPBParWlan>},
    };
}

int PrintParLpm(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Read into a local first, so that out is unchanged when the read fails and its status is
    // returned.
    std::string value;
    const int result = TolkPathBase::getCfgString("par.lpm", value);
    if (result != 0) {
        return result;
    }
    out = trimmed(value);
    return 0;
}

int PrintParUserID(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Any read error is reported as 4, whatever code the configuration gave.
    return ConfigUtil::getInstance().getString("product_toml.id.user_id", out) != 0 ? 4 : 0;
}

}  // namespace tolk::remote::print
