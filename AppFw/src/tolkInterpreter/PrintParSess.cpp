/*
 * Builds the /par/sess part of the print tree from the configuration and the session times. The
 * group node holds factories for its subnodes, and most of the leaves below receive finished text
 * through PrintConst, so their settings are read while the node that owns them is being
 * constructed. The sixteen job names are shared by the per-job nodes and serve both as path
 * element and, after an underscore, as configuration key. The times for the next start and the
 * delta need a recompute request before they are read, which their getters send themselves.
 */
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "jobProgrammingSubsystem/SessionStatus.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "util/TimeConversion.h"

namespace tolk::remote::print {

namespace {

// The status of getString is not passed on; value starts out empty and is returned as the call
// leaves it.
std::string sessSetting(const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

}  // namespace

// Each text equals its own index. TPBParSessActive and TPBParSessStatActive rely on this, as they
// take the path from the text and the key from the index.
const std::array<std::string, 16> TPBParSess::jobIdStrs = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                                           "8", "9", "10", "11", "12", "13", "14", "15"};
const std::string TPBParSess::kYes = "y";
const std::string TPBParSess::kNo = "n";

// Fills the index into the key: "par.sess.active._{}" with 3 reads par.sess.active._3. The
// returned reference is to one of two static strings, so it stays valid after the call.
const std::string& TPBParSess::GetSessBoolYNValue(const std::string& keyFormat, unsigned index) {
    // Starting from false lets a read that stores nothing come out as "n".
    bool value = false;
    // fmt checks format strings at compile time; one that arrives as a parameter has to be wrapped
    // in runtime().
    ConfigUtil::getInstance().getBool(fmt::format(fmt::runtime(keyFormat), index), value);
    return value ? kYes : kNo;
}

TPBParSess::TPBParSess() : TolkPathBase("/par/sess", false) {
    _children[Key("active")] = &getSubnode<TPBParSessActive>;
    _children[Key("cmds")] = &getSubnode<TPBParSessCmd>;
    _children[Key("job")] = &getSubnode<TPBParSessJob>;
    _children[Key("stat/active")] = &getSubnode<TPBParSessStatActive>;
    _children[Key("stat/count")] = &getSubnode<TPBParSessStatCount>;
    _children[Key("stat/time")] = &getSubnode<TPBParSessStatTime>;
}

TPBParSessActive::TPBParSessActive() : TolkPathBase("/par/sess/active", false) {
    for (unsigned i = 0; i < TPBParSess::jobIdStrs.size(); ++i) {
        const std::string& name = TPBParSess::jobIdStrs[i];
        _children[Key(name)] =
            PrintConst(_path + "/" + name, TPBParSess::GetSessBoolYNValue("par.sess.active._{}", i));
    }
}

TPBParSessStatActive::TPBParSessStatActive() : TolkPathBase("/par/sess/stat/active", false) {
    for (unsigned i = 0; i < TPBParSess::jobIdStrs.size(); ++i) {
        const std::string& name = TPBParSess::jobIdStrs[i];
        _children[Key(name)] =
            PrintConst(_path + "/" + name, TPBParSess::GetSessBoolYNValue("par.sess.stat.active._{}", i));
    }
}

TPBParSessStatCount::TPBParSessStatCount() : TolkPathBase("/par/sess/stat/count", false) {
    for (const auto& name : TPBParSess::jobIdStrs) {
        _children[Key(name)] = PrintConst(_path + "/" + name, sessSetting(fmt::format("par.sess.stat.count._{}", name)));
    }
}

TPBParSessCmd::TPBParSessCmd() : TolkPathBase("/par/sess/cmds", false) {
    for (const auto& name : TPBParSess::jobIdStrs) {
        // The quotes are part of the printed value, so an empty command list shows as a pair of
        // quotes.
        _children[Key(name)] =
            PrintConst(_path + "/" + name, fmt::format("\"{}\"", sessSetting(fmt::format("par.sess.cmds._{}", name))));
    }
}

TPBParSessJob::TPBParSessJob() : TolkPathBase("/par/sess/job", false) {
    for (const auto& name : TPBParSess::jobIdStrs) {
        const std::string path = fmt::format("{}/{}", _path, name);
        // Captures copies, because the factory runs after this loop pass has ended and path is
        // gone. A job's settings are read when its factory is called, not when this node is built.
        _children[Key(name)] = [path, name]() -> std::unique_ptr<TolkPathBase> {
            return std::make_unique<TPBParSessJobStuff>(path, name);
        };
    }
}

TPBParSessJobStuff::TPBParSessJobStuff(const std::string& path, const std::string& job) : TolkPathBase(path, true) {
    static const char* const kFields[] = {"spec", "cmds", "count", "port", "type"};
    for (const char* field : kFields) {
        // Job 3 and field spec give the path /par/sess/job/3/spec and the key
        // par.sess.job._3.spec.
        _children[Key(field)] =
            PrintConst(fmt::format("{}/{}", _path, field), sessSetting(fmt::format("par.sess.job._{}.{}", job, field)));
    }
}

TPBParSessStatTime::TPBParSessStatTime() : TolkPathBase("/par/sess/stat/time", false) {
    _children[Key("curr")] = PrintConst(_path + "/curr", getSessStatTimeCurr());
    _children[Key("delta")] = PrintConst(_path + "/delta", getSessStatTimeDelta());
    _children[Key("next")] = PrintConst(_path + "/next", getSessStatTimeNext());
}

// Adds one day before converting, so the start of the week, 0 ms, becomes 86400 s and counts as
// day 1 rather than day 0. Milliseconds are cut off: 1999 ms gives 86401 s. The 64-bit sum cannot
// wrap for any 32-bit input.
std::string sessTimeOfWeekText(std::uint32_t millisecondOfWeek) {
    const std::uint64_t seconds = (static_cast<std::uint64_t>(millisecondOfWeek) + 86400000ULL) / 1000ULL;
    return utils::time::uptimeToString(static_cast<long long>(seconds));
}

std::string getSessStatTimeCurr() {
    return sessTimeOfWeekText(TimeConversion::GetTimeOfWeek());
}

// The job monitor recomputes both times on this notice, in this thread, before the read: posted
// at once, not after the port's lock like a set's notices.
std::string getSessStatTimeNext() {
    ConfigUtil::getInstance().requestReinitializeNow(SessStatTimeNext::kSessStartTimeNextPathStr);
    return SessStatTimeNext().value();
}

std::string getSessStatTimeDelta() {
    // The delta is refreshed through the path of the next start time, since that one notice covers
    // both values.
    ConfigUtil::getInstance().requestReinitializeNow(SessStatTimeNext::kSessStartTimeNextPathStr);
    return SessStatTimeDelta().value();
}

}  // namespace tolk::remote::print
