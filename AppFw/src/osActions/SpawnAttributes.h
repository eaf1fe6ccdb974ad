#pragma once

#include <signal.h>
#include <spawn.h>

namespace zek::os::detail {

// Children start with an empty signal mask and default dispositions for the signals this program
// handles itself; `flags` adds to that (for example POSIX_SPAWN_SETSID).
class SpawnAttributes {
  public:
    explicit SpawnAttributes(short flags = 0) {
        posix_spawnattr_init(&_attr);
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) {
            sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigmask(&_attr, &empty);
        posix_spawnattr_setsigdefault(&_attr, &defaults);
        posix_spawnattr_setflags(&_attr,
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &_attr; }

  private:
    posix_spawnattr_t _attr;
};

}  // namespace zek::os::detail
