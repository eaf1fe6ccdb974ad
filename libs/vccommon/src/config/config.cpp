/*
 * Merges command-line options and an INI file into one property tree. Options are registered
 * first, each bound to a text or flag that the parser fills; init then parses the arguments, and
 * do_config loads the file and writes the options over it. Numeric options stay text until that
 * last step, so the same scanners serve the parser's checks and the final conversion. reinit
 * repeats the loading with the options already parsed, so it needs an earlier successful parse.
 * Lookups see only the merged tree.
 */
#include "config/config.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "sys/sys_services.h"

namespace stdfs = std::filesystem;
namespace pt = boost::property_tree;

namespace zek {
namespace {

// Far beyond any configuration file of the board (calder's is some 10 KB).
constexpr std::size_t kMaxConfigBytes = 1u << 20;

std::string numberError(const std::string& text, const char* why) {
    return "Failed to parse '" + text + "' as number: " + why;
}

// Decimal, 0x/0X hexadecimal, 0b/0B binary and leading-0 octal, with an optional sign. The
// parser's own scanning lacks the binary form.
std::string scanInt(const std::string& text, int& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // The length test leaves a lone 0 to the decimal branch. from_chars knows no 0x or 0b prefix,
    // so it is stepped over here: -0b101 leaves 101 in base 2 and gives -5, while 010 leaves 10 in
    // base 8 and gives 8.
    if (text.size() - i > 1 && text[i] == '0') {
        const char p = text[i + 1];
        if (p == 'x' || p == 'X') {
            base = 16;
            i += 2;
        } else if (p == 'b' || p == 'B') {
            base = 2;
            i += 2;
        } else {
            base = 8;
            i += 1;
        }
    }
    // Reached by an empty text, a bare sign, or a prefix with nothing after it, such as 0x.
    if (i >= text.size()) {
        return numberError(text, "no digits");
    }
    unsigned long long magnitude = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, magnitude, base);
    if (ec == std::errc::result_out_of_range) {
        return numberError(text, "out of range");
    }
    // A partial match is an error too: 12k stops at the k. A second sign fails as well, because
    // the target is unsigned.
    if (ec != std::errc() || end != last) {
        return numberError(text, "not a number");
    }
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // One more than INT_MAX is let through so that -2147483648 fits; +2147483648 then fails the
    // test on value.
    if (magnitude > static_cast<unsigned long long>(INT_MAX) + 1 || value > INT_MAX || value < INT_MIN) {
        return numberError(text, "out of range");
    }
    out = static_cast<int>(value);
    return {};
}

// General decimal floating-point text; hexadecimal and binary forms are refused.
template <class T>
std::string scanReal(const std::string& text, T& out) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but no plus.
    if (first != last && *first == '+') {
        ++first;
    }
    // The range is that of T: 1e300 fits a double but is out of range for a float.
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        return numberError(text, "out of range");
    }
    // This is where 0x10 is refused: the scan reads the 0 and stops at the x.
    if (ec != std::errc() || end != last || first == last) {
        return numberError(text, "not a number");
    }
    return {};
}

// The parser takes an empty result as a pass and other text as the error to report. The number
// itself is dropped, since do_config scans the stored text again.
std::string checkInt(const std::string& text) {
    int v = 0;
    return scanInt(text, v);
}
std::string checkDouble(const std::string& text) {
    double v = 0;
    return scanReal(text, v);
}
std::string checkFloat(const std::string& text) {
    float v = 0;
    return scanReal(text, v);
}

// Turns a scanner's error text into an exception. Defaults are converted here too, although the
// check on the option runs only for arguments.
template <class T>
T scanned(const std::string& text, std::string (*scan)(const std::string&, T&)) {
    T v{};
    if (std::string err = scan(text, v); !err.empty()) {
        throw CLI::ValidationError(err);
    }
    return v;
}

// Strips the dashes, so --log.path becomes log.path, which the tree reads as key path in section
// log.
std::string treeKey(const std::string& option) {
    const auto first = option.find_first_not_of('-');
    return first == std::string::npos ? std::string() : option.substr(first);
}

std::string cliName(const std::string& key, const std::string& option) {
    return key.empty() ? option : key + "," + option;
}

// Collects the texts of the leaves under dotted names. A node with children contributes only them,
// not its own text, and emplace keeps an entry that out already holds.
void flatten(const pt::ptree& node, const std::string& prefix, config::params_map_t& out) {
    for (const auto& [key, child] : node) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (!child.empty()) {
            flatten(child, name, out);
        } else {
            out.emplace(name, child.data());
        }
    }
}

}  // namespace

