// Fuzz target: TOLK command lines through the scanner, the parser and the command converter, which
// runs what parses (set, print, em, dm, out and the rest) against the shipped default
// configuration in a scratch root folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzConfig.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkParser/TOLKConverter.h"

namespace {

class Terminal : public TermFeedbackIF {
  public:
    void initialize(bool) override {}
    void subscribe(const subscription_t& msg) override { messages.push_back(msg); }
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override { messages.clear(); }
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override { return name; }
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override { return messages; }
    void processInto(const std::string&) override {}

    std::string name = "ser_a";
    std::vector<subscription_t> messages;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadShippedConfigForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Terminal term;
    term.messages.clear();
    tolk::TOLKConverter converter;
    std::string reply;
    converter.convert(std::string(reinterpret_cast<const char*>(data), size), reply, term);
    return 0;
}
