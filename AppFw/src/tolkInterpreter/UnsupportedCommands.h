#pragma once

#include "tolkInterpreter/BaseCommand.h"

// Verbs this receiver does not carry out: each answers "not supported" and counts as failed.
namespace tolk::remote {

// Sets error 25 on the command and returns it as the result.
int answerNotSupported(base_command& command);

// putopt is a verb of the language that no command of the receiver carries out.
class putopt_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF&) override { return answerNotSupported(*this); }
};

}  // namespace tolk::remote
