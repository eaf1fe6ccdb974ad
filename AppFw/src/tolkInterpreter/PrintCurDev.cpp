// /cur (the asking terminal and the loggers' current files) and /dev (the data partition's
// blocks).
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/RegisteredSubsystem.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote::print {

namespace {

using zeklog::LoggingSubsystem;

// The children of /cur/file, one per message logger, shared by every /cur/file node. Built and
// copied under one lock, so two terminals' first prints neither build it twice nor copy it
// half-built.
std::mutex s_curFileMutex;
TolkPathBase::UserOrderedMap s_curFileChildren;
int s_curFileLoggerCount = 0;

// The logger file text shared by /cur/file/<id> and /cur/log/<id>.
void loggerFileText(const std::string& id, const TolkVerboseState& state, std::string& out) {
    if (state.aux == "size") {
        const std::string full = LoggingSubsystem::getCurrentFullLogFilePath(id);
        if (full.empty()) {
            return;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(full, ec);
        out = ec ? std::string("File not found") : fmt::format("{}", static_cast<std::uint64_t>(size));
    } else if (state.aux == "full") {
        out = LoggingSubsystem::getCurrentFullLogFilePath(id);
    } else {
        out = prePendLog(LoggingSubsystem::getCurrentLogFileName(id));
    }
}

}  // namespace

std::string prePendLog(const std::string& name) { return name.empty() ? std::string() : fmt::format("/log/{}", name); }

TPBCur::TPBCur() : TolkPathBase("/cur", false) {
    const std::string path = _path;
    _children = UserOrderedMap{
        {Key("file"), [path] { return std::make_unique<TPBCurFile>(path + "/file"); }},
        {Key("log"), [path] { return std::make_unique<TPBCurLog>(path + "/log"); }},
        {Key("term"), [path] { return std::make_unique<TPBCurTerm>(path + "/term"); }},
    };
}

TPBCurTerm::TPBCurTerm(const std::string& path) : TolkPathBase(path, false) {}

int TPBCurTerm::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out) {
    logMethod("Print", rest);
    const std::string& name = term.getTerm();
    const auto underscore = name.rfind('_');
    const std::string kind = underscore == std::string::npos ? name : name.substr(0, underscore);
    const std::string letter = underscore == std::string::npos ? name : name.substr(underscore + 1);
    out = fmt::format("{}/dev/{}/{}", state.verbose != 0 ? "=" : "", kind, letter);
    return 0;
}

TPBCurLog::TPBCurLog(const std::string& path) : TolkPathBase(path, false) {}

int TPBCurLog::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    logMethod("Print", rest);
    loggerFileText(rest.empty() ? "a" : rest, state, out);
    return 0;
}

TPBCurFile::TPBCurFile(const std::string& path) : TolkPathBase(path, false) {
    std::lock_guard<std::mutex> lock(s_curFileMutex);
    if (s_curFileLoggerCount == 0) {
        const LoggingSubsystem* logging = tolk::registeredSubsystem<LoggingSubsystem>();
        const int count = logging != nullptr ? logging->GetNumZekLoggers() : 0;
        for (int i = 0; i < count; ++i) {
            const std::string id(1, static_cast<char>('a' + i));
            s_curFileChildren[Key(id)] = DirectPrint(
                fmt::format("{}/{}", _path, id),
                [id](const std::string& leafRest, TermFeedbackIF& term, TolkVerboseState state, std::string& out) {
                    return PrintCurFile(id, leafRest, term, state, out);
                });
        }
        s_curFileLoggerCount = count > 0 ? count : 0;
    }
    _children = s_curFileChildren;
}

int PrintCurFile(const std::string& id, const std::string&, TermFeedbackIF&, const TolkVerboseState& state,
                 std::string& out) {
    loggerFileText(id, state, out);
    return 0;
}

TPBDev::TPBDev() : TolkPathBase("/dev", false) {
    _children = UserOrderedMap{
        {Key("blk/cur"), [] { return std::make_unique<TPBDevBlk_>("/dev/blk/cur"); }},
    };
    std::vector<std::string> names;
    ConfigUtil::getInstance().enumerate("par.dev.blk", names);
    for (const auto& name : names) {
        const std::string key = "blk/" + name;
        _children.emplace(Key(key), [key] { return std::make_unique<TPBDevBlk_>("/dev/" + key); });
    }
}

TPBDevBlk_::TPBDevBlk_(const std::string& path) : TolkPathBase(path, false) {}

int TPBDevBlk_::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    logMethod("Print", rest);
    if (!rest.empty()) {
        return 0;
    }
    if (state.aux == "blocks") {
        out = fmt::format("{}", LoggingSubsystem::getZekFileSystemSpace().capacity / 4096);
    } else if (state.aux == "block_size") {
        out = "4096";
    }
    return 0;
}

}  // namespace tolk::remote::print
