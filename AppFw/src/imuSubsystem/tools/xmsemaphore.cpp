/*
 * Passes waiting and posting to a Poco semaphore and turns a failed post into a log line.
 */
#include "imuSubsystem/tools/xmsemaphore.h"

#include <Poco/Exception.h>

#include "imuSubsystem/tools/xmlog.h"

XMBinSemaphore::XMBinSemaphore() : _sem(0, 100) {}

void XMBinSemaphore::wait() { _sem.wait(); }

bool XMBinSemaphore::wait(long milliseconds) {
    // A negative time-out also means a single try without blocking.
    if (milliseconds <= 0) {
        return _sem.tryWait(0);
    }
    return _sem.tryWait(milliseconds);
}

void XMBinSemaphore::post() {
    try {
        _sem.set();
    } catch (const Poco::Exception& e) {
        XmLogger::error(format_string("XMBinSemaphore::post() : %s", e.message().c_str()));
    }
}
