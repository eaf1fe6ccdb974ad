#pragma once

#include "tolkInterpreter/UnsupportedCommands.h"

namespace tolk::remote {

class set_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF&) override { return answerNotSupported(*this); }
};

}  // namespace tolk::remote
