#include "jobProgrammingSubsystem/JobExecutionTimeMonitor.h"

#include <Poco/DateTimeFormat.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/GpsClock.h"
#include "util/TimeConversion.h"

namespace {

std::string formatted(GpsTimePoint t) {
    return utils::time::formatTimePoint(t, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

}  // namespace

JobExecutionTimeMonitor::JobExecutionTimeMonitor()
    : _logger(DebugLogger::getInstance().getLogger("JobExecutionTimeMonitor")),
      _epochs(*this, &JobExecutionTimeMonitor::handleTimeNotification, _logger, "JobExecutionTimeMonitor") {
    _logger.trace("JobExecutionTimeMonitor constructor");
    _statNextJob.set(-1);
}

JobExecutionTimeMonitor::~JobExecutionTimeMonitor() {
    _logger.trace("JobExecutionTimeMonitor destructor");
    if (isInitialized()) {
        deinitialize();
    }
}

int JobExecutionTimeMonitor::initialize() {
    _logger.trace("JobExecutionTimeMonitor::initialize()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_initialized) {
        _logger.debug("JobExecutionTimeMonitor::initialize(): Already initialized");
        return 0;
    }
    _dpc = std::make_unique<DeferredProcedureCall<JobExecutionData>>(
        "JobExecTimeMon", [this](const JobExecutionData& data) { executeJob(data); });
    _dpc->start();
    if (_epochs.subscribe() == 0) {
        _initialized = true;
        _logger.debug("JobExecutionTimeMonitor::initialize(): Successfully initialized");
        return 0;
    }
    _logger.debug("JobExecutionTimeMonitor::initialize(): Failed to subscribe to notifications");
    // Nothing was handed over yet, so no handler can be waiting for the lock.
    _dpc->stop();
    _dpc.reset();
    return -1;
}

void JobExecutionTimeMonitor::writeHeadJob() {
    _statNextJob.set(_queue.empty() ? -1 : _queue.top().jobId);
}

int JobExecutionTimeMonitor::registerJobExecution(int jobId, int sequenceNumber, const GpsTimePoint& executionTime,
                                                  std::function<void(int, bool)> handler) {
    _logger.trace("JobExecutionTimeMonitor::registerJobExecution()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        _logger.debug("JobExecutionTimeMonitor::registerJobExecution(): Not initialized");
        return -1;
    }
    if (!handler) {
        _logger.debug("JobExecutionTimeMonitor::registerJobExecution(): Handler is null");
        return -1;
    }
    _queue.push(JobExecutionData{jobId, sequenceNumber, executionTime, std::move(handler)});
    writeHeadJob();
    _logger.debug(fmt::format("JobExecutionTimeMonitor::registerJobExecution(): Registered job ID: {} for execution at "
                              "time: {}",
                              jobId, formatted(executionTime)));
    return 0;
}

void JobExecutionTimeMonitor::unregisterJobExecution(int jobId) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    decltype(_queue) kept;
    while (!_queue.empty()) {
        if (_queue.top().jobId != jobId) {
            kept.push(_queue.top());
        }
        _queue.pop();
    }
    _queue = std::move(kept);
    writeHeadJob();
}

bool JobExecutionTimeMonitor::cancelAllJobs() {
    _logger.trace("JobExecutionTimeMonitor::cancelAllJobs()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_dpc) {
        _dpc->clear();
    }
    if (!_initialized) {
        _logger.debug("JobExecutionTimeMonitor::cancelAllJobs(): Not initialized");
        return false;
    }
    const bool any = !_queue.empty();
    _queue = decltype(_queue)();
    return any;
}

void JobExecutionTimeMonitor::handleTimeNotification(const Poco::AutoPtr<ZekNotification<181>>&) {
    // At the epoch rate: nothing is built for a level that is off.
    if (_logger.trace()) {
        _logger.trace("JobExecutionTimeMonitor::handleTimeNotification()");
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        _logger.error("JobExecutionTimeMonitor::handleTimeNotification(): Not initialized.");
        return;
    }
    if (_queue.empty()) {
        if (_logger.trace()) {
            _logger.trace("JobExecutionTimeMonitor::handleTimeNotification():job queue is empty.");
        }
        return;
    }
    checkAndScheduleJobs(util::gpsclock::now());
}

void JobExecutionTimeMonitor::checkAndScheduleJobs(GpsTimePoint now) {
    if (_logger.trace()) {
        _logger.trace("JobExecutionTimeMonitor::checkAndScheduleJobs()");
    }
    while (!_queue.empty()) {
        const JobExecutionData& head = _queue.top();
        if (now < head.executionTime) {
            if (_logger.debug()) {
                _logger.debug(fmt::format("JobExecutionTimeMonitor::checkAndScheduleJobs(): curr({}) Next ID: {} next({})",
                                          formatted(now), head.jobId, formatted(head.executionTime)));
            }
            return;
        }
        if (_dpc) {
            _dpc->post(head);
            _logger.debug(fmt::format("JobExecutionTimeMonitor::checkAndScheduleJobs(): Dispatching job ID: {}:{} for "
                                      "execution",
                                      head.jobId, head.sequenceNumber));
        }
        _queue.pop();
        if (!_queue.empty()) {
            _statNextJob.set(_queue.top().jobId);
        }
    }
}

void JobExecutionTimeMonitor::executeJob(const JobExecutionData& data) {
    _logger.trace("JobExecutionTimeMonitor::executeJob()");
    try {
        data.handler(data.sequenceNumber, suspended.load());
        _logger.debug(fmt::format("JobExecutionTimeMonitor::executeJob(): Completed execution of job ID: {}:{}",
                                  data.jobId, data.sequenceNumber));
    } catch (const std::exception& e) {
        _logger.debug(fmt::format("JobExecutionTimeMonitor::executeJob(): Exception in job handler for job ID {}:{} {}",
                                  data.jobId, data.sequenceNumber, e.what()));
    } catch (...) {
        _logger.debug(fmt::format("JobExecutionTimeMonitor::executeJob(): Unknown exception in job handler for job ID "
                                  "{}:{}",
                                  data.jobId, data.sequenceNumber));
    }
}

int JobExecutionTimeMonitor::getSecondsUntilNextJobExecution() {
    if (!_epochs.subscribed()) {
        _logger.debug("JobExecutionTimeMonitor::getSecondsUntilNextJobExecution(): JobExecutionTimeMonitor is suspended");
        return -1;
    }
    const GpsTimePoint now = util::gpsclock::now();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_queue.empty()) {
        return -1;
    }
    return static_cast<int>(static_cast<std::int32_t>(_queue.top().executionTime.time_since_epoch().count()) -
                            static_cast<std::int32_t>(now.time_since_epoch().count()));
}

