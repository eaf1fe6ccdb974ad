#include "tolkInterpreter/printNodes/PrintParDev.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "framework/MainControllerIF.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "tolkInterpreter/RegisteredSubsystem.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote::print {

namespace {

constexpr int kFileNotFound = 37;
const std::string kCpuFrequencyFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";
// The kernel's line of kilohertz; a page at most.
constexpr std::size_t kCpuFrequencyBytes = 4096;

std::string onOff(const char* key) {
    bool on = false;
    ConfigUtil::getInstance().getBool(key, on);
    return on ? "on" : "off";
}

zeklog::LoggingSubsystem* logging() { return tolk::registeredSubsystem<zeklog::LoggingSubsystem>(); }

}  // namespace

const char* const kModemListing =
    "={a={imode,omode,echo,eoff,ewrap,wsize,dup,rvs={0={mode,id,skip,port},1={mode,id,skip,port},2={mode,id,skip,"
    "port}}}}";

std::string cpuMegahertz(const std::string& fileText) {
    std::istringstream in(fileText);
    double kilohertz = 0.0;
    if (!(in >> kilohertz)) {
        kilohertz = 0.0;
    }
    return fmt::format("{:.2f}", kilohertz / 1000.0);
}

std::int64_t secondsSince1988(std::chrono::system_clock::time_point time) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return static_cast<std::int64_t>(nanoseconds) / 1000000000 - 567993600;
}

TPBParCpu::TPBParCpu() : TolkPathBase("/par/cpu", false) {
    _children[Key("frq")] = DirectPrint(_path + "/frq", &PrintParCpuFrq);
}

TPBParDev::TPBParDev() : TolkPathBase("/par/dev", true) {
    _children[Key("blk")] = &getSubnode<TPBDevBlk>;
    _children[Key("modem")] = &getSubnode<TPBDevModem>;
    _children[Key("rtc")] = &getSubnode<TPBParDevRtc>;
    _children[Key("gps")] = &getSubnode<TPBParDevGps>;
    _children[Key("thermo/out")] = DirectPrint(_path + "/thermo/out", &PrintParThermoOut);
    _children[Key("event/a/in")] = DirectPrint(_path + "/event/a/in", &PrintParDevEventAIn);
    _children[Key("event/b/in")] = DirectPrint(_path + "/event/b/in", &PrintParDevEventBIn);
    _children[Key("core")] = &getSubnode<TPBDevCore>;
}

TPBParDevRtc::TPBParDevRtc() : TolkPathBase("/par/dev/rtc", false) {
    _children[Key("time")] = DirectPrint(_path + "/time", &PrintParDevRtcTime);
}

TPBParDevGps::TPBParDevGps() : TolkPathBase("/par/dev/gps", false) {}

int TPBParDevGps::Print(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string&) {
    return state.path.find(_path) != std::string::npos ? kNoSuchPath : kHidden;
}

int TPBParDevGps::List(const std::string&, TermFeedbackIF&, std::string&, const std::string& fullPath) {
    return fullPath.find(_path) != std::string::npos ? kNoSuchPath : kHidden;
}

TPBDevBlk::TPBDevBlk() : TolkPathBase("/par/dev/blk", false) {
    _children = UserOrderedMap{{Key("a"), &getSubnode<TPBDevBlkA>}, {Key("d"), &getSubnode<TPBDevBlkD>}};
}

TPBDevBlkA::TPBDevBlkA() : TPBDevBlkA("/par/dev/blk/a") {}

TPBDevBlkA::TPBDevBlkA(const std::string& path) : TolkPathBase(path, false) {
    _children = UserOrderedMap{
        {Key("bad_blocks"), PrintConst(_path + "/bad_blocks", "0")},
        {Key("block_size"), PrintConst(_path + "/block_size", "4096")},
        {Key("blocks"), DirectPrint(_path + "/blocks", &PrintBlkABlocks)},
        {Key("files"), DirectPrint(_path + "/files", &PrintBlkAFiles)},
        {Key("free"), DirectPrint(_path + "/free", &PrintBlkAFree)},
        {Key("max_files"), DirectPrint(_path + "/max_files", &PrintBlkAMaxFiles)},
        {Key("size"), DirectPrint(_path + "/size", &PrintBlkASize)},
        {Key("tfmt"), DirectPrint(_path + "/tfmt", &PrintBlkATfmt)},
    };
}

