#include <mutex>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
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

bool beginsWith(const std::string& line, const char* head) {
    return line.rfind(head, 0) == 0;
}

// A table line as a terminal may show it: the caster's control bytes (ESC, BEL, ...) are
// dropped, so that they never reach the user's terminal.
std::string printable(const std::string& line) {
    std::string text;
    text.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            text += c;
    }
    return text;
}

// The caster's source table in the module's reply, one listing line per record up to and with
// ENDSOURCETABLE; empty, with the reason, when the reply is no whole source table: an error
// status, a table cut before its end line, or no record at all.
std::string sourceTable(const std::vector<std::string>& lines, std::string& reason) {
    std::size_t i = 1;  // the first line echoes the command
    while (i < lines.size() && (lines[i] == "---->" || beginsBlock(lines[i])))
        ++i;
    // Where the reply carries the caster's status line and head, they must say 200.
    if (i < lines.size() && (beginsWith(lines[i], "SOURCETABLE ") || beginsWith(lines[i], "HTTP/"))) {
        const std::string& status = lines[i];
        const auto code = status.find(' ');
        const bool ok = code != std::string::npos && status.compare(code + 1, 3, "200") == 0 &&
                        (status.size() == code + 4 || status[code + 4] == ' ');
        if (!ok) {
            reason = "the caster answered \"" + printable(status).substr(0, 80) + "\"";
            return "";
        }
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        }
    }
    std::string table;
    std::size_t records = 0;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line == lines.front() || line == "---->" || beginsBlock(line))
            continue;
        table += " " + printable(line) + "\r\n";
        if (line == "ENDSOURCETABLE") {
            if (records == 0)
                reason = "the caster's table has no record";
            return records == 0 ? "" : table;
        }
        ++records;
    }
    reason = records == 0 ? "the reply holds no source table"
                          : "the table ends without ENDSOURCETABLE (cut, or no source table)";
    return "";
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
    std::string reason;
    const std::string table = sourceTable(lines, reason);
    if (table.empty()) {
        static Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLKCommand");
        logger.error("No source table from the caster: " + reason);
        return kNoSourceTable;
    }
    out += table;
    return TolkPathBase::kSeveralLines;
}

}  // namespace tolk::remote::print
