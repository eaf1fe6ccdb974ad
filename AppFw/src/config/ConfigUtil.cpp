#include "config/ConfigUtil.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/Thread.h>
#include <Poco/Util/XMLConfiguration.h>
#include <fmt/format.h>

#include "config/ConfigXml.h"
#include "loggers/DebugLogger.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace {

constexpr unsigned long kNamePoolSize = 10180;
constexpr long kFlushPeriodMs = 10000;
const char* const kInitLogPath = "/home/root/log/configInitlog.log";
// The lines of starts that came before the logger; a few KB each.
constexpr std::size_t kMaxInitLogBytes = 1024 * 1024;

std::string initLogPath() {
    return platform::rooted(kInitLogPath);
}

// The XML writer puts a carriage return in a text, and a tab or a line end in an attribute, as
// it is; a parser reads the first as a line feed and the others as blanks. As character
// references they read back as they were.
std::string keepBreaks(const std::string& text) {
    enum class At { text, tag, attribute, skipped } at = At::text;
    char quote = 0;
    std::string end;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (at) {
            case At::text:
                if (c == '<') {
                    // Comments, sections and instructions hold no value of ours.
                    for (const auto& [open, close] : {std::pair<const char*, const char*>{"<!--", "-->"},
                                                      {"<![CDATA[", "]]>"},
                                                      {"<?", "?>"},
                                                      {"<!", ">"}}) {
                        if (text.compare(i, std::strlen(open), open) == 0) {
                            at = At::skipped;
                            end = close;
                            break;
                        }
                    }
                    if (at == At::text) {
                        at = At::tag;
                    }
                } else if (c == '\r') {
                    out += "&#13;";
                    continue;
                }
                break;
            case At::tag:
                if (c == '"' || c == '\'') {
                    at = At::attribute;
                    quote = c;
                } else if (c == '>') {
                    at = At::text;
                }
                break;
            case At::attribute:
                if (c == quote) {
                    at = At::tag;
                } else if (c == '\r' || c == '\n' || c == '\t') {
                    out += c == '\r' ? "&#13;" : c == '\n' ? "&#10;" : "&#9;";
                    continue;
                }
                break;
            case At::skipped:
                if (text.compare(i, end.size(), end) == 0) {
                    out.append(end);
                    i += end.size() - 1;
                    at = At::text;
                    continue;
                }
                break;
        }
        out += c;
    }
    return out;
}

Poco::AutoPtr<ConfigXml> parseText(const std::string& text) {
    std::istringstream in(text);
    Poco::XML::InputSource source(in);
    return ConfigXml::parse(source, kNamePoolSize);
}

}  // namespace

// Read as every start file is: one that is no regular file, too large or nested too deep is set
// aside, and the caller goes on to the backup or the defaults as for a file that does not parse.
Poco::AutoPtr<Poco::Util::XMLConfiguration> ConfigUtil::loadFile(const std::string& path) {
    std::string text;
    const platform::StartFileRead read = platform::readStartFile(path, ConfigUtil::kMaxFileBytes, text);
    switch (read.state) {
        case platform::StartFileState::missing:
            throw Poco::FileNotFoundException(read.line.empty() ? path : read.line);
        case platform::StartFileState::damaged:
            throw Poco::DataFormatException(read.line);
        case platform::StartFileState::read:
            break;
    }
    try {
        return parseText(text);
    } catch (const ConfigXml::TooDeep& e) {
        throw Poco::DataFormatException(platform::setAsideDamaged(path, "is " + e.message()));
    }
}

const std::string ConfigUtil::AppEtcBrandel_DefTolkPersistConfig_xml_Path =
    "/home/root/application/etc/Brandel/DefTolkPersistConfig.xml";
const std::string ConfigUtil::Config_TolkPersistConfig_xml_Path = "/home/root/config/TolkPersistConfig.xml";
const std::string ConfigUtil::Config_TolkConfig_xml_Path = "/home/root/config/TolkConfig.xml";

