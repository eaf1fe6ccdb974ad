#include "jobProgrammingSubsystem/JobDefinitions.h"

#include <fmt/format.h>

#include "jobProgrammingSubsystem/JobTimes.h"

const std::unordered_map<std::string, JobProcessingDefinition::ParSessJobType>
    JobProcessingDefinition::kParSessJobTypeMap = {
        {"at_time", AT_TIME},
        {"at_start", AT_START},
        {"unknown", UNKNOWN},
};

JobProcessingDefinition::JobProcessingDefinition(unsigned jobId)
    : spec(fmt::format("par.sess.job._{}.spec", jobId)),
      cmds(fmt::format("par.sess.job._{}.cmds", jobId)),
      count(fmt::format("par.sess.job._{}.count", jobId)),
      port(fmt::format("par.sess.job._{}.port", jobId)),
      type(fmt::format("par.sess.job._{}.type", jobId), kParSessJobTypeMap, UNKNOWN) {}

void JobProcessingDefinition::resetToFactoryDefaults() {
    spec.set(TimeSpecification::kDefaultTimeSpec);
    cmds.set(0);
    count.set(0);
    port.set("/dev/null");
    type.set(AT_TIME);
}

SessActiveN::SessActiveN(unsigned jobId, ConfigNotificationDispatcher& dispatcher)
    : ActiveConfigVar<bool>(fmt::format("par.sess.active._{}", jobId), dispatcher) {}
