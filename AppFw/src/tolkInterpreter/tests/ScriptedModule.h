#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include "mosaicSubsystem/MosaicControllerIF.h"

namespace printtest {

// A module that answers each command with the lines and result scripted for it (none and 0 when unscripted),
// registered with an application of its own for the life of the object.
class ScriptedModuleApp {
  public:
    struct Module : Poco::Util::Subsystem, MosaicControllerIF {
        const char* name() const override { return "ScriptedModule"; }
        void initialize(Poco::Util::Application&) override {}
        void uninitialize() override {}
        int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
            {
                std::lock_guard<std::mutex> lock(sentMutex);
                ++sent[command];
            }
            // Read only: walks of several threads ask at once.
            const auto it = answers.find(command);
            replies = it == answers.end() ? std::vector<std::string>{} : it->second;
            const auto failed = results.find(command);
            return failed == results.end() ? 0 : failed->second;
        }
        int timesSent(const std::string& command) {
            std::lock_guard<std::mutex> lock(sentMutex);
            return sent[command];
        }
        std::map<std::string, std::vector<std::string>> answers;
        // The link's result for a command (a refusal, a time-out); 0 when not scripted.
        std::map<std::string, int> results;
        std::mutex sentMutex;
        std::map<std::string, int> sent;
    };

    // The module leaves of /par answer as the simulator's defaults do.
    ScriptedModuleApp() {
        _app.addSubsystem(module);
        module->answers["gsbc"] = {"$R: gsbc", "  SBASCorrections, auto, Operational"};
        module->answers["getNMEAVersion"] = {"$R: getNMEAVersion", "  NMEAVersion, v4x"};
        module->answers["gdca"] = {"$R: gdca", "  DiffCorrMaxAge, 60, 10.0, 10.0, 10.0"};
        module->answers["gem"] = {"$R: gem", "  ElevationMask, Tracking, 10", "  ElevationMask, PVT, 10"};
        module->answers["gnrc"] = {"$R: gnrc", "  NetworkRTKConfig, auto"};
        module->answers["gr3f"] = {"$R: gr3f", "  RTCMv3Formatting, 0, all, , , 128"};
        module->answers["lif, identification"] = {"---->", "<firmware version=\"4.14.4\"/>",
                                                  "<gnssfw version=\"4.14.4-sim\"/>", "serialnumber=\"SN3900001\"",
                                                  "<mainboard type=\"mosaic-X5\" revision=\"1\"/>"};
        module->answers["gwbi"] = {"$R: gwbi", "  WBIMitigation, off"};
        module->answers["gc2f"] = {"$R: gc2f", "  CMRv2Formatting, 0"};
        module->answers["gc2m"] = {"$R: gc2m", "  CMRv2Message, \"\", \"\", \"\""};
        module->answers["gmm"] = {"$R: gmm", "  MultipathMitigation, on, on"};
        module->answers["gr2f"] = {"$R: gr2f", "  RTCMv2Formatting, 0, Tb"};
        module->answers["gpm"] = {"$R: gpm", "  PVTMode, Rover, all, auto, auto"};
        module->answers["gnt"] = {"$R: gnt", "  SignalTracking, BDSB1I+BDSB2I+BDSB3I+GALE5a+GALE5b+GALE6BC+GALL1BC+"
                                             "GEOL1+GLOL1CA+GLOL2CA+GPSL1CA+GPSL2C+GPSL2PY+GPSL5+QZSL1CA+QZSL2C"};
        module->answers["gst"] = {"$R: gst", "  SatelliteTracking, C01+E01+G01+I01+J01+R01+S120"};
        module->answers["ghm"] = {"$R: ghm", "  HealthMask, Tracking, on", "  HealthMask, PVT, on"};
    }

    Module* module = new Module;  // owned by the application

  private:
    struct App : Poco::Util::Application {};
    App _app;
};

}  // namespace printtest