TPBDevBlkD::TPBDevBlkD() : TPBDevBlkA("/par/dev/blk/d") {
    // Built once, by whichever thread first prints d, and only copied afterwards.
    static const UserOrderedMap extra{
        {Key("autoexport"), PrintConst("/par/dev/blk/d/autoexport", "off")},
        {Key("check/auto"), PrintConst("/par/dev/blk/d/check/auto", "on")},
        {Key("check/last"), DirectPrint("/par/dev/blk/d/check/last", &PrintBlkDLastCheck)},
        {Key("check/result"), PrintConst("/par/dev/blk/d/check/result", "no errors found")},
        {Key("media"), PrintConst("/par/dev/blk/d/media", "internal")},
        {Key("status/error"), PrintConst("/par/dev/blk/d/status/error", "0")},
        {Key("status/mode"), PrintConst("/par/dev/blk/d/status/mode", "used")},
        {Key("status/prog"), PrintConst("/par/dev/blk/d/status/prog", "100")},
    };
    _children.insert(extra);
}

TPBDevModem::TPBDevModem() : TolkPathBase("/par/dev/modem", true) {}

int TPBDevModem::List(const std::string& rest, TermFeedbackIF&, std::string& out, const std::string&) {
    logMethod("List", rest);
    out = kModemListing;
    return 0;
}

TPBDevCore::TPBDevCore() : TolkPathBase("/par/dev/core", false) {
    _children = UserOrderedMap{{Key("1"), &getSubnode<TPBDevCore1>}};
}

TPBDevCore1::TPBDevCore1() : TolkPathBase("/par/dev/core/1", false) {
    _children = UserOrderedMap{{Key("state"), DirectPrint(_path + "/state", &PrintDevCore1State)}};
}

int PrintParCpuFrq(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // The kernel's file of that one name, never what a link or a FIFO there leads to.
    const int fd = platform::openOwnFile(platform::rooted(kCpuFrequencyFile), O_RDONLY);
    if (fd < 0) {
        return kFileNotFound;
    }
    std::string text;
    const bool read = platform::readHead(fd, text, kCpuFrequencyBytes);
    ::close(fd);
    out = cpuMegahertz(read ? text : std::string());
    return 0;
}

int PrintParThermoOut(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    int value = 0;
    ConfigUtil::getInstance().getInt("par.dev.thermo.out", value);
    out = std::to_string(value);
    return 0;
}

int PrintParDevEventAIn(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = onOff("par.dev.event.a.in");
    return 0;
}

int PrintParDevEventBIn(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = onOff("par.dev.event.b.in");
    return 0;
}

int PrintParDevRtcTime(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const UtcTimeComponents t = getSbfRTUtcTime();
    out = fmt::format("{{{},{},{},{},{},{}}}", t.second, t.minute, t.hour, t.day, t.month, t.year);
    return 0;
}

int PrintBlkASize(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(zeklog::LoggingSubsystem::getZekFileSystemSpace().capacity);
    return 0;
}

int PrintBlkAFree(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(zeklog::LoggingSubsystem::getZekFileSystemSpace().free);
    return 0;
}

int PrintBlkABlocks(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(zeklog::LoggingSubsystem::getZekFileSystemSpace().capacity >> 12);
    return 0;
}

int PrintBlkAFiles(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    auto* subsystem = logging();
    out = std::to_string(subsystem == nullptr ? 0 : subsystem->getZEKLoggerFileCount(10));
    return 0;
}

int PrintBlkATfmt(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    auto* subsystem = logging();
    out = std::to_string(subsystem == nullptr ? 0 : secondsSince1988(subsystem->formatTime()));
    return 0;
}

int PrintBlkAMaxFiles(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(zeklog::LoggingSubsystem::userFolderFileCap());
    return 0;
}

int PrintBlkDLastCheck(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    auto* subsystem = logging();
    out = std::to_string(subsystem == nullptr ? 0 : secondsSince1988(subsystem->lastCheckTime()));
    return 0;
}

int PrintDevCore1State(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    MainControllerIF* controller = nullptr;
    try {
        controller = dynamic_cast<MainControllerIF*>(&Poco::Util::Application::instance());
    } catch (const Poco::Exception&) {
        // no application: still starting as far as anyone can tell
    }
    out += controller != nullptr && controller->isRunning() ? "run" : "init";
    return 0;
}

}  // namespace tolk::remote::print
