#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkAst.h"
#include "tolkInterpreter/TolkSession.h"

namespace tolk {

// Base of every command object: made from the parse result and the session, run once with
// execute, then answered with response.
class base_command {
  public:
    base_command(const result_t& r, const std::shared_ptr<session>& s);
    virtual int execute(TermFeedbackIF& term) = 0;
    // The framed reply, without the final line end.
    virtual std::string response();
    virtual ~base_command() = default;

    // Appends the reply to out as "RE" frames, cutting a long body at a separator of the least
    // brace depth; indent carries the depth from line to line.
    void checkForMultilineResponse(const std::string& tag, unsigned width, const std::string& separators,
                                   std::string& body, std::string& out, std::string& indent);

    // A command that changed the stored settings answers success only when they can reach the
    // disk: while their saves fail (or the disk is all but full) it saves them at once, and answers
    // error 31 when that fails too, the change staying in effect in memory. `before` is the store's
    // generation before the command ran, `result` its own outcome; the outcome to answer.
    int confirmSettingsSaved(std::uint64_t before, int result);

    // Written by execute; response frames them.
    std::string _body;
    std::vector<std::string> _replyLines;
    int _error = 0;          // a zek::tolk::tolk_er_codes number; 0 is success
    std::string _errorText;  // said in place of the number's own text, when set
    bool _forceReply = false;
    // Copied from the parse result; read by execute.
    std::shared_ptr<session> _session;
    std::shared_ptr<zek::tolk::error> _parseError;
    std::string _text;
    std::string _tag;
    cmd_id_t _cmdId = CMD_NONE;
    std::string _location;
    type _option;
    std::vector<type> _params;
};

// A line without a verb: a tag alone is answered with the tag.
class noop_command : public base_command {
  public:
    noop_command(const result_t& r, const std::shared_ptr<session>& s);
    int execute(TermFeedbackIF& term) override;
};

// A command that cannot be run; counts as failed.
class error_command : public base_command {
  public:
    error_command(const result_t& r, const std::shared_ptr<session>& s);
    int execute(TermFeedbackIF& term) override;
    std::string response() override { return reply; }

    std::string reply;
};

}  // namespace tolk
