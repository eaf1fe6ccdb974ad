/*
 * Sets up the diagnostic log and hands out Poco loggers by name. A message passes from its logger
 * to an asynchronous channel with a bounded queue, whose thread runs the formatting channel and
 * then the console or file channel. initialize() builds both chains and picks one as _mainChannel;
 * getLogger() attaches named loggers to it, or to a RAM logger if the configuration says so.
 * _namesMutex guards _names, _mainChannel and _logToFile where they are set up, and
 * updateLogging() uses the recorded names to switch loggers over later.
 */
#include "loggers/DebugLogger.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>

#include <Poco/AsyncChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Thread.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/AppendFileChannel.h"
#include "loggers/ConsoleOutput.h"
#include "loggers/PocoRamLogger.h"

#ifndef BRANDEL_VERSION
#define BRANDEL_VERSION "unknown"
#endif
#ifndef BRANDEL_REVISION
#define BRANDEL_REVISION "unknown"
#endif

// Shows control bytes as text, so a newline becomes the four characters \x0a; tabs stay. Bytes
// from 0x80 up pass unchanged, which keeps UTF-8 intact.
std::string escapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, such bytes would be negative where char is signed and would pass as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

const char* const kPattern = "[%Y-%m-%d %H:%M:%S.%i] [%s] [%p] %t";
const char* const kThreadReportLogger = "ThreadIdReporting";
// Linux allows 16 bytes for a thread name with its terminator; pthread_setname_np refuses a longer
// one and sets nothing, so names are cut first.
constexpr std::size_t kThreadNameMax = 15;
constexpr int kDefaultRamBuffer = 1048576;
constexpr int kDefaultRamFiles = 5;
// Lines waiting for the writer thread (DebugLogger::kQueueBound). A burst beyond it (outside input
// that causes log lines faster than the medium takes them) is dropped and counted by the channel,
// which logs the count once it has room again, rather than growing the queue until the board runs
// out of memory.

// Log lines quote outside input (a command that did not parse, a module reply): its control
// bytes would reach the terminal that shows the log.
class EscapingFormatter : public Poco::PatternFormatter {
  public:
    explicit EscapingFormatter(const std::string& pattern) : Poco::PatternFormatter(pattern) {}
    // Escapes the whole formatted line, logger name included, so a message with newlines stays one
    // line. The line's own ending is added later by the output channel and is not escaped.
    void format(const Poco::Message& msg, std::string& text) override {
        std::string raw;
        Poco::PatternFormatter::format(msg, raw);
        text += escapeControlBytes(raw);
    }
};

// Loggers are looked up again and again (one per connection, per converter...): a missing level
// key is worth one line. True the first time for a key.
bool firstReportOfMissing(const std::string& key) {
    // Never destroyed: loggers are still looked up while the process exits.
    static auto* mutex = new std::mutex;
    static auto* reported = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    return reported->insert(key).second;
}

// The kernel's id of the calling thread, as debuggers and ps show it, not the pthread_t.
long lwpId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

// The fallback covers both an absent key and a failed read.
std::string readString(ConfigUtil& config, const std::string& key, const std::string& fallback) {
    std::string value;
    if (config.has(key) && config.getString(key, value) == 0) {
        return value;
    }
    return fallback;
}

}  // namespace

const std::string DebugLogger::s_defaultLoggerName = "BrandelLogger";

DebugLogger& DebugLogger::getInstance() {
    static DebugLogger instance;
    return instance;
}

DebugLogger::DebugLogger() : _config(ConfigUtil::getInstance()) {}

DebugLogger::~DebugLogger() {
    // Both pointers are null if initialize() never ran. Closing an asynchronous channel ends its
    // writer thread.
    for (auto* async : {_fileAsync.get(), _consoleAsync.get()}) {
        if (async != nullptr) {
            async->close();
        }
    }
}

// Puts a queue and a writer thread in front of the target, so a logging call does not wait for the
// medium.
Poco::AutoPtr<Poco::Channel> DebugLogger::makeAsync(const Poco::AutoPtr<Poco::Channel>& target) {
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(target, Poco::Thread::PRIO_NORMAL));
    async->setProperty("priority", "low");
    async->setProperty("queueSize", std::to_string(kQueueBound));
    return async;
}

