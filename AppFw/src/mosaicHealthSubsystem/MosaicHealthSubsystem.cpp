#include "mosaicHealthSubsystem/MosaicHealthSubsystem.h"

#include <filesystem>
#include <sstream>

#include <Poco/AsyncChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "osActions/OsActions.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"

namespace {

constexpr std::uint16_t kReceiverStatusRevision1 = 12206;  // ID field: block 4014, revision 1

std::string format(const char* pattern, std::uint32_t a, std::uint32_t b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

MosaicHealthSubsystem::MosaicHealthSubsystem() : MosaicHealthSubsystem(Seams{}) {}

MosaicHealthSubsystem::MosaicHealthSubsystem(Seams seams)
    : _logger(DebugLogger::getInstance().getLogger("MosaicHealthSubsystem")), _seams(std::move(seams)) {
    if (!_seams.healthText)
        _seams.healthText = [] { return SbfConverterReceiverStatus::GetMosaicHealthString(); };
    if (!_seams.restart)
        _seams.restart = [] { zek::os::performBrandelRestart(); };
    int staleMs = static_cast<int>(_staleLimit.count());
    ConfigUtil::getInstance().getInt("mosaic_config.health_stale_limit_ms", staleMs);
    if (staleMs > 0)
        _staleLimit = std::chrono::milliseconds(staleMs);
    if (_seams.pollInterval <= std::chrono::milliseconds::zero()) {
        int pollMs = 10000;
        ConfigUtil::getInstance().getInt("mosaic_config.health_poll_ms", pollMs);
        // A zero or negative setting would poll the module without pause.
        _seams.pollInterval = std::chrono::milliseconds(pollMs > 0 ? pollMs : 10000);
    }
}

MosaicHealthSubsystem::~MosaicHealthSubsystem() {
    uninitialize();
}

const char* MosaicHealthSubsystem::name() const {
    return "MosaicHealth_subsystem";
}

void MosaicHealthSubsystem::initialize(Poco::Util::Application&) {}

void MosaicHealthSubsystem::start() {
    if (!_seams.query) {
        MosaicControllerIF& link = Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>();
        _seams.query = [&link](const std::string& c, std::vector<std::string>& r, bool q) {
            return link.queryIfFree(c, r, q);
        };
    }
    // The up time comes from the module's ReceiverStatus blocks, which no port may ask for: the
    // monitor asks for them itself (mosaic_config.health_status_interval_ms, 1000 when missing; 0
    // asks nothing).
    if (!_seams.askStatus) {
        _seams.askStatus = [](int ms) -> std::shared_ptr<void> {
            auto client = std::make_shared<MsgSubscriptionManager>("health_internal");
            // The request is ours to make at each start; what an earlier run stored goes.
            client->initialize(false);
            client->subscribe(MsgSubscription{util::notification::SBF_ReceiverStatus, ms, 0, 0, 0});
            client->syncWithMosaic();
            return client;
        };
    }
    int statusMs = 1000;
    ConfigUtil::getInstance().getInt("mosaic_config.health_status_interval_ms", statusMs);
    if (statusMs > 0)
        _statusRequest = _seams.askStatus(statusMs);
    // Arrival times of the status blocks decide staleness, whatever their interval.
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SBF, _sbfCentre) == 0 && _sbfCentre) {
        _observer = std::make_unique<KindObserver<MosaicHealthSubsystem, SbfNotificationReceiverStatus>>(
            *this, &MosaicHealthSubsystem::onReceiverStatus);
        _sbfCentre->addObserver(*_observer);
    }
    _thread.setName(name());
    _running = true;
    _thread.start(*this);
}

void MosaicHealthSubsystem::uninitialize() {
    if (_observer && _sbfCentre) {
        _sbfCentre->removeObserver(*_observer);
        _observer.reset();
    }
    if (_thread.isRunning()) {
        {
            std::lock_guard<std::mutex> lock(_sleepMutex);
            _running = false;
        }
        _sleepCv.notify_all();
        _thread.join();
    }
    _running = false;
    _statusRequest.reset();
}

void MosaicHealthSubsystem::onReceiverStatus(
    const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification) {
    const auto& block = notification->block;
    if (!block || block->size() < 6)
        return;
    const std::uint16_t id = static_cast<std::uint16_t>((*block)[4] | ((*block)[5] << 8));
    // Other revisions do not refresh the health text, so they do not count as fresh either.
    if (id != kReceiverStatusRevision1)
        return;
    onReceiverStatusArrival(_seams.now());
}

void MosaicHealthSubsystem::onReceiverStatusArrival(Clock::time_point when) {
    std::lock_guard<std::mutex> lock(_arrivalMutex);
    if (_lastArrival)
        _lastGap = when - *_lastArrival;
    _lastArrival = when;
}

bool MosaicHealthSubsystem::isStale() {
    std::lock_guard<std::mutex> lock(_arrivalMutex);
    if (!_lastUpChange)
        return false;
    const auto limit = std::max<Clock::duration>(_staleLimit, 3 * _lastGap);
    return _seams.now() - *_lastUpChange > limit;
}

