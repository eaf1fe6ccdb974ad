#include "tolkParser/TolkShell.h"


namespace {

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Length of "RE", three upper-case hex digits and the blanks after them at text[start, end);
// 0 when no frame header starts there.
std::size_t frameHeaderLength(const std::string& text, std::size_t start, std::size_t end) {
    if (end - start < 5 || text.compare(start, 2, "RE") != 0 || !isUpperHex(text[start + 2]) ||
        !isUpperHex(text[start + 3]) || !isUpperHex(text[start + 4])) {
        return 0;
    }
    std::size_t i = start + 5;
    while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    return i - start;
}

}  // namespace

std::string TolkShell::processTolkCommand(const std::string& line) {
    std::string reply;
    if (line.empty() || line.back() != '\n') {
        _converter.convert(line + "\n", reply, *this);
    } else {
        _converter.convert(line, reply, *this);
    }
    return reply;
}

std::pair<bool, std::string> TolkShell::processResponse(const std::string& reply) {
    if (reply.empty()) {
        return {true, {}};
    }
    if (reply.size() <= 4 || reply.compare(0, 2, "RE") != 0) {
        return {false, {}};
    }
    // Frame headers are stripped only where a frame starts, so a payload that happens to hold
    // "RE" and three hex digits keeps them.
    std::string payload;
    std::size_t start = 0;
    while (start < reply.size()) {
        std::size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = reply.size();
        }
        const std::size_t from = start + frameHeaderLength(reply, start, end);
        payload.append(reply, from, end - from);
        start = reply.find_first_not_of("\r\n", end);
        if (start == std::string::npos) {
            break;
        }
    }
    return {true, payload};
}

const std::string& TolkShell::getTerm() const {
    static const std::string name = "tolkShell";
    return name;
}
