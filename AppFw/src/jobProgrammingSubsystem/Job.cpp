#include "jobProgrammingSubsystem/Job.h"

#include <stdexcept>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkParser/TolkShell.h"
#include "util/GpsClock.h"

namespace {

using Type = JobProcessingDefinition::ParSessJobType;

// Shared by every job and kept to the end: jobs run one at a time on the monitor's worker.
TolkShell& jobShell() {
    static TolkShell* shell = new TolkShell();
    return *shell;
}

}  // namespace

Job::Job(unsigned jobId, CommandSet& commandSet, JobExecutionTimeMonitor& monitor,
         ConfigNotificationDispatcher& dispatcher)
    : _logger(DebugLogger::getInstance().getLogger("Job")),
      _dispatcher(dispatcher),
      _jobId(jobId),
      _monitor(monitor),
      _commandSet(commandSet),
      _active(jobId, dispatcher),
      _statActive(fmt::format("par.sess.stat.active._{}", jobId)),
      _statCount(fmt::format("par.sess.stat.count._{}", jobId)) {}

std::function<void(int, bool)> Job::handler() {
    return [this](int sequenceNumber, bool suspended) { onJobComplete(sequenceNumber, suspended); };
}

bool Job::isEnabled() {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    return _enabled;
}

void Job::startJob(bool immediately) {
    _enabled = true;
    _commandNumber = _jobProcessingDefinition->cmds;
    const GpsTimePoint now = util::gpsclock::now();
    GpsTimePoint when = now;
    if (!immediately) {
        _timeSpecification.initialize(_jobProcessingDefinition->spec);
        when = _timeSpecification.getNextTimePoint(now);
    }
    ++_sequenceNumber;
    _logger.debug(fmt::format("Job::startJob() - job ID: {} sequence number: {}", _jobId, _sequenceNumber));
    _monitor.registerJobExecution(static_cast<int>(_jobId), _sequenceNumber, when, handler());
}

void Job::Enable(bool resume) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_enabled) {
        _logger.debug(fmt::format("Job::Enable() - job ID: {}, already enabled", _jobId));
        return;
    }
    _logger.debug(fmt::format("Job::Enable() - job ID: {}, transitioning to enabled", _jobId));
    if (!_active) {
        return;
    }
    _jobProcessingDefinition = std::make_unique<JobProcessingDefinition>(_jobId);
    if (_jobProcessingDefinition->type == Type::AT_START) {
        return;
    }
    if (resume) {
        if (_statActive) {
            startJob(false);
        }
        return;
    }
    _statActive.set(true);
    _statCount.set(_jobProcessingDefinition->count);
    startJob(false);
}

int Job::EnableAtStartJob() {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (!_active) {
        return 0;
    }
    _jobProcessingDefinition = std::make_unique<JobProcessingDefinition>(_jobId);
    if (_jobProcessingDefinition->type != Type::AT_START) {
        return 0;
    }
    _logger.debug(fmt::format("Job::EnableAtStartJob() - job ID: {}, transitioning to enabled", _jobId));
    _statCount.set(0);
    _statActive.set(false);
    startJob(true);
    return 0;
}

int Job::Disable() {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _logger.trace(fmt::format("Job::Disable() - job ID: {}", _jobId));
    if (!_enabled) {
        return 0;
    }
    _enabled = false;
    _logger.debug(fmt::format("Job::Disable() - job ID: {}, transitioned to disabled.", _jobId));
    _monitor.unregisterJobExecution(static_cast<int>(_jobId));
    _jobProcessingDefinition.reset();
    ++_sequenceNumber;
    return 0;
}

void Job::Restart() {
    _logger.trace(fmt::format("Job::Restart() - job ID: {}", _jobId));
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (!_active) {
        return;
    }
    _logger.debug(fmt::format("Job::Restart() - job ID: {} is active", _jobId));
    if (!_jobProcessingDefinition) {
        _jobProcessingDefinition = std::make_unique<JobProcessingDefinition>(_jobId);
    }
    if (_jobProcessingDefinition->type != Type::AT_TIME) {
        _logger.debug(fmt::format("Job::Restart() - job ID: {} is not at_time", _jobId));
        return;
    }
    const unsigned count = _jobProcessingDefinition->count;
    if (count == 0) {
        _logger.debug(fmt::format("Job::Restart() - job ID: {} count is 0", _jobId));
        return;
    }
    _statActive.set(true);
    _statCount.set(count);
    startJob(false);
}

