/*
 * Writes log lines straight to a descriptor and survives a reader that has gone.
 * ConsoleOutputChannel::log sends its text through writeWithoutSigpipe and keeps count of failed
 * lines under _mutex, to report them before the next line that gets through.
 */
#include "loggers/ConsoleOutput.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

int writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // One already pending (another write's) stays for its handler.
    sigset_t pending;
    sigemptyset(&pending);
    const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    // Blocks the signal for this thread only; other threads and the process-wide handler are
    // untouched.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    int error = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as EIO, as retrying it could loop forever.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (error == EPIPE && !wasPending) {
        // The failed write's own signal, held while blocked: taken here, so that it never reaches
        // the handler once the mask is restored.
        const timespec now{0, 0};
        // With a zero timeout this returns at once if no signal is pending.
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

ConsoleOutputChannel::ConsoleOutputChannel(int fd) : _fd(fd) {}

void ConsoleOutputChannel::log(const Poco::Message& msg) {
    std::string line = msg.getText();
    line += '\n';
    std::lock_guard<std::mutex> g(_mutex);
    if (_lost > 0) {
        const std::string note = fmt::format(
            "{} log lines could not be written to the console ({}); it takes them again from here\n", _lost,
            std::strerror(_lostError));
        // If the note fails, the current line is not tried and counts as lost too: 3 becomes 4.
        if (writeWithoutSigpipe(_fd, note.data(), note.size()) != 0) {
            ++_lost;
            return;
        }
        _lost = 0;
    }
    if (const int error = writeWithoutSigpipe(_fd, line.data(), line.size()); error != 0) {
        // The note names the cause of the first loss in a run, not the latest.
        if (_lost == 0)
            _lostError = error;
        ++_lost;
    }
}
