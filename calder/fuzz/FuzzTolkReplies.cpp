// Fuzz target: the receiver link's parser over arbitrary terminal output, cut into chunks of a
// size the first byte chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TOLKParser.h"
#include "logger/log.h"

// Each input gets a fresh parser, so text left over from one run cannot leak into the next. The
// handlers only add up sizes, and the total is not checked: a run fails by a crash or an escaping
// exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        zek::log::init_logging(zek::log::get_null_config());
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);

    TOLKParser parser;
    std::size_t delivered = 0;
    parser.m_replySignal.connect([&](ReceiverResponse::Response r) { delivered += r.data.size(); });
    parser.m_messageSignal.connect([&](ReceiverResponse::Response r) { delivered += r.data.size(); });
    parser.m_terminalSignal.connect([&](ReceiverResponse::Response r) { delivered += r.data.size(); });
    parser.m_configSignal.connect([&](ReceiverResponse::Response r) { delivered += r.data.size(); });
    // Gives 1 to 17 bytes: a first byte of 20 makes 4, so ten bytes arrive as 4, 4 and 2. Empty
    // input has no first byte to read.
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
    for (std::size_t at = 0; at < input.size(); at += step) {
        parser.parseText(input.substr(at, step));
    }
    return 0;
}
