#pragma once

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

    std::string body;
    std::vector<std::string> lines;
    int error = 0;
    bool always_reply = false;
    std::shared_ptr<session> sess;
    std::shared_ptr<zek::tolk::error> err;
    std::string text;
    ast tree;
};

// A line without a verb: a tag alone is answered with the tag.
class noop_command : public base_command {
public:
    noop_command(const result_t& r, const std::shared_ptr<session>& s);
    int execute(TermFeedbackIF& term) override;

    std::string tag;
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
