#pragma once

#include <string>
#include <vector>

#include "tolkInterpreter/TermFeedbackIF.h"

// A terminal that records what commands do to it.
class TestTerminal : public TermFeedbackIF {
public:
    explicit TestTerminal(std::string name = "ser_a") : name(std::move(name)) {}
    void initialize(bool) override {}
    void subscribe(const subscription_t& msg) override { subscribed.push_back(msg); }
    void unsubscribe(const subscription_t& msg) override { unsubscribed.push_back(msg); }
    // Empties the current list only; nothing is added to unsubscribed.
    void unsubscribeAll() override { subscribed.clear(); }
    int syncWithMosaic() override { return syncStatus; }
    const std::string& getTerm() const override { return name; }
    void writeInto(const std::string& text) override { written += text; }
    std::vector<subscription_t> getMessages() override { return subscribed; }
    void processInto(const std::string& text) override { processed += text; }

    std::string name;
    std::vector<subscription_t> subscribed;
    std::vector<subscription_t> unsubscribed;
    // What syncWithMosaic() returns; a test may change it.
    int syncStatus = 0;
    std::string written;
    std::string processed;
};
