#include "Configurator.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "CertificatePair.h"
#include "common.h"
#include "config/config.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"

namespace stdfs = std::filesystem;
namespace cst = zek::calder::constants;

namespace {
// A marker file's first line names a folder.
constexpr std::size_t kMarkerBytes = 4096;
// A password hash or a passphrase: a line.
constexpr std::size_t kSecretBytes = 65536;
}  // namespace

Configurator& Configurator::instance() {
    static Configurator configurator;
    return configurator;
}

std::string Configurator::treeValueLocked(const std::string& key) const {
    if (m_config == nullptr || !m_config->has_value(key)) {
        return {};
    }
    return m_config->tree().get<std::string>(key, "");
}

std::string Configurator::get_tree_value(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    return treeValueLocked(key);
}

void Configurator::set_config(const zek::config* config) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_config = config;
    if (config == nullptr) {
        m_receiverModel.clear();
        m_receiverId.clear();
        m_boardModel.clear();
        m_receiverVendor.clear();
        m_sn.clear();
        return;
    }
    m_receiverModel = treeValueLocked("params.rcv_model");
    m_receiverId = zek::getReceiverId();
    zek::log::debug(ZEK_LOG_LOC, "Receiver id: {}", m_receiverId);
    const std::string file =
        (stdfs::path(treeValueLocked("folders.rcv_config")) / (m_receiverId + ".toml")).string();
    std::string board = zek::getSettingFromToml(file, "receiver", "name") + "_" +
                        zek::getSettingFromToml(file, "system_board", "revision");
    std::replace(board.begin(), board.end(), '.', '_');
    m_boardModel = board;
    zek::log::debug(ZEK_LOG_LOC, "Board: {}", m_boardModel);
    m_receiverVendor = zek::getSettingFromToml(file, "receiver", "vendor");
    zek::log::debug(ZEK_LOG_LOC, "Vendor: {}", m_receiverVendor);
    m_sn = zek::getSettingFromToml(file, "receiver", "serial_number");
    zek::log::debug(ZEK_LOG_LOC, "SN: {}", m_sn);
}

bool Configurator::get_cache_string(const std::string& key, std::string& out) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_cache.find(key); it != m_cache.end()) {
            out = it->second;
            return true;
        }
        if (m_config != nullptr && m_config->has_value(key)) {
            auto inserted = m_cache.emplace(key, treeValueLocked(key));
            out = inserted.first->second;
            return true;
        }
    }
    zek::log::warn(ZEK_LOG_LOC, "Config key not found: {}", key);
    return false;
}

bool Configurator::get_string(const std::string& key, std::string& out, const std::string& defaultValue) {
    if (get_cache_string(key, out)) {
        return true;
    }
    out = defaultValue;
    return false;
}

bool Configurator::get_cache_int(const std::string& key, std::int32_t& out) {
    std::string text;
    if (!get_cache_string(key, text)) {
        return false;
    }
    const char* first = text.c_str();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        // "+-5" is no number.
        if (first != last && *first == '-') {
            first = last;
        }
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) {
        const char* why = ec == std::errc::result_out_of_range ? "stoi: out of range" : "stoi: no conversion";
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} with {}", why, 128, text);
        return false;
    }
    out = value;
    return true;
}

std::int32_t Configurator::get_int(const std::string& key, std::int32_t defaultValue) {
    std::int32_t value = defaultValue;
    return get_cache_int(key, value) ? value : defaultValue;
}

bool Configurator::set_conf_value(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache[key] = value;
    return true;
}