Poco::Logger& MosaicHealthSubsystem::makeHealthLogger() {
    std::string path = "~/log/mosaic_health.log", archive = "1", maxSize = "25M";
    ConfigUtil& config = ConfigUtil::getInstance();
    config.getString("debug_config.MosaicLogFileName", path);
    config.getString("debug_config.MosaicLogFile_archive_num", archive);
    config.getString("debug_config.MosaicLogFile_max_size", maxSize);
    path = platform::resolve(path);
    const platform::MadeFolder folder = platform::makeFolder(platform::folderOf(path), 0755);
    if (!folder.line.empty()) {
        Poco::Logger::get("MosaicHealthSubsystem").warning(folder.line);
    }

    Poco::AutoPtr<AppendFileChannel> file(new AppendFileChannel);
    file->setProperty("path", path);
    file->setProperty("archive", "number");
    file->setProperty("purgeCount", archive);
    file->setProperty("rotation", maxSize);
    file->setProperty("flush", "false");
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "[%Y-%m-%d %H:%M:%S.%i] [%s] [%p] %t");
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, file));
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(formatting));
    async->setProperty("priority", "low");
    async->setProperty("queueSize", "unlimited");
    _healthFile = file;
    _healthPath = path;
    Poco::Logger& health = Poco::Logger::get("MosaicHealthLogger");
    health.setChannel(async);
    health.setLevel(Poco::Message::PRIO_INFORMATION);
    return health;
}

void MosaicHealthSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    Poco::Logger& health = makeHealthLogger();
    while (_running) {
        poll(health);
        std::unique_lock<std::mutex> lock(_sleepMutex);
        _sleepCv.wait_for(lock, _seams.pollInterval, [this] { return !_running; });
    }
    health.setChannel(nullptr);
}

bool MosaicHealthSubsystem::poll(Poco::Logger& healthLogger) {
    std::vector<std::string> reply;
    const int rc = _seams.query("lif,Error", reply, true);
    if (rc == MosaicControllerIF::kBusy) {
        // Another command's reply is owed or arriving: a query now would wait behind it, and its
        // miss would be no sign of a reboot. The up time is still judged.
        _logger.debug("Module link busy: health query skipped");
    } else if (rc != 0) {
        ++_failedQueryCount;
        _logger.error(
            format("ERROR!!!!!!!! Call to Mosaic Failed!!!!!!!! Could not obtain Mosaic's Health "
                   "Information(%d)!!!!!!!!!!!!!!!",
                   static_cast<std::uint32_t>(_failedQueryCount)));
    } else {
        if (logResponse(reply, healthLogger)) {
            _logger.error("Failed to log mosaic health data");
        } else if (reply.size() > 3 && _logger.trace()) {
            for (std::size_t i = 3; i < reply.size(); ++i)
                _logger.trace("Mosaic status: " + reply[i]);
        }
        _failedQueryCount = 0;
    }
    const std::string text = _seams.healthText();
    _logger.information(text);
    if (_failedQueryCount > 0 || didMosaicRestart(text)) {
        _logger.fatal(
            "FATAL ERROR!!!!!!!!!!!!!!!!! unexpected MOSAIC's REBOOT DETECTED!!!! Restarting Brandel!!!!!");
        _seams.restart();
        return true;
    }
    return false;
}

bool MosaicHealthSubsystem::logResponse(const std::vector<std::string>& reply, Poco::Logger& healthLogger) {
    if (reply.size() <= 3) {
        _logger.critical("logResponse() did not receive all data");
        return true;
    }
    if (reply[3].find("NEW") == std::string::npos || reply.size() <= 4)
        return false;
    reopenHealthFileIfGone();
    for (std::size_t i = 4; i < reply.size(); ++i) {
        _logger.error("stat: " + reply[i]);
        healthLogger.error(reply[i]);
    }
    return false;
}

void MosaicHealthSubsystem::reopenHealthFileIfGone() {
    std::error_code ec;
    if (!_healthFile || std::filesystem::exists(_healthPath, ec))
        return;
    platform::makeFolder(platform::folderOf(_healthPath), 0755);
    // Closed, the channel opens the path again with its next line.
    _healthFile->close();
}

std::uint32_t MosaicHealthSubsystem::extractUpTime(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word != "UpTime:")
            continue;
        std::string number;
        if (!(in >> number) || number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        try {
            const unsigned long value = std::stoul(number);
            return value > 0xFFFFFFFFul ? 0 : static_cast<std::uint32_t>(value);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

bool MosaicHealthSubsystem::didMosaicRestart(const std::string& text) {
    const std::uint32_t up = extractUpTime(text);
    if (up == 0) {
        // A module that sends no ReceiverStatus (or before its first one) has no up time at every
        // poll: said once until one comes.
        if (_upTimeMissing.occur())
            _logger.error("extractUpTime() could not extract Uptime from \"" + text + "\"");
        else if (_logger.debug())
            _logger.debug("extractUpTime() still no Uptime in \"" + text + "\"");
        return false;
    }
    _upTimeMissing.end();
    if (_logger.trace()) {
        _logger.trace(format("didMosaicRestart() currentUpTime = %u, lastTime = %u", up, _lastTime));
    }
    if (up < _lastTime) {
        _logger.fatal(
            format("Mosaic restart detected: Brandel will restart (Time diff = %u ms", _lastTime - up));
        _lastTime = up;
        return true;
    }
    // An unchanged up time at one poll is no fault: the user may have slowed the status stream
    // below the poll rate. What counts is how long ago the block that last moved it arrived,
    // against the stream's own interval.
    if (up == _lastTime && isStale()) {
        _logger.fatal(
            format("Detected stale Mosaic time. Brandel will restart (Last updated time diff = %u", up));
        return true;
    }
    if (up != _lastTime) {
        // The block that brought this up time is the last one seen to arrive (where arrivals are
        // not seen, it came some time before this poll).
        std::lock_guard<std::mutex> lock(_arrivalMutex);
        _lastUpChange = _lastArrival.value_or(_seams.now());
    }
    _lastTime = up;
    return false;
}
