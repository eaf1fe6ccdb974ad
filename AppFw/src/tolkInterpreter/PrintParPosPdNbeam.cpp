/*
 * Prints the calibration values and the sensor id under /par/pos/pd/nbeam, limited to the
 * transmitter nbeam::getAid() names at print time. Calibration leaves turn their tree path into a
 * configuration key, then work "_v" and the transmitter's number, counted from 1, into it. A key
 * that cannot be read is reported as kHidden. TPBParPosPdNbeam::Print filters requests before they
 * reach the children.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/PrintTreeRoot.h"

namespace tolk::remote::print {

// This list drives both the child nodes and the filter in Print, so a name added here gets a view
// and has its stored vector blocked.
const std::vector<std::string> kClbSiteValueNames = {"numc", "start", "status", "sigma"};

namespace {

// One calibration view of the active transmitter: the ten sites of one stored vector.
class ClbSiteVarPath : public TolkPathBase {
  public:
    ClbSiteVarPath(const std::string& path, const std::string& name) : TolkPathBase(path, false) {
        for (unsigned site = 0; site < nbeam::kSiteCount; ++site) {
            // Each leaf carries the value name and the key function, which lets one printer serve
            // all the views.
            _children.insert(buildHandler(path, std::to_string(site), &PrintParPosPdNbeamClbSite, name, &clbSiteVarKey));
        }
    }
};

}  // namespace

TPBParPosPdNbeam::TPBParPosPdNbeam() : TolkPathBase("/par/pos/pd/nbeam", false) {
    _children.insert(buildHandler(_path, "clb/run", &PrintParPosPdNbeamClbRun));
    for (const std::string& name : kClbSiteValueNames) {
        // The name is copied because the loop variable is gone when the factory runs; this is
        // captured as a pointer, so the factory must not outlive the node.
        _children[Key("clb/" + name)] = [this, name]() -> std::unique_ptr<TolkPathBase> {
            return std::make_unique<ClbSiteVarPath>(_path + "/clb/" + name, name);
        };
    }
    _children[Key("sensid")] = DirectPrint("", &PrintParPosPdNbeamSensid);
}

int TPBParPosPdNbeam::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out) {
    // The stored vectors hold every transmitter's values: only the views of the active one show.
    for (const std::string& name : kClbSiteValueNames) {
        // The match is on any part of the path, so "clb/numc_v/1" is refused as well as
        // "clb/numc_v".
        if (rest.find(name + "_v") != std::string::npos) {
            return kNoSuchPath;
        }
    }
    if (rest.find("run_v") != std::string::npos || rest.find("tet_v") != std::string::npos) {
        return kNoSuchPath;
    }
    return TolkPathBase::Print(rest, term, state, out);
}

int PrintParPosPdNbeamClbRun(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                             const std::string& leafPath) {
    // With getAid() at 0, a key ending in clb.run becomes clb.run_v._1.
    const std::string key = fmt::format("{}_v._{}", TolkPathBase::XMLPathFromTolk(leafPath), nbeam::getAid() + 1);
    return ConfigUtil::getInstance().getString(key, out) != 0 ? TolkPathBase::kHidden : 0;
}

bool clbSiteVarKey(const std::string& name, std::string& key) {
    // The names hold no pattern characters: a literal replacement of every occurrence.
    for (auto at = key.find(name); !name.empty() && at != std::string::npos; at = key.find(name, at + name.size() + 2)) {
        key.insert(at + name.size(), "_v");
    }
    const auto dot = key.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    // The transmitter goes in front of the last key part, which is the site: with getAid() at 0,
    // clb.numc_v._3 becomes clb.numc_v._1._3.
    key.insert(dot, fmt::format("._{}", nbeam::getAid() + 1));
    return true;
}

int PrintParPosPdNbeamClbSite(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                              const std::string& leafPath, const std::string& name,
                              bool (*const& keyFn)(const std::string& name, std::string& key)) {
    std::string key = TolkPathBase::XMLPathFromTolk(leafPath);
    if (keyFn != nullptr && !keyFn(name, key)) {
        return TolkPathBase::kHidden;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    if (name != "sigma") {
        return config.getString(key, out) != 0 ? TolkPathBase::kHidden : 0;
    }
    // Stored is the variance; shown is the standard deviation, never below the last digit.
    double variance = 0;
    try {
        if (config.getDouble(key, variance) != 0) {
            return TolkPathBase::kHidden;
        }
    } catch (const std::exception&) {
        return TolkPathBase::kHidden;
    }
    // A variance of 0.0004 shows as 0.0200, and a variance of 0 as 0.0001.
    out = fmt::format("{:.4f}", std::max(std::sqrt(variance), 0.0001));
    return 0;
}

int PrintParPosPdNbeamSensid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    out = fmt::format("{}", sensorIdMc.load());
    return 0;
}

}  // namespace tolk::remote::print
