#pragma once

#include <ostream>
#include <string>
#include <vector>

// Splits module output the way the receiver reads it: lines ended by CR, LF or CR LF, and the
// five-character prompt "IP1x>" that ends a reply without a line end.
struct ModuleMessage {
    bool prompt;
    std::string text;
    bool operator==(const ModuleMessage& o) const { return prompt == o.prompt && text == o.text; }
};

inline void PrintTo(const ModuleMessage& m, std::ostream* os) { *os << (m.prompt ? "prompt " : "line ") << m.text; }

inline std::vector<ModuleMessage> splitModuleOutput(const std::string& bytes, std::string* rest = nullptr) {
    std::vector<ModuleMessage> out;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            out.push_back({false, text});
            text.clear();
            continue;
        }
        text += c;
        if (text.size() == 5 && text.compare(0, 3, "IP1") == 0 && text[4] == '>') {
            out.push_back({true, text});
            text.clear();
        }
    }
    if (rest) *rest = text;
    return out;
}

inline ModuleMessage line(const std::string& t) { return {false, t}; }
inline ModuleMessage prompt(const std::string& t = "IP10>") { return {true, t}; }
