// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tolkInterpreter/SetTolkToXmlPath.h"

#include <regex>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "config/InputModeNames.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/SharedLogStretch.h"
#include "util/TextUtils.h"

namespace tolk::remote::set {

namespace {

std::atomic<bool> isNtripCryp{false};

}  // namespace

std::string SetTolkToXmlPath(const std::string& key, tolk::type::type_t kind, tolk::type& value, int& error) {
    ConfigUtil& config = ConfigUtil::getInstance();
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLK-set");
    if (value.kind != kind) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    if (!config.has(key)) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    const int rc = storeScalar(key, value);
    if (rc < 0) {
        error = zek::tolk::ER_NOT_SUPPORTED;
        return {};
    }
    if (rc != 0) {
        logger.error("cannot set new value");
        error = zek::tolk::ER_BAD_OPTION_VALUE;
        return {};
    }
    logger.information("execute set command Path: " + key + ":" + tolk::loggableValue(key, value.to_string()));
    config.requestReinitialize(key);
    return {};
}

bool ProcessIfAIMRelated(const std::string& node, const std::string& rest, TermFeedbackIF& term,
                         const tolk::type& value, int& result, zek::tolk::tolk_er_codes& code, Poco::LogStream& log) {
    static const std::regex related(
        "(ser|can|usb|usbh|btsp|btsvc|tcp|tcpc|udp|ntrip|mvp|modem|ble|blec|blesvc|btc|prl|term|null).*/(rvs|imode)",
        std::regex::ECMAScript);
    if (!std::regex_search(rest, related)) {
        return false;
    }
    try {
        AIM_Mode_Path_Processing processing(term, node + "/" + rest, value, log);
        processing.UpdateConfigFile();
    } catch (const AIM_Mode_Path_Processing::ParameterException& e) {
        // A client may send them as fast as it likes: said once a stretch.
        static SharedLogStretch& refused = *new SharedLogStretch("input-mode settings refused");
        if (refused.occurs(log.rdbuf()->logger()))
            log.error() << e.displayText() << std::endl;
        result = 1;
        code = e.code;
    }
    return true;
}

void setNtripAImodeCryp(const std::string& mode) { isNtripCryp = mode == "cryp"; }
bool isNtripAImodeCryp() { return isNtripCryp; }

}  // namespace tolk::remote::set

namespace {

const char* const kWhere = "AIM_Mode_Path_Processing";

[[noreturn]] void fail(const std::string& message) {
    throw AIM_Mode_Path_Processing::ParameterException(message, zek::tolk::ER_WRONG_2ND_PARAM);
}


std::string readText(const std::string& key) {
    std::string text;
    if (ConfigUtil::getInstance().has(key)) {
        ConfigUtil::getInstance().getString(key, text);
    }
    return text;
}

}  // namespace

std::string AIM_Mode_Path_Processing::ConvertTermToPort(const std::string& term, bool leadingSlash) {
    std::string port = (leadingSlash ? "/dev/" : "dev/") + term;
    std::replace(port.begin(), port.end(), '_', '/');
    return port;
}

bool AIM_Mode_Path_Processing::IsImodeChangePresent() const {
    return path.find("/imode") != std::string::npos;
}

AIM_Mode_Path_Processing::AIM_Mode_Path_Processing(TermFeedbackIF& term, std::string p, const tolk::type& value,
                                                   Poco::LogStream& l)
    : path(std::move(p)), feedback(term), log(l) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        fail(fmt::format("{}: Invalid path: {}", kWhere, path));
    }
    isImode = path.substr(slash + 1) == "imode";
    if (path.find("par") == std::string::npos) {
        path = "par/" + path;
    }
    if (const auto cur = path.find("cur/term"); cur != std::string::npos) {
        path.replace(cur, 8, ConvertTermToPort(term.getTerm(), false));
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    configKey = tolk::pathToConfigKey("/" + path);
    if (configKey.empty() || !config.has(configKey)) {
        fail(fmt::format("{}: config path not found: {}", kWhere, configKey.empty() ? path : configKey));
    }
    static const std::regex deviceOf(
        "dev/(ser|can|usb|usbh|btsp|btsvc|tcp|tcpc|udp|ntrip|mvp|modem|ble|blec|blesvc|btc|prl|term|null)/([a-z0-9])",
        std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(path, m, deviceOf)) {
        fail(fmt::format("{}: Invalid device syntax: {}", kWhere, path));
    }
    device = fmt::format("{}_{}", m.str(1), m.str(2));

    if (!isImode) {
        checkSpecPath(value);
        return;
    }
    std::string current;
    if (config.getString(configKey, current) != 0 || value.kind != tolk::type::STRING) {
        fail(fmt::format("{}: Expected TOLK string type, got: {}", kWhere, static_cast<int>(value.kind)));
    }
    newImode = value.str_val();
    imodeEnum = inputmodes::number(newImode);
    if (imodeEnum < 0) {
        fail(fmt::format("{}: Expected valid mode value got: {}", kWhere, newImode));
    }
    imodeChanged = current != newImode;
}

