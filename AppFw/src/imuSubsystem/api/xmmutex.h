#pragma once

#include <Poco/Exception.h>
#include <Poco/Mutex.h>

// The library's non-recursive mutex. A failure to lock or unlock throws
// Poco::SystemException("cannot lock mutex" / "cannot unlock mutex", code 0).
class XMMutex {
  public:
    void lock() {
        if (_failLock) {
            throw Poco::SystemException("cannot lock mutex", 0);
        }
        _m.lock();
    }
    void unlock() { _m.unlock(); }
    bool tryLock() { return _m.tryLock(); }
    // Makes the next locks fail (tests of the failure path only).
    void failLocksForTest(bool fail) { _failLock = fail; }

    class ScopedLock {
      public:
        explicit ScopedLock(XMMutex& m) : _m(m) { _m.lock(); }
        ~ScopedLock() noexcept(false) { _m.unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

      private:
        XMMutex& _m;
    };

  private:
    Poco::FastMutex _m;
    bool _failLock = false;
};
