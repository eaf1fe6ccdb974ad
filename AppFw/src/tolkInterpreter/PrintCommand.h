#pragma once

#include "tolkInterpreter/UnsupportedCommands.h"

namespace tolk::remote {

// print always answers, even with an empty tag and body.
class print_command : public base_command {
  public:
    print_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
        _forceReply = true;
    }
    int execute(TermFeedbackIF&) override { return answerNotSupported(*this); }
};

}  // namespace tolk::remote
