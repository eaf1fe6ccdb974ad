#pragma once

#include <chrono>
#include <string>

// A firmware update runs alone, whoever starts it (the web back end, the receiver's fld, a shell):
// its updater holds an exclusive flock(2) on one file of the board's run folder for its whole run,
// so that a run that is killed frees it with its process. A program that starts the updater takes
// the lock first and hands it over as the updater's descriptor 3 (named by QUOR_UPDATE_LOCK_FD), as
// a service manager hands a socket: nothing can start between the starter's check and the
// updater's own hold.
namespace platform {

inline constexpr const char* kUpdateLockPath = "/var/run/quor_update.lock";
// Names the handed descriptor (kHandedFd, CommandRunner.h) in the updater's environment.
inline constexpr const char* kUpdateLockFdVariable = "QUOR_UPDATE_LOCK_FD";

// The lock file under the root folder.
std::string updateLockPath();

class UpdateLock {
  public:
    enum class State { held, busy, failed };

    UpdateLock() = default;
    ~UpdateLock() { release(); }
    UpdateLock(UpdateLock&& other) noexcept;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Takes the lock; while another holds it, tries again for `patience` (a probe holds it for a
    // moment only). Busy after that. Something other than a plain file at the lock's name (a FIFO,
    // a folder, a link, left by a crash or by hand) is set aside as <name>.damaged and a fresh
    // file made, which note() then says; failed when that cannot be done. The file is ours alone
    // (0600): a read-only open is all a shared flock needs, so one that another account could open
    // is replaced by a fresh one once it is held (note() says so too).
    static UpdateLock take(std::chrono::milliseconds patience = std::chrono::milliseconds(500));
    // The lock handed to this process as descriptor `fd`: kept when that is the lock file and
    // holds it, otherwise taken as take() does. The descriptor is then close-on-exec.
    static UpdateLock adopt(int fd, std::chrono::milliseconds patience = std::chrono::milliseconds(500));

    State state() const { return _state; }
    bool held() const { return _state == State::held; }
    // The held descriptor (close-on-exec), -1 unless held.
    int fd() const { return _fd; }
    // Why it failed, or who holds it, in words for a log line or an answer.
    const std::string& why() const { return _why; }
    // What this taker set aside or replaced at the lock's name, in words for a log line; empty when
    // nothing.
    const std::string& note() const { return _note; }
    void release();

  private:
    int _fd = -1;
    State _state = State::failed;
    std::string _why;
    std::string _note;
};

// True while another process holds the lock. Probed with a shared lock for a moment, which a
// taker's patience outlasts; the probe sets nothing aside (false when no plain file is there).
bool updateLockBusy();

}  // namespace platform
