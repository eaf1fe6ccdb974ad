// Fuzz target: modem configuration files through getLoadMcfCmds for each model name. Every
// command must end in "\r\n" with no control character before it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ModemUtils.h"

// Writes the input to a scratch file, because getLoadMcfCmds takes a path, and aborts on the first
// command that breaks the line format. The process id in the name keeps fuzzers running side by
// side off each other's file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_mcf." +
               std::to_string(::getpid()) + ".xml";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* model : {"SATELTR489", "XE9030P", "XE9030EP", "none"}) {
        for (const auto& command : getLoadMcfCmds(path, model)) {
            if (command.size() < 2 || command.compare(command.size() - 2, 2, "\r\n") != 0) {
                std::abort();
            }
            // The bound leaves out the final "\r\n", and the unsigned cast keeps bytes from 0x80
            // up from comparing as negative: "a\tb\r\n" aborts at i = 1.
            for (std::size_t i = 0; i + 2 < command.size(); ++i) {
                const auto c = static_cast<unsigned char>(command[i]);
                if (c < 0x20 || c == 0x7F) {
                    std::abort();
                }
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
