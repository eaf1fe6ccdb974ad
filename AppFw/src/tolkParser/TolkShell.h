#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkParser/TOLKConverter.h"

// The internal terminal: runs command lines for jobs and low-power entries and hands back the
// reply text. It has no device and no subscriptions.
class TolkShell : public TermFeedbackIF {
public:
    std::string processTolkCommand(const std::string& line);
    // (true, payload) for an "RE" reply with its frame headers and line ends removed;
    // (false, "") for anything else.
    static std::pair<bool, std::string> processResponse(const std::string& reply);

    void initialize(bool) override {}
    void subscribe(const subscription_t&) override {}
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override;
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override { return {}; }
    void processInto(const std::string&) override {}

private:
    tolk::TOLKConverter _converter;
};