int JobExecutionTimeMonitor::reportParSessStatTimeNext() {
    if (!_epochs.subscribed()) {
        _logger.debug("JobExecutionTimeMonitor::reportParSessStatTimeNext(): JobExecutionTimeMonitor is suspended");
        return -1;
    }
    const GpsTimePoint now = util::gpsclock::now();
    GpsTimePoint head;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_queue.empty()) {
            _statTimeNext.set(TimeSpecification::kDefaultTimeSpec);
            _statTimeDelta.set(TimeSpecification::kDefaultTimeSpec);
            _statNextJob.set(-1);
            return 0;
        }
        head = _queue.top().executionTime;
    }
    // A head due but not yet handed over has no time left, not a negative one.
    const auto left = std::max(head - now, std::chrono::seconds(0));
    _statTimeDelta.set(TimeSpecification::ConvertDurationToString(left));
    _statTimeNext.set(TimeSpecification::ConvertNextTimePointToString(head));
    return 0;
}

void JobExecutionTimeMonitor::deinitialize() {
    _logger.trace("deinitialize");
    std::unique_ptr<DeferredProcedureCall<JobExecutionData>> worker;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (!_initialized) {
            _logger.debug("Not initialized, nothing to do");
            return;
        }
        _epochs.unsubscribe();
        // Stopped after the lock is released: a running handler may be registering its next run.
        worker = std::move(_dpc);
        _queue = decltype(_queue)();
        _statTimeNext.set(TimeSpecification::kDefaultTimeSpec);
        _statNextJob.set(-1);
        _initialized = false;
    }
    worker->stop();
    worker.reset();
    _logger.debug("Successfully deinitialized");
}

bool JobExecutionTimeMonitor::isInitialized() const {
    _logger.trace("JobExecutionTimeMonitor::isInitialized()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _initialized;
}

void JobExecutionTimeMonitor::resetStatusToFactoryDefaults() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _statNextJob.set(-1);
    _statTimeNext.set(TimeSpecification::kDefaultTimeSpec);
    _statTimeDelta.set(TimeSpecification::kDefaultTimeSpec);
}
