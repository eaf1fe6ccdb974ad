// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tolkInterpreter/AimModeHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/StringUtils.h"

const std::unordered_map<std::string, AimSpecModes> AimSpecModeNames = {
    {"cmd", AIM_CMD},     {"echo", AIM_ECHO},   {"rvs", AIM_RVS},     {"rtcm", AIM_RTCM},
    {"rtcm3", AIM_RTCM3}, {"cryp", AIM_CRYP},   {"cmr", AIM_CMR},     {"auto", AIM_AUTO},
    {"nct", AIM_NCT},     {"nscmd", AIM_NSCMD}, {"nsecho", AIM_NSECHO}, {"none", AIM_NONE},
};

const std::vector<std::string> AimImodeKeys = {
    "par.dev.ble.a.imode",    "par.dev.btc.a.imode",    "par.dev.btsp.a.imode",   "par.dev.btsvc.a.imode",
    "par.dev.modem.a.imode",  "par.dev.ntrip._1.imode", "par.dev.ntrip._2.imode", "par.dev.ntrip._3.imode",
    "par.dev.ntrip.a.imode",  "par.dev.ntrip.b.imode",  "par.dev.ntrip.c.imode",  "par.dev.ser.a.imode",
    "par.dev.ser.b.imode",    "par.dev.ser.c.imode",    "par.dev.ser.d.imode",    "par.dev.tcp.a.imode",
    "par.dev.tcp.b.imode",    "par.dev.tcp.c.imode",    "par.dev.tcp.d.imode",    "par.dev.tcp.e.imode",
    "par.dev.tcp.f.imode",    "par.dev.tcp.g.imode",    "par.dev.tcp.h.imode",    "par.dev.tcp.i.imode",
    "par.dev.tcp.j.imode",    "par.dev.tcpc.a.imode",   "par.dev.usb.a.imode",    "par.dev.usbh.a.imode",
    "par.dev.blec.a.imode",   "par.dev.blesvc.a.imode",
};

namespace {

const char* const kPortDevices = "ser|can|usb|usbh|btsp|tcp|tcpc|udp|ntrip|mvp|modem|ble|blec|blesvc|btc|prl|term|null";

// Device and unit of a port path; accepts every device name the port check accepts.
const std::regex& deviceRegex() {
    static const std::regex r(fmt::format("dev/({})/([a-z0-9])", kPortDevices), std::regex::ECMAScript);
    return r;
}

}  // namespace

void AIM_Mode_Spec::setMode(const std::string& text) {
    mode = AimSpecModeNames.at(text);
    modeStr = text;
    nonStandard = mode == AIM_NSCMD || mode == AIM_NSECHO;
    inactive = mode == AIM_NONE;
}

void AIM_Mode_Spec::setPort(const std::string& text) {
    port = text;
    term = portToTerm(text);
}

std::string AIM_Mode_Spec::portToTerm(const std::string& port) {
    if (port.empty() || !isValidPortStr(port)) {
        return {};
    }
    std::smatch m;
    if (!std::regex_search(port, m, deviceRegex())) {
        return {};
    }
    return fmt::format("{}_{}", m.str(1), m.str(2));
}

bool AIM_Mode_Spec::isValidModeStr(const std::string& text) { return AimSpecModeNames.count(text) != 0; }

bool AIM_Mode_Spec::isValidPortStr(const std::string& text) {
    static const std::regex r(fmt::format("dev/({})", kPortDevices), std::regex::ECMAScript);
    return std::regex_search(text, r);
}

bool AIM_Mode_Spec::isValidIDForMode(int value) const {
    if (mode <= AIM_NCT) {
        return value >= -1 && value <= 255;
    }
    if (mode == AIM_NSCMD || mode == AIM_NSECHO) {
        return value == -1 || (value >= 33 && value <= 47);
    }
    return true;
}

bool AIM_Mode_Spec::isValidIdStr(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        return false;
    }
    return isValidId(v);
}

bool AIM_Mode_Spec::isValidSkipStr(const std::string& text) {
    return text.size() == 1 && std::string("YyNn").find(text[0]) != std::string::npos;
}

bool AIM_Mode_Spec::isValidDeviceStr(const std::string& text) {
    static const std::regex r(
        "ser_[abcd]|can_[12]|usb_a|usbh_a|tcp_[abcd]|udp_[abcdefghij]|tcpc_a|udp_a|ntrip_[abc123]|mvp_[abcd]|modem_a|"
        "ble_a",
        std::regex::ECMAScript);
    return std::regex_search(text, r);
}

std::string AIM_Mode_Spec::toString() const {
    return fmt::format("{{mode({}), id({}), skip({}), port({})}}", modeStr, id, skip ? "true" : "false", port);
}

