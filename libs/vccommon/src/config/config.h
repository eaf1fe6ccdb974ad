#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The translator's boost::optional trips GCC's uninitialised-use analysis once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

namespace CLI {
class App;
}

namespace zek {

// A command-line program's configuration: its options, laid over the INI file <name>.conf, in
// one tree of texts read by dotted keys ("log.path" is key path of section log).
class config {
public:
    enum ACTION_VALUE : int {
        ACTION_NOOP = 0,   // help was shown
        ACTION_START = 1,  // configuration loaded, run
        ACTION_STOP = 2,   // the command "stop"; nothing loaded
    };
    using params_map_t = std::map<std::string, std::string>;

    config();
    ~config();
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // `key` is the short name ("-p", may be empty), `option` the long name ("--port"); a long name
    // without dashes is positional.
    config& add_option(const std::string& key, const std::string& option, const std::string& help);
    config& add_option(const std::string& key, const std::string& option, const std::string& help, bool value);
    config& add_option(const std::string& key, const std::string& option, const std::string& help, int value);
    config& add_option(const std::string& key, const std::string& option, const std::string& help, double value);
    config& add_option(const std::string& key, const std::string& option, const std::string& help, float value);
    config& add_option(const std::string& key, const std::string& option, const std::string& help,
                       const std::string& value);
    config& add_option(const std::string& key, const std::string& option, const std::string& help,
                       const char* value) {
        return add_option(key, option, help, std::string(value));
    }

    // Parses the command line (--help and --version print and end the process) and loads the
    // configuration; with `tine` a missing configuration file throws.
    int init(int argc, const char* const argv[], bool tine);
    int reinit(bool tine);
    void do_config(bool tine);
    bool load_config_file(const std::string& conf_path);

    bool has_value(const std::string& key) const;
    const std::string& get_conf_path() const { return conf_path_; }
    std::size_t get_params(const std::string& path, params_map_t& out, bool fp) const;
    params_map_t get_params_map(const std::string& path, bool fp) const;
    const boost::property_tree::ptree& tree() const { return *pconf_; }

    template <class T>
    T get(const std::string& key) const {
        return pconf_->get<T>(key);
    }

private:
    std::string exe_name_;
    std::string conf_path_;
    std::unique_ptr<boost::property_tree::ptree> pconf_;
    std::vector<std::string> cmd_options;
    std::vector<std::string> cmd_options_bool;
    std::vector<std::string> cmd_options_int;
    std::vector<std::string> cmd_options_double;
    std::vector<std::string> cmd_options_float;
    std::vector<std::string> cmd_options_string;
    std::unique_ptr<CLI::App> pparser_;
    // Where the parser stores each option's text or flag, by long name (map nodes stay put).
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> flags_;
    bool parsed_ = false;

    std::string& bind_text(const std::string& key, const std::string& option, const std::string& help,
                           const std::string* defaultText, std::string (*check)(const std::string&));
    bool given(const std::string& option) const;
    void require_parsed() const;
};

}  // namespace zek
