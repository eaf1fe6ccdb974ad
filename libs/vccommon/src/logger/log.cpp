#include "logger/log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "sys/sys_services.h"
#include "utils/string_utils.h"

namespace zek::log {
namespace {

constexpr std::array<const char*, 7> kLevelNames{"trace", "debug", "info", "warn", "error", "fatal", "off"};

class section_reader {
public:
    section_reader(const std::map<std::string, std::string>& params, bool fp) : params_(params), fp_(fp) {}

    std::string key(const std::string& name) const { return fp_ ? "log." + name : name; }

    const std::string* find(const std::string& name) const {
        const auto it = params_.find(key(name));
        return it == params_.end() ? nullptr : &it->second;
    }

    std::string text(const std::string& name, const std::string& fallback = {}) const {
        const std::string* v = find(name);
        return v != nullptr ? *v : fallback;
    }

    bool flag(const std::string& name) const {
        const std::string* v = find(name);
        if (v == nullptr) {
            return false;
        }
        std::string t = vccommon::trim(*v);
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        if (t == "true" || t == "1" || t == "yes" || t == "on") {
            return true;
        }
        if (t == "false" || t == "0" || t == "no" || t == "off" || t.empty()) {
            return false;
        }
        throw std::invalid_argument(key(name) + ": not a boolean: '" + *v + "'");
    }

    std::uint32_t number(const std::string& name, std::uint32_t fallback) const {
        const std::string* v = find(name);
        if (v == nullptr) {
            return fallback;
        }
        const std::string t = vccommon::trim(*v);
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
            throw std::invalid_argument(key(name) + ": not a number: '" + *v + "'");
        }
        return n;
    }

    severity level(const std::string& name, severity fallback) const {
        const std::string* v = find(name);
        if (v == nullptr) {
            return fallback;
        }
        const std::string t = vccommon::trim(*v);
        if (t.size() == 1 && t[0] >= '0' && t[0] <= '6') {
            return static_cast<severity>(t[0] - '0');
        }
        const severity s = name2level(t);
        if (s == LOG_LEVEL_MAX) {
            throw std::invalid_argument(key(name) + ": unknown level '" + *v + "'");
        }
        return s;
    }

private:
    const std::map<std::string, std::string>& params_;
    bool fp_;
};

}  // namespace

std::string level2name(severity level) {
    return level < kLevelNames.size() ? kLevelNames[level] : "off";
}

severity name2level(const std::string& name) {
    std::string t = vccommon::trim(name);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (t == kLevelNames[i]) {
            return static_cast<severity>(i);
        }
    }
    return LOG_LEVEL_MAX;
}

log_config_t get_null_config() {
    log_config_t c;
    c.backend = LOG_SINK_NULL;
    c.level = LOG_LEVEL_OFF;
    return c;
}

std::vector<log_config_t> map2conf(const std::map<std::string, std::string>& params, bool fp) {
    const section_reader r(params, fp);
    const severity common = r.level("severity", LOG_LEVEL_INFO);
    const std::string pattern = r.text("pattern");
    std::vector<log_config_t> out;

    if (r.flag("console")) {
        log_config_t c;
        c.backend = LOG_SINK_CONSOLE;
        c.level = r.level("console_severity", common);
        c.pattern = pattern;
        out.push_back(c);
    }

    const std::string folder = r.text("path");
    const std::string file = r.text("file");
    if (!folder.empty() || !file.empty()) {
        log_config_t c;
        c.backend = LOG_SINK_FILE;
        c.level = r.level("file_severity", common);
        c.pattern = pattern;
        const std::string name = file.empty() ? sys_services::get_process_name() + ".log" : file;
        c.file_path = folder.empty() ? name : folder + "/" + name;
        c.file_rotation_size = r.number("max_size", 0);
        c.file_count = r.number("max_files", 5);
        out.push_back(c);
    }

    if (r.flag("syslog")) {
        log_config_t c;
        c.backend = LOG_SINK_SYSLOG;
        c.level = r.level("syslog_severity", common);
        c.pattern = pattern;
        c.id = r.text("syslog_id");
        out.push_back(c);
    }
    return out;
}

namespace detail {

void write_text(const log_location_t& loc, int level, std::string_view text) {
    handle_t h = logger(loc.file != nullptr ? loc.file : "");
    h->log(source_of(loc), static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace detail
}  // namespace zek::log