void DebugLogger::initialize() {
    // Only the first call does the work; later calls return at once and do not read the
    // configuration again.
    if (_initialized.exchange(true)) {
        return;
    }
    _consoleChannel = new ConsoleOutputChannel(STDERR_FILENO);
    _consoleFormatting = new Poco::FormattingChannel(new EscapingFormatter(kPattern), _consoleChannel);
    _consoleAsync = makeAsync(_consoleFormatting);

    const std::string fileName =
        getAbsolutePath(readString(_config, "debug_config.LogFileName", "~/log/application.log"));
    _fileChannel = new AppendFileChannel;
    _fileChannel->setProperty("path", fileName);
    _fileChannel->setProperty("rotation", readString(_config, "debug_config.LogFile_max_size", "100 M"));
    _fileChannel->setProperty("purgeCount", readString(_config, "debug_config.LogFile_archive_num", "1"));
    _fileChannel->setProperty("flush", "true");
    _fileFormatting = new Poco::FormattingChannel(new EscapingFormatter(kPattern), _fileChannel);
    // Both chains are built whichever is chosen, because updateLogging() and getFileLogger() may
    // need the other one later.
    _fileAsync = makeAsync(_fileFormatting);

    bool toFile = false;
    // A missing or unreadable switch means the console.
    if (!_config.has("debug_config.isLogToFile") ||
        _config.getBool("debug_config.isLogToFile", toFile) != 0) {
        toFile = false;
    }
    Poco::AutoPtr<Poco::Channel> main;
    {
        std::lock_guard<std::mutex> lock(_namesMutex);
        _logToFile = toFile;
        _mainChannel = toFile ? _fileAsync : _consoleAsync;
        // Copied under the lock and used after it, so that no Poco logger call is made while
        // _namesMutex is held.
        main = _mainChannel;
    }
    Poco::Logger& root = Poco::Logger::root();
    // A logger that Poco creates takes its parent's channel and level at that moment, so root is
    // set before the default logger is looked up. Loggers that exist already keep their own.
    root.setChannel(main);
    root.setLevel(Poco::Message::PRIO_INFORMATION);

    Poco::Logger& def = Poco::Logger::get(s_defaultLoggerName);
    // The start line goes out at information level, before the configured level is applied below
    // and could suppress it.
    if (def.getLevel() >= Poco::Message::PRIO_INFORMATION) {
        def.information(fmt::format("     ********    Stellan Quor Starting-{} ({})    ********",
                                    BRANDEL_VERSION, BRANDEL_REVISION));
    }

    int all = 0;
    if (!_config.has("debug_config.all_level") || _config.getInt("debug_config.all_level", all) != 0) {
        all = 0;
    }
    // Keeps the number as read, while root and the default logger get PRIO_TRACE if isValidLevel
    // refuses it.
    _defaultLevel = all;
    const int level = isValidLevel(all) ? all : Poco::Message::PRIO_TRACE;
    root.setLevel(level);
    def.setLevel(level);
}

// Gives the key's own level if it is valid, otherwise _defaultLevel. `missing` tells the caller
// whether the key was absent, which an invalid value does not count as.
int DebugLogger::levelFor(const std::string& key, bool& missing) {
    missing = !_config.has(key);
    if (missing) {
        return _defaultLevel;
    }
    int level = 0;
    if (_config.getInt(key, level) != 0) {
        level = 0;
    }
    return isValidLevel(level) ? level : _defaultLevel.load();
}

