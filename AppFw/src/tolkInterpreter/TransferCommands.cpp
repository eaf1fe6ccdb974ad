#include "tolkInterpreter/TransferCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "dtpserver/DtpCommand.h"
#include "loggers/DebugLogger.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "platform/UpdateRecord.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "util/ReceiverInfo.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote {

namespace {

enum class Transfer : unsigned { put = 1, get = 2 };

// A sign and digits only: what the parser keeps as text when the integer does not fit 32 bits.
bool integerText(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t");
    if (at != std::string::npos && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    return at < text.size() && text.find_first_not_of("0123456789", at) == std::string::npos;
}

// The value's whole part; nothing when it lies beyond what a field of the line can carry, so that
// the caller answers out of range instead of passing on a wrapped or saturated number.
std::optional<long long> transferInteger(const type& value) {
    if (value.kind == type::INT) {
        const int v = value.int_val();
        if (v != INT_MAX && v != INT_MIN) {
            return v;
        }
        // A number typed beyond the signed range is kept saturated: read it again as typed.
        errno = 0;
        char* end = nullptr;
        const long long exact = std::strtoll(value.orig.c_str(), &end, 0);
        if (errno != 0 || end == value.orig.c_str() || *end != '\0') {
            return std::nullopt;
        }
        return exact;
    }
    if (value.kind == type::REAL) {
        const double v = value.real_val();
        if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) {
            return std::nullopt;
        }
        return static_cast<long long>(v);
    }
    if (value.kind == type::STRING && integerText(value.str_val())) {
        return std::nullopt;
    }
    throw std::invalid_argument("a number is expected: " + value.to_string());
}

// Whether a number read by transferInteger lies in [low, high].
bool inRange(const std::optional<long long>& value, long long low, long long high) {
    return value && *value >= low && *value <= high;
}

double transferReal(const type& value) {
    if (value.kind == type::REAL) {
        return value.real_val();
    }
    if (value.kind == type::INT) {
        return value.int_val();
    }
    throw std::invalid_argument("a number is expected: " + value.to_string());
}

// The name goes unchanged into a ':'-separated line that the server resolves by its own rule.
bool transferNameAllowed(const std::string& name) {
    for (const unsigned char c : name) {
        if (c == ':' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return !name.empty() && !util::filePathResolver(name).empty();
}

// The option's items; a value that is not a list throws.
std::vector<type> optionItems(const type& option) {
    std::vector<type> items = option.list_val();
    // "{}" reaches us as one empty value.
    if (items.size() == 1 && items.front().kind == type::NONE) {
        items.clear();
    }
    return items;
}

int storeTransfer(base_command& command, TermFeedbackIF& term, Transfer kind) {
    const std::string fileName = command._location;
    const std::vector<type> params = command._params;
    const std::string termKey = getCfgKey(term.getTerm());

    // A value that is not a list throws: the converter answers "wrong command".
    const std::vector<type> items = optionItems(command._option);
    std::optional<long long> timeout = 10;
    std::optional<long long> blockSize = 512;
    double first = 0;
    double second = 0;
    if (!items.empty() && items.size() <= 4) {
        timeout = transferInteger(items[0]);
        if (items.size() >= 2) {
            blockSize = transferInteger(items[1]);
        }
        if (items.size() >= 3) {
            first = transferReal(items[2]);
        }
        if (items.size() == 4) {
            second = transferReal(items[3]);
        }
    }
    const std::optional<long long> offset = params.empty() ? 0 : transferInteger(params.front());

    if (!transferNameAllowed(fileName)) {
        command._error = zek::tolk::ER_WRONG_FILE_NAME;
        return 1;
    }
    // The line carries unsigned 32-bit fields: a negative value would become a huge one, a larger
    // one would wrap.
    if (!inRange(timeout, 0, UINT32_MAX) || !inRange(offset, 0, UINT32_MAX)) {
        command._error = zek::tolk::ER_OUT_OF_RANGE;
        return 1;
    }
    unsigned maxBlockSize = 0;
    if (ConfigUtil::getInstance().getUInt("par.dtp.maxbs", maxBlockSize) != 0) {
        maxBlockSize = 0;
    }
    // A block size of 0, or one beyond the server's, would have the server refuse the transfer
    // after the command said yes.
    if (!inRange(blockSize, 1, std::min(maxBlockSize, kMaxTransferBlockSize))) {
        command._error = zek::tolk::ER_OUT_OF_RANGE;
        return 1;
    }
    const auto build = kind == Transfer::get ? CreateGetCommand : CreatePutCommand;
    const std::string line =
        build(fileName, static_cast<unsigned>(*blockSize), static_cast<unsigned>(*timeout),
              static_cast<unsigned>(*offset), first, second);
    // Only a terminal with a transfer key can relay a transfer (not the jobs' shell, a serial
    // line or an NTRIP profile): anything else must not answer success.
    const std::string key = termKey + ".dtp";
    ConfigUtil& config = ConfigUtil::getInstance();
    // Not saved: a transfer needs the client that asked for it, and no start resumes one.
    if (termKey.empty() || !config.has(key) || config.setString(key, line, false) != 0) {
        command._error = zek::tolk::ER_NOT_SUPPORTED;
        return 1;
    }
    config.requestReinitialize(key);
    command._body.clear();
    return 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::mutex g_toolMutex;
std::shared_ptr<const std::atomic<bool>> g_toolRunning;

std::string updateProgressPath() {
    return platform::rooted(platform::kUpdateProgressPath);
}

// The updater this command started has ended with `status`: a run that did not say how it ended
// (killed, crashed, or gone before its first record) is concluded here, as the web back end
// concludes the runs it starts, so that the status never goes on showing the run before. Runs on
// the thread that reaped it, before a next fld can start one.
void concludeFirmwareUpgrade(int status) {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLKCommand");
    // With the lock free no part of the run writes any more; held by another, a new update has
    // begun (by another route), and this run's record is its starter's to replace.
    platform::UpdateLock update = platform::UpdateLock::take(std::chrono::milliseconds(0));
    if (!update.held()) {
        logger.warning("fld: quor_update ended with " + std::to_string(status) +
                       "; another firmware update holds the lock: its end is left to it");
        return;
    }
    const std::string path = updateProgressPath();
    std::string text;
    platform::readRegularFile(path, text, O_NOFOLLOW, platform::kUpdateRecordLimit);
    const platform::UpdateRecord record = platform::parseUpdateRecord(text);
    if (record.valid && platform::saysItsEnd(record.module)) {
        return;
    }
    const std::string ended = "quor_update ended with " + std::to_string(status);
    std::string line;
    if (record.state == "done") {
        // Everything installed; only its reboot was left.
        const std::string why = ended + " before its reboot";
        logger.error("fld: " + why + ": rebooting");
        line = platform::updateRecordLine("done", record.size, record.received,
                                          std::string(platform::kEndRebooting) + ": " + why);
        if (!platform::writeFileDurably(path, line))
            logger.error("fld: the update status " + path + " could not be written: " + std::strerror(errno));
        // Only ever the root's own reboot: under a root folder one found further on would be this
        // machine's.
        for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            const std::string program = platform::rooted(std::string(folder) + "/reboot");
            if (::access(program.c_str(), X_OK) == 0) {
                platform::commandRunner().runProgram({program});
                return;
            }
        }
        logger.error("fld: no reboot program in the root's folders");
        return;
    }
    // Stopped before it installed anything, or during: the receiver comes back on what it runs.
    std::string reached;
    if (record.state == "upgrading" && !record.module.empty())
        reached = ", during " + record.module;
    const std::string why = ended + reached;
    logger.error("fld: " + why + ": the update failed, resuming the receiver");
    // Tried three times, a second apart; the record says whether the receiver is back.
    std::string unresumed;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int status = platform::commandRunner().runProgram(
            {"/usr/bin/env", "PATH=" + platform::boardPath(), "kestrin", "--resume", "brandel"});
        if (status == 0) {
            unresumed.clear();
            break;
        }
        unresumed = "kestrin --resume brandel ended with " + std::to_string(status);
        logger.error("fld: " + unresumed + " (try " + std::to_string(attempt) + " of 3)");
        if (attempt < 3)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    line =
        unresumed.empty()
            ? platform::updateRecordLine("failed", 0, 0, std::string(platform::kEndResumed) + ": " + why)
            : platform::updateRecordLine(
                  "failed", 0, 0, std::string(platform::kEndUnresumed) + ": " + why + " (" + unresumed + ")");
    if (!platform::writeFileDurably(path, line))
        logger.error("fld: the update status " + path + " could not be written: " + std::strerror(errno));
}

}  // namespace

std::optional<std::uint32_t> transferTimeout(const type& option) {
    try {
        const std::vector<type> items = optionItems(option);
        if (items.empty() || items.size() > 4) {
            return 10;
        }
        const std::optional<long long> timeout = transferInteger(items[0]);
        if (inRange(timeout, 0, UINT32_MAX)) {
            return static_cast<std::uint32_t>(*timeout);
        }
    } catch (const std::exception&) {
        // No list, or no number where the time-out stands.
    }
    return std::nullopt;
}

int get_command::execute(TermFeedbackIF& term) {
    return storeTransfer(*this, term, Transfer::get);
}

int put_command::execute(TermFeedbackIF& term) {
    return storeTransfer(*this, term, Transfer::put);
}

int fld_command::execute(TermFeedbackIF&) {
    const std::string target = _location;
    if (target.empty()) {
        _error = zek::tolk::ER_1ST_PARAM_MISSED;
        return -1;
    }
    if (_params.empty()) {
        _error = zek::tolk::ER_2ND_PARAM_MISSED;
        return -1;
    }
    if (target != zek::ReceiverInfo::instance().id(16)) {
        _error = zek::tolk::ER_WRONG_RECEIVER_ID;
        return -1;
    }
    return doFirmwareUpgrade(_params.front().to_string());
}

int fld_command::doFirmwareUpgrade(const std::string& fileName) {
    namespace fs = std::filesystem;
    if (fileName.size() < 4 || fileName.compare(0, 4, "/log") != 0) {
        _error = zek::tolk::ER_WRONG_2ND_PARAM;
        return -1;
    }
    // "/log/../x" must not leave the log folder.
    const fs::path base = fs::path(zeklog::LoggingSubsystem::baseDir()).lexically_normal();
    const fs::path full = fs::path(base.string() + "/" + fileName.substr(4)).lexically_normal();
    const fs::path rel = full.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
        _error = zek::tolk::ER_WRONG_2ND_PARAM;
        return -1;
    }
    if (!isRegularFile(full.string())) {
        _error = zek::tolk::ER_FILE_NOT_FOUND;
        return -1;
    }
    std::string tool;
    if (ConfigUtil::getInstance().getString("fwupd_config.tool", tool) != 0) {
        tool.clear();
    }
    tool = tool.empty()
               ? tool
               : (tool.front() == '~' ? platform::resolve(tool) : platform::rooted(Poco::Path::expand(tool)));
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLKCommand");
    if (tool.empty() || !isRegularFile(tool)) {
        // Said as a tool that is no program is: a dangling link or a folder there is no updater.
        static SharedLogStretch& missing = *new SharedLogStretch("fld found no updater to start");
        if (missing.occurs(logger)) {
            struct stat st {};
            const std::string why = tool.empty()                     ? "fwupd_config.tool names none"
                                    : ::stat(tool.c_str(), &st) != 0 ? std::string(std::strerror(errno))
                                    : S_ISDIR(st.st_mode)            ? "it is a folder"
                                                                     : "it is not a regular file";
            logger.error("fld: the updater " + tool + " could not be started: " + why);
        }
        _error = zek::tolk::ER_BROKEN_FILE;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_toolMutex);
    // The tool is likely the updater that stops this program: one at a time, also beside an update
    // that the web or a shell started. The update lock is taken here and handed to the tool, which
    // holds it on once this command has answered.
    if (g_toolRunning && g_toolRunning->load()) {
        _error = zek::tolk::ER_OPERATION_IN_PROGRESS;
        return -1;
    }
    platform::UpdateLock update = platform::UpdateLock::take();
    if (!update.note().empty())
        logger.warning("fld: the firmware update lock: " + update.note());
    if (!update.held()) {
        // Said once a stretch: a terminal may ask again at will.
        static SharedLogStretch& refusals = *new SharedLogStretch("fld refused while an update runs");
        if (refusals.occurs(logger))
            logger.warning("fld: not started: " + update.why());
        _error = update.state() == platform::UpdateLock::State::busy ? zek::tolk::ER_OPERATION_IN_PROGRESS
                                                                     : zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        return -1;
    }
    // A fresh run starts at "upgrading", not at the end of the last one: a run that ends without a
    // record of its own (a crash in its check) is then concluded, never shown as the last run's end.
    // One whose status cannot be written is not started: nothing could say how it went.
    const std::string progress = updateProgressPath();
    std::string before;
    const bool hadRecord =
        platform::readRegularFile(progress, before, O_NOFOLLOW, platform::kUpdateRecordLimit);
    platform::makeMissingFolder(std::filesystem::path(progress).parent_path().string(), 0755);
    if (!platform::writeFileDurably(progress, platform::updateRecordLine("upgrading", 0, 0, ""))) {
        const int error = errno;
        static SharedLogStretch& unwritten = *new SharedLogStretch("fld could not write the update status");
        if (unwritten.occurs(logger))
            logger.error("fld: not started: the update status " + progress +
                         " cannot be written: " + std::strerror(error));
        _error = zek::tolk::ER_FILE_WRITE;
        return -1;
    }
    // In the board's folders and with its programs, as the web back end starts it; its end is
    // concluded when it said none.
    g_toolRunning = platform::commandRunner().startDetachedWatched(
        {tool, "-f", full.string()},
        {"TMPDIR=" + platform::rooted("/tmp"), "PATH=" + platform::boardPath(),
         std::string(platform::kUpdateLockFdVariable) + "=" + std::to_string(platform::kHandedFd)},
        update.fd(), [](int status) {
            try {
                concludeFirmwareUpgrade(status);
            } catch (const std::exception& e) {
                DebugLogger::getInstance()
                    .getLogger("TOLKCommand")
                    .error(std::string("fld: concluding the update: ") + e.what());
            }
        });
    if (!g_toolRunning) {
        // No program ran (not one, or no process to run it in): nothing was started, and the
        // status keeps what the last run said.
        const int error = errno;
        if (hadRecord ? !platform::writeFileDurably(progress, before) : ::unlink(progress.c_str()) != 0)
            logger.error("fld: the update status " + progress + " could not be put back");
        static SharedLogStretch& failures = *new SharedLogStretch("fld could not start the updater");
        if (failures.occurs(logger))
            logger.error("fld: the updater " + tool + " could not be started: " + std::strerror(error));
        // The package is not at fault: the machine had no process (or memory) to spare for it.
        _error = zek::tolk::ER_DEVICE_BUSY;
        _errorText = "the updater could not be started";
        return -1;
    }
    return 0;
}

}  // namespace tolk::remote