bool Configurator::store_conf_values(const std::vector<std::pair<std::string, std::string>>& values,
                                     std::string& why) {
    for (const auto& [key, value] : values) {
        const bool blankEnd = !value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) ||
                                                 std::isspace(static_cast<unsigned char>(value.back())));
        const bool control = std::any_of(value.begin(), value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        });
        if (key.find('.') == std::string::npos || blankEnd || control) {
            why = "The configuration file cannot keep the value of " + key;
            return false;
        }
    }
    std::lock_guard<std::mutex> writing(m_storeLock);
    const std::string path = getConfigFileAbsPath();
    std::string text;
    if (path.empty() || !platform::readRegularFile(path, text, O_NOFOLLOW, 1u << 20)) {
        why = "The configuration file cannot be read: " + (path.empty() ? std::string("none loaded") : path);
        return false;
    }
    // Lines as they stand; a value's line is replaced, or added at its section's end.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto trimmed = [](const std::string& line) {
        const auto first = line.find_first_not_of(" \t\r");
        return first == std::string::npos ? std::string()
                                          : line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    };
    for (const auto& [key, value] : values) {
        const std::string section = key.substr(0, key.find('.'));
        const std::string name = key.substr(key.find('.') + 1);
        std::size_t sectionLine = lines.size();
        std::size_t sectionEnd = lines.size();
        std::size_t found = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string line = trimmed(lines[i]);
            if (!line.empty() && line.front() == '[') {
                if (sectionLine != lines.size() && sectionEnd == lines.size())
                    sectionEnd = i;
                if (line == "[" + section + "]")
                    sectionLine = i;
            } else if (sectionLine != lines.size() && sectionEnd == lines.size()) {
                const auto equals = line.find('=');
                if (equals != std::string::npos && trimmed(line.substr(0, equals)) == name)
                    found = i;
            }
        }
        const std::string entry = name + " = " + value;
        if (found != lines.size()) {
            lines[found] = entry;
        } else if (sectionLine != lines.size()) {
            while (sectionEnd > sectionLine + 1 && trimmed(lines[sectionEnd - 1]).empty())
                --sectionEnd;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
        } else {
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n'))
            out += '\n';
    }
    // The file holds the link's password: the owner's alone, as made.
    const platform::FileWrite written = platform::replaceFile(path, out, {});
    if (!written) {
        why = "The configuration file was not written: " + written.error;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [key, value] : values) {
        m_cache[key] = value;
    }
    return true;
}

void Configurator::clear() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cache.clear();
    }
    std::lock_guard<std::mutex> guard(m_rootLock);
    m_root.clear();
}

std::string Configurator::getPathFromConfig(const std::string& key) {
    std::string root;
    {
        std::lock_guard<std::mutex> guard(m_rootLock);
        if (m_root.empty()) {
            m_root = get_tree_value("folders.root");
        }
        root = m_root;
    }
    std::string value;
    if (!get_string(key, value, "") || value.empty()) {
        return {};
    }
    if (value.front() == '/') {
        return value;
    }
    const stdfs::path base = root.empty() ? stdfs::path(getConfigFileAbsDir()) : stdfs::path(root);
    // A file that does not exist yet (a store written at first use) still has its path.
    std::error_code ec;
    const auto path = stdfs::weakly_canonical(base / value, ec);
    return ec ? (base / value).lexically_normal().string() : path.string();
}

std::string Configurator::getConfigFileAbsPath() {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_config == nullptr) {
            return {};
        }
        path = m_config->get_conf_path();
    }
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    const auto canonical = stdfs::canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

std::string Configurator::getConfigFileAbsDir() {
    const std::string path = getConfigFileAbsPath();
    return path.empty() ? std::string() : stdfs::path(path).parent_path().string();
}

void Configurator::addCertificate() {
    std::map<std::string, std::string> options;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_config == nullptr) {
            return;
        }
        options = m_config->get_params_map("cert_options", false);
    }
    stdfs::path folder;
    // Without a folder the pair would land in the working folder.
    if (!getSSLCertificateFolder(folder) || folder.empty()) {
        return;
    }
    certificate_pair::prepare(folder, options, 3650);
}

namespace {

// Letters and digits from the system's random source; throws with `failure` when there is none.
std::string randomText(std::size_t count, const char* failure) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(failure);
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (const char b : bytes) {
        text += alphabet[static_cast<unsigned char>(b) % (sizeof alphabet - 1)];
    }
    return text;
}

