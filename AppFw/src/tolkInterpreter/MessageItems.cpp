#include "tolkInterpreter/MessageItems.h"

#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationType.h"
#include "tolkInterpreter/TolkAst.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/TextUtils.h"

namespace tolk {

namespace {

using zek::tolk::ER_2ND_PARAM_MISSED;
using zek::tolk::ER_OK;
using zek::tolk::ER_OUT_OF_RANGE;
using zek::tolk::ER_WRONG_2ND_PARAM;

bool isNumber(const type& v) { return v.kind == type::INT || v.kind == type::REAL; }

// Empty, a number, or a list of at most four empty places and numbers.
bool validOptions(const type& options) {
    if (options.kind == type::NONE || isNumber(options)) {
        return true;
    }
    if (options.kind != type::LIST) {
        return false;
    }
    const auto items = options.list_val();
    if (items.size() > 4) {
        return false;
    }
    for (const auto& e : items) {
        if (e.kind != type::NONE && !isNumber(e)) {
            return false;
        }
    }
    return true;
}

std::array<type, 4> slotsOf(const type& options) {
    std::array<type, 4> slots;
    if (options.kind == type::LIST) {
        const auto items = options.list_val();
        for (std::size_t i = 0; i < items.size() && i < slots.size(); ++i) {
            slots[i] = items[i];
        }
    } else if (isNumber(options)) {
        slots[0] = options;
    }
    return slots;
}

raw_message_t makeItem(const std::string& path, const type& options) {
    return {zek::tolk::apply_path_rules(CMD_EM, path), slotsOf(options)};
}

// Each slot from the first of the option sets that fills it.
raw_message_t makeItem(const std::string& path, std::initializer_list<const type*> layers) {
    raw_message_t item{zek::tolk::apply_path_rules(CMD_EM, path), {}};
    for (const type* layer : layers) {
        const auto slots = slotsOf(*layer);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (item.second[i].kind == type::NONE) {
                item.second[i] = slots[i];
            }
        }
    }
    return item;
}

std::string pathText(const type& v) { return vccommon::trim(v.to_string()); }

int decodeElements(const std::vector<type>& params, std::vector<raw_message_t>& out) {
    for (const auto& p : params) {
        int r = ER_OK;
        if (p.kind == type::LIST) {
            r = decodeElements(p.list_val(), out);
        } else if (p.kind == type::OPTION) {
            r = handleParamOpts(p.opt_val(), out);
        } else if (p.kind == type::STRING) {
            out.push_back(makeItem(pathText(p), type()));
        } else {
            r = ER_WRONG_2ND_PARAM;
        }
        if (r != ER_OK) {
            return r;
        }
    }
    return ER_OK;
}

}  // namespace

int decode_emdm_paths(const std::vector<type>& params, std::vector<raw_message_t>& out) {
    if (params.empty()) {
        return ER_2ND_PARAM_MISSED;
    }
    if (params.front().kind == type::NONE) {
        return ER_WRONG_2ND_PARAM;
    }
    return decodeElements(params, out);
}

int handleParamOpts(type::option_t opt, std::vector<raw_message_t>& out) {
    const auto& [prefix, first, options] = opt;
    if (!validOptions(options)) {
        return ER_WRONG_2ND_PARAM;
    }
    if (first.kind == type::STRING) {
        out.push_back(makeItem(prefix + pathText(first), options));
        return ER_OK;
    }
    if (first.kind != type::LIST) {
        return ER_WRONG_2ND_PARAM;
    }
    for (const auto& e : first.list_val()) {
        if (e.kind == type::INT || e.kind == type::STRING) {
            out.push_back(makeItem(prefix + pathText(e), options));
        } else if (e.kind == type::OPTION) {
            const int r = handleMsgOpts(e.opt_val(), prefix, options, out);
            if (r != ER_OK) {
                return r;
            }
        } else {
            return ER_WRONG_2ND_PARAM;
        }
    }
    return ER_OK;
}

int handleMsgOpts(type::option_t opt, const std::string& prefix, const type& defaults,
                  std::vector<raw_message_t>& out) {
    const auto& [ignored, first, own] = opt;
    (void)ignored;
    if (!validOptions(own)) {
        return ER_WRONG_2ND_PARAM;
    }
    if (first.kind == type::INT || first.kind == type::STRING) {
        out.push_back(makeItem(prefix + pathText(first), {&own, &defaults}));
        return ER_OK;
    }
    if (first.kind != type::LIST) {
        return ER_WRONG_2ND_PARAM;
    }
    for (const auto& e : first.list_val()) {
        if (e.kind == type::STRING) {
            out.push_back(makeItem(prefix + pathText(e), {&own, &defaults}));
            continue;
        }
        if (e.kind != type::OPTION) {
            return ER_WRONG_2ND_PARAM;
        }
        const auto inner = e.opt_val();
        if (std::get<1>(inner).kind != type::STRING || !validOptions(std::get<2>(inner))) {
            return ER_WRONG_2ND_PARAM;
        }
        // A nested element's own options come first, then those of the element holding it.
        out.push_back(makeItem(prefix + pathText(std::get<1>(inner)), {&std::get<2>(inner), &own, &defaults}));
    }
    return ER_OK;
}

