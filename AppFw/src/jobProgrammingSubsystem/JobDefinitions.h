#pragma once

#include <string>
#include <unordered_map>

#include "jobProgrammingSubsystem/ConfigVar.h"
#include "jobProgrammingSubsystem/SessionStatus.h"

// What a user programs about one job, read together once: a snapshot, never re-read.
class JobProcessingDefinition {
  public:
    enum ParSessJobType : int { AT_TIME = 0, AT_START = 1, UNKNOWN = 2 };
    static const std::unordered_map<std::string, ParSessJobType> kParSessJobTypeMap;

    explicit JobProcessingDefinition(unsigned jobId);
    JobProcessingDefinition(const JobProcessingDefinition&) = delete;
    JobProcessingDefinition& operator=(const JobProcessingDefinition&) = delete;

    // spec, cmds, count, port, type; a key already at its default is not written.
    void resetToFactoryDefaults();

    ConfigVar<std::string> spec;
    ConfigVar<unsigned> cmds;
    ConfigVar<unsigned> count;
    ConfigVar<std::string> port;
    ConfigEnumVar<ParSessJobType> type;
};

// The user's switch of one job, following every dispatched change of its key.
class SessActiveN : public ActiveConfigVar<bool> {
  public:
    SessActiveN(unsigned jobId, ConfigNotificationDispatcher& dispatcher);
};
