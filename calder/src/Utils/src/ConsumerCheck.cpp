#include "ConsumerCheck.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "logger/log.h"
#include "platform/AppendFile.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace fs = std::filesystem;

namespace consumer_check {

namespace {

bool isFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

std::string randomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[source() % (sizeof kLetters - 1)];
    return suffix;
}

// A fresh file of its own name beside `path` with the text, synced; empty with `error` set when
// none could be made.
fs::path writeCandidate(const fs::path& path, const std::string& text, int& error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path candidate = path.string() + "." + randomSuffix();
        if (writeNewFile(candidate, text, error))
            return candidate;
        if (error == EEXIST)
            continue;
        return {};
    }
    error = EEXIST;
    return {};
}

std::string firstLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            return line;
    }
    return {};
}

}  // namespace

bool writeNewFile(const fs::path& path, const std::string& text, int& error) {
    const int fd = platform::openFreshFile(path.string(), 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    errno = 0;
    bool ok = platform::writeAll(fd, text);
    if (!ok)
        error = errno != 0 ? errno : ENOSPC;
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

fs::path lastGood(const fs::path& path) {
    return path.string() + ".last";
}

Outcome keepFile(const fs::path& path, const std::string& text, const Check& check) {
    Outcome outcome;
    int error = 0;
    const fs::path candidate = writeCandidate(path, text, error);
    if (candidate.empty()) {
        outcome.result = isFull(error) ? Outcome::Result::noSpace : Outcome::Result::failed;
        outcome.reason = std::strerror(error);
        return outcome;
    }
    const Verdict verdict = check(candidate);
    ::unlink(candidate.c_str());
    if (verdict.kind != Verdict::Kind::taken) {
        outcome.result =
            verdict.kind == Verdict::Kind::refused ? Outcome::Result::refused : Outcome::Result::unchecked;
        outcome.reason = verdict.reason;
        return outcome;
    }
    const platform::FileWrite written = platform::replaceFile(path.string(), text);
    error = errno;
    outcome.setAside = written.setAside;
    if (!written) {
        outcome.result = isFull(error) ? Outcome::Result::noSpace : Outcome::Result::failed;
        outcome.reason = std::strerror(error);
        return outcome;
    }
    // The consumer took it: what its start puts back when the file is later refused.
    const platform::FileWrite kept = platform::replaceFile(lastGood(path).string(), text);
    for (const auto& line : kept.setAside)
        outcome.setAside.push_back(line);
    if (!kept)
        zek::log::warn(ZEK_LOG_LOC, "The last good copy {} was not written: {}", lastGood(path).string(),
                       kept.error);
    outcome.result = Outcome::Result::kept;
    return outcome;
}

BoundedRun runBounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      std::size_t outputLimit) {
    BoundedRun run;
    auto program = platform::commandRunner().startPiped(argv);
    if (!program) {
        run.startError = errno;
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run.ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{program->outputFd(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(program->outputFd(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            run.ended = true;
        } else if (run.output.size() < outputLimit) {
            run.output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                            outputLimit - run.output.size()));
        }
    }
    run.status = program->end(std::chrono::milliseconds(run.ended ? 10000 : 0));
    return run;
}

Check programCheck(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    return [argv = std::move(argv), limit](const fs::path& candidate) {
        std::vector<std::string> command = argv;
        command.push_back(candidate.string());
        const BoundedRun run = runBounded(command, limit, 4096);
        if (!run.started)
            return Verdict::unchecked(std::string("the check could not be started: ") +
                                      std::strerror(run.startError));
        if (!run.ended)
            return Verdict::unchecked("the check did not end within " + std::to_string(limit.count() / 1000) +
                                      " s");
        if (run.status == 0)
            return Verdict::taken();
        const std::string said = firstLine(run.output);
        if (run.status == 1)
            return Verdict::refused(said.empty() ? std::string("refused") : said);
        return Verdict::unchecked(said.empty() ? "the check ended with status " + std::to_string(run.status)
                                               : said);
    };
}

}  // namespace consumer_check