std::vector<std::string> get_messages_from_path(const std::string& path) {
    std::vector<std::string> parts;
    auto slash = path.find('/');
    while (slash != std::string::npos) {
        const auto next = path.find('/', slash + 1);
        parts.push_back(path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
        slash = next;
    }
    return parts;
}

}  // namespace tolk

namespace tolk::utils {

namespace {

using zek::tolk::ER_OK;
using zek::tolk::ER_OUT_OF_RANGE;
using zek::tolk::ER_WRONG_2ND_PARAM;
using util::notification::TypeUtils;

constexpr unsigned short kKeepInterval = 0x10;
constexpr unsigned short kKeepPhase = 0x20;
constexpr unsigned short kKeepCount = 0x40;
constexpr unsigned short kKeepFlags = 0x80;

subscription_t defaultTuple(util::notification::TYPE t) { return {t, 1000, 0, 0, 0}; }

std::string configName(std::string_view name) {
    std::string n(name);
    if (!n.empty() && n.front() >= '0' && n.front() <= '9') {
        n.insert(n.begin(), '_');
    }
    return n;
}

int saturatedMillis(long double seconds) {
    const long double ms = std::trunc(seconds * 1000.0L);
    if (ms >= INT_MAX) {
        return INT_MAX;
    }
    if (ms <= INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(ms);
}

// An integer key of the node; absent leaves the value, unreadable text counts as 0.
bool readInt(ConfigUtil& config, const std::string& key, int& value) {
    if (!config.has(key)) {
        return false;
    }
    std::string text;
    config.getString(key, text);
    const std::string t = vccommon::trim(text);
    try {
        std::size_t used = 0;
        value = std::stoi(t, &used, 0);
        if (used != t.size()) {
            value = 0;
        }
    } catch (const std::exception&) {
        value = 0;
    }
    return true;
}

int optionsFromNode(const std::string& node, subscription_t& msg) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(node)) {
        return ER_WRONG_2ND_PARAM;
    }
    int v = 0;
    if (readInt(config, node + ".period", v)) {
        std::get<1>(msg) = saturatedMillis(v);
    }
    if (readInt(config, node + ".phase", v)) {
        std::get<2>(msg) = saturatedMillis(v);
    }
    if (readInt(config, node + ".count", v)) {
        std::get<3>(msg) = v;
    }
    if (readInt(config, node + ".flags", v)) {
        std::get<4>(msg) = static_cast<unsigned short>(v & 0xFFFF);
    }
    return ER_OK;
}

}  // namespace

bool isValidInterval(int milliseconds) { return milliseconds % 50 == 0; }

int validateOptions(subscription_t& msg) { return isValidInterval(std::get<1>(msg)) ? ER_OK : ER_OUT_OF_RANGE; }

std::string getMsgSetsConfigPath(const std::string& set) { return fmt::format("msg.{}", set); }
std::string getMsgSetsConfigPathForLoggers(const std::string& set) { return fmt::format("msg.{}", set); }

std::optional<std::string> getMsgConfigPath(const subscription_t& msg, const std::string& set) {
    const auto [prefix, name] = TypeUtils::toPrefixName(std::get<0>(msg));
    if (set.empty()) {
        return fmt::format("msg.{}.{}", prefix, configName(name));
    }
    return fmt::format("msg.{}.{}.{}", set, prefix, configName(name));
}

int getMsgOptionsFromCfg(subscription_t& msg, const std::string& set) {
    return optionsFromNode(*getMsgConfigPath(msg, set), msg);
}