// The first three options carry no default, so they reach the tree only when given; opcode has one
// and is written on every load.
config::config() : pconf_(std::make_unique<pt::ptree>()), pparser_(std::make_unique<CLI::App>("", "")) {
    pparser_->set_help_flag("-h,--help", "shows help message and exits");
    pparser_->set_version_flag("--version", "1.0", "prints version information and exits");
    add_option("-c", "--config", "path to config file will search in pwd/<name>.conf");
    add_option("-v", "--log.severity", "log severity (verbosity)");
    add_option("-l", "--log.path", "path to folder for logs");
    add_option("", "opcode", "command to execute [start|stop]", std::string("start"));
}

// Defined here because the header only forward-declares CLI::App, and deleting it through
// unique_ptr needs the complete type.
config::~config() = default;

// The parser keeps a reference to the text in texts_ and fills it during parse, so the entry must
// stay in the map as long as the parser lives. defaultText is copied and need only last for the
// call.
std::string& config::bind_text(const std::string& key, const std::string& option, const std::string& help,
                               const std::string* defaultText, std::string (*check)(const std::string&)) {
    std::string& text = texts_[option];
    CLI::Option* opt = pparser_->add_option(cliName(key, option), text, help);
    if (defaultText != nullptr) {
        // Stored by hand, since default_str only changes what the help shows.
        text = *defaultText;
        opt->default_str(*defaultText);
    }
    if (check != nullptr) {
        opt->check(CLI::Validator([check](std::string& value) { return check(value); }, "NUMBER"));
    }
    return text;
}

// Without a default the option is listed in cmd_options, and a value from the file survives unless
// the argument is given.
config& config::add_option(const std::string& key, const std::string& option, const std::string& help) {
    bind_text(key, option, help, nullptr, nullptr);
    cmd_options.push_back(option);
    return *this;
}

config& config::add_option(const std::string& key, const std::string& option, const std::string& help, bool value) {
    bool& flag = flags_[option];
    flag = value;
    pparser_->add_flag(cliName(key, option), flag, help);
    cmd_options_bool.push_back(option);
    return *this;
}

config& config::add_option(const std::string& key, const std::string& option, const std::string& help, int value) {
    const std::string text = std::to_string(value);
    bind_text(key, option, help, &text, checkInt);
    cmd_options_int.push_back(option);
    return *this;
}

config& config::add_option(const std::string& key, const std::string& option, const std::string& help,
                           double value) {
    // The tree's own translator formats the number; std::to_string would keep six decimals and
    // turn 1e-7 into 0.000000.
    pt::ptree probe;
    probe.put("", value);
    bind_text(key, option, help, &probe.data(), checkDouble);
    cmd_options_double.push_back(option);
    return *this;
}

config& config::add_option(const std::string& key, const std::string& option, const std::string& help, float value) {
    pt::ptree probe;
    probe.put("", value);
    bind_text(key, option, help, &probe.data(), checkFloat);
    cmd_options_float.push_back(option);
    return *this;
}

config& config::add_option(const std::string& key, const std::string& option, const std::string& help,
                           const std::string& value) {
    bind_text(key, option, help, &value, nullptr);
    cmd_options_string.push_back(option);
    return *this;
}

// Parse errors other than the help and version requests pass to the caller, and parsed_ then stays
// as it was.
int config::init(int argc, const char* const argv[], bool tine) {
    std::vector<std::string> args;
    for (int i = argc - 1; i > 0; --i) {
        args.emplace_back(argv[i]);  // the parser takes them in reverse order
    }
    try {
        pparser_->parse(args);
    } catch (const CLI::CallForHelp& e) {
        std::exit(pparser_->exit(e));
    } catch (const CLI::CallForVersion& e) {
        std::exit(pparser_->exit(e));
    }
    parsed_ = true;

    // The base name of argv[0] names the default configuration: /usr/bin/calder leads to
    // calder.conf.
    const std::string first = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const auto slash = first.rfind('/');
    exe_name_ = slash == std::string::npos ? first : first.substr(slash + 1);

    if (given("opcode") && texts_["opcode"] == "stop") {
        return ACTION_STOP;
    }
    do_config(tine);
    return ACTION_START;
}

// The tree is emptied first so that old file values do not linger when no file is found this time.
// The command line is not parsed again.
int config::reinit(bool tine) {
    pconf_->clear();
    do_config(tine);
    return ACTION_START;
}

// Counts appearances on the command line, so a default alone does not make an option given.
bool config::given(const std::string& option) const {
    const CLI::Option* opt = pparser_->get_option_no_throw(option);
    return opt != nullptr && opt->count() > 0;
}

void config::require_parsed() const {
    if (!parsed_) {
        throw std::logic_error("Nothing parsed, no arguments are available.");
    }
}