std::string getAbsolutePath(const std::string& path) {
    std::string expanded = path;
    if (!expanded.empty() && expanded.front() == '~') {
        expanded = platform::resolve(expanded);
    }
    expanded = platform::rooted(Poco::Path::expand(expanded));
    // The folder is resolved, the file's own name kept: a link standing at the name stays a thing
    // at that name (a start reads through it, a save replaces it), never the way to where the
    // saves then go.
    const auto slash = expanded.rfind('/');
    const std::string leaf = slash == std::string::npos ? expanded : expanded.substr(slash + 1);
    char buffer[PATH_MAX];
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return ::realpath(expanded.c_str(), buffer) != nullptr ? std::string(buffer) : expanded;
    }
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : expanded.substr(0, slash);
    if (::realpath(folder.c_str(), buffer) == nullptr) {
        return expanded;
    }
    const std::string resolved = buffer;
    return resolved == "/" ? "/" + leaf : resolved + "/" + leaf;
}

std::string configuredPath(const std::string& path) {
    if (!path.empty() && path.front() == '~')
        return platform::resolve(path);
    return platform::rooted(Poco::Path::expand(path));
}

void writeInitLog(const std::string& text) {
    std::cout << text << std::endl;
    // Never waits on a FIFO put in its place, nor writes through a link or into anything but a
    // regular file: what else stands there goes aside, and the fresh log says so first.
    const platform::AppendFile log = platform::openAppendFile(initLogPath(), 0600);
    if (!log.line.empty()) {
        // A cause that stays (a device node, a full disk) is said once, not at every line.
        // Never destroyed: the store's own destructor still writes here at exit.
        static auto* mutex = new std::mutex;
        static auto* said = new std::string;
        std::lock_guard<std::mutex> lock(*mutex);
        if (log.line != *said) {
            *said = log.line;
            std::cout << log.line << std::endl;
        }
    }
    if (log.fd < 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
    std::string lines;
    for (const std::string& line : {log.line, text}) {
        if (!line.empty()) {
            lines += std::string(stamp) + '\t' + line + '\n';
        }
    }
    [[maybe_unused]] const ssize_t n = ::write(log.fd, lines.data(), lines.size());
    ::close(log.fd);
}

ConfigUtil& ConfigUtil::getInstance() {
    static ConfigUtil instance;
    return instance;
}

ConfigUtil::ConfigUtil() {
    struct Setup {
        ConfigBasics& record;
        const char* path;
        const char* name;
    };
    const std::string etc = "/home/root/application/etc/Brandel/";
    for (const Setup& s :
         {Setup{appFile, "~/config/AppFwConfig.xml", "AppFwConfig"},
          Setup{tolkFile, "~/config/TolkConfig.xml", "TolkConfig"},
          Setup{tolkPersistFile, "/home/root/config/TolkPersistConfig.xml", "TolkPersistConfig"}}) {
        const std::string name = s.name;
        s.record.path = getAbsolutePath(s.path);
        s.record.defaults = {"~/config/Def" + name + ".xml", etc + "Def" + name + ".xml"};
        s.record.backups = {"~/config/" + name + "_bckp.xml", etc + name + "_bckp.xml"};
    }
    startUptime = getLinuxKernelUptime();
}

ConfigUtil::~ConfigUtil() {
    UnInitialize();
    stopTimer();
    for (ConfigBasics* record : {&appFile, &tolkFile, &tolkPersistFile}) {
        unwatch(*record);
    }
}

// Every write of a loaded configuration, through any path, fires one of these events; a cached
// read compares the generation they move.
void ConfigUtil::watch(ConfigBasics& record) {
    record.xmlConfig->propertyChanged += Poco::delegate(this, &ConfigUtil::onSettingChanged);
    record.xmlConfig->propertyRemoved += Poco::delegate(this, &ConfigUtil::onSettingRemoved);
    settingsGeneration.fetch_add(1, std::memory_order_release);
}

void ConfigUtil::unwatch(ConfigBasics& record) {
    if (record.xmlConfig.isNull()) {
        return;
    }
    record.xmlConfig->propertyChanged -= Poco::delegate(this, &ConfigUtil::onSettingChanged);
    record.xmlConfig->propertyRemoved -= Poco::delegate(this, &ConfigUtil::onSettingRemoved);
    settingsGeneration.fetch_add(1, std::memory_order_release);
}

void ConfigUtil::onSettingChanged(const void*, const Poco::Util::AbstractConfiguration::KeyValue&) {
    settingsGeneration.fetch_add(1, std::memory_order_release);
}

void ConfigUtil::onSettingRemoved(const void*, const std::string&) {
    settingsGeneration.fetch_add(1, std::memory_order_release);
}

int ConfigUtil::ConfigInitialize(const std::string& path) {
    return Initialize(appFile, path);
}

int ConfigUtil::TolkInitialize(const std::string& path) {
    const int rc = Initialize(tolkFile, path);
    if (rc == 0) {
        copyPersistentOnce();
    }
    return rc;
}

int ConfigUtil::TolkPersistInitialize(const std::string& path) {
    const int rc = Initialize(tolkPersistFile, path);
    if (rc == 0) {
        copyPersistentOnce();
    }
    return rc;
}

// The copy needs both files, whichever of them came last on the command line.
void ConfigUtil::copyPersistentOnce() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (persistentCopied || tolkFile.xmlConfig.isNull() || tolkPersistFile.xmlConfig.isNull()) {
            return;
        }
        persistentCopied = true;
    }
    CopyPersistentValues();
}

