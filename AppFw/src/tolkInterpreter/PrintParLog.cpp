#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote::print {

namespace {

int logNumZekLoggers() {
    const auto* logging = zeklog::LoggingSubsystem::instance();
    return logging != nullptr ? logging->GetNumZekLoggers() : 0;
}

}  // namespace

TPBParCmd::TPBParCmd() : TolkPathBase("/par/cmd", false) {
    const int loggers = logNumZekLoggers();
    for (int i = 0; i < loggers; ++i) {
        const std::string id(1, static_cast<char>('a' + i));
        _children.insert(buildHandler(_path, fmt::format("create/pre/{}", id), &PrintParCmdPrefix, id));
    }
}

int PrintParCmdPrefix(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                      const std::string&, const std::string& id) {
    const auto* logging = zeklog::LoggingSubsystem::instance();
    out = logging != nullptr ? logging->getPrefix(id) : "";
    return 0;
}

TPBParLog::TPBParLog() : TolkPathBase("/par/log", false) {
    // Made once, on whichever thread comes first; every node only copies it.
    static const UserOrderedMap shared = [this] {
        UserOrderedMap table;
        table[Key("rot/count")] = DirectPrint(_path + "/rot/count", &PrintParLogRotCount);
        table[Key("sc/period")] =
            ExtPrint(_path + "/a/sc/period", &PrintExpandedPathFromXmlPath, "par.log.a.sc.period");
        const int loggers = logNumZekLoggers();
        for (int i = 0; i < loggers; ++i) {
            const std::string id(1, static_cast<char>('a' + i));
            table[Key(fmt::format("{}/path", id))] = ExtPrint(_path + fmt::format("/{}/path", id),
                                                              &PrintExpandedPathFromXmlPath,
                                                              fmt::format("par.log.{}.path", id));
            // What the logger does, in place of the stored switch: a start that left it stopped
            // leaves "on" stored for the next start, and a logger that is on may record nothing.
            table[Key(fmt::format("{}/msgset", id))] =
                ExtPrint(_path + fmt::format("/{}/msgset", id), &PrintParLogMsgset, id);
            table[Key(fmt::format("{}/enabled", id))] =
                ExtPrint(_path + fmt::format("/{}/enabled", id), &PrintParLogState, id, false);
            table[Key(fmt::format("{}/recording", id))] =
                ExtPrint(_path + fmt::format("/{}/recording", id), &PrintParLogState, id, true);
        }
        return table;
    }();
    _children = shared;
}

int PrintParLogRotCount(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    auto* logging = zeklog::LoggingSubsystem::instance();
    const int total = logging != nullptr ? static_cast<int>(logging->AfrmGetTotalRemaingCount()) : 0;
    out += std::to_string(total);
    return 0;
}

int PrintParLogState(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                     const std::string& id, bool recording) {
    auto* logging = zeklog::LoggingSubsystem::instance();
    const zeklog::LoggingSubsystem::ZekLoggerState state =
        logging != nullptr ? logging->zekLoggerState(id) : zeklog::LoggingSubsystem::ZekLoggerState{};
    out = (recording ? state.recording : state.on) ? "on" : "off";
    return 0;
}

int PrintParLogMsgset(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                      const std::string& id) {
    const auto* logging = zeklog::LoggingSubsystem::instance();
    out = logging != nullptr ? logging->getCurrentMessageSet(id) : std::string();
    if (out.empty())
        ConfigUtil::getInstance().getString(fmt::format("par.log.{}.msgset", id), out);
    return 0;
}

int PrintExpandedPathFromXmlPath(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                                 const std::string& key) {
    ConfigUtil::getInstance().getString(key, out);
    return 0;
}

}  // namespace tolk::remote::print