// An explicit --config replaces the search altogether, and a file there that is unreadable or
// malformed throws whatever tine says. Without tine a missing file is passed over and the options
// alone fill the tree.
void config::do_config(bool tine) {
    require_parsed();
    if (given("--config")) {
        const std::string& path = texts_.at("--config");
        if (!load_config_file(path) && tine) {
            throw std::runtime_error("Unable to find configuration: " + path);
        }
    } else {
        const std::string name = exe_name_ + ".conf";
        std::error_code ec;
        const stdfs::path exeDir = stdfs::path(sys_services::get_exec_path()).parent_path();
        // Tried in order, first success wins. For an executable in /opt/x/bin the second is
        // /opt/x/etc/<name>/<name>.conf.
        const std::vector<std::string> candidates{
            (stdfs::current_path(ec) / name).string(),
            (exeDir.parent_path() / "etc" / exe_name_ / name).string(),
            platform::rooted("/etc/" + exe_name_ + "/" + name),
        };
        bool loaded = false;
        for (const auto& candidate : candidates) {
            try {
                if (load_config_file(candidate)) {
                    loaded = true;
                    break;
                }
            } catch (const std::exception&) {
                // An unreadable or malformed candidate only makes way for the next.
            }
        }
        if (!loaded && tine) {
            throw std::runtime_error("Unable to find configuration at: " + candidates[0] + ", " + candidates[1] +
                                     ", " + candidates[2]);
        }
    }

    // The options must follow the load, because reading the file replaces the whole tree.
    for (const auto& option : cmd_options) {
        if (given(option)) {
            pconf_->put(treeKey(option), texts_.at(option));
        }
    }
    // From here on values are written whether given or not, so a default also replaces what the
    // file says.
    for (const auto& option : cmd_options_bool) {
        pconf_->put(treeKey(option), flags_.at(option) ? "true" : "false");
    }
    // Numbers go in converted, so 0x1F is stored as 31, which a plain decimal read through
    // get<int> understands.
    for (const auto& option : cmd_options_int) {
        pconf_->put(treeKey(option), scanned<int>(texts_.at(option), scanInt));
    }
    for (const auto& option : cmd_options_double) {
        pconf_->put(treeKey(option), scanned<double>(texts_.at(option), scanReal<double>));
    }
    for (const auto& option : cmd_options_float) {
        pconf_->put(treeKey(option), scanned<float>(texts_.at(option), scanReal<float>));
    }
    for (const auto& option : cmd_options_string) {
        pconf_->put(treeKey(option), texts_.at(option));
    }
}

// Returns false where no configuration stands at the path, which lets the caller go on; other read
// failures and syntax errors throw.
bool config::load_config_file(const std::string& conf_path) {
    // Read without waiting on what stands at the name and with a bound: a FIFO or a device there
    // is no configuration, and a file far beyond any configuration's size is not taken in.
    std::string text;
    if (!platform::readRegularFile(conf_path, text, 0, kMaxConfigBytes)) {
        // Saved at once, before another call can overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == EINVAL || error == ENXIO || error == ELOOP) {
            return false;
        }
        throw std::runtime_error(conf_path + ": " +
                                 (error == EFBIG ? "larger than " + std::to_string(kMaxConfigBytes) + " bytes"
                                                 : platform::openRefusal(error)));
    }
    std::istringstream in(text);
    try {
        pt::ini_parser::read_ini(in, *pconf_);
    } catch (const pt::ini_parser_error& e) {
        // Named by its path, as a read through the name would.
        throw pt::ini_parser_error(e.message(), conf_path, e.line());
    }
    // Recorded only after a successful parse, so get_conf_path names the last file really loaded.
    conf_path_ = conf_path;
    return true;
}

// True for a section as well as a key, and for a key whose text is empty.
bool config::has_value(const std::string& key) const { return static_cast<bool>(pconf_->get_child_optional(key)); }

// Adds to out without clearing it and returns how many entries are new. A missing path, or one
// naming a single key, adds none. With fp the names keep the path: log gives log.path instead of
// path.
std::size_t config::get_params(const std::string& path, params_map_t& out, bool fp) const {
    const pt::ptree* node = pconf_.get();
    if (!path.empty()) {
        auto child = pconf_->get_child_optional(path);
        if (!child) {
            return 0;
        }
        node = &*child;
    }
    const std::size_t before = out.size();
    flatten(*node, fp ? path : std::string(), out);
    return out.size() - before;
}

config::params_map_t config::get_params_map(const std::string& path, bool fp) const {
    params_map_t map;
    get_params(path, map, fp);
    return map;
}

}  // namespace zek