bool ConfigUtil::allLoaded() const {
    return appFile.loaded && tolkFile.loaded && tolkPersistFile.loaded;
}

int ConfigUtil::Initialize(ConfigBasics& record, const std::string& path) {
    int result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (record.loaded) {
            return 0;
        }
        record.loaded = true;
        const platform::MadeFolder folder = platform::makeFolder(getAbsolutePath("~/config"), 0755);
        if (!folder.line.empty()) {
            writeInitLog(folder.line);
        }
        // Read under the name it was given: a damaged file that is a link is set aside itself, and
        // the backup takes its name. Saves go where the name leads (getAbsolutePath).
        const std::string given = configuredPath(path);

        int attempt = 0;
        std::string restoredFrom;
        while (true) {
            std::string text;
            bool giveUp = false;
            record.path = getAbsolutePath(given);
            try {
                Poco::AutoPtr<Poco::Util::XMLConfiguration> loaded = loadFile(given);
                unwatch(record);
                record.xmlConfig = loaded;
                watch(record);
                if (!restoredFrom.empty()) {
                    writeInitLog("Started from " + restoredFrom + ": " + record.path + " could not be loaded");
                }
                break;
            } catch (const Poco::FileNotFoundException& e) {
                text = "Error opening XML configuration file: " + e.displayText();
                giveUp = attempt == 3;
            } catch (const Poco::Exception& e) {
                text = "Error loading XML configuration: " + e.displayText();
                giveUp = attempt >= 2;
            } catch (...) {
                text = "FileOpen: Error opening XML ConfigFile: " + record.path;
                writeInitLog(text);
                giveUp = attempt >= 1;
            }
            writeInitLog(text +
                         (giveUp ? " RETRY also failed!!!" : " RETRYING by copying backup config file..."));
            if (giveUp) {
                result = 1;
                break;
            }
            ++attempt;
            record.path = getAbsolutePath(given);
            restoredFrom = copyBackupConfig(attempt == 1 ? record.backups : record.defaults, record.path);
        }
    }
    if (allLoaded()) {
        afterAllLoaded();
    }
    return result;
}

void ConfigUtil::afterAllLoaded() {
    InitProductToml();
    if (!allLoaded()) {
        return;
    }
    termNames.init(*this);
    int interval = 3000;
    if (getInt("flush_interval", interval) != 0) {
        writeInitLog("Error getting flush interval from config file, using default");
    }
    if (interval > 99) {
        stopTimer();
        flushTimer = std::make_unique<Poco::Timer>(kFlushPeriodMs, kFlushPeriodMs);
        flushTimer->start(Poco::TimerCallback<ConfigUtil>(*this, &ConfigUtil::onTimerCallback));
    }
}

