// The scratch root and configuration the logging benchmarks share (the configuration store keeps
// the first files it loads).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog::bench {

// A scratch root with a configuration that keeps the diagnostic loggers quiet.
inline const std::string& benchRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/zek-logbench-XXXXXX";
        const std::string dir = ::mkdtemp(pattern);
        platform::setRootDirForTesting(dir);
        const std::string config = dir + "/AppFwConfig.xml";
        std::ofstream(config) << "<config><debug_config><isLogToFile>false</isLogToFile><all_level>3</all_level>"
                                 "</debug_config><zek_loggers><logger_a><tolkParameterBasePath>par.log.</tolkParameterBasePath>"
                                 "</logger_a><logger_b><tolkParameterBasePath>par.log.</tolkParameterBasePath></logger_b>"
                                 "</zek_loggers></config>";
        ConfigUtil::getInstance().ConfigInitialize(config);
        EntityCollection::setFileCountLimits(FileCountLimits::none());
        return dir;
    }();
    return root;
}

// A logger of the benchmarks: its files in dir, no rotation, no file limit, the user's group.
inline void useBenchFolder(LoggerParamsBase& p, const std::string& dir) {
    p.directoryName = dir;
    p.fileNameTemplate = "{}_{}{}.log";
    p.filenamePrefix = "B";
    p.groupId = static_cast<int>(::getgid());
    p.afrmRotMode = false;
    p.afrmFileCount = 0;
}

inline LoggerParamsBase benchParams(const std::string& name, const std::string& dir) {
    LoggerParamsBase p(name);
    useBenchFolder(p, dir);
    return p;
}

}  // namespace zeklog::bench
