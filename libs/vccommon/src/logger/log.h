#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "logger/logger_spdlog.h"

// The logging front end: every source file logs through a logger of its own, named after the
// file, over the sinks that init_logging set up.
namespace zek::log {

struct log_location_t {
    const char* source = nullptr;    // path as compiled
    int line = 0;
    const char* function = nullptr;
    const char* file = nullptr;      // base name of the source; names the logger
};

constexpr const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

// Levels of the front end; fatal only writes at level 5 and returns.
enum level_t : int { trace_l = 0, debug_l = 1, info_l = 2, warn_l = 3, error_l = 4, fatal_l = 5 };

// "trace" ... "fatal", "off" for 0-6; "off" for anything else.
std::string level2name(severity level);
// Blanks trimmed, any case; 7 for a name not in the table.
severity name2level(const std::string& name);

// A null sink that takes nothing.
log_config_t get_null_config();
// Sink records from the keys of the log section (prefixed "log." when `fp`):
//   severity             level name or 0-6 for every sink (default info)
//   pattern              spdlog pattern (default spdlog's)
//   console              true: a standard-output sink; console_severity overrides severity
//   path, file           a file sink at path/file (file defaults to <program>.log);
//   max_size, max_files  rotation: bytes per file (0, the default, is one plain file), files kept (5);
//   file_severity        overrides severity
//   syslog               true: a syslog sink under syslog_id; syslog_severity overrides severity
// A bad level or number throws invalid_argument naming the key.
std::vector<log_config_t> map2conf(const std::map<std::string, std::string>& params, bool fp);

namespace detail {

inline spdlog::source_loc source_of(const log_location_t& loc) {
    const bool named = loc.file != nullptr && *loc.file != '\0';
    return spdlog::source_loc{named ? loc.file : nullptr, loc.line, loc.function};
}

void write_text(const log_location_t& loc, int level, std::string_view text);

// Formats at run time: a bad format reaches the logger's error handler, never the caller.
template <class... Args>
void write(const log_location_t& loc, int level, std::string_view format, Args&&... args) {
    handle_t h = logger(loc.file != nullptr ? loc.file : "");
    h->log(source_of(loc), static_cast<spdlog::level::level_enum>(level), fmt::runtime(format),
           std::forward<Args>(args)...);
}

}  // namespace detail

#define ZEK_LOG_FN(fname, lvl)                                                                  \
    template <class... Args>                                                                    \
    void fname(const log_location_t& loc, std::string_view format, Args&&... args) {            \
        detail::write(loc, lvl, format, std::forward<Args>(args)...);                           \
    }                                                                                           \
    /* A single text is written as it stands. */                                               \
    inline void fname(const log_location_t& loc, std::string_view text) { detail::write_text(loc, lvl, text); }

ZEK_LOG_FN(trace, trace_l)
ZEK_LOG_FN(debug, debug_l)
ZEK_LOG_FN(info, info_l)
ZEK_LOG_FN(warn, warn_l)
ZEK_LOG_FN(error, error_l)
ZEK_LOG_FN(fatal, fatal_l)

#undef ZEK_LOG_FN

}  // namespace zek::log

// The location of the line that logs.
#define ZEK_LOG_LOC                                                                                \
    ::zek::log::log_location_t { __FILE__, __LINE__, __func__, ::zek::log::base_name(__FILE__) }