std::string ConfigUtil::copyBackupConfig(const std::vector<std::string>& list, const std::string& target) {
    for (const auto& entry : list) {
        const std::string source = configuredPath(entry);
        writeInitLog("Trying to copy backup config file: " + source);
        std::string bytes;
        const platform::StartFileRead read = platform::readStartFile(source, kMaxFileBytes, bytes);
        if (!read.line.empty()) {
            writeInitLog(read.line);
        }
        if (read.state != platform::StartFileState::read) {
            if (read.line.empty()) {
                writeInitLog("Backup configuration file not found: " + source);
            }
            continue;
        }
        platform::ReplaceOptions options;
        options.side = target + ".restore";
        const platform::FileWrite restored = platform::replaceFile(target, bytes, options);
        for (const std::string& line : restored.setAside) {
            writeInitLog(line);
        }
        if (!restored.done) {
            writeInitLog("Error restoring " + target + ": " + restored.error);
            return {};
        }
        return source;
    }
    return {};
}

bool ConfigUtil::loggerAt(int priority) const {
    Poco::Logger* l = logger.load();
    return l != nullptr && l->getLevel() >= priority;
}

void ConfigUtil::logError(const std::string& text) {
    Poco::Logger* l = logger.load();
    if (l == nullptr) {
        writeInitLog(text);
    } else if (l->error()) {
        l->error(text);
    }
}

void ConfigUtil::logInfo(const std::string& text) {
    Poco::Logger* l = logger.load();
    if (l == nullptr) {
        writeInitLog(text);
    } else if (l->information()) {
        l->information(text);
    }
}

void ConfigUtil::initLogger() {
    if (logger.load() != nullptr) {
        return;
    }
    static Poco::Logger& configLogger = DebugLogger::getInstance().getLogger("ConfigUtil");
    Poco::Logger* expected = nullptr;
    if (!logger.compare_exchange_strong(expected, &configLogger)) {
        return;
    }
    std::string text;
    const platform::StartFileRead read = platform::readStartFile(initLogPath(), kMaxInitLogBytes, text);
    if (!read.line.empty()) {
        configLogger.error(read.line);
    }
    if (read.state != platform::StartFileState::read) {
        return;
    }
    configLogger.error("###################  Config XML Init Log - BEGIN ################");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        configLogger.error(line);
    }
    configLogger.error("###################  Config XML Init Log - END ##################");
    std::remove(initLogPath().c_str());
}

void ConfigUtil::serialise(Poco::Util::XMLConfiguration& xml, std::ostream& out) {
    xml.save(out);
}

bool ConfigUtil::fileParses(const std::string& path) {
    std::string text;
    return platform::readRegularFile(path, text, 0, kMaxFileBytes) && parsesWhole(text);
}

platform::FileWrite ConfigUtil::writeDurably(const std::string& side, const std::string& target,
                                             const std::string& text, const std::string& keep) {
    platform::ReplaceOptions options;
    options.side = side;
    options.keep = keep;
    options.keepMaxBytes = kMaxFileBytes;
    return platform::replaceFile(target, text, options);
}

bool ConfigUtil::parsesWhole(const std::string& text) {
    // As the next start reads it: within the depth a start takes.
    try {
        parseText(text);
        return true;
    } catch (...) {
        return false;
    }
}

int ConfigUtil::saveFailure(ConfigBasics& record, int result, const std::string& text) {
    record.dirty = true;
    record.saveFailed = true;
    bool begins = false;
    {
        std::lock_guard<std::mutex> g(saveStateMutex);
        begins = record.failedSaves.occur();
    }
    // The flush tries again every 10 s while the cause lasts (a full disk): said when it begins.
    if (begins) {
        logError(text);
    }
    return result;
}

void ConfigUtil::saveSuccess(ConfigBasics& record) {
    record.saveFailed = false;
    std::uint64_t failed = 0;
    {
        std::lock_guard<std::mutex> g(saveStateMutex);
        failed = record.failedSaves.finish();
    }
    if (failed == 0) {
        return;
    }
    const std::string text =
        fmt::format("ConfigUtil::WriteToConfigFile(): {} saved again after {} failed save{}", record.path,
                    failed, failed == 1 ? "" : "s");
    Poco::Logger* l = logger.load();
    if (l == nullptr) {
        writeInitLog(text);
    } else if (l->notice()) {
        l->notice(text);
    }
}