std::string passphraseFrom(const std::string& path) {
    std::string text;
    if (path.empty() || !zek::readWholeFile(path, text, kSecretBytes)) {
        return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

void Configurator::addSystemLogPassphrase() {
    const std::string path = getPathFromConfig(cst::SYSTEM_LOG_PASSPHRASE_FILE_CONF_KEY);
    if (path.empty() || !passphraseFrom(path).empty()) {
        return;
    }
    // 32 of 62 letters: about 190 bits, and nothing a shell or an archiver's option would mangle.
    std::string phrase;
    try {
        phrase = randomText(32, "no random source for the system log passphrase");
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "{}", e.what());
        return;
    }
    if (const platform::MadeFolder folder = platform::makeFolder(platform::folderOf(path), 0755);
        !folder.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", folder.line);
    }
    if (zek::writeWholeFile(path, phrase + "\n")) {
        zek::log::info(ZEK_LOG_LOC, "System log passphrase of this unit written: {}", path);
    } else {
        zek::log::error(ZEK_LOG_LOC, "Unable to write the system log passphrase: {}", path);
    }
}

std::string Configurator::systemLogPassphrase() {
    std::string phrase;
    if (get_string(cst::SYSTEM_LOG_PASSWD_CONF_KEY, phrase, "") && !phrase.empty()) {
        return phrase;
    }
    return passphraseFrom(getPathFromConfig(cst::SYSTEM_LOG_PASSPHRASE_FILE_CONF_KEY));
}

bool Configurator::is_mount_point(const std::string& path) {
    // The kernel's table, with a bound far above a board's few dozen entries.
    std::string table;
    if (!platform::readRegularFileHead("/proc/mounts", table, 1u << 20)) {
        zek::log::warn(ZEK_LOG_LOC, "Failed to open /proc/mounts");
        return false;
    }
    std::istringstream mounts(table);
    std::string line;
    while (std::getline(mounts, line)) {
        line.resize(std::min<std::size_t>(line.size(), 255));
        const auto first = line.find(' ');
        if (first == std::string::npos) {
            continue;
        }
        const auto second = line.find(' ', first + 1);
        if (line.substr(first + 1, second - first - 1) == path) {
            return true;
        }
    }
    zek::log::warn(ZEK_LOG_LOC, "Mount point not found {}", path);
    return false;
}

std::string Configurator::read_logmedia_file(const std::string& path) {
    zek::log::trace(ZEK_LOG_LOC, "File to open: {}", path);
    // A marker in /tmp: only read, never opened for writing, and only a regular file that is not
    // a link (nor, in a folder other accounts can write, a stranger's file or a second name of a
    // file elsewhere); a FIFO there never holds the reader. A marker names one folder.
    std::string text;
    if (!platform::readRegularFileHead(path, text, kMarkerBytes, O_NOFOLLOW)) {
        const int error = errno;
        if (error == ENOENT) {
            zek::log::warn(ZEK_LOG_LOC, "File not Open: {}", path);
        } else {
            zek::log::warn(ZEK_LOG_LOC, "File not Open: {} ({})", path, platform::openRefusal(error));
        }
        return {};
    }
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

#define IDENTITY_ACCESSORS(getter, setter, field)         \
    std::string Configurator::getter() {                  \
        std::lock_guard<std::mutex> guard(m_lock);        \
        return field;                                     \
    }                                                     \
    void Configurator::setter(const std::string& value) { \
        std::lock_guard<std::mutex> guard(m_lock);        \
        field = value;                                    \
    }
IDENTITY_ACCESSORS(get_firmware_version, set_firmware_version, m_firmwareVersion)
IDENTITY_ACCESSORS(get_receiver_model, set_receiver_model, m_receiverModel)
IDENTITY_ACCESSORS(get_board_model, set_board_model, m_boardModel)
IDENTITY_ACCESSORS(get_receiver_vendor, set_receiver_vendor, m_receiverVendor)
IDENTITY_ACCESSORS(get_receiver_id, set_receiver_id, m_receiverId)
IDENTITY_ACCESSORS(get_sn, set_sn, m_sn)
IDENTITY_ACCESSORS(get_moved_log, set_moved_log, m_movedLog)
#undef IDENTITY_ACCESSORS

std::int32_t Configurator::get_log_size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logSize;
}

void Configurator::set_log_size(std::int32_t value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_logSize = value;
}

bool Configurator::isStellanQuor() {
    return get_receiver_model() == "Stellan Quor";
}

// ---- administrator password ----

namespace {

bool sameBytes(const std::string& a, const std::string& b) {
    unsigned diff = a.size() ^ b.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

bool isOldDigest(const std::string& stored) {
    return stored.size() == 32 && std::all_of(stored.begin(), stored.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

bool isCryptHash(const std::string& stored) {
    return stored.size() > 3 && stored[0] == '$';
}

// libcrypt's preferred method with a fresh salt; empty when hashing fails.
std::string makeHash(const std::string& plain) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(plain.c_str(), salt, data.get());
    return hash == nullptr || hash[0] == '*' ? std::string() : std::string(hash);
}

bool readWhole(const std::string& path, std::string& out) {
    return zek::readWholeFile(path, out, kSecretBytes);
}

std::string fileStamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return "absent";
    }
    return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec);
}

}  // namespace

