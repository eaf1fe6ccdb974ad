// Captures the back end's log lines in a file of a temporary folder, at trace level.
#pragma once

#include <string>

#include <spdlog/spdlog.h>

#include "TestSupport.h"
#include "logger/log.h"

class LogCapture {
  public:
    LogCapture() : path(dir / "log.txt") {
        zek::log::log_config_t config;
        config.backend = zek::log::LOG_SINK_FILE;
        config.level = zek::log::LOG_LEVEL_TRACE;
        config.pattern = "%l %v";
        config.file_path = path;
        zek::log::init_logging(std::move(config));
        zek::log::set_level(zek::log::LOG_LEVEL_TRACE);
    }
    ~LogCapture() { zek::log::init_logging(zek::log::get_null_config()); }
    const std::string& file() const { return path; }
    // Everything logged so far.
    std::string text() {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        return testsupport::readFile(path);
    }
    int count(const std::string& needle) {
        const std::string all = text();
        int n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

  private:
    testsupport::TempDir dir{"calderlog"};
    std::string path;
};
