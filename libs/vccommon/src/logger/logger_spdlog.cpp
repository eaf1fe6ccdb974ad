#include "logger/logger_spdlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include "logger/log.h"
#include "logger/reopen.h"
#include "platform/AppendFile.h"
#include "platform/Folder.h"
#include "sys/sys_services.h"

namespace zek::log {
namespace {

namespace sinks = spdlog::sinks;

std::vector<sink_ptr>& get_sinks() {
    static std::vector<sink_ptr> sinks_;
    return sinks_;
}

std::mutex slm_;

spdlog::level::level_enum lla(severity s) {
    return static_cast<spdlog::level::level_enum>(ll2be(s));
}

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
std::shared_ptr<sinks::syslog_sink_mt> make_sink(const log_config_t& c) {
    return std::make_shared<sinks::syslog_sink_mt>(c.id, 0, 0, false);
}

// "calder.log" with index 2 is "calder.2.log", as spdlog's rotating sink names its files: the
// index goes before the extension, and a name without one (or a hidden file's) takes it last.
std::string rotated_name(const std::string& path, std::size_t index) {
    if (index == 0) {
        return path;
    }
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || dot == 0 || dot == path.size() - 1 ||
        (slash != std::string::npos && slash + 1 >= dot)) {
        return path + "." + std::to_string(index);
    }
    return path.substr(0, dot) + "." + std::to_string(index) + path.substr(dot);
}

// The file sink: its file can be changed while loggers hold it (moving the log file must not leave
// the lines going into the old, possibly removed, file), it rotates at its size limit, and every
// file it makes is the owner's alone, as log lines may name users and addresses. Its file is
// opened only as the platform's appender opens one: never through a link, never waiting on a
// FIFO, and only a regular file of that one name; what else stands there is set aside and said
// in the log.
class reopenable_file_sink final : public sinks::base_sink<std::mutex> {
  public:
    explicit reopenable_file_sink(const log_config_t& config) : config_(config) {
        open_log(config_.file_path);
    }
    ~reopenable_file_sink() override { close(); }

    bool reopen(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            open_log(path);
        } catch (const spdlog::spdlog_ex&) {
            // The old file stays open.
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
        say_pending(msg);
        write(line);
    }
    void flush_() override {}

  private:
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    void write(const spdlog::memory_buf_t& bytes) {
        if (fd_ < 0) {
            return;
        }
        // Every line reaches the file at once: there is no buffer of ours to lose.
        if (platform::writeAll(fd_, std::string(bytes.data(), bytes.size()))) {
            size_ += bytes.size();
        }
    }

    // What the opener found at the name, as a line of this log once its pattern is in place.
    void say_pending(const spdlog::details::log_msg& msg) {
        if (pending_.empty()) {
            return;
        }
        spdlog::details::log_msg note(msg.logger_name, spdlog::level::warn, pending_);
        spdlog::memory_buf_t line;
        formatter_->format(note, line);
        pending_.clear();
        write(line);
    }

    // Opens path for appending: a new file is made with mode 0600, an existing one is set to it.
    // Until it is open the file written so far stays open.
    void open_log(const std::string& path) {
        const platform::AppendFile file = platform::openAppendFile(path, 0600);
        struct stat st {};
        if (file.fd < 0 || ::fchmod(file.fd, 0600) != 0 || ::fstat(file.fd, &st) != 0) {
            const int error = errno;
            if (file.fd >= 0) {
                ::close(file.fd);
            }
            // A device node there stays, and is met again at every try: said once.
            if (!file.line.empty() && file.line != refused_) {
                pending_ = file.line;
                refused_ = file.line;
            }
            spdlog::throw_spdlog_ex(
                "cannot open log file " + path + ": " + (file.line.empty() ? file.error : file.line), error);
        }
        if (!file.line.empty()) {
            pending_ = file.line;
        }
        refused_.clear();
        close();
        fd_ = file.fd;
        size_ = static_cast<std::size_t>(st.st_size);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    // The file at the path is no longer the one written: removed, or its folder emptied (the
    // receiver's init of its log partition), or something else put in its place. Lines would go
    // into a file nobody can read.
    bool removed() const {
        struct stat st {};
        return ::lstat(config_.file_path.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
    }

    // A fresh file at the path, its folder made again when it went too; the old file stays
    // open when that fails, and the next line tries again.
    void reopen_removed() {
        platform::makeFolder(platform::folderOf(config_.file_path), 0755);
        try {
            open_log(config_.file_path);
        } catch (const spdlog::spdlog_ex&) {
        }
    }

    // calder.log becomes calder.1.log, calder.1.log calder.2.log ... up to the count kept; the
    // oldest goes. Names are moved, never opened: a fresh file then starts at the path.
    void rotate() {
        close();
        for (std::size_t i = config_.file_count; i > 0; --i) {
            const std::string from = rotated_name(config_.file_path, i - 1);
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0) {
                continue;
            }
            ::rename(from.c_str(), rotated_name(config_.file_path, i).c_str());
        }
        if (config_.file_count == 0) {
            ::unlink(config_.file_path.c_str());
        }
        size_ = 0;
        try {
            open_log(config_.file_path);
        } catch (const spdlog::spdlog_ex&) {
            // No file until the next line finds one can be made.
            device_ = 0;
            inode_ = 0;
        }
    }

    log_config_t config_;
    int fd_ = -1;
    std::size_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string pending_;
    std::string refused_;
};

}  // namespace

int ll2be(severity s) {
    return s > LOG_LEVEL_OFF ? spdlog::level::info : static_cast<int>(s);
}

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

void init_logging(log_config_t&& config) {
    init_logging(std::vector<log_config_t>{config});
}

void init_logging(const std::map<std::string, std::string>& params, bool fp) {
    init_logging(map2conf(params, fp));
}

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
