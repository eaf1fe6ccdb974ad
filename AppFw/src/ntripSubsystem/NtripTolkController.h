#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tolkInterpreter/TermFeedbackIF.h"

class MsgSubscriptionManager;
namespace Poco {
class Logger;
}

// The terminal of one NTRIP connection run by the module: no byte stream of ours, only the
// subscriptions of the port, which the module outputs over that connection.
class NtripTolkController : public TermFeedbackIF {
  public:
    explicit NtripTolkController(std::string name);
    ~NtripTolkController() override;

    void initialize(bool restore) override;
    void subscribe(const subscription_t& msg) override;
    void unsubscribe(const subscription_t& msg) override;
    void unsubscribeAll() override;
    int syncWithMosaic() override;
    const std::string& getTerm() const override { return _name; }
    // The bytes of this connection never pass through the program: writes and input go nowhere.
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override;
    void processInto(const std::string&) override {}

  private:
    std::string _name;
    Poco::Logger& _logger;
    std::unique_ptr<MsgSubscriptionManager> _subscriptions;
};
