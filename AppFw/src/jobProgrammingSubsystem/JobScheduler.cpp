#include "jobProgrammingSubsystem/JobScheduler.h"

#include <stdexcept>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/NotificationCenter.h"

const std::array<std::string_view, 16> SessActiveArray::kPaths = {
    "par.sess.active._0",  "par.sess.active._1",  "par.sess.active._2",  "par.sess.active._3",
    "par.sess.active._4",  "par.sess.active._5",  "par.sess.active._6",  "par.sess.active._7",
    "par.sess.active._8",  "par.sess.active._9",  "par.sess.active._10", "par.sess.active._11",
    "par.sess.active._12", "par.sess.active._13", "par.sess.active._14", "par.sess.active._15",
};

std::string_view SessActiveArray::getConfigPath(unsigned index) {
    if (index >= kPaths.size()) {
        throw std::out_of_range(fmt::format("SessActiveArray::getConfigPath() - index {} out of range", index));
    }
    return kPaths[index];
}

namespace {

std::shared_ptr<zek::NotificationCenter> systemCentre() {
    std::shared_ptr<zek::NotificationCenter> centre;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre) != 0) {
        return nullptr;
    }
    return centre;
}

const char* const kLambdaLine = "JobScheduler::initialize() - lambda callback: {} set to {}";

}  // namespace

JobScheduler::JobScheduler()
    : _logger(DebugLogger::getInstance().getLogger("JobScheduler")),
      _commandSet(_dispatcher),
      _sessMode(_dispatcher),
      _reinitObserver(*this, &JobScheduler::reInit) {
    SessRestart().set(false);
}

JobScheduler::~JobScheduler() {
    // The system centre outlives the scheduler; its observer must not.
    if (auto centre = systemCentre()) {
        centre->removeObserver(_reinitObserver);
    }
}

void JobScheduler::initialize() {
    bool firstStart = false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_initialized) {
            _logger.error("JobScheduler::initialize() - already initialized");
            return;
        }
        _initialized = true;
        firstStart = !_jobsCreated;
        _jobsCreated = true;
    }
    if (firstStart) {
        _sessMode.initialize();
    }
    _monitor.initialize();
    if (firstStart) {
        createJobs();
        registerHandlers();
    }
    if (auto centre = systemCentre(); centre && !centre->hasObserver(_reinitObserver)) {
        centre->addObserver(_reinitObserver);
    }
    applyMode(true);
    _logger.information("JobScheduler::initialize() - Scheduler is up and running");
}

void JobScheduler::createJobs() {
    _logger.trace("JobScheduler::createJobs()");
    for (unsigned n = 0; n < kJobCount; ++n) {
        _jobs[n] = std::make_unique<Job>(n, _commandSet, _monitor, _dispatcher);
    }
}

void JobScheduler::registerHandlers() {
    _dispatcher.registerHandler<SchedulerMode>(SessMode::kKey, [this](const SchedulerMode& mode) { onMode(mode); });
    for (unsigned n = 0; n < kJobCount; ++n) {
        _dispatcher.registerHandler<bool>(SessActiveArray::getConfigPath(n),
                                          [this, n](const bool& active) { onActive(n, active); });
    }
    _dispatcher.registerHandler<bool>(SessRestart::kSessRestartPath, [this](const bool& restart) {
        _logger.debug(fmt::format(fmt::runtime(kLambdaLine), SessRestart::kSessRestartPath, restart ? "on" : "off"));
        if (restart) {
            onRestart();
        }
    });
    _dispatcher.registerHandler<std::string>(SessStatTimeNext::kSessStartTimeNextPath,
                                             [this](const std::string&) { _monitor.reportParSessStatTimeNext(); });
}

// Mode at scheduler start (atStart) or after a deinitialize: ON and SUSPENDED enable the jobs.
void JobScheduler::applyMode(bool atStart) {
    switch (static_cast<SchedulerMode>(_sessMode)) {
        case SchedulerMode::ON:
            _monitor.suspended = false;
            enable(atStart);
            break;
        case SchedulerMode::SUSPENDED:
            _monitor.suspended = true;
            enable(atStart);
            break;
        default:
            break;
    }
}

void JobScheduler::deinitialize() {
    _logger.trace("JobScheduler::deinitialize() - stopping all jobs");
    {
        std::lock_guard<std::mutex> lock(_lock);
        disableLocked();
        _initialized = false;
    }
    _monitor.deinitialize();
}

void JobScheduler::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    const std::string& key = notification->getKey();
    if (!key.empty() && key.rfind("par.sess.", 0) != 0) {
        return;
    }
    if (_logger.trace()) {
        _logger.trace("JobScheduler::reInit():" + key);
    }
    _dispatcher.dispatch(key);
}

void JobScheduler::enable(bool atStart) {
    _logger.trace("JobScheduler::atStart()");
    _commandSet.update();
    if (!_jobsCreated || !_jobs[0]) {
        return;
    }
    if (atStart) {
        for (auto& job : _jobs) {
            job->EnableAtStartJob();
        }
    }
    for (auto& job : _jobs) {
        job->Enable(atStart);
    }
}

void JobScheduler::disable() {
    std::lock_guard<std::mutex> lock(_lock);
    disableLocked();
}

void JobScheduler::disableLocked() {
    _logger.trace("JobScheduler::disable()");
    _monitor.cancelAllJobs();
    for (auto& job : _jobs) {
        if (job) {
            job->Disable();
        }
    }
}

void JobScheduler::onMode(SchedulerMode mode) {
    _logger.trace("JobScheduler::onMode() - mode change requested");
    _logger.debug(fmt::format(fmt::runtime(kLambdaLine), SessMode::kKey, SessMode::to_string(mode)));
    switch (mode) {
        case SchedulerMode::OFF:
            _logger.debug("JobScheduler::onMode() - Mode is OFF");
            disable();
            break;
        case SchedulerMode::ON:
            _logger.debug("JobScheduler::onMode() - Mode is ON");
            _monitor.suspended = false;
            enable(false);
            break;
        case SchedulerMode::SUSPENDED:
            _logger.debug("JobScheduler::onMode() - Mode is SUSPENDED");
            _monitor.suspended = true;
            enable(false);
            break;
        default:
            _logger.debug("JobScheduler::onMode() - Mode is UNKNOWN");
            break;
    }
}

void JobScheduler::onActive(unsigned index, bool active) {
    std::lock_guard<std::mutex> lock(_lock);
    if (static_cast<SchedulerMode>(_sessMode) != SchedulerMode::ON || !_jobs[index]) {
        return;
    }
    _logger.debug(fmt::format(fmt::runtime(kLambdaLine), SessActiveArray::getConfigPath(index), active ? "y" : "n"));
    if (active) {
        _jobs[index]->Enable(false);
    } else {
        _jobs[index]->Disable();
    }
}

void JobScheduler::onRestart() {
    _logger.trace("JobScheduler::onRestart() - restart requested");
    SessRestart().set(false);
    for (auto& job : _jobs) {
        if (job) {
            job->Restart();
        }
    }
}

void JobScheduler::resetToFactoryDefaults() {
    _sessMode.set(SchedulerMode::OFF);
    _commandSet.resetToFactoryDefaults();
    _monitor.resetStatusToFactoryDefaults();
    for (unsigned n = 0; n < kJobCount; ++n) {
        if (_jobs[n]) {
            _jobs[n]->resetToFactoryDefaults();
        } else {
            // Before the first start there are no jobs: their keys are reset all the same.
            ConfigNotificationDispatcher unused;
            Job(n, _commandSet, _monitor, unused).resetToFactoryDefaults();
        }
    }
}