void Job::resetToFactoryDefaults() {
    JobProcessingDefinition(_jobId).resetToFactoryDefaults();
    _statCount.set(0);
    _active.set(false);
    _statActive.set(false);
}

bool Job::prepareExecution(bool suspended, Execution& out) {
    if (_commandNumber >= CommandSet::kSize) {
        _logger.error(fmt::format("Job::onJobComplete(): Job {} names command text {}, which does not exist; "
                                  "nothing executed",
                                  _jobId, _commandNumber));
        return false;
    }
    out.commands = _commandSet[_commandNumber];
    out.port = _jobProcessingDefinition->port;
    out.suspended = suspended;
    return true;
}

void Job::onJobComplete(int sequenceNumber, bool suspended) {
    Execution execution;
    bool execute = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (sequenceNumber != _sequenceNumber) {
            _logger.debug(fmt::format("Job::onJobComplete(): Job {} sequence number {} does not match expected {}, "
                                      "must have been canceled.",
                                      _jobId, sequenceNumber, _sequenceNumber));
            return;
        }
        if (!_jobProcessingDefinition) {
            _logger.error(fmt::format("Job::onJobComplete(): _jobProcessingDefinition for job {} is not initialized. "
                                      "Must be canceled.",
                                      _jobId));
            return;
        }
        _logger.trace(fmt::format("Job::onJobComplete(): Job {} executing cmds: {}", _jobId, _commandNumber));
        const unsigned count = _statCount;
        if (_jobProcessingDefinition->type == Type::AT_START || count == 1) {
            if (_jobProcessingDefinition->type == Type::AT_START) {
                _logger.debug(fmt::format("Job::onJobComplete(): Job {} job was at_start. Done.", _jobId));
            } else {
                _logger.debug(fmt::format("Job::onJobComplete(): Job {} completed and count is 1", _jobId));
            }
            _statActive.set(false);
            _statCount.set(0);
            execute = prepareExecution(suspended, execution);
        } else {
            if (count > 1) {
                _statCount.set(count - 1);
            }
            if (_logger.debug()) {
                const std::string text =
                    _commandNumber < CommandSet::kSize ? std::string(_commandSet[_commandNumber]) : std::string();
                _logger.debug(fmt::format("Job::onJobComplete(): Job {} executing command: {} with count: {}", _jobId,
                                          text, static_cast<unsigned>(_statCount)));
            }
            if (!_active) {
                return;
            }
            const GpsTimePoint next = _timeSpecification.getNextTimePoint(util::gpsclock::now());
            ++_sequenceNumber;
            _monitor.registerJobExecution(static_cast<int>(_jobId), _sequenceNumber, next, handler());
            execute = prepareExecution(suspended, execution);
        }
    }
    // Outside the job's lock: a command that writes a session key reaches the scheduler, whose
    // lock comes before a job's.
    if (execute) {
        executeTolkCommand(execution);
    }
}

std::string Job::unescapeCommands(const std::string& stored) {
    std::string out;
    out.reserve(stored.size() + 1);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c != '\\' || i + 1 == stored.size()) {
            out += c;
            continue;
        }
        const char next = stored[++i];
        switch (next) {
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                out += '\\';
                out += next;
        }
    }
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    return out;
}

void Job::executeTolkCommand(const Execution& execution) {
    if (execution.suspended || execution.commands.empty()) {
        return;
    }
    const std::string text = unescapeCommands(execution.commands);
    if (execution.port.size() < 5) {
        throw std::out_of_range(fmt::format("job {}: port \"{}\" names no terminal", _jobId, execution.port));
    }
    std::string name = execution.port.substr(5);
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    if (name == "null") {
        jobShell().processTolkCommand(text);
        return;
    }
    static ConfigUtil& config = ConfigUtil::getInstance();
    if (TermFeedbackIF* client = config.termNames.getClient(name)) {
        client->processInto(text);
        return;
    }
    _logger.debug(fmt::format("Job::executeTolkCommand() No applicable client found for {}", name));
}