// Every call with a name reads the configuration and sets level and channel again, so it replaces
// a level given to that logger by setDebugLevel(). An empty name returns the default logger as it
// stands.
Poco::Logger& DebugLogger::getLogger(const std::string& name) {
    if (name.empty()) {
        return Poco::Logger::get(s_defaultLoggerName);
    }
    Poco::Logger& logger = Poco::Logger::get(name);
    Poco::AutoPtr<Poco::Channel> main;
    {
        std::lock_guard<std::mutex> lock(_namesMutex);
        // Recorded so that updateLogging() can find this logger; a repeated name has no effect in
        // the set.
        _names.insert(name);
        main = _mainChannel;
    }
    const std::string key = "debug_config." + name + "_level";
    bool missing = false;
    const int level = levelFor(key, missing);
    logger.setLevel(level);
    // A missing key is no fault: the logger runs at the default level.
    if (missing && level > 0 && firstReportOfMissing(key)) {
        logger.notice(fmt::format("log key:{} not found in xml file", key));
    }

    bool ramBased = false;
    // RAM logging is chosen by attributes on the level key itself, for name "abc" by
    // debug_config.abc_level[@ramBased].
    if (_config.has(key + "[@ramBased]") && _config.getBool(key + "[@ramBased]", ramBased) == 0 && ramBased) {
        int bufferSize = 0;
        if (!_config.has(key + "[@bufferSize]") || _config.getInt(key + "[@bufferSize]", bufferSize) != 0 ||
            bufferSize <= 0) {
            bufferSize = kDefaultRamBuffer;
        }
        int numFiles = 0;
        // Unlike the buffer size, which must be above 0, a file count of 0 is accepted; only
        // negative or unreadable values fall back to the default.
        if (!_config.has(key + "[@numFiles]") || _config.getInt(key + "[@numFiles]", numFiles) != 0 ||
            numFiles < 0) {
            numFiles = kDefaultRamFiles;
        }
        auto ram = PocoRamLogger::getCreatePocoRamLoggerInstance(
            name, fmt::format("~/log/ramlogs/{}.log", name), static_cast<unsigned>(bufferSize),
            static_cast<unsigned>(numFiles));
        logger.setChannel(ram);
    } else if (main) {
        logger.setChannel(main);
    }
    return logger;
}

// An invalid level becomes PRIO_WARNING. An empty name or "all" changes every logger that exists
// now, and through _defaultLevel also those looked up later without a level key of their own.
void DebugLogger::setDebugLevel(const std::string& name, int level) {
    if (!isValidLevel(level)) {
        level = Poco::Message::PRIO_WARNING;
    }
    if (name.empty() || name == "all") {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        for (const auto& n : names) {
            Poco::Logger::get(n).setLevel(level);
        }
        Poco::Logger::root().setLevel(level);
        _defaultLevel = level;
        return;
    }
    Poco::Logger::get(name).setLevel(level);
}

// Moves the loggers recorded by getLogger() to the file or the console. Lines already queued in
// the previous channel stay there and are still written by its own thread.
void DebugLogger::updateLogging(bool toFile) {
    std::lock_guard<std::mutex> lock(_namesMutex);
    _mainChannel = toFile ? _fileAsync : _consoleAsync;
    for (const auto& n : _names) {
        Poco::Logger::get(n).setChannel(_mainChannel);
    }
}

// Gives the named logger a console channel of its own with a separate queue, whatever _mainChannel
// is, so it does not depend on initialize(). An empty name is changed to "empty" in the caller's
// string as well.
Poco::Logger& DebugLogger::getConsoleLogger(std::string& name) {
    if (name.empty()) {
        name = "empty";
    }
    Poco::Logger& logger = Poco::Logger::get(name);
    Poco::AutoPtr<Poco::Channel> console(new ConsoleOutputChannel(STDERR_FILENO));
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(console, Poco::Thread::PRIO_NORMAL));
    async->setProperty("priority", "low");
    async->setProperty("queueSize", std::to_string(kQueueBound));
    logger.setChannel(async);
    return logger;
}

// Ties the logger to the file even while the main channel is the console. Before initialize()
// there is no file channel and the logger keeps what it has. The name is not recorded for
// updateLogging().
Poco::Logger& DebugLogger::getFileLogger(std::string& name) {
    if (name.empty()) {
        name = "empty";
    }
    Poco::Logger& logger = Poco::Logger::get(name);
    if (_fileAsync) {
        logger.setChannel(_fileAsync);
    }
    const std::string key = "debug_config." + name + "_level";
    bool missing = false;
    const int level = levelFor(key, missing);
    logger.setLevel(level);
    // Here the key is marked as reported at level 0 too, since the text also goes to standard
    // output. The set is shared with getLogger(), so a key reported there is not reported again.
    if (missing && firstReportOfMissing(key)) {
        const std::string text = fmt::format("log key:{} not found in xml file", key);
        if (level > 0) {
            logger.notice(text);
        }
        std::cout << text << std::endl;
    }
    return logger;
}

