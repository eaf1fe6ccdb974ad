#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "apps/Network.h"
#include "data/PortForwarding.h"
#include "framework/Log.h"
#include "platform/BoardPorts.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"

namespace orvelle::apps {

namespace {

const char* const kForwardingModule = "orvelle";

// A row number as posted: only a plain unsigned decimal number counts.
bool rowNumber(const std::string& text, std::uint64_t& row) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    row = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

std::string ruleKey(const data::PortForwardingKey& key, const char* leaf) {
    char name[128];
    std::snprintf(name, sizeof name, "net/portfwd/%s/%05u/%s", key.protocol == 0 ? "tcp" : "udp", key.source_port, leaf);
    return name;
}

data::PortForwardingKey keyOf(const framework::Select& protocol, const framework::Numeric& source) {
    return {protocol.selectedId() == "tcp" ? 0u : 1u, static_cast<std::uint32_t>(source.value())};
}

}  // namespace

void Network::PortForwarding() {
    data::PortForwarding record;
    Prepare(record);
    record.page_title = "Port Forwarding";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    if (util::Spc::Exists("net/vnc/port")) {
        const auto port = static_cast<std::uint32_t>(util::Spc::GetInt("net/vnc/port"));
        record.preset_rules[{0, port}] = {util::Spc::GetString("net/vnc/ipaddr"), port};
    } else {
        framework::log::warning(kForwardingModule, "net/vnc parameters not set");
    }
    record.preset_rules[{0, 8002}] = {"192.168.0.100", 8002};
    record.preset_rules[{0, 8003}] = {"192.168.0.101", 8003};
    record.preset_rules[{0, 8800}] = {"192.168.0.20", 80};
    _PortForwardingLoadData(record.user_rules);
    record.general_form.load(request());
    if (HttpPost()) {
        bool changed = false;
        if (HttpPost("add") == "Add Row") {
            changed = _PortForwardingAddHandler(record);
        } else if (HttpPost("edit") == "Edit") {
            _PortForwardingEditHandler(record);
        } else if (HttpPost("save") == "Save") {
            changed = _PortForwardingSaveHandler(record);
        } else if (HttpPost("delete") == "Delete") {
            changed = _PortForwardingDeleteHandler(record);
        } else if (HttpPost("cancel") == "Cancel") {
            _PortForwardingCancelHandler(record);
        }
        if (changed)
            platform::commandRunner().runShell(platform::shellQuote(platform::rooted("/etc/nat_setup.sh")) +
                                               " web_forwarding");
    }
    render("PortForwarding", record);
}

void Network::_PortForwardingLoadData(data::PortForwardingRules& rules) {
    for (const auto& [protocol, word] : {std::pair<std::uint32_t, const char*>{0, "tcp"}, {1, "udp"}}) {
        const std::string prefix = std::string("net/portfwd/") + word;
        for (const std::string& name : util::Spc::GetList(prefix)) {
            std::string value;
            SPC_PAR_T type = 0;
            util::Spc::Get(name, value, type);
            if (value.empty() || (type == 0 && std::atoi(value.c_str()) == 0)) {
                framework::log::error(kForwardingModule, std::string("PortForwarding load ") + (protocol == 0 ? "TCP" : "UDP") +
                                                   " values: Bad SPC parameter " + name);
                continue;
            }
            const data::PortForwardingKey key{
                protocol, static_cast<std::uint32_t>(std::strtoul(name.c_str() + prefix.size() + 1, nullptr, 10))};
            if (name.find("/d_ip") != std::string::npos)
                rules[key].destination_ip = value;
            else if (name.find("/d_port") != std::string::npos)
                rules[key].destination_port = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
}

bool Network::_PortForwardingCheckRule(data::PortForwarding& record, const data::PortForwardingKey& key) {
    // A forward of the outer interfaces that took a port of the board's own programs (the web
    // front's, a terminal's) would lead their clients elsewhere.
    if (key.protocol == 0) {
        if (std::string why = platform::listenPortRefusal(key.source_port); !why.empty()) {
            why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
            record.message = data::Message::Error("Port forward rule not added. " + why + ".", false);
            return false;
        }
    }
    if (record.preset_rules.count(key)) {
        record.message = data::Message::Error(
            "Port forward rule not added. Preset rule exists with same protocol and source port.", false);
        return false;
    }
    std::uint64_t posted = 0;
    const bool numbered = rowNumber(record.general_form.row_id.value(), posted);
    std::uint64_t row = 0;
    for (const auto& rule : record.user_rules) {
        if (!(rule.first < key) && !(key < rule.first) && (!numbered || posted != row)) {
            record.message = data::Message::Error(
                "Port forward rule not added. User rule exists with same protocol and source port.", false);
            return false;
        }
        ++row;
    }
    return true;
}

bool Network::_PortForwardingAddHandler(data::PortForwarding& record) {
    forms::PortForwardingAddRule& f = record.add_rule_form;
    if (!ValidateForm(f)) {
        framework::log::error(kForwardingModule, "PortForwarding row add failed validation");
        record.message = data::Message::ValidationError();
        return false;
    }
    const data::PortForwardingKey key = keyOf(f.protocol, f.source_port);
    if (!_PortForwardingCheckRule(record, key))
        return false;
    data::PortForwardingEntry& entry = record.user_rules[key];
    entry.destination_ip = f.destination_ip.value();
    entry.destination_port = static_cast<std::uint32_t>(f.destination_port.value());
    if (!_PortForwardingSpcWriteEntry(key, entry)) {
        // The row keeps what was typed, for another try.
        record.user_rules.erase(key);
        record.message = data::Message::SaveError();
        return false;
    }
    f.clear();
    f.protocol.selectedId("tcp");
    record.message = data::Message::SaveOK();
    return true;
}

bool Network::_PortForwardingSaveHandler(data::PortForwarding& record) {
    forms::PortForwardingEditRule& f = record.edit_rule_form;
    auto restore = [&] {
        std::uint64_t n = 0;
        f.protocol.selectedId(f.protocol_old.value());
        f.source_port.value(rowNumber(f.source_port_old.value(), n) ? n : 0);
        f.destination_ip.value(f.destination_ip_old.value());
        f.destination_port.value(rowNumber(f.destination_port_old.value(), n) ? n : 0);
    };
    if (!ValidateForm(f)) {
        framework::log::error(kForwardingModule, "PortForwarding row save failed validation");
        record.message = data::Message::ValidationError();
        restore();
        return false;
    }
    const data::PortForwardingKey key = keyOf(f.protocol, f.source_port);
    if (!_PortForwardingCheckRule(record, key)) {
        restore();
        return false;
    }
    // A changed protocol or source port moves the rule: the old one goes, or editing makes a copy.
    std::uint64_t oldPort = 0;
    std::optional<data::PortForwardingKey> moved;
    if (rowNumber(f.source_port_old.value(), oldPort) && oldPort <= UINT32_MAX &&
        (f.protocol_old.value() == "tcp" || f.protocol_old.value() == "udp")) {
        const data::PortForwardingKey old{f.protocol_old.value() == "tcp" ? 0u : 1u, static_cast<std::uint32_t>(oldPort)};
        if (old < key || key < old)
            moved = old;
    }
    data::PortForwardingEntry entry;
    entry.destination_ip = f.destination_ip.value();
    entry.destination_port = static_cast<std::uint32_t>(f.destination_port.value());
    // The new rule is written over its keys before the old one goes, so a store that cannot be
    // written keeps the rule as it was; the edit row stays open with what was typed.
    bool stored = _PortForwardingSpcWriteEntry(key, entry);
    if (stored && moved && !_PortForwardingSpcDeleteEntry(*moved)) {
        if (!_PortForwardingSpcDeleteEntry(key))
            framework::log::error(kForwardingModule,
                                  "PortForwarding moved rule left under both source ports");
        stored = false;
    }
    record.user_rules.clear();
    _PortForwardingLoadData(record.user_rules);
    if (!stored) {
        record.message = data::Message::SaveError();
        return false;
    }
    record.message = data::Message::SaveOK();
    record.general_form.editing.value("false");
    return true;
}

bool Network::_PortForwardingDeleteHandler(data::PortForwarding& record) {
    record.general_form.editing.value("false");
    std::uint64_t posted = 0;
    if (!rowNumber(record.general_form.row_id.value(), posted))
        return true;
    std::uint64_t row = 0;
    for (auto it = record.user_rules.begin(); it != record.user_rules.end(); ++it, ++row) {
        if (row == posted) {
            if (!_PortForwardingSpcDeleteEntry(it->first)) {
                record.message = data::Message::SaveError();
                return false;
            }
            record.user_rules.erase(it);
            break;
        }
    }
    return true;
}

bool Network::_PortForwardingEditHandler(data::PortForwarding& record) {
    record.general_form.editing.value("true");
    record.edit_rule_form.load(request());
    return true;
}

bool Network::_PortForwardingCancelHandler(data::PortForwarding& record) {
    record.general_form.editing.value("false");
    return true;
}

// Half a rule is none: when the second key cannot be written or deleted, the first is put back
// as it was.
bool Network::_PortForwardingSpcWriteEntry(const data::PortForwardingKey& key,
                                           const data::PortForwardingEntry& entry) {
    const std::string ip = ruleKey(key, "d_ip");
    std::string before;
    SPC_PAR_T type = 0;
    const bool had = util::Spc::Get(ip, before, type);
    if (!util::Spc::Set(ip, entry.destination_ip))
        return false;
    if (util::Spc::Set(ruleKey(key, "d_port"), std::to_string(entry.destination_port)))
        return true;
    if (!(had ? util::Spc::Set(ip, before) : util::Spc::Delete(ip)))
        framework::log::error(kForwardingModule, "PortForwarding rule left half written: " + ip);
    return false;
}

bool Network::_PortForwardingSpcDeleteEntry(const data::PortForwardingKey& key) {
    const std::string ip = ruleKey(key, "d_ip"), port = ruleKey(key, "d_port");
    std::string before;
    SPC_PAR_T type = 0;
    const bool had = util::Spc::Get(ip, before, type);
    if (had && !util::Spc::Delete(ip))
        return false;
    if (!util::Spc::Exists(port) || util::Spc::Delete(port))
        return true;
    if (had && !util::Spc::Set(ip, before))
        framework::log::error(kForwardingModule, "PortForwarding rule left half deleted: " + port);
    return false;
}

}  // namespace orvelle::apps
