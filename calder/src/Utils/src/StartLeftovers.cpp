#include "StartLeftovers.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>

#include "CertificatePair.h"
#include "Configurator.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;
namespace cst = zek::calder::constants;

namespace start_leftovers {

namespace {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hex, as the upload temporaries carry it.
bool isUuid(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// An upload's temporary: a name, a UUID (after a dot for packages and certificates) and ".unfinished".
bool uploadTemporary(std::string_view name) {
    constexpr std::string_view tail = ".unfinished";
    return name.size() > 36 + tail.size() && endsWith(name, tail) &&
           isUuid(name.substr(name.size() - tail.size() - 36, 36));
}

bool mcfTemporary(std::string_view name) {
    return name.size() == 7 + 36 + 4 && name.substr(0, 7) == "upload-" && endsWith(name, ".mcf") &&
           isUuid(name.substr(7, 36));
}

// The whole-file writer's temporary of `of`: its name, a dot and six letters or digits.
bool writerTemporary(std::string_view name, std::string_view of) {
    if (name.size() != of.size() + 7 || name.substr(0, of.size()) != of || name[of.size()] != '.')
        return false;
    for (const char c : name.substr(of.size() + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

struct Sweep {
    std::vector<std::string> removed;
    std::uintmax_t bytes = 0;

    template <typename Match>
    void file(const fs::directory_entry& entry, Match match) {
        std::error_code ec;
        // Never through a link, and only files: a folder of that name is none of ours.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || !match(entry.path().filename().string()))
            return;
        const auto size = entry.file_size(ec);
        if (fs::remove(entry.path(), ec) && !ec) {
            removed.push_back(entry.path().string());
            bytes += size;
        }
    }

    template <typename Match>
    void folder(const fs::path& where, Match match) {
        std::error_code ec;
        for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec))
            file(*it, match);
    }

    // The whole tree of a medium, as uploads reach any folder in it; links to folders are not
    // followed, and a folder that cannot be read is passed over.
    template <typename Match>
    void tree(const fs::path& where, Match match) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(where, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            file(*it, match);
        }
    }
};

}  // namespace

std::vector<std::string> remove() {
    Sweep sweep;
    for (const auto& medium : get_mount_points()) {
        std::string where;
        getMountPointFromWildCard(medium, where);
        if (!where.empty())
            sweep.tree(where, uploadTemporary);
    }
    const fs::path update = getUpdateFolderPath();
    sweep.folder(update, uploadTemporary);
    sweep.folder(update / "mcf", mcfTemporary);
    fs::path ssl;
    if (getSSLCertificateFolder(ssl) && !ssl.empty()) {
        sweep.folder(ssl, [](const std::string& file) {
            return uploadTemporary(file) || writerTemporary(file, certificate_pair::kKey) ||
                   writerTemporary(file, certificate_pair::kCertificate);
        });
        certificate_pair::removeLeftovers(ssl, sweep.removed);
    }
    // The whole-file writer's temporaries beside the files it writes: the stores (sessions,
    // templates, Free Event values, the password, the log passphrase, the device cookies' key).
    Configurator& settings = Configurator::instance();
    std::map<fs::path, std::vector<std::string>> written;
    const auto writtenAt = [&](const std::string& file) {
        if (!file.empty()) {
            const fs::path path = platform::rooted(file);
            written[path.parent_path()].push_back(path.filename().string());
        }
    };
    // The client-address rules' temporaries (calder's candidates, nginx-check.sh's copies of the
    // live and the last good file) only while no check runs: each holds the folder's lock, shared,
    // with every process it starts.
    int rulesFolder = -1;
    struct Closed {
        int& fd;
        ~Closed() {
            if (fd >= 0)
                ::close(fd);
        }
    } closed{rulesFolder};
    if (const std::string rules = settings.getPathFromConfig(cst::IPS_CONTROL_FILE_CONF_KEY);
        !rules.empty()) {
        rulesFolder = platform::openFolder(fs::path(platform::rooted(rules)).parent_path().string());
        if (rulesFolder >= 0 && ::flock(rulesFolder, LOCK_EX | LOCK_NB) == 0) {
            writtenAt(rules);
            writtenAt(rules + ".last");
        } else if (rulesFolder >= 0) {
            zek::log::info(ZEK_LOG_LOC,
                           "A check of the client-address rules runs: their temporaries wait for the "
                           "next start");
        }
    }
    for (const char* key : {cst::USER_PERSISTENT_CONF_KEY, cst::TEMPLATE_PARAMETER_PERSISTENT_CONF_KEY,
                            cst::TEMPLATE_MESSAGE_PERSISTENT_CONF_KEY, cst::FREE_EVENT_PERSISTENT_CONF_KEY,
                            cst::SYSTEM_LOG_PASSPHRASE_FILE_CONF_KEY}) {
        writtenAt(settings.getPathFromConfig(key));
    }
    writtenAt(settings.get_tree_value(cst::PASSWORD_LOCATION_CONF_KEY));
    writtenAt(settings.get_tree_value(cst::DEVICE_KEY_CONF_KEY));
    for (const auto& entry : written) {
        const auto& names = entry.second;
        sweep.folder(entry.first, [&](const std::string& file) {
            return std::any_of(names.begin(), names.end(),
                               [&](const std::string& name) { return writerTemporary(file, name); });
        });
    }
    if (!sweep.removed.empty()) {
        // One line, however many: the first few names and the count.
        std::string names;
        for (std::size_t i = 0; i < sweep.removed.size() && i < 8; ++i)
            names += (i ? ", " : "") + sweep.removed[i];
        if (sweep.removed.size() > 8)
            names += ", ...";
        zek::log::warn(ZEK_LOG_LOC, "Removed what an earlier run left unfinished: {} files, {} bytes: {}",
                       sweep.removed.size(), sweep.bytes, names);
    }
    return sweep.removed;
}

}  // namespace start_leftovers
