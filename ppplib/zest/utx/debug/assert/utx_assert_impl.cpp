/*
 * Keeps the installed handler in a function-local static, so it already holds DefaultHandler on
 * first use, even from another file's static initialiser.
 */
#include "utx/debug/assert/utx_assert.h"

#include <cstdarg>
#include <cstdio>

namespace utx::Assert {

Handler& GetAssertHandlerInstance() {
    static Handler s_handler = DefaultHandler;
    return s_handler;
}

Handler GetHandler() { return GetAssertHandlerInstance(); }

void SetHandler(Handler newHandler) { GetAssertHandlerInstance() = newHandler; }

FailBehavior ReportFailure(const char* condition, const char* func, const char* file, int line, const char* msg, ...) {
    // Stays null without msg, so a handler can tell no message from an empty one.
    const char* message = nullptr;
    char buffer[1024];
    if (msg != nullptr) {
        va_list args;
        va_start(args, msg);
        std::vsnprintf(buffer, sizeof buffer, msg, args);
        va_end(args);
        message = buffer;
    }
    return GetHandler()(condition, message, func, file, line);
}

}  // namespace utx::Assert
