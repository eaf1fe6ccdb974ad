#include "logger/logger_spdlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include "logger/log.h"
#include "logger/reopen.h"
#include "sys/sys_services.h"

namespace zek::log {
namespace {

namespace sinks = spdlog::sinks;

std::vector<sink_ptr>& get_sinks() {
    static std::vector<sink_ptr> sinks_;
    return sinks_;
}

std::mutex slm_;

spdlog::level::level_enum lla(severity s) { return static_cast<spdlog::level::level_enum>(ll2be(s)); }

spdlog::level::level_enum lowest_level(const std::vector<sink_ptr>& list) {
    auto lowest = spdlog::level::off;
    for (const auto& s : list) {
        lowest = std::min(lowest, s->level());
    }
    return lowest;
}

template <class T>
std::shared_ptr<T> make_sink(const log_config_t& c);

template <>
std::shared_ptr<sinks::null_sink_st> make_sink(const log_config_t&) {
    return std::make_shared<sinks::null_sink_st>();
}
template <>
std::shared_ptr<sinks::stdout_sink_mt> make_sink(const log_config_t&) {
    return std::make_shared<sinks::stdout_sink_mt>();
}
template <>
std::shared_ptr<sinks::basic_file_sink_mt> make_sink(const log_config_t& c) {
    return std::make_shared<sinks::basic_file_sink_mt>(c.file_path, false);
}
template <>
std::shared_ptr<sinks::rotating_file_sink_mt> make_sink(const log_config_t& c) {
    return std::make_shared<sinks::rotating_file_sink_mt>(c.file_path, c.file_rotation_size, c.file_count, false);
}
template <>
std::shared_ptr<sinks::syslog_sink_mt> make_sink(const log_config_t& c) {
    return std::make_shared<sinks::syslog_sink_mt>(c.id, 0, 0, false);
}

// The file sink: its file can be changed while loggers hold it (moving the log file must not leave
// the lines going into the old, possibly removed, file), it rotates at its size limit, and every
// file it makes is the owner's alone, as log lines may name users and addresses.
class reopenable_file_sink final : public sinks::base_sink<std::mutex> {
  public:
    explicit reopenable_file_sink(const log_config_t& config) : config_(config) { open(config_.file_path); }

    bool reopen(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            file_.flush();
            open(path);
        } catch (const spdlog::spdlog_ex&) {
            // The old file stays open.
            try {
                open(config_.file_path);
            } catch (const spdlog::spdlog_ex&) {
            }
            return false;
        }
        config_.file_path = path;
        return true;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (removed()) {
            reopen_removed();
        }
        if (config_.file_rotation_size != 0 && size_ > 0 &&
            size_ + line.size() > config_.file_rotation_size) {
            rotate();
        }
        file_.write(line);
        size_ += line.size();
    }
    void flush_() override { file_.flush(); }

  private:
    // Opens path for appending; a new file is made with mode 0600, an existing one is set to it.
    // Something that is no regular file there (a FIFO would hold the open, and every line after it)
    // is set aside as "<path>.damaged" for a fresh file.
    void open(const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd < 0 ? errno == ENXIO || errno == EISDIR : ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            const std::string aside = path + ".damaged";
            std::error_code ec;
            std::filesystem::remove_all(aside, ec);
            ::rename(path.c_str(), aside.c_str());
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
        }
        if (fd < 0) {
            spdlog::throw_spdlog_ex("cannot open log file " + path, errno);
        }
        ::fchmod(fd, 0600);
        ::fstat(fd, &st);
        ::close(fd);
        file_.open(path, false);
        size_ = file_.size();
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    // The file at the path is no longer the one written: removed, or its folder emptied (the
    // receiver's init of its log partition). Lines would go into a file nobody can read.
    bool removed() const {
        struct stat st {};
        return ::stat(config_.file_path.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
    }

    // A fresh file at the path, its folder made again when it went too; the old file stays
    // open when that fails, and the next line tries again.
    void reopen_removed() {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(config_.file_path).parent_path(), ec);
        try {
            file_.flush();
            open(config_.file_path);
        } catch (const spdlog::spdlog_ex&) {
        }
    }

    // calder.log becomes calder.1.log, calder.1.log calder.2.log ... up to the count kept.
    void rotate() {
        using names = sinks::rotating_file_sink<std::mutex>;
        file_.close();
        for (std::size_t i = config_.file_count; i > 0; --i) {
            const auto from = names::calc_filename(config_.file_path, i - 1);
            const auto to = names::calc_filename(config_.file_path, i);
            ::unlink(to.c_str());
            ::rename(from.c_str(), to.c_str());
        }
        if (config_.file_count == 0) {
            ::unlink(config_.file_path.c_str());
        }
        open(config_.file_path);
    }