int ConfigUtil::WriteToConfigFile(ConfigBasics& record) {
    std::string text;
    std::string backup;
    std::uint64_t snapshot = 0;
    int result = 0;
    std::string failure;
    {
        // Only the text is taken under the store's lock. Checking it and the durable write (two
        // fsyncs, seconds on a busy disk) run outside it: every reader and writer of the store,
        // every terminal's set and print among them, would wait for the disk otherwise.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        try {
            if (!record.loaded || record.xmlConfig.isNull()) {
                return 0;
            }
            auto* xml = dynamic_cast<Poco::Util::XMLConfiguration*>(record.xmlConfig.get());
            if (!Poco::File(record.path).exists()) {
                result = 6;
                failure = "ConfigUtil::WriteToConfigFile() ERROR: File (" + record.path + ") does not exist";
            } else if (xml == nullptr) {
                result = 1;
                failure = "ConfigUtil::WriteToConfigFile() EXCEPTION";
            } else {
                std::ostringstream out;
                serialise(*xml, out);
                if (!out) {
                    result = 1;
                    failure = "ConfigUtil::WriteToConfigFile() ERROR: " + record.path +
                              " did not serialise whole; the file is left as it was";
                } else {
                    text = keepBreaks(std::move(out).str());
                    if (record.backupHolders.empty()) {
                        backup = getAbsolutePath(record.backups.front());
                    }
                    // Cleared with the text taken: a change made while this save runs marks the
                    // file again.
                    record.dirty = false;
                    snapshot = ++record.snapshots;
                }
            }
        } catch (...) {
            result = 1;
            failure = "ConfigUtil::WriteToConfigFile() EXCEPTION";
        }
    }
    if (result != 0) {
        return saveFailure(record, result, failure);
    }
    try {
        // The next start would set such a file aside and lose every setting in it.
        if (text.size() > kMaxFileBytes) {
            return saveFailure(
                record, 1,
                fmt::format("ConfigUtil::WriteToConfigFile() ERROR: {} would be {} bytes, more than "
                            "the {} a start reads; the file is left as it was",
                            record.path, text.size(), kMaxFileBytes));
        }
        // A writer that stopped part-way (a byte it could not encode) leaves a cut text: replacing
        // the file with it would lose every setting after the cut.
        if (!parsesWhole(text)) {
            return saveFailure(record, 1,
                               "ConfigUtil::WriteToConfigFile() ERROR: " + record.path +
                                   " did not serialise whole; the file is left as it was");
        }
        std::lock_guard<std::mutex> save(saveMutex);
        if (snapshot <= record.written) {
            return 0;  // a newer text is on disk already
        }
        // The file being replaced becomes the backup that a damaged file is restored from at the
        // next start, unless it is damaged itself or holds values a reader could not read: then the
        // backup kept so far stays.
        std::string keep = backup;
        if (!keep.empty() && !fileParses(record.path)) {
            logError("ConfigUtil::WriteToConfigFile() ERROR: " + record.path + " does not parse; " + keep +
                     " is kept as it was");
            keep.clear();
        }
        const platform::FileWrite wrote = writeDurably(record.path + ".new", record.path, text, keep);
        // Each thing found at a name of the save goes aside once: a line each.
        for (const std::string& line : wrote.setAside) {
            logError("ConfigUtil::WriteToConfigFile(): " + line);
        }
        if (!wrote.done) {
            return saveFailure(record, 1,
                               "ConfigUtil::WriteToConfigFile() ERROR: " + wrote.error + " (" + record.path +
                                   " not saved; tried again at every flush)");
        }
        if (!wrote.error.empty()) {
            logError("ConfigUtil::WriteToConfigFile() ERROR: " + wrote.error);
        }
        record.written = snapshot;
        saveSuccess(record);
        return 0;
    } catch (...) {
        return saveFailure(record, 1, "ConfigUtil::WriteToConfigFile() EXCEPTION");
    }
}

bool ConfigUtil::settingsUnsaved() const {
    return tolkFile.saveFailed.load() || tolkPersistFile.saveFailed.load();
}

long long ConfigUtil::roomFor(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) {
        return -1;
    }
    // The blocks kept for the superuser are this process's too when it runs as root, as on the board.
    const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return static_cast<long long>(blocks) * static_cast<long long>(fs.f_frsize);
}