int getMsgOptionsFromRawMsg(const raw_message_t& item, subscription_t& msg) {
    const auto& slots = item.second;
    unsigned short flags = std::get<4>(msg);
    if ((flags & kKeepFlags) == 0) {
        if (slots[3].kind == type::INT) {
            flags = static_cast<unsigned short>(slots[3].int_val() & 0xFFFF);
            std::get<4>(msg) = flags;
        } else if (slots[3].kind != type::NONE) {
            return ER_OUT_OF_RANGE;
        }
    }
    const auto seconds = [](const type& v, int& target) {
        if (v.kind == type::REAL) {
            target = saturatedMillis(v.real_val());
        } else if (v.kind == type::INT) {
            target = saturatedMillis(v.int_val());
        } else if (v.kind != type::NONE) {
            return false;
        }
        return true;
    };
    if ((flags & kKeepInterval) == 0 && !seconds(slots[0], std::get<1>(msg))) {
        return ER_OUT_OF_RANGE;
    }
    // A negative period is none. 0 (and what truncates to it) is every epoch, the module's own period.
    if ((flags & kKeepInterval) == 0 && ((slots[0].kind == type::REAL && slots[0].real_val() < 0) ||
                                         (slots[0].kind == type::INT && slots[0].int_val() < 0))) {
        return ER_OUT_OF_RANGE;
    }
    if ((flags & kKeepPhase) == 0 && !seconds(slots[1], std::get<2>(msg))) {
        return ER_OUT_OF_RANGE;
    }
    if ((flags & kKeepCount) != 0) {
        return ER_OK;
    }
    if (slots[2].kind == type::INT) {
        std::get<3>(msg) = slots[2].int_val();
    } else if (slots[2].kind != type::NONE) {
        return ER_OUT_OF_RANGE;
    }
    return ER_OK;
}

std::optional<std::string> getMsgSetNameFromRawMsg(const raw_message_t& item) {
    const auto parts = get_messages_from_path(item.first);
    if (parts.size() == 2 && parts[0] == "msg" && ConfigUtil::getInstance().has(getMsgSetsConfigPath(parts[1]))) {
        return parts[1];
    }
    return std::nullopt;
}

msgs_result_t getMsgsFromRawMsg(const raw_message_t& item) {
    const auto parts = get_messages_from_path(item.first);
    if (parts.size() < 2 || parts[0] != "msg") {
        return ER_WRONG_2ND_PARAM;
    }
    if (const auto set = getMsgSetNameFromRawMsg(item)) {
        return getMsgsFromMsgSet(*set, item);
    }
    if (parts.size() != 3) {
        return ER_WRONG_2ND_PARAM;
    }
    const auto t = TypeUtils::toType(parts[1], parts[2]);
    if (t == util::notification::NO_TYPE) {
        return ER_WRONG_2ND_PARAM;
    }
    subscription_t msg = defaultTuple(t);
    if (getMsgOptionsFromCfg(msg, "") != ER_OK) {
        return ER_WRONG_2ND_PARAM;
    }
    if (const int r = getMsgOptionsFromRawMsg(item, msg); r != ER_OK) {
        return static_cast<zek::tolk::tolk_er_codes>(r);
    }
    if (validateOptions(msg) != ER_OK) {
        return ER_OUT_OF_RANGE;
    }
    return std::vector<subscription_t>{msg};
}

msgs_result_t getMsgsFromMsgSet(const std::string& set, const raw_message_t& item) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string setNode = getMsgSetsConfigPath(set);
    if (!config.has(setNode)) {
        return ER_WRONG_2ND_PARAM;
    }
    std::vector<subscription_t> msgs;
    std::vector<std::string> prefixes;
    config.enumerate(setNode, prefixes);
    for (const auto& prefix : prefixes) {
        std::vector<std::string> names;
        config.enumerate(setNode + "." + prefix, names);
        for (const auto& written : names) {
            const std::string name = !written.empty() && written.front() == '_' ? written.substr(1) : written;
            const auto t = TypeUtils::toType(prefix, name);
            if (t == util::notification::NO_TYPE) {
                continue;
            }
            subscription_t msg = defaultTuple(t);
            // The set's own node keeps the name as written there.
            int r = getMsgOptionsFromCfg(msg, "");
            if (r == ER_OK) {
                r = optionsFromNode(fmt::format("{}.{}.{}", setNode, prefix, written), msg);
            }
            if (r == ER_OK) {
                r = getMsgOptionsFromRawMsg(item, msg);
            }
            if (r != ER_OK) {
                return static_cast<zek::tolk::tolk_er_codes>(r);
            }
            if (validateOptions(msg) != ER_OK) {
                return ER_OUT_OF_RANGE;
            }
            msgs.push_back(msg);
        }
    }
    return msgs;
}

msgs_result_t getMsgsFromRawMsgs(const std::vector<raw_message_t>& items) {
    std::vector<subscription_t> all;
    for (const auto& item : items) {
        auto r = getMsgsFromRawMsg(item);
        if (std::holds_alternative<zek::tolk::tolk_er_codes>(r)) {
            return r;
        }
        auto& msgs = std::get<std::vector<subscription_t>>(r);
        all.insert(all.end(), msgs.begin(), msgs.end());
    }
    return all;
}

}  // namespace tolk::utils
