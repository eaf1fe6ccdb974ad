// Fuzz target: the debug shell's line handling and command dispatch, on input of any shape.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "commandShell/CommandDispatcher.h"
#include "framework/MainControllerIF.h"

namespace {

struct Controller : MainControllerIF {
    void stopComponents() override {}
    bool isRunning() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // "cpu" samples for seconds and "tl send" posts megabytes by design: both are kept out, so
    // every input runs in microseconds.
    std::istringstream lines(input);
    std::string kept, line;
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(" \t\v\f\r");
        if (first != std::string::npos && (line.compare(first, 3, "cpu") == 0 || line.compare(first, 2, "tl") == 0)) {
            line[first] = 'x';
        }
        kept += line + "\n";
    }
    Controller controller;
    cmdshell::CommandDispatcher dispatcher(controller);
    std::istringstream in(kept);
    std::ostringstream out;
    dispatcher.runLoop(in, out);
    return 0;
}
