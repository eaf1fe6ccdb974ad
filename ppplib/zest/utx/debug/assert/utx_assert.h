#pragma once

// One process-wide, replaceable handler for failed library preconditions. The units' own
// assertions are compiled out unless UTX_ASSERT_ENABLED is defined.

namespace utx::Assert {

enum FailBehavior : unsigned { Halt = 0, Continue = 1 };

// (condition, formatted message, function, file, line).
using Handler = FailBehavior (*)(const char* condition, const char* msg, const char* func, const char* file, int line);

Handler& GetAssertHandlerInstance();
Handler GetHandler();
void SetHandler(Handler newHandler);

// Formats msg (printf rules, null for none, cut to 1023 characters) and asks the installed handler.
FailBehavior ReportFailure(const char* condition, const char* func, const char* file, int line, const char* msg, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// Prints the report to standard output and answers Halt.
FailBehavior DefaultHandler(const char* condition, const char* msg, const char* func, const char* file, int line);

}  // namespace utx::Assert

#if defined(UTX_ASSERT_ENABLED)
#define UTX_ASSERT(cond, ...)                                                                                    \
    do {                                                                                                         \
        if (!(cond) && ::utx::Assert::ReportFailure(#cond, __func__, __FILE__, __LINE__, __VA_ARGS__) ==        \
                           ::utx::Assert::Halt) {                                                                \
            __builtin_trap();                                                                                    \
        }                                                                                                        \
    } while (false)
#else
#define UTX_ASSERT(cond, ...) \
    do {                      \
    } while (false)
#endif
