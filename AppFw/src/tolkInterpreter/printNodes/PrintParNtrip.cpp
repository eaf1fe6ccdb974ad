#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "ntripSubsystem/NtripDefaults.h"
#include "tolkInterpreter/printNodes/PrintParNet.h"
#include "util/NetUtils.h"

namespace tolk::remote::print {

namespace {

// "unable to retrieve sourcetable"
constexpr int kNoSourceTable = 51;

bool beginsBlock(const std::string& line) {
    return line.size() >= 10 && line.compare(0, 10, "$-- BLOCK ") == 0;
}

}  // namespace

TPBNtrip::TPBNtrip() : TolkPathBase("/par/ntrip", false) {
    _children[Key("mode")] = getCustomPrintNode(&printParNtripCasterMode, "/par/ntrip/mode");
    _children[Key("caster")] = &getSubnode<TPBNtripCaster>;
}

TPBNtripCaster::TPBNtripCaster() : TolkPathBase("/par/ntrip/caster", false) {
    _children[Key("table")] = ExtPrint("/par/ntrip/caster/table", &printParNtripCasterTable, _path, "table");
}

int printParNtripCasterMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string mode;
    ConfigUtil::getInstance().getString("par.ntrip.mode", mode);
    if (mode == "true") {
        mode = "on";
    } else if (mode == "false") {
        mode = "off";
    }
    out += mode;
    return 0;
}

int printParNtripCasterTable(const std::string&, TermFeedbackIF&, const TolkVerboseState& state,
                             std::string& out, const std::string& nodePath, const std::string& childName) {
    // Fetched only for a print that names the table: a print of /par must not reach a caster.
    if (fmt::format("{}/{}", nodePath, childName) != state.path) {
        return TolkPathBase::kHidden;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string host = "0.0.0.0";
    config.getString("par.ntrip.caster.addr", host);
    // An address needs no lookup; a name the client's worker looks up, never the terminal. A name
    // that does not resolve is no address, and no forward is made for it.
    const std::string address =
        zek::net::isNumericAddress(host) ? zek::net::getIpAddrByName(host) : ntrip::casterAddress(host);
    int port = 0;
    config.getInt("par.ntrip.caster.port", port);
    if (address.empty() || port <= 0) {
        return kNoSourceTable;
    }
    // Where the module connects, as for the NTRIP client: the board's side of the forward.
    const std::string fwdAddress = ntrip::forwardAddress();
    const int fwdPort = ntrip::forwardPort();
    // One table at a time: another terminal's print would replace the forward while the module's
    // connection for this one still runs through it.
    static std::mutex oneTable;
    const std::lock_guard<std::mutex> lock(oneTable);
    MosaicForwarder::getInstance().forwardOut("gps0", fwdPort, address, port);

    std::vector<std::string> lines;
    // A caster that cannot be reached, or one the module gave up on, is no empty table.
    if (TolkPathBase::SendMosaicCommand(fmt::format("lstNTRIPSourceTable,{},{:d}", fwdAddress, fwdPort),
                                        lines) != 0) {
        return kNoSourceTable;
    }
    std::string table;
    for (const auto& line : lines) {
        if (line.empty() || line == lines.front() || line == "---->" || beginsBlock(line)) {
            continue;
        }
        table += " " + line + "\r\n";
    }
    if (table.empty()) {
        return kNoSourceTable;
    }
    out += table;
    return TolkPathBase::kSeveralLines;
}

}  // namespace tolk::remote::print
