// The one settings object of the web back end: typed lookups by dotted key with a cache,
// configured paths, the receiver's identity and the administrator password.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zek {
class config;
}

class Configurator {
  public:
    static Configurator& instance();

    void set_config(const zek::config* config);
    bool get_cache_string(const std::string& key, std::string& out);
    bool get_string(const std::string& key, std::string& out, const std::string& defaultValue);
    bool get_cache_int(const std::string& key, std::int32_t& out);
    std::int32_t get_int(const std::string& key, std::int32_t defaultValue);
    bool set_conf_value(const std::string& key, const std::string& value);
    // Writes the values ("section.name" keys) into the configuration file calder reads at its
    // start, the whole file replaced at once, then takes them; false with why when the file was
    // not written (nothing taken then). A value the file's lines cannot carry (a control
    // character, blanks at an end) is refused.
    bool store_conf_values(const std::vector<std::pair<std::string, std::string>>& values, std::string& why);
    void clear();
    std::string getPathFromConfig(const std::string& key);
    std::string getConfigFileAbsPath();
    std::string getConfigFileAbsDir();
    static bool is_mount_point(const std::string& path);
    static std::string read_logmedia_file(const std::string& path);
    // A value of the configuration tree, uncached and unlogged; empty when absent.
    std::string get_tree_value(const std::string& key);

    std::string get_firmware_version();
    void set_firmware_version(const std::string& value);
    std::string get_receiver_model();
    void set_receiver_model(const std::string& value);
    std::string get_board_model();
    void set_board_model(const std::string& value);
    std::string get_receiver_vendor();
    void set_receiver_vendor(const std::string& value);
    std::string get_receiver_id();
    void set_receiver_id(const std::string& value);
    std::string get_sn();
    void set_sn(const std::string& value);
    std::string get_moved_log();
    void set_moved_log(const std::string& value);
    std::int32_t get_log_size();
    void set_log_size(std::int32_t value);
    bool isStellanQuor();

    // The longest password the hash function takes, in bytes.
    static std::size_t maxPasswordBytes();
    // Stores a salted hash of the password (whole file, mode 0600); false when nothing was stored.
    bool set_admin_password(const std::string& password);
    // Checks a password against the stored hash (or, with none stored, the configured default);
    // an old MD5 file that matches is rewritten as a hash.
    bool check_admin_password(const std::string& plain);
    // No password stored, or the stored one is the configured default. Decided once per change of
    // the file, not per call.
    bool is_password_default();
    // The secret of the session tokens: auth.cookie_secret, or, when it is absent or empty, one
    // drawn from the system's random source once per process (none is built in).
    std::string get_cookie_secret();
    // The front web server's pair in the certificate folder: when nginx.crt or nginx.key is
    // missing, a self-signed pair from the cert_options section, valid for 3650 days; a pair that
    // does not match is replaced by the last good one or a fresh self-signed one.
    void addCertificate();
    // The system log archive's passphrase of this unit (files.system_log_passphrase): drawn from
    // the system's random source when the file is missing or empty, written whole with mode 0600.
    void addSystemLogPassphrase();
    // The passphrase the system log archive is encrypted with: log.system_log_passwd when set,
    // else the unit's own from its file; empty when neither is there.
    std::string systemLogPassphrase();

    // How many password hashes were computed (for the tests: is_password_default must not hash
    // on every call).
    std::uint64_t hashChecks() const { return m_hashChecks.load(); }

  private:
    Configurator() = default;
    std::string treeValueLocked(const std::string& key) const;
    std::string passwordLocation();
    bool verifyStored(const std::string& plain, const std::string& stored);

    std::map<std::string, std::string> m_cache;
    std::string m_firmwareVersion;
    std::string m_receiverModel;
    std::string m_boardModel;
    std::string m_receiverVendor;
    std::string m_receiverId;
    std::string m_movedLog;
    std::string m_sn;
    std::int32_t m_logSize = 0x20000;
    std::mutex m_lock;
    std::mutex m_storeLock;  // one writer of the configuration file at a time
    const zek::config* m_config = nullptr;

    std::once_flag m_rootOnce;
    std::mutex m_rootLock;
    std::string m_root;

    // is_password_default's answer for the password file as last seen (its identity and time).
    std::string m_defaultStamp;
    bool m_defaultAnswer = true;
    bool m_defaultKnown = false;
    std::atomic<std::uint64_t> m_hashChecks{0};
};
