#include "positioningCorrectionSubsystem/params/PositioningParams.h"

#include <mutex>

namespace {

std::mutex& objectsMutex() {
    static std::mutex m;
    return m;
}

positioning::ParamObjects& registered() {
    static positioning::ParamObjects objects;
    return objects;
}

}  // namespace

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
    static RtkConfigManager& rtk = [] () -> RtkConfigManager& {
        static RtkConfigManager m;
        m.loadParams();
        return m;
    }();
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
