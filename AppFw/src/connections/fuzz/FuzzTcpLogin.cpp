// Fuzz target: the TCP login dialogue's input, cut into lines as it arrives in reads of any size,
// and the checks the lines go through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "connections/TcpLogin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using connections::login::LoginLineReader;
    if (size == 0) return 0;
    // The first byte sets the size of the reads the rest arrives in.
    const std::size_t chunk = 1 + data[0] % 64;
    LoginLineReader reader;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 1; at < size && lines.size() < 2; at += chunk) {
        reader.feed(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
        LoginLineReader::Result result = LoginLineReader::Result::NeedMore;
        while (lines.size() < 2 && (result = reader.next(line)) == LoginLineReader::Result::Line) {
            if (line.size() > LoginLineReader::kMaxLine || line.find_first_of("\r\n") != std::string::npos) std::abort();
            lines.push_back(line);
        }
        if (result == LoginLineReader::Result::TooLong) return 0;
    }
    if (lines.size() < 2) {
        reader.takeRest(line);
        if (line.size() > LoginLineReader::kMaxLine) std::abort();
        lines.push_back(line);
    }
    for (const auto& l : lines) {
        connections::login::equalConstantTime(l, "admin");
        connections::login::isLoopbackPeer(l);
        connections::login::isHashed(l);
    }
    return 0;
}
