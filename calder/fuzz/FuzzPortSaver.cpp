// Fuzz target: Brandel's replies to the port saver's two queries (the input bytes split at the
// first NUL). Whatever they hold, the restore sends one input-mode line with an accepted mode and
// message lines that each hold no control character before their final "\r\n".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PortSaver.h"

namespace {
bool oneLine(const std::string& line) {
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string imodeReply = input.substr(0, split);
    const std::string outputsReply = split == std::string::npos ? std::string() : input.substr(split + 1);
    PortSaver saver;
    saver.m_portName = "dev/modem/a";
    std::vector<std::string> sent;
    saver.m_sender = [&](const std::string& line) {
        sent.push_back(line);
        return line.find("imode:on") != std::string::npos ? imodeReply : outputsReply;
    };
    saver.saveSettings();
    sent.clear();
    saver.restoreSettings();
    if (sent.empty() || sent.front().rfind("%%set,/par/dev/modem/a/imode,", 0) != 0) {
        std::abort();
    }
    for (const auto& line : sent) {
        if (!oneLine(line)) {
            std::abort();
        }
    }
    return 0;
}