std::string Configurator::get_cookie_secret() {
    std::string configured;
    if (get_cache_string(cst::COOKIE_SECRET_CONF_KEY, configured) && !configured.empty()) {
        return configured;
    }
    // Tokens are never recomputed (sessions are found by their id), so a secret of this process
    // alone serves as well as a stored one.
    static const std::string drawn = randomText(23, "no random source for the session token secret");
    return drawn;
}

std::string Configurator::passwordLocation() {
    return get_tree_value(cst::PASSWORD_LOCATION_CONF_KEY);
}

bool Configurator::verifyStored(const std::string& plain, const std::string& stored) {
    if (isCryptHash(stored)) {
        ++m_hashChecks;
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof(crypt_data));
        const char* hash = crypt_r(plain.c_str(), stored.c_str(), data.get());
        return hash != nullptr && hash[0] != '*' && sameBytes(hash, stored);
    }
    if (isOldDigest(stored)) {
        return sameBytes(zek::md5HashHex(plain), stored);
    }
    return false;
}

std::size_t Configurator::maxPasswordBytes() {
    return CRYPT_MAX_PASSPHRASE_SIZE - 1;
}

bool Configurator::set_admin_password(const std::string& password) {
    const std::string location = passwordLocation();
    if (location.empty()) {
        zek::log::warn(ZEK_LOG_LOC,
                       "No administrator password file is configured; the password is not stored");
        return false;
    }
    const std::string hash = makeHash(password);
    std::lock_guard<std::mutex> guard(m_lock);
    if (hash.empty() || !zek::writeWholeFile(location, hash)) {
        zek::log::error(ZEK_LOG_LOC, "Unable to store the administrator password in {}", location);
        return false;
    }
    m_defaultKnown = false;
    return true;
}

bool Configurator::check_admin_password(const std::string& plain) {
    const std::string location = passwordLocation();
    const std::string defaultPassword = get_tree_value(cst::ADMIN_PASSWORD_CONF_KEY);
    std::string stored;
    if (location.empty() || !readWhole(location, stored) || stored.empty()) {
        // Nothing stored: only a configured default logs in.
        return !defaultPassword.empty() && sameBytes(plain, defaultPassword);
    }
    if (!verifyStored(plain, stored)) {
        return false;
    }
    if (isOldDigest(stored)) {
        const std::string hash = makeHash(plain);
        std::lock_guard<std::mutex> guard(m_lock);
        if (!hash.empty() && zek::writeWholeFile(location, hash)) {
            m_defaultKnown = false;
            zek::log::info(ZEK_LOG_LOC, "The administrator password file now holds a salted hash");
        }
    }
    return true;
}

bool Configurator::is_password_default() {
    const std::string location = passwordLocation();
    const std::string defaultPassword = get_tree_value(cst::ADMIN_PASSWORD_CONF_KEY);
    // The default's digest, not the default itself, goes into the stamp kept in memory.
    const std::string stamp = fileStamp(location) + "|" + zek::md5HashHex(defaultPassword);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_defaultKnown && stamp == m_defaultStamp) {
            return m_defaultAnswer;
        }
    }
    std::string stored;
    bool answer = true;
    if (!location.empty() && readWhole(location, stored) && !stored.empty()) {
        answer = !defaultPassword.empty() && verifyStored(defaultPassword, stored);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultStamp = stamp;
    m_defaultAnswer = answer;
    m_defaultKnown = true;
    return answer;
}
