#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "notification/NotificationType.h"

// The terminal a TOLK command runs for: a port, an NTRIP profile, a data logger or the
// internal shell. Commands reach its name, its message subscriptions, its output and its input.
class TermFeedbackIF {
public:
    // Message kind, interval (ms), phase (ms), count, flags.
    using subscription_t = std::tuple<util::notification::TYPE, int, int, int, unsigned short>;

    virtual ~TermFeedbackIF() = default;
    virtual void initialize(bool restore) = 0;
    virtual void subscribe(const subscription_t& msg) = 0;
    virtual void unsubscribe(const subscription_t& msg) = 0;
    virtual void unsubscribeAll() = 0;
    virtual int syncWithMosaic() = 0;
    virtual const std::string& getTerm() const = 0;
    virtual void writeInto(const std::string& text) = 0;
    virtual std::vector<subscription_t> getMessages() = 0;
    virtual void processInto(const std::string& text) = 0;
};
