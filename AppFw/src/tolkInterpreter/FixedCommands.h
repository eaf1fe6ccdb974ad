#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace zek {
class NotificationCenter;
}  // namespace zek

namespace tolk::remote {

// Verbs the language accepts that change nothing: each answers its fixed text, whatever follows.
class copy_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
};

// The object of the verb "desc".
class dscr_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
};

class install_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
};

// list: the names below a path of the print tree; a name that is not a path lies under /log/.
// Always answered, even with an empty tag and body.
class list_command : public base_command {
  public:
    list_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
        _forceReply = true;
    }
    int execute(TermFeedbackIF& term) override;

  private:
    std::mutex _mutex;
};

// event: posts the event message "==" with the GPS time of day and up to 64 characters of text.
class event_command : public base_command {
  public:
    event_command(const result_t& r, const std::shared_ptr<session>& s);
    int execute(TermFeedbackIF& term) override;

    // The receiver-message centre, fetched once per process.
    static std::shared_ptr<zek::NotificationCenter> _zekNotifCenter;
};

}  // namespace tolk::remote
