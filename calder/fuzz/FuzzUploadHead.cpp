// Fuzz target: the start of an upload. The first line is a Content-Length text, the rest the start
// of a multipart body (boundary line, part head, file bytes). The part head's sizes must stay
// inside the input, and the stored file name never holds a "/" or a NUL and is never "." or "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UploadHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string length = newline == std::string::npos ? input : input.substr(0, newline);
    const std::string_view body =
        newline == std::string::npos ? std::string_view() : std::string_view(input).substr(newline + 1);

    std::uint64_t value = 0;
    std::string error;
    if (!upload::parseContentLength(length, value, error) && error.empty())
        std::abort();

    const upload::PartHead head = upload::parsePartHead(body);
    if (head.boundaryLine + head.headBytes > body.size())
        std::abort();
    if (head.complete && body.substr(head.boundaryLine + head.headBytes - 1, 1) != "\n")
        std::abort();
    for (const auto& [name, text] : head.headers) {
        if (name.find(':') != std::string::npos || text.find('\n') != std::string::npos)
            std::abort();
        std::string attribute;
        if (!upload::headerAttribute(text, "filename", attribute))
            continue;
        const std::string stored = upload::storedFileName(attribute);
        if (stored.find('/') != std::string::npos || stored.find('\0') != std::string::npos ||
            stored == "." || stored == "..")
            std::abort();
        if (!stored.empty() && attribute.size() < stored.size())
            std::abort();
    }
    return 0;
}
