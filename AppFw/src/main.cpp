#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include <Poco/Exception.h>

#include "MainController.h"
#include "ProcessHousekeeping.h"
#include "platform/RootPath.h"
#include "util/NetUtils.h"

namespace {
// On 64 bits glibc gives threads up to eight heaps ("arenas") a core, each reserving 64 MB of
// address space: on a machine of many cores that is gigabytes reserved for tens of MB in use, and
// under a limit a thread whose stack no longer fits cannot start. A few shared arenas keep the
// address space near what is used, as daemons on small boards do; the environment's own number
// (MALLOC_ARENA_MAX, GLIBC_TUNABLES), when it names one, holds.
constexpr int kMallocArenas = 2;

// Under a sanitizer its own allocator serves every allocation: glibc's arenas are not ours to
// bound, and a mallopt call there initialises glibc's heap beside it (threads then ended on glibc's
// "a->attached_threads > 0" assertion in a few starts of a hundred).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEK_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEK_SANITIZER_ALLOCATOR 1
#endif

void boundMallocArenas() {
#if defined(__GLIBC__) && !defined(ZEK_SANITIZER_ALLOCATOR)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr &&
        (tunables == nullptr || std::strstr(tunables, "glibc.malloc.arena_max") == nullptr)) {
        mallopt(M_ARENA_MAX, kMallocArenas);
    }
#endif
}
}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: each would otherwise take a heap of its own.
    boundMallocArenas();
    // The supervisor's sockets (the corrections port), kept from every program we start.
    zek::net::takeHandedDownSockets();
    // Termination signals are only ever taken by the controller's wait; blocking them before any
    // thread exists means no thread can be ended by their default action.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGQUIT);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    const std::string logDir = platform::resolve("~/log");
    if (enable_unlimited_core_dumps() != 0) {
        std::cout << "Failed to configure core dumps" << std::endl;
    } else {
        std::cout << "Unlimited core dumps enabled and core file location set to: " << logDir << std::endl;
    }

    try {
        auto* controller = new MainController();
        int status = controller->run(argc, argv);
        delete controller;
        return status;
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
        return 70;
    }
}