std::string AIM_Mode_Path_Processing::portOf(const std::string& text) {
    std::string port = vccommon::trim(text);
    if (port.empty()) {
        port = "cur/term";
    }
    if (port.find("cur/term") != std::string::npos) {
        return ConvertTermToPort(feedback.getTerm(), true);
    }
    if (!AIM_Mode_Spec::isValidPortStr(port)) {
        fail(fmt::format("{}: Invalid port, got: {}", kWhere, port));
    }
    return port;
}

void AIM_Mode_Path_Processing::checkSpecPath(const tolk::type& value) {
    static const std::regex shape("((.*)/rvs/([0-2]$))|((.*)/rvs/[0-2]/((mode)|(id)|(skip)|(port))$)",
                                  std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(path, m, shape)) {
        fail(fmt::format("{}: invalid path syntax: {}", kWhere, path));
    }
    wholeSpec = m[1].matched;
    modeLeaf = m[7].matched;
    idLeaf = m[8].matched;
    skipLeaf = m[9].matched;
    portLeaf = m[10].matched;
    const int kind = static_cast<int>(value.kind);
    const std::string slot = wholeSpec ? configKey : configKey.substr(0, configKey.rfind('.'));
    if (modeLeaf) {
        if (value.kind != tolk::type::STRING) {
            fail(fmt::format("{}: TOLK string type expected, got: {}", kWhere, kind));
        }
        if (!AIM_Mode_Spec::isValidModeStr(value.str_val())) {
            fail(fmt::format("{}: Invalid mode, got: {}", kWhere, value.str_val()));
        }
        spec.setMode(value.str_val());
        // The stored identifier must suit the new mode, or the next load would drop the slot.
        int storedId = -1;
        if (ConfigUtil::getInstance().getInt(slot + ".id", storedId) == 0 && !spec.isValidIDForMode(storedId)) {
            fail(fmt::format("{}: AIM spec is invalid", kWhere));
        }
    } else if (idLeaf) {
        if (value.kind != tolk::type::INT) {
            fail(fmt::format("{}: TOLK int type expected, got: {}", kWhere, kind));
        }
        const int id = value.int_val();
        AIM_Mode_Spec stored;
        const std::string storedMode = readText(slot + ".mode");
        if (AIM_Mode_Spec::isValidModeStr(storedMode)) {
            stored.setMode(storedMode);
        }
        if (!AIM_Mode_Spec::isValidId(id) || !stored.isValidIDForMode(id)) {
            fail(fmt::format("{}: Invalid id, got: {}", kWhere, id));
        }
        spec.id = id;
        spec.anyId = id == -1;
    } else if (skipLeaf) {
        if (value.kind != tolk::type::BOOL) {
            fail(fmt::format("{}: TOLK bool type expected, got: {}", kWhere, kind));
        }
        spec.skip = value.bool_val();
    } else if (portLeaf) {
        if (value.kind != tolk::type::STRING) {
            fail(fmt::format("{}: TOLK string type expected, got: {}", kWhere, kind));
        }
        spec.setPort(portOf(value.str_val()));
    } else {
        if (value.kind != tolk::type::LIST) {
            fail(fmt::format("{}: TOLK list type expected, got: {}", kWhere, kind));
        }
        const auto items = value.list_val();
        if (items.size() != 4) {
            fail(fmt::format("{}: Expected 4 list parameters, got: {}", kWhere, items.size()));
        }
        if (items[0].kind != tolk::type::STRING) {
            fail(fmt::format("{}: TOLK string expected, got: {}", kWhere, static_cast<int>(items[0].kind)));
        }
        const std::string modeText = vccommon::trim(items[0].str_val());
        if (!AIM_Mode_Spec::isValidModeStr(modeText)) {
            fail(fmt::format("{}: Invalid mode, got: {}", kWhere, modeText));
        }
        spec.setMode(modeText);
        if (items[1].kind != tolk::type::INT) {
            fail(fmt::format("{}: TOLK int expected, got: {}", kWhere, static_cast<int>(items[1].kind)));
        }
        spec.id = items[1].int_val();
        spec.anyId = spec.id == -1;
        if (items[2].kind != tolk::type::BOOL) {
            fail(fmt::format("{}: TOLK bool expected, got: {}", kWhere, static_cast<int>(items[2].kind)));
        }
        spec.skip = items[2].bool_val();
        if (items[3].kind != tolk::type::STRING) {
            fail(fmt::format("{}: TOLK string expected, got: {}", kWhere, static_cast<int>(items[3].kind)));
        }
        spec.setPort(portOf(items[3].str_val()));
        if (!spec.isValidIDForMode(spec.id)) {
            fail(fmt::format("{}: AIM spec is invalid", kWhere));
        }
    }
}

