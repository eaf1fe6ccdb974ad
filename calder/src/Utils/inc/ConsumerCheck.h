// What an administrator sets through the web and another program reads (nginx's client-address
// rules, its certificate pair) is kept only once that program takes it: a value checked against a
// stand-in for its consumer is taken one day that the consumer refuses, and the consumer then stops
// at its next start. Every such value goes the same way: the candidate is made beside the live one,
// the consumer's own check runs on it, and only a candidate it takes replaces the live one, the last
// good one kept beside it for the consumer's start to put back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace consumer_check {

// What the consumer says of a candidate.
struct Verdict {
    enum class Kind { taken, refused, unchecked };
    Kind kind = Kind::unchecked;
    // The consumer's reason for a refusal; why it could not be asked otherwise.
    std::string reason;
    static Verdict taken() { return {Kind::taken, {}}; }
    static Verdict refused(std::string why) { return {Kind::refused, std::move(why)}; }
    static Verdict unchecked(std::string why) { return {Kind::unchecked, std::move(why)}; }
};
using Check = std::function<Verdict(const std::filesystem::path& candidate)>;

struct Outcome {
    enum class Result { kept, refused, unchecked, noSpace, failed };
    Result result = Result::failed;
    // The consumer's reason (refused, unchecked) or the write's error (noSpace, failed).
    std::string reason;
    // Lines for what stood at the file's name and was set aside.
    std::vector<std::string> setAside;
};

// A new file at `path` (made afresh, mode 0600) with the text, written whole and synced; false
// with `error` set (and nothing left at the name) when it failed, EEXIST when something stands there.
bool writeNewFile(const std::filesystem::path& path, const std::string& text, int& error);

// The name the last good version of `path` is kept under.
std::filesystem::path lastGood(const std::filesystem::path& path);

// Keeps `text` as the file `path` once `check` takes it: the text goes first to a candidate beside
// the file (its name, a dot and six letters or digits, as the start's sweep knows the temporaries),
// the check runs on that, and a candidate it takes replaces the file whole (written afresh, synced,
// renamed) and is kept as lastGood(path). Refused or unchecked, the file is as it was.
Outcome keepFile(const std::filesystem::path& path, const std::string& text, const Check& check);

// A program run without a shell under a time bound, its output (standard output and error) cut.
struct BoundedRun {
    bool started = false;
    int startError = 0;  // errno of a start that failed
    bool ended = false;  // within the bound
    int status = -1;
    std::string output;
};
BoundedRun runBounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      std::size_t outputLimit = 16384);

// A check that asks a program: taken when `argv` plus the candidate's path ends with status 0,
// refused with the first line it printed when it ends with 1, unchecked otherwise (it could not be
// started, did not end within `limit`, or could not look).
Check programCheck(std::vector<std::string> argv, std::chrono::milliseconds limit);

}  // namespace consumer_check
