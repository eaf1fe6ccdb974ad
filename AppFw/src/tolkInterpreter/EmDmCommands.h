#pragma once

#include "tolkInterpreter/UnsupportedCommands.h"

namespace tolk::remote {

class tolk_cmd_emdm_base : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF&) override { return answerNotSupported(*this); }
};

class em_command : public tolk_cmd_emdm_base {
  public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
};

class dm_command : public tolk_cmd_emdm_base {
  public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
};

class out_command : public em_command {
  public:
    using em_command::em_command;
};

}  // namespace tolk::remote
