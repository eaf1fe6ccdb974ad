/*
 * Prints a failed assertion field by field, leaving out a null function, condition or message but
 * keeping the file and line, and returns Halt, on which UTX_ASSERT traps.
 */
#include "utx/debug/assert/utx_assert.h"

#include <cstdio>

namespace utx::Assert {

FailBehavior DefaultHandler(const char* condition, const char* msg, const char* func, const char* file, int line) {
    std::printf("\nAssertion failed!\n");
    if (func != nullptr) {
        std::printf("Function: %s\n", func);
    }
    std::printf("File: %s\n", file != nullptr ? file : "(null)");
    std::printf("Line: %d\n", line);
    if (condition != nullptr) {
        std::printf("Condition: %s\n", condition);
    }
    if (msg != nullptr) {
        std::printf("Message: %s\n", msg);
    }
    return Halt;
}

}  // namespace utx::Assert
