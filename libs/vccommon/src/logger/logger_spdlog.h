#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

// Logging over spdlog: init_logging sets up one process-wide list of outputs ("sinks"), and every
// named logger writes to all of them; each sink's own level decides what it takes.
namespace zek::log {

enum sink : std::uint32_t {
    LOG_SINK_MIN = 0,
    LOG_SINK_NULL = 0,
    LOG_SINK_CONSOLE = 1,
    LOG_SINK_FILE = 2,
    LOG_SINK_SYSLOG = 4,
};

enum severity : std::uint32_t {
    LOG_LEVEL_MIN = 0,
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_CRITICAL = 5,
    LOG_LEVEL_OFF = 6,
    LOG_LEVEL_MAX = 7,
};

struct log_config_t {
    sink backend = LOG_SINK_NULL;
    severity level = LOG_LEVEL_INFO;
    std::string pattern;                   // spdlog pattern; empty keeps spdlog's
    std::string file_path;                 // file sink only
    std::uint32_t file_rotation_size = 0;  // bytes per file; 0 is one plain, appended file
    std::uint32_t file_count = 0;          // rotated files kept
    std::string id;                        // syslog identity; empty opens syslog without one
};

using handle_t = std::shared_ptr<spdlog::logger>;
using sink_ptr = std::shared_ptr<spdlog::sinks::sink>;

// spdlog's level for each severity 0-6 (the same numbers); anything above 6 maps to info.
int ll2be(severity s);

// Replaces the process-wide sinks and the default logger, and forgets every registered logger;
// loggers handed out earlier keep the sinks they hold. Start-up only: it takes no lock.
void init_logging(const std::vector<log_config_t>& configs);
void init_logging(log_config_t&& config);
// From the keys of a configuration section (see map2conf).
void init_logging(const std::map<std::string, std::string>& params, bool fp);

// The logger registered under `name`, made over the process-wide sinks on first use.
handle_t logger(const std::string& name);
void set_level(severity s);
severity get_level();

// T is one of null_sink_st, stdout_sink_mt, syslog_sink_mt of spdlog::sinks. Files are written
// by a sink of our own (LOG_SINK_FILE), which opens them as the platform's appender does.
template <class T>
sink_ptr make_sync(const log_config_t& config);

handle_t create_default_logger();

}  // namespace zek::log