Poco::Logger* AIM_Mode_Handler::_logger = nullptr;
ConfigUtil* AIM_Mode_Handler::_cfg = nullptr;
std::mutex AIM_Mode_Handler::_mutex;
std::unordered_map<std::string, AIM_Mode_Handler::AimSpecStruct> AIM_Mode_Handler::AIM_Mode_Map;

AIM_Mode_Handler::AIM_Mode_Handler() {
    _logger = &DebugLogger::getInstance().getLogger("AimModeHandler");
    _cfg = &ConfigUtil::getInstance();
}

AIM_Mode_Handler* AIM_Mode_Handler::getInstance() {
    // Made once even when ports start up at the same time.
    static AIM_Mode_Handler* const instance = new AIM_Mode_Handler();
    return instance;
}

std::string AIM_Mode_Handler::keyBase(const std::string& term) {
    std::string base = "par.dev";
    std::size_t start = 0;
    while (start <= term.size()) {
        const auto end = std::min(term.find('_', start), term.size());
        base += '.';
        if (end > start && term[start] >= '0' && term[start] <= '9') {
            base += '_';
        }
        base.append(term, start, end - start);
        start = end + 1;
    }
    return base;
}

AIM_Mode_Handler::spec_list_t AIM_Mode_Handler::LoadAimModeSpecs(const std::string& term, bool& error) {
    getInstance();
    Poco::Logger& log = *_logger;
    if (log.trace()) {
        log.trace(fmt::format(
            "AIM_Mode_Handler::LoadAimModeSpecs(): Loading AIM mode specifications for terminal({})...", term));
    }
    std::vector<AIM_Mode_Spec> specs;
    const std::string base = keyBase(term);
    for (int n = 0; n < 3; ++n) {
        const std::string p = fmt::format("{}.rvs._{}.", base, n);
        bool complete = true;
        for (const char* leaf : {"mode", "id", "skip", "port"}) {
            if (!_cfg->has(p + leaf)) {
                error = true;
                log.error(fmt::format("Invalid path({}) found in {}, line({}): ", p + leaf, __FILE__, __LINE__));
                complete = false;
                break;
            }
        }
        if (!complete) {
            continue;
        }
        AIM_Mode_Spec spec;
        std::string modeText;
        if (_cfg->getString(p + "mode", modeText) != 0) {
            error = true;
            continue;
        }
        if (!AIM_Mode_Spec::isValidModeStr(modeText)) {
            error = true;
            log.error(fmt::format("Invalid mode({}) found in {}, line({}): ", modeText, __FILE__, __LINE__));
            continue;
        }
        spec.setMode(modeText);
        int id = -1;
        if (_cfg->getInt(p + "id", id) != 0) {
            error = true;
            continue;
        }
        if (!spec.isValidIDForMode(id)) {
            error = true;
            log.error(fmt::format("Illegal id range({}) found in {}, line({}): ", id, __FILE__, __LINE__));
            continue;
        }
        spec.id = id;
        spec.anyId = id == -1;
        bool skip = true;
        if (_cfg->getBool(p + "skip", skip) != 0) {
            error = true;
            continue;
        }
        spec.skip = skip;
        std::string port;
        if (_cfg->getString(p + "port", port) != 0) {
            error = true;
            continue;
        }
        if (!port.empty() && !AIM_Mode_Spec::isValidPortStr(port)) {
            error = true;
            log.error(fmt::format("Invalid port({}) path({}) found in {}, line({}): ", port, p + "port", __FILE__,
                                  __LINE__));
            continue;
        }
        spec.setPort(port);
        if (log.debug()) {
            log.debug(fmt::format("{} = {}", p, spec.toString()));
        }
        if (!spec.inactive) {
            specs.push_back(spec);
        }
    }
    std::stable_partition(specs.begin(), specs.end(), [](const AIM_Mode_Spec& s) { return !s.nonStandard; });
    return std::make_shared<std::vector<AIM_Mode_Spec>>(std::move(specs));
}

void AIM_Mode_Handler::RegisterAIMMode(const std::string& term, OnAimSpecChangeCallbackIF* cb) {
    getInstance();
    if (_logger->trace()) {
        _logger->trace(fmt::format(
            "AIM_Mode_Handler::RegisterAIMMode(): Registering terminal({}) for AIM mode processing...", term));
    }
    std::lock_guard<std::mutex> lock(_mutex);
    bool error = false;
    auto specs = LoadAimModeSpecs(term, error);
    if (error) {
        _logger->error(fmt::format(
            "AIM_Mode_Handler::RegisterAIMMode(): Terminal({}) encountered errors while loading the AIM mode "
            "specifications. Ignoring...",
            term));
    }
    AIM_Mode_Map[term] = AimSpecStruct{cb, std::move(specs)};
}

void AIM_Mode_Handler::unRegisterAIMMode(const std::string& term) {
    std::lock_guard<std::mutex> lock(_mutex);
    AIM_Mode_Map.erase(term);
}

