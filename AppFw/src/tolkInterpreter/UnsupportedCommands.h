#pragma once

#include "tolkInterpreter/BaseCommand.h"

// Verbs this receiver does not carry out yet: each answers "not supported" and counts as failed.
namespace tolk::remote {

// Sets error 25 on the command and returns it as the result.
int answerNotSupported(base_command& command);

#define ZEK_TOLK_NOT_SUPPORTED(name)                                                \
    class name : public base_command {                                              \
      public:                                                                       \
        using base_command::base_command;                                           \
        int execute(TermFeedbackIF&) override { return answerNotSupported(*this); } \
    }

ZEK_TOLK_NOT_SUPPORTED(create_command);
ZEK_TOLK_NOT_SUPPORTED(remove_command);
ZEK_TOLK_NOT_SUPPORTED(init_command);
ZEK_TOLK_NOT_SUPPORTED(event_command);
ZEK_TOLK_NOT_SUPPORTED(get_command);
ZEK_TOLK_NOT_SUPPORTED(put_command);
ZEK_TOLK_NOT_SUPPORTED(fld_command);
ZEK_TOLK_NOT_SUPPORTED(copy_command);
ZEK_TOLK_NOT_SUPPORTED(putopt_command);
ZEK_TOLK_NOT_SUPPORTED(dscr_command);
ZEK_TOLK_NOT_SUPPORTED(install_command);
#undef ZEK_TOLK_NOT_SUPPORTED

// list always answers, even with an empty tag and body.
class list_command : public base_command {
  public:
    list_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
        _forceReply = true;
    }
    int execute(TermFeedbackIF&) override { return answerNotSupported(*this); }
};

}  // namespace tolk::remote
