#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osActions/OsActions.h"
#include "osActions/SpawnAttributes.h"

extern char** environ;

namespace util {
namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

bool sysout(const std::string& path, char* const* argv, const std::string& input, std::string& output) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        closeFd(in[0]);
        closeFd(in[1]);
        return false;
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    // Nothing of ours past the standard three: the child must not hold our listening ports.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    const zek::os::detail::SpawnAttributes attr;
    pid_t pid = -1;
    // posix_spawn reports a program that cannot be executed, so no 127 child to guess from.
    const int rc = posix_spawn(&pid, path.c_str(), &files, attr.get(), argv, environ);
    posix_spawn_file_actions_destroy(&files);
    closeFd(in[0]);
    closeFd(out[1]);
    if (rc != 0) {
        closeFd(in[1]);
        closeFd(out[0]);
        return false;
    }

    // A child that stops reading must not kill us with SIGPIPE; keep it pending and drop it.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);

    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    if (input.empty()) {
        closeFd(in[1]);
    }
    bool ok = true;
    std::string error;
    // Write and read together, so a child that answers before it has read everything cannot
    // block us on a full pipe.
    while (out[0] >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = {out[0], POLLIN, 0};
        if (in[1] >= 0) {
            fds[count++] = {in[1], POLLOUT, 0};
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            error = std::strerror(errno);
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
            if (w > 0) {
                sent += static_cast<std::size_t>(w);
            }
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                closeFd(in[1]);  // end of file for the child, or it stopped reading
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[128];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                try {
                    output.append(buffer, static_cast<std::size_t>(n));
                } catch (const std::exception& e) {
                    ok = false;
                    error = e.what();
                    break;
                }
            } else if (n == 0) {
                closeFd(out[0]);
            } else if (errno != EINTR && errno != EAGAIN) {
                ok = false;
                error = std::strerror(errno);
                break;
            }
        }
    }
    closeFd(in[1]);
    closeFd(out[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (!ok) {
        output = error;
    }
    return ok;
}

}  // namespace util