AIM_Mode_Handler::spec_list_t AIM_Mode_Handler::GetAIMModeSpecs(const std::string& term) {
    getInstance();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (const auto it = AIM_Mode_Map.find(term); it != AIM_Mode_Map.end()) {
            return it->second.specs;
        }
    }
    _logger->warning(fmt::format(
        "AIM_Mode_Handler::GetAIMModeSpecs(): Terminal({}) not found in the AIM_Mode_Map. Returning nullptr...", term));
    return nullptr;
}

void AIM_Mode_Handler::UpdateAIMModeSpecs(const std::string& term, spec_list_t specs) {
    getInstance();
    if (_logger->trace()) {
        _logger->trace(fmt::format(
            "AIM_Mode_Handler::UpdateAIMModeSpecs(): Updating terminal({}) AIM mode specifications...", term));
    }
    OnAimSpecChangeCallbackIF* cb = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = AIM_Mode_Map.find(term);
        if (it == AIM_Mode_Map.end()) {
            _logger->information(fmt::format(
                "AIM_Mode_Handler::UpdateAIMModeSpecs(): Terminal({}) not found in the AIM_Mode_Map. Ignoring...", term));
            return;
        }
        it->second.specs = std::move(specs);
        cb = it->second.callback;
    }
    if (cb == nullptr) {
        _logger->information(fmt::format(
            "AIM_Mode_Handler::UpdateAIMModeSpecs(): Terminal({}) callbackIF is null. Ignoring...", term));
        return;
    }
    try {
        cb->onAimSpecChange();
    } catch (const std::exception& e) {
        _logger->critical(fmt::format(
            "AIM_Mode_Handler::UpdateAIMModeSpecs(): Terminal({}) callbackIF threw an exception: {}", term, e.what()));
    }
}

namespace {

int actionOf(const AIM_Mode_Spec& spec) {
    static const int kActions[] = {2, 9, 0, 3, 4, 5, 6, 7, 8, 2, 2};
    if (spec.mode < 0 || spec.mode > AIM_NSECHO) {
        throw Poco::NotImplementedException("no action for input-mode specification mode");
    }
    return kActions[spec.mode];
}

constexpr std::size_t kMaxLine = 256;

}  // namespace

int AIM_Mode_Handler::ProcessMessageWithAIMModeSpec(const std::string& buffer, const std::string&,
                                                    const AIM_Mode_Spec& spec, bool continuation, unsigned& start,
                                                    unsigned& length, unsigned& consumed) {
    if (spec.inactive) {
        return 0;
    }
    if (spec.nonStandard) {
        const auto first = static_cast<unsigned char>(buffer.front());
        if (static_cast<int>(first) != spec.id && !continuation && !spec.anyId) {
            return 0;
        }
        if (spec.skip) {
            start = 1;
            consumed += 1;
        }
        const auto p = buffer.find_first_of("\r\n");
        if (p == std::string::npos) {
            consumed += length;
            if (buffer.size() > kMaxLine) {
                getInstance();
                _logger->warning(
                    "AIM_Mode_Handler::processMessageWithAIMModeSpec(): Non-standard message too long (>256). "
                    "Ignoring...");
                return 0;
            }
            return actionOf(spec);
        }
        if (p > kMaxLine) {
            getInstance();
            _logger->warning(fmt::format(
                "AIM_Mode_Handler::processMessageWithAIMModeSpec(): Non-standard message too long ({}>256). "
                "Ignoring...",
                p));
            consumed += length;
            return 0;
        }
        length = static_cast<unsigned>(p + 1 - start);
        if (p + 1 < buffer.size() && ((buffer[p] == '\r' && buffer[p + 1] == '\n') ||
                                      (buffer[p] == '\n' && buffer[p + 1] == '\r'))) {
            length += 1;
        }
        consumed += length;
        return actionOf(spec);
    }
    if (buffer.compare(0, 2, ">>") != 0) {
        return 0;
    }
    if (buffer.size() < 5) {
        return 1;
    }
    int n = 0;
    for (int i = 2; i < 5; ++i) {
        const int d = util::hexDigit(buffer[static_cast<std::size_t>(i)]);
        if (d < 0) {
            return 0;
        }
        n = n * 16 + d;
    }
    // The payload runs from the byte after the identifier up to three bytes before the end; a
    // frame shorter than that has no payload and is not taken.
    if (n < 3) {
        return 0;
    }
    const auto size = static_cast<std::size_t>(n) + 5;
    if (buffer.size() < size) {
        return 1;
    }
    length = static_cast<unsigned>(n - 3);
    if (spec.skip) {
        start = 6;
        // A line feed after the frame goes with it, but only when it is already there.
        consumed = static_cast<unsigned>(size + (buffer.size() > size && buffer[size] == '\n' ? 1 : 0));
    } else {
        start = 5;
        consumed = static_cast<unsigned>(size);
    }
    return actionOf(spec);
}
