#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <Poco/Logger.h>

#include "tolkInterpreter/BaseCommand.h"
#include "tolkInterpreter/MessageItems.h"
#include "tolkInterpreter/ReplyFraming.h"

namespace tolk::remote {

// The data loggers as em, dm and out switch them. The logging subsystem registers itself; until
// it does, logger targets fail as a logger that cannot be switched.
class EmDmLoggersIF {
  public:
    virtual ~EmDmLoggersIF() = default;
    // Starts the logger with the message set its configuration holds.
    virtual int EnableMessages(const std::string& id) = 0;
    virtual int EnableMessages(const std::string& id, int periodMs, const std::string& set) = 0;
    virtual int DisableMessages(const std::string& id) = 0;
    virtual std::string getCurrentMessageSet(const std::string& id) = 0;
};
void setEmDmLoggers(EmDmLoggersIF* loggers);

// The reference output that is wrapped into RTCM message 4091 ("ref_a"): its owner registers how
// to reach it, and em makes it on first use. Without one, em on /dev/ref/a is not supported.
void setReferenceOutputClient(std::function<TermFeedbackIF*()> client);

// Shared part of em, dm and out: the target dispatch and the decoding of the message items.
class tolk_cmd_emdm_base : public base_command {
  public:
    using raw_msgs_result_t = std::variant<zek::tolk::tolk_er_codes, std::vector<raw_message_t>>;

    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;

    virtual raw_msgs_result_t getRawMsgs();
    virtual int processCurFile();
    virtual int processCurLog();
    virtual int processDevRefA();
    virtual int processClient(TermFeedbackIF* client);

    // The terminal the target names: the issuing one, another port by its device path, or none.
    TermFeedbackIF* getActiveClient(TermFeedbackIF& term);

    static Poco::Logger& getLogger();

  protected:
    // The result when the target names no terminal of this moment.
    virtual int noClientResult(const std::string& target) const;
};

class em_command : public tolk_cmd_emdm_base {
  public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
    int processCurFile() override;
    int processCurLog() override;
    int processDevRefA() override;
    int processClient(TermFeedbackIF* client) override;

    static Poco::Logger& getLogger();

  private:
    int enableLogger(bool fileForm);
};

class dm_command : public tolk_cmd_emdm_base {
  public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
    int processCurFile() override;
    int processCurLog() override;
    int processDevRefA() override;
    int processClient(TermFeedbackIF* client) override;

    static Poco::Logger& getLogger();

  protected:
    int noClientResult(const std::string& target) const override;

  private:
    int disableLogger(const std::string& id);
};

// em that writes the newest known message at once and once only, unless told otherwise.
class out_command : public em_command {
  public:
    using em_command::em_command;
    raw_msgs_result_t getRawMsgs() override;
};

}  // namespace tolk::remote