bool ConfigUtil::settingsAtRisk() {
    if (settingsUnsaved()) {
        return true;
    }
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!tolkFile.loaded || tolkFile.xmlConfig.isNull()) {
            return false;
        }
        path = tolkFile.path;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return true;
    }
    // A save writes the whole text beside the file before the old one goes: room for about its
    // size again, with a margin for the file system's own blocks.
    constexpr long long kMargin = 64 * 1024;
    const long long room = roomFor(path);
    return room >= 0 && room < 2 * static_cast<long long>(st.st_size) + kMargin;
}

int ConfigUtil::saveSettingsNow() {
    // While saves fail, each costs a serialisation and two parses of the whole text: a burst of
    // sets tries at most once a second, and the others are told at once that nothing is saved.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (settingsUnsaved()) {
        const auto last = lastFailedNow.load();
        if (last != 0 && now - last < std::chrono::nanoseconds(std::chrono::seconds(1)).count()) {
            return 1;
        }
    }
    int result = WriteToConfigFile(tolkFile);
    if (tolkPersistFile.saveFailed.load() || tolkPersistFile.dirty.load()) {
        result = std::max(result, WriteToConfigFile(tolkPersistFile));
    }
    if (result != 0 || settingsUnsaved()) {
        lastFailedNow = now;
        return std::max(result, 1);
    }
    return 0;
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> ConfigUtil::tolkDefaults() {
    std::vector<std::string> copies;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        copies = tolkFile.defaults;
    }
    for (const auto& copy : copies) {
        try {
            return loadFile(configuredPath(copy));
        } catch (const Poco::Exception& e) {
            // The next copy, as the loader does; one that was set aside says so.
            if (dynamic_cast<const Poco::DataFormatException*>(&e) != nullptr) {
                logError(e.message());
            }
        } catch (...) {
        }
    }
    return {};
}

void ConfigUtil::holdBackup(const std::string& key, const std::string& holder, bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ConfigBasics& record = route(key);
    if (on) {
        record.backupHolders.insert(holder);
    } else {
        record.backupHolders.erase(holder);
    }
}

void ConfigUtil::configChanged() {
    configChanged(tolkFile);
}

void ConfigUtil::configChanged(ConfigBasics& record) {
    if (flushTimer) {
        record.dirty = true;
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    WriteToConfigFile(record);
}

void ConfigUtil::onTimerCallback(Poco::Timer&) {
    if (!timerThreadNamed.exchange(true)) {
        DebugLogger::setAndLogThreadName("ConfigUtilTimer", __FILE__, __LINE__);
        if (Poco::Thread* self = Poco::Thread::current()) {
            try {
                self->setPriority(Poco::Thread::PRIO_LOWEST);
            } catch (const Poco::Exception&) {
                // An unprivileged process may not lower its scheduling class; the flush still runs.
            }
        }
    }
    // The persistent file is saved at every change; only a save that failed leaves it dirty.
    for (ConfigBasics* record : {&tolkFile, &appFile, &tolkPersistFile}) {
        if (record->dirty) {
            WriteToConfigFile(*record);
        }
    }
}

void ConfigUtil::stopTimer() {
    if (flushTimer) {
        flushTimer->stop();
        flushTimer.reset();
    }
}

void ConfigUtil::stop() {
    stopTimer();
    WriteToConfigFile(tolkFile);
    if (appFile.dirty) {
        WriteToConfigFile(appFile);
    }
}

void ConfigUtil::UnInitialize() {
    if (!appFile.loaded && !tolkFile.loaded && !tolkPersistFile.loaded) {
        return;
    }
    Poco::Logger* l = logger.load();
    if (l != nullptr && l->warning()) {
        l->warning("ConfigUtil::UnInitialize...");
    }
    stop();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    appFile.loaded = false;
    tolkFile.loaded = false;
    tolkPersistFile.loaded = false;
}

std::int64_t ConfigUtil::getLinuxKernelUptime() {
    // The XX status message asks once per epoch: the boot clock is read without a system call
    // and rounded as the kernel rounds sysinfo's uptime (a started second counts).
    timespec boot{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
        return static_cast<std::int64_t>(boot.tv_sec) + (boot.tv_nsec != 0 ? 1 : 0);
    }
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        return 86400;
    }
    return static_cast<std::int64_t>(info.uptime);
}
