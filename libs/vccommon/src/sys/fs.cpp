#include "sys/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "utils/string_utils.h"
#include "utils/vcuuid.h"

namespace stdfs = std::filesystem;

namespace zek::fs {
namespace {

using kind_test = bool (*)(const stdfs::directory_entry&);

// Filled before main and only read afterwards.
const std::map<int, kind_test> kKinds{
    {entry::dir_e, [](const stdfs::directory_entry& e) { return e.is_directory(); }},
    {entry::regular_e, [](const stdfs::directory_entry& e) { return e.is_regular_file(); }},
    {entry::symlink_e, [](const stdfs::directory_entry& e) { return e.is_symlink(); }},
    {entry::socket_e, [](const stdfs::directory_entry& e) { return e.is_socket(); }},
};

class entry_view : public entry {
public:
    explicit entry_view(const stdfs::directory_entry& e) : entry_(e) {}
    bool is(type_t t) const override { return kKinds.at(t)(entry_); }
    std::string name() const override { return entry_.path().filename().string(); }

private:
    const stdfs::directory_entry& entry_;
};

template <class Iterator>
void walk(Iterator it, const itr_fnc& fnc) {
    for (const auto& e : it) {
        if (!fnc(entry_view(e))) {
            return;
        }
    }
}

bool statOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

void browse(stdfs::path pth, int /*filter*/, const itr_fnc& fnc, bool rcrs) {
    if (rcrs) {
        walk(stdfs::recursive_directory_iterator(pth), fnc);
    } else {
        walk(stdfs::directory_iterator(pth), fnc);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return statOf(path, st);
}

std::size_t size(const std::string& path) {
    struct stat st {};
    return statOf(path, st) ? static_cast<std::size_t>(st.st_size) : 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return statOf(path, st) && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

std::time_t last_write_time(const stdfs::path& path) {
    struct stat st {};
    return statOf(path.string(), st) ? st.st_mtime : 0;
}

stdfs::path absolute(const stdfs::path& p) { return stdfs::absolute(p); }

stdfs::copy_options copy_option_overwrite() { return stdfs::copy_options::overwrite_existing; }

std::string readline(const std::string& path, std::size_t limit) {
    std::string text;
    if (!platform::readRegularFileHead(path, text, limit)) {
        return {};
    }
    return vccommon::trim(text.substr(0, text.find('\n')));
}

std::vector<std::string> readlines(const std::string& path, std::size_t limit) {
    std::vector<std::string> lines;
    std::string text;
    if (!platform::readRegularFileHead(path, text, limit)) {
        return lines;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::uint8_t> read_file(const std::string& path, std::size_t max_bytes) {
    std::string text;
    if (!platform::readRegularFile(path, text, 0, max_bytes)) {
        return {};
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string uniq_file_name(const std::string& /*tmpl*/) {
    try {
        return zek::uuid::generate_string();
    } catch (...) {
        return {};
    }
}

std::string temp_file_path(const std::string& tmpl) {
    return (stdfs::temp_directory_path() / uniq_file_name(tmpl)).string();
}

std::string genZEKfilename(const std::string& dirpath, const std::string& prefix) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string base =
        fmt::format("{}{:02}{:02}{}", prefix, local.tm_mon + 1, local.tm_mday, static_cast<char>('a' + local.tm_hour));
    const stdfs::path dir(dirpath);
    if (!exists((dir / (base + ".zek")).string())) {
        return base + ".zek";
    }
    for (int n = 0; n < 1000; ++n) {
        std::string name = fmt::format("{}{:03}.zek", base, n);
        if (!exists((dir / name).string())) {
            return name;
        }
    }
    return {};
}

std::string make_held_folder(const std::string& tmpl, int& lock) {
    lock = -1;
    // A run that sweeps at the same moment may take a new folder before it is locked, and removes
    // it: then another name is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path = tmpl;
        if (!platform::makeTempFolder(path)) {
            return {};
        }
        const int fd = platform::openFolder(path, O_NOFOLLOW);
        struct stat held {
        }, named{};
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            lock = fd;
            return path;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return {};
}

std::vector<std::string> remove_unheld_folders(const std::string& parent, const std::string& prefix,
                                               std::size_t* held) {
    std::vector<std::string> removed;
    if (held != nullptr) {
        *held = 0;
    }
    std::error_code ec;
    for (stdfs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const int fd = platform::openFolder(it->path().string(), O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        // Removed under our own lock: a run that starts meanwhile cannot take it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code gone;
            stdfs::remove_all(it->path(), gone);
            if (!gone) {
                removed.push_back(it->path().string());
            }
        } else if (held != nullptr && errno == EWOULDBLOCK) {
            ++*held;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace zek::fs
