/*
 * Keeps one replaceable abort action for the whole process behind a mutex; a request runs that
 * action or, when none is set, ends the process with SIGABRT.
 */
#include "mosaicSubsystem/ProcessAbort.h"

#include <csignal>
#include <iostream>
#include <mutex>

#include <Poco/Thread.h>

namespace mosaic {
namespace {

std::mutex& actionMutex() {
    static std::mutex m;
    return m;
}

AbortAction& action() {
    static AbortAction a;
    return a;
}

}  // namespace

void requestProcessAbort(const std::string& reason) {
    AbortAction current;
    {
        // Only the copy is made under the lock, so the action may itself call
        // setProcessAbortAction without a deadlock.
        std::lock_guard<std::mutex> lock(actionMutex());
        current = action();
    }
    if (current) {
        current(reason);
        return;
    }
    std::cout << reason << std::endl;
    Poco::Thread::sleep(10);
    std::raise(SIGABRT);
}

AbortAction setProcessAbortAction(AbortAction next) {
    std::lock_guard<std::mutex> lock(actionMutex());
    AbortAction previous = std::move(action());
    action() = std::move(next);
    return previous;
}

}  // namespace mosaic
