#pragma once

#include <string>

class TermFeedbackIF;

// Turns one TOLK command line into the replies of its commands, appended to reply.
class TOLKInterpreterIF {
public:
    virtual ~TOLKInterpreterIF() = default;
    virtual bool convert(const std::string& line, std::string& reply, TermFeedbackIF& term) = 0;
};
