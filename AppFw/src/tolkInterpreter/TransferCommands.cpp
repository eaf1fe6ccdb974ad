#include "tolkInterpreter/TransferCommands.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "dtpserver/DtpCommand.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote {

namespace {

enum class Transfer : unsigned { put = 1, get = 2 };

int transferInteger(const type& value) {
    if (value.kind == type::INT) {
        return value.int_val();
    }
    if (value.kind == type::REAL) {
        return static_cast<int>(value.real_val());
    }
    throw std::invalid_argument("a number is expected: " + value.to_string());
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

int storeTransfer(base_command& command, TermFeedbackIF& term, Transfer kind) {
    const std::string fileName = command._location;
    const std::vector<type> params = command._params;
    const std::string termKey = getCfgKey(term.getTerm());

    // A value that is not a list throws: the converter answers "wrong command".
    std::vector<type> items = command._option.list_val();
    // "{}" reaches us as one empty value.
    if (items.size() == 1 && items.front().kind == type::NONE) {
        items.clear();
    }
    int timeout = 10;
    int blockSize = 512;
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
    const int offset = params.empty() ? 0 : transferInteger(params.front());

    if (!transferNameAllowed(fileName)) {
        command._error = zek::tolk::ER_WRONG_FILE_NAME;
        return 1;
    }
    // Written unsigned, a negative value would become a huge one.
    if (timeout < 0 || offset < 0) {
        command._error = zek::tolk::ER_OUT_OF_RANGE;
        return 1;
    }
    unsigned maxBlockSize = 0;
    if (ConfigUtil::getInstance().getUInt("par.dtp.maxbs", maxBlockSize) != 0) {
        maxBlockSize = 0;
    }
    // A block size of 0 would have the server refuse the transfer after the command said yes.
    if (blockSize <= 0 || maxBlockSize < static_cast<unsigned>(blockSize)) {
        command._error = zek::tolk::ER_OUT_OF_RANGE;
        return 1;
    }
    const auto build = kind == Transfer::get ? CreateGetCommand : CreatePutCommand;
    const std::string line = build(fileName, static_cast<unsigned>(blockSize), static_cast<unsigned>(timeout),
                                   static_cast<unsigned>(offset), first, second);
    // Only a terminal with a transfer key can relay a transfer (not the jobs' shell, a serial
    // line or an NTRIP profile): anything else must not answer success.
    const std::string key = termKey + ".dtp";
    ConfigUtil& config = ConfigUtil::getInstance();
    if (termKey.empty() || !config.has(key) || config.setString(key, line, true) != 0) {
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

}  // namespace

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
    tool = tool.empty() ? tool
                        : (tool.front() == '~' ? platform::resolve(tool) : platform::rooted(Poco::Path::expand(tool)));
    if (tool.empty() || !isRegularFile(tool)) {
        _error = zek::tolk::ER_BROKEN_FILE;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_toolMutex);
    // The tool is likely the updater that stops this program: one at a time.
    if (g_toolRunning && g_toolRunning->load()) {
        _error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        return -1;
    }
    g_toolRunning = platform::commandRunner().startDetached({tool, "-f", full.string()});
    return 0;
}

}  // namespace tolk::remote
