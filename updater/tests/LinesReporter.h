/*
 * Test doubles that record what the updater reports and which remounts it asks for, and a maker of
 * repeatable test bytes.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Progress.h"

namespace quortest {

// Keeps every reported line.
class LinesReporter : public quor::AbstractReporter {
public:
    void report(const std::string& line) override {
        std::lock_guard<std::mutex> lock(_mutex);
        lines.push_back(line);
    }
    // Counts lines, not occurrences: a line that holds the piece twice counts once.
    std::size_t count(const std::string& piece) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(piece) != std::string::npos; }));
    }
    bool has(const std::string& piece) const { return count(piece) > 0; }
    std::vector<std::string> lines;

private:
    std::mutex _mutex;
};

// Records the remounts the finish asks for.
class RecordingBoard : public quor::BoardActions {
public:
    std::string remountReadOnly(const std::string& source, const std::string& target,
                                const std::string& fileSystem) override {
        calls.push_back(source + " " + target + " " + fileSystem);
        // A test sets this text beforehand to choose the answer; it is empty by default.
        return error;
    }
    std::vector<std::string> calls;
    std::string error;
};

// Bytes of a repeatable pattern, high bit set (never a command line's start).
inline std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // 29 is odd, so the low seven bits alone would repeat every 128 bytes; i >> 9 shifts them at
    // each 512. Byte 0 with seed 11 is 77 | 0x80 = 0xcd.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 | ((i * 29 + seed * 7 + (i >> 9)) & 0x7f));
    return s;
}

}  // namespace quortest
