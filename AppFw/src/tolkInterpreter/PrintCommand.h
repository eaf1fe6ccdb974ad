#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote::print {
struct TolkVerboseState;
}

namespace tolk::remote {

// print: the value of a parameter or state, or the listing of a branch of the print tree.
// Always answered, even with an empty tag and body.
class print_command : public base_command {
  public:
    print_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
        _forceReply = true;
    }
    int execute(TermFeedbackIF& term) override;

    // The verbose switch and the auxiliary text, read from the option.
    bool getBoolOption() const;
    bool getAuxOption(print::TolkVerboseState& state) const;

  private:
    void answerTechdumpStatus();

    std::mutex _mutex;
};

}  // namespace tolk::remote
