#include "tolkInterpreter/UnsupportedCommands.h"

#include "tolkInterpreter/ReplyFraming.h"

namespace tolk::remote {

int answerNotSupported(base_command& command) {
    command._error = zek::tolk::ER_NOT_SUPPORTED;
    return command._error;
}

}  // namespace tolk::remote
