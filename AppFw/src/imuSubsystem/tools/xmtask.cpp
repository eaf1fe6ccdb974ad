/*
 * Runs a plain function on a named Poco thread with a real-time priority. init() stores the
 * parameters and reads the system's priority range, start() creates the thread, and
 * taskWrapFunction() holds the body back on _startSem until start() has recorded the new state.
 * toNative() and toLogical() translate between the library's scale and the system's.
 */
#include "imuSubsystem/tools/xmtask.h"

#include <sched.h>

#include <algorithm>
#include <cmath>

#include <Poco/Exception.h>

#include "imuSubsystem/tools/xmlog.h"

namespace {
int nearestInt(double x) { return static_cast<int>(std::lround(x)); }

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEK_XMTASK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEK_XMTASK_ASAN 1
#endif

// The tasks' stack sizes are the board's, sized for optimised frames. AddressSanitizer puts a red
// zone around every local, and unoptimised code keeps every local on the stack: under it the same
// call chains need several times the room.
unsigned int stackFor(unsigned int size) {
#if defined(ZEK_XMTASK_ASAN)
    constexpr unsigned int kAsanStack = 256 * 1024;
    // Zero stays zero, so start() leaves the thread's default size alone. Otherwise 16 KiB times 8
    // is raised to 256 KiB, while 64 KiB becomes 512 KiB.
    return size == 0 ? 0 : std::max(size * 8, kAsanStack);
#else
    return size;
#endif
}
}  // namespace

XMTask::XMTask() : _startSem(0, 100) {}

XMTask::XMTask(const char* name, unsigned int stackSize, int priority, Body body, void* arg) : _startSem(0, 100) {
    init(name, stackSize, priority, body, arg);
}

void XMTask::init(const char* name, unsigned int stackSize, int priority, Body body, void* arg) {
    if (_initialized) {
        return;
    }
    // Only the pointer is kept, so the name must stay valid until start() is done with it.
    _name = name;
    _stackSize = stackSize;
    _priority = priority;
    _body = body;
    _arg = arg;
    _initialized = 1;
    const int lo = Poco::Thread::getMinOSPriority(SCHED_RR);
    const int hi = Poco::Thread::getMaxOSPriority(SCHED_RR);
    _min = std::min(lo, hi);
    _max = std::max(lo, hi);
    // 1 means that a larger native number is not a higher priority, and turns both conversions
    // round.
    _inversion = lo < hi ? 0 : 1;
    _startSem.tryWait(0);
}

int XMTask::toNative(int logical) const {
    const double span = (_max - _min) / 99.0;
    // With a native range of 1 to 99, logical 1 gives 99 and 100 gives 1. A hundred levels share
    // 99 numbers, so 50 and 51 both give 50, which toLogical() turns back into 51.
    return _inversion == 0 ? nearestInt(_max - (logical - 1) * span) : nearestInt(_min + (logical - 1) * span);
}

int XMTask::toLogical(int native) const {
    // A single native level would make the division below one by zero.
    if (_max == _min) {
        return 1;
    }
    const double k = (native - _min) * 99.0 / (_max - _min);
    return _inversion == 0 ? nearestInt(100 - k) : nearestInt(1 + k);
}

void XMTask::start() {
    if (_started || !_initialized) {
        return;
    }
    _thread.setOSPriority(toNative(_priority), SCHED_RR);
    _thread.setName(_name != nullptr ? _name : "");
    if (_stackSize != 0) {
        _thread.setStackSize(static_cast<int>(stackFor(_stackSize)));
    }
    try {
        _thread.start(&XMTask::taskWrapFunction, this);
    } catch (const Poco::SystemException& e) {
        // No right to a real-time policy here: run at the default one.
        XmLogger::warning(format_string("XMTask::start || %s: real-time priority refused (%s), default policy used\n",
                                        _name != nullptr ? _name : "", e.message().c_str()));
        _thread.setOSPriority(Poco::Thread::getMinOSPriority(SCHED_OTHER), SCHED_OTHER);
        // A second failure leaves start() as an exception, with _started still 0.
        _thread.start(&XMTask::taskWrapFunction, this);
    }
    // Set before the semaphore is posted, so the body already sees isStarted() as true.
    _started = 1;
    try {
        _startSem.set();
    } catch (const Poco::Exception& e) {
        XmLogger::error(format_string("XMBinSemaphore::post() : %s", e.message().c_str()));
    }
}

bool XMTask::setPriority(int priority) {
    if (priority < 1 || priority > 100) {
        return false;
    }
    try {
        _thread.setOSPriority(toNative(priority), SCHED_RR);
    } catch (const Poco::SystemException&) {
        return false;
    }
    // Reached only when the system took the change, so a refused one leaves the old value.
    _priority = priority;
    return true;
}

bool XMTask::setPriorityByNativePriority(int native) {
    if (native < _min || native > _max) {
        return false;
    }
    try {
        _thread.setOSPriority(native, SCHED_RR);
    } catch (const Poco::SystemException&) {
        return false;
    }
    _priority = toLogical(native);
    return true;
}

int XMTask::getTaskNativePriority() const { return _thread.getOSPriority(); }

void XMTask::sleep(unsigned int milliseconds) { Poco::Thread::sleep(static_cast<long>(milliseconds)); }

// The thread reads its parameters from the XMTask, which must therefore outlive it.
void XMTask::taskWrapFunction(void* self) {
    auto* task = static_cast<XMTask*>(self);
    task->_startSem.wait();
    task->_body(task->_arg);
}