    log_config_t config_;
    spdlog::details::file_helper file_;
    std::size_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace

int ll2be(severity s) { return s > LOG_LEVEL_OFF ? spdlog::level::info : static_cast<int>(s); }

template <class T>
sink_ptr make_sync(const log_config_t& config) {
    sink_ptr s = make_sink<T>(config);
    s->set_level(lla(config.level));
    if (!config.pattern.empty()) {
        s->set_pattern(config.pattern);
    }
    return s;
}

template sink_ptr make_sync<sinks::null_sink_st>(const log_config_t&);
template sink_ptr make_sync<sinks::stdout_sink_mt>(const log_config_t&);
template sink_ptr make_sync<sinks::basic_file_sink_mt>(const log_config_t&);
template sink_ptr make_sync<sinks::rotating_file_sink_mt>(const log_config_t&);
template sink_ptr make_sync<sinks::syslog_sink_mt>(const log_config_t&);

handle_t create_default_logger() {
    const auto& list = get_sinks();
    return std::make_shared<spdlog::logger>(sys_services::get_process_name(), list.begin(), list.end());
}

namespace {

std::vector<sink_ptr> make_sinks(const std::vector<log_config_t>& configs) {
    std::vector<sink_ptr> fresh;
    for (const auto& c : configs) {
        switch (c.backend) {
        case LOG_SINK_NULL:
            fresh.push_back(make_sync<sinks::null_sink_st>(c));
            break;
        case LOG_SINK_CONSOLE:
            fresh.push_back(make_sync<sinks::stdout_sink_mt>(c));
            break;
        case LOG_SINK_FILE:
            if (c.file_path.empty()) {
                break;
            }
            {
                sink_ptr file = std::make_shared<reopenable_file_sink>(c);
                file->set_level(lla(c.level));
                if (!c.pattern.empty()) {
                    file->set_pattern(c.pattern);
                }
                fresh.push_back(std::move(file));
            }
            break;
        case LOG_SINK_SYSLOG:
            fresh.push_back(make_sync<sinks::syslog_sink_mt>(c));
            break;
        default:
            break;
        }
    }
    if (fresh.empty()) {
        fresh.push_back(make_sync<sinks::null_sink_st>(get_null_config()));
    }
    return fresh;
}

// Under slm_: a logger made by another thread meanwhile would keep the old outputs for good.
void install_locked(std::vector<sink_ptr> fresh) {
    spdlog::drop_all();
    get_sinks().swap(fresh);
    spdlog::set_default_logger(create_default_logger());
    spdlog::set_level(lowest_level(get_sinks()));
}

}  // namespace

void init_logging(const std::vector<log_config_t>& configs) {
    auto fresh = make_sinks(configs);
    std::lock_guard<std::mutex> lock(slm_);
    install_locked(std::move(fresh));
}

bool reopen_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(slm_);
    bool any = false;
    for (const auto& sink : get_sinks()) {
        if (auto* file = dynamic_cast<reopenable_file_sink*>(sink.get())) {
            if (!file->reopen(path)) {
                return false;
            }
            any = true;
        }
    }
    return any;
}

void init_logging(log_config_t&& config) { init_logging(std::vector<log_config_t>{config}); }

void init_logging(const std::map<std::string, std::string>& params, bool fp) { init_logging(map2conf(params, fp)); }

handle_t logger(const std::string& name) {
    std::lock_guard<std::mutex> lock(slm_);
    if (handle_t found = spdlog::get(name)) {
        if (!found->sinks().empty()) {
            return found;
        }
        // A registered logger without outputs is replaced, as a second registration would fail.
        spdlog::drop(name);
    }
    if (get_sinks().empty()) {
        install_locked(make_sinks({get_null_config()}));
    }
    const auto& list = get_sinks();
    auto made = std::make_shared<spdlog::logger>(name, list.begin(), list.end());
    spdlog::register_logger(made);
    const auto lowest = lowest_level(list);
    made->set_level(lowest);
    made->flush_on(lowest);
    return made;
}

void set_level(severity s) {
    const auto l = lla(s);
    spdlog::set_level(l);
    spdlog::flush_on(l);
    for (const auto& sink : get_sinks()) {
        sink->flush();
        sink->set_level(l);
    }
    spdlog::flush_on(l);
}

severity get_level() {
    const int global = static_cast<int>(spdlog::get_level());
    if (global == 0) {
        return LOG_LEVEL_TRACE;
    }
    for (std::uint32_t s = 1; s <= 6; ++s) {
        if (ll2be(static_cast<severity>(s)) == global) {
            return static_cast<severity>(s);
        }
    }
    return LOG_LEVEL_MAX;
}

}  // namespace zek::log