void DebugLogger::flushLogger(const std::string& name) {
    if (name.empty()) {
        return;
    }
    // Only RAM loggers hold lines back here; for any other name the lookup yields nothing and the
    // call has no effect.
    if (auto ram = PocoRamLogger::getPocoRamLoggerInstance(name)) {
        ram->flush();
    }
}

void DebugLogger::flushAll() {
    PocoRamLogger::flushAll();
}

// Writes in the calling thread, past the queue, so the line has been handed to the output channel
// when this returns. It can therefore appear ahead of lines logged earlier that still wait in the
// queue.
void DebugLogger::writeNow(Poco::Logger& logger, Poco::Message::Priority priority, const std::string& text) {
    if (!logger.is(priority)) {
        return;
    }
    Poco::Channel::Ptr channel = logger.getChannel();
    if (channel.isNull()) {
        return;
    }
    DebugLogger& self = getInstance();
    // The formatting channel behind the writer: the file's flushes every line, the console's
    // ends every line with a flush.
    if (channel == self._fileAsync) {
        channel = self._fileFormatting;
    } else if (channel == self._consoleAsync) {
        channel = self._consoleFormatting;
    }
    channel->log(Poco::Message(logger.name(), text, priority));
    // A logger that keeps its lines in RAM writes them to its file now.
    flushLogger(logger.name());
}

// Names the calling thread. A name over 15 bytes is reported and then cut: "configuration-loader"
// becomes "configuration-l".
void DebugLogger::setAndLogThreadName(const std::string& name, const char* file, int line) {
    Poco::Logger& report = getInstance().getLogger(kThreadReportLogger);
    const long id = lwpId();
    if (name.size() > kThreadNameMax && report.debug()) {
        report.debug(
            fmt::format("File: {}, Line: {}, Thread/timer name ({}) is too long. It will be displayed "
                        "abbreviated in the debugger., LWP ID: {}",
                        file, line, name, id));
    }
    if (report.debug()) {
        report.debug(fmt::format("SET_AND_LOG_THREAD_NAME: Setting thread name: {}, LWP ID: {}", name, id));
    }
    ::pthread_setname_np(::pthread_self(), name.substr(0, kThreadNameMax).c_str());
}

// Names another thread through its handle, so the thread must not have been joined or detached
// yet. Log lines are written only when the name has to be cut.
void DebugLogger::logStdThreadId(std::thread& thread, const std::string& name, const char* file, int line) {
    Poco::Logger& report = getInstance().getLogger(kThreadReportLogger);
    const long id = lwpId();
    std::string shown = name;
    if (name.size() > kThreadNameMax) {
        shown = name.substr(0, kThreadNameMax);
        if (report.debug()) {
            report.debug(
                fmt::format("File: {}, Line: {}, Thread/timer name ({}) is too long. It will be displayed "
                            "abbreviated in the debugger., LWP ID: {}",
                            file, line, name, id));
            report.debug(fmt::format("LOG_STD_THREAD_ID: Setting thread name: {}, LWP ID: {}", shown, id));
        }
    }
    ::pthread_setname_np(thread.native_handle(), shown.c_str());
}

// Reports the calling thread's name without changing it.
void DebugLogger::logThreadId(const char* file, int line) {
    Poco::Logger& report = getInstance().getLogger(kThreadReportLogger);
    const long id = lwpId();
    // A thread not started through Poco has no framework name: reported as unnamed.
    Poco::Thread* self = Poco::Thread::current();
    const std::string name = self != nullptr ? self->getName() : std::string();
    if (!report.debug()) {
        return;
    }
    // Poco gives threads without a name of their own one such as "#3", so a leading '#' counts as
    // unnamed, like an empty name or one starting with "default". The line below is logged in
    // either case.
    if (name.empty() || name.front() == '#' || name.rfind("default", 0) == 0) {
        report.debug(
            fmt::format("File: {}, Line: {}, You must name your threads. Threadname is empty., LWP ID: {}",
                        file, line, id));
    }
    report.debug(fmt::format("LOG_THREAD_ID: Setting thread name: {}, LWP ID: {}", name, id));
}