void AIM_Mode_Path_Processing::write(const std::string& key, tolk::type value) {
    int error = 0;
    tolk::remote::set::SetTolkToXmlPath(key, value.kind, value, error);
    if (error != 0) {
        fail(fmt::format("{}: Invalid path: {}", "UpdateConfigFile", key));
    }
}

void AIM_Mode_Path_Processing::reloadRegistry() {
    bool error = false;
    auto specs = AIM_Mode_Handler::LoadAimModeSpecs(device, error);
    if (error) {
        fail(fmt::format("{}: Invalid AIM mode specification", "UpdateConfigFile"));
    }
    AIM_Mode_Handler::UpdateAIMModeSpecs(device, std::move(specs));
}

void AIM_Mode_Path_Processing::UpdateConfigFile() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (modeLeaf) {
        write(configKey, tolk::type(spec.modeStr));
    } else if (idLeaf) {
        write(configKey, tolk::type(static_cast<int>(spec.id)));
    } else if (skipLeaf) {
        write(configKey, tolk::type(spec.skip));
    } else if (portLeaf) {
        write(configKey, tolk::type(spec.port));
    }
    if (wholeSpec) {
        const char* const leaves[] = {"mode", "id", "skip", "port"};
        std::vector<std::string> old;
        for (const char* leaf : leaves) {
            const std::string key = configKey + "." + leaf;
            if (!config.has(key)) {
                fail(fmt::format("{}: Invalid path: {}", "UpdateConfigFile", key));
            }
            old.push_back(readText(key));
        }
        write(configKey + ".mode", tolk::type(spec.modeStr));
        write(configKey + ".id", tolk::type(static_cast<int>(spec.id)));
        write(configKey + ".skip", tolk::type(spec.skip));
        write(configKey + ".port", tolk::type(spec.port));
        try {
            reloadRegistry();
        } catch (const ParameterException&) {
            // Put the old slot back so that the configuration and the registry still agree.
            for (std::size_t i = 0; i < old.size(); ++i) {
                config.setString(configKey + "." + leaves[i], old[i], true);
            }
            throw;
        }
    }
    if (imodeChanged) {
        if (newImode == "rtcm3" || newImode == "auto") {
            for (const auto& key : AimImodeKeys) {
                const std::string current = readText(key);
                if (current == "rtcm3" || current == "auto") {
                    config.setString(key, "cmd", true);
                    log.warning() << fmt::format("{}: {} was in {} mode. Changed to cmd mode", "UpdateConfigFile", key,
                                                 current)
                                  << std::endl;
                }
            }
        }
        write(configKey, tolk::type(newImode));
        tolk::remote::set::setNtripAImodeCryp(readText("par.dev.ntrip.a.imode"));
    } else if (isImode) {
        // The mode the port has already still reaches the port, which takes it again: so another
        // terminal gives a port back whose input is held (the rest of a refused put).
        config.requestReinitialize(configKey);
    }
    if (isImode && imodeEnum == inputmodes::kRvs) {
        reloadRegistry();
    }
}
