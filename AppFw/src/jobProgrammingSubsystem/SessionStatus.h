#pragma once

#include <string>
#include <string_view>

#include "jobProgrammingSubsystem/ConfigVar.h"

// The scheduler-wide status values: which job runs next, when, and the time left until then.
// A temporary reads the stored value; the job monitor's instances write them.
class SessStatNextjob : public ConfigVar<int> {
  public:
    static constexpr const char* kKey = "par.sess.stat.job";
    SessStatNextjob() : ConfigVar<int>(kKey) {}
};

class SessStatTimeNext : public ConfigVar<std::string> {
  public:
    static constexpr std::string_view kSessStartTimeNextPath = "par.sess.stat.time.next";
    static inline const std::string kSessStartTimeNextPathStr{kSessStartTimeNextPath};
    SessStatTimeNext() : ConfigVar<std::string>(kSessStartTimeNextPathStr) {}
};

class SessStatTimeDelta : public ConfigVar<std::string> {
  public:
    // Named like its counterpart in SessStatTimeNext; holds the delta key.
    static inline const std::string kSessStartTimeNextPathStr{"par.sess.stat.time.delta"};
    SessStatTimeDelta() : ConfigVar<std::string>(kSessStartTimeNextPathStr) {}
};
