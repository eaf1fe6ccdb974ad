// Captures the back end's log lines in a file of a temporary folder, at trace level.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "StretchLog.h"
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
        // Lines said once a stretch are said again in the fresh log.
        zek::calder::StretchLog::startAfresh();
    }
    ~LogCapture() { zek::log::init_logging(zek::log::get_null_config()); }
    // Everything logged so far.
    std::string text() {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        return testsupport::readFile(path);
    }
    // For a line that another thread logs after the event the test saw.
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (text().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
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
