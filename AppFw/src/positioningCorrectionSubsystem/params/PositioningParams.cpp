#include "positioningCorrectionSubsystem/params/PositioningParams.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"

namespace {

// Real parameters print with up to 15 decimals, trailing zeros (and a bare point) dropped.
std::string realText(double value) {
    std::string text = fmt::format("{:.15f}", value);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

// Typed reads keep the default when the key is absent or does not hold that kind.
template <class T>
T stored(const std::string& key, T fallback, int (ConfigUtil::*read)(const std::string&, T&)) {
    T value = fallback;
    try {
        if ((ConfigUtil::getInstance().*read)(key, value) != 0) {
            return fallback;
        }
    } catch (const std::exception&) {
        return fallback;
    }
    return value;
}

std::mutex& objectsMutex() {
    static std::mutex m;
    return m;
}

positioning::ParamObjects& registered() {
    static positioning::ParamObjects objects;
    return objects;
}

}  // namespace

int RtkConfigManager::printParPd(const std::string& name, std::string& out) const {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string key = "par.pos.pd." + name;
    if (name == "reset") {
        out = "off";
    } else if (name == "textr") {
        out = realText(stored(key, 30.0, &ConfigUtil::getDouble));
    } else if (name == "pen") {
        out = realText(stored(key, 20.0, &ConfigUtil::getDouble));
    } else if (name == "fixpos" || name == "vrs") {
        out = stored(key, false, &ConfigUtil::getBool) ? "on" : "off";
    } else if (name == "aflevel") {
        std::string text;
        config.getString(key, text);
        out = text;
    } else if (name == "minsat") {
        out = fmt::format("{}", stored(key, 6, &ConfigUtil::getInt));
    } else if (name == "mode") {
        std::string text;
        config.getString(key, text);
        out = text == "extrap" ? "extrap" : "delay";
    } else if (name == "period") {
        const double seconds = stored(key, 0.0, &ConfigUtil::getDouble);
        const long milliseconds = static_cast<long>(seconds * 1000 + 0.5);
        out = fmt::format("{:f}", static_cast<double>(milliseconds) / 1000);
    } else {
        return 1;
    }
    return 0;
}

namespace ppp {

int PppParams::printPar(const std::string& path, std::string& out) {
    if (path.empty() || path == ":on") {
        out = "{}";
        return 0;
    }
    return 3;
}

int PppParams::listPar(const std::string&, std::string& out) const {
    out = "{}";
    return 0;
}

}  // namespace ppp

namespace positioning {

void setParamObjects(const ParamObjects& objects) {
    std::lock_guard<std::mutex> lock(objectsMutex());
    registered() = objects;
}

ParamObjects paramObjects() {
    static RtkConfigManager rtk;
    static ppp::PppRoverParams rover;
    static ppp::PppBaseParams base;
    ParamObjects objects;
    {
        std::lock_guard<std::mutex> lock(objectsMutex());
        objects = registered();
    }
    if (objects.rtk == nullptr) {
        objects.rtk = &rtk;
    }
    if (objects.pppRover == nullptr) {
        objects.pppRover = &rover;
    }
    if (objects.pppBase == nullptr) {
        objects.pppBase = &base;
    }
    return objects;
}

}  // namespace positioning
