/*
 * Reads or writes one integer flag in the parameter store and reports the outcome as a line of
 * text and an exit status. The number of arguments picks the road: none shows the flag, one sets
 * it, and more are refused before the store is opened.
 */
#include "pellard/Pellard.h"

#include <strings.h>

#include "spc/SpcLib.h"

namespace pellard {

namespace {

const char* const kFlag = "debug/seriald";

int usage(std::FILE* out) {
    std::fputs(
        "Wrong arguments:\n"
        "Usage :\n"
        "  pellard           ### Display current gsm debug setting.\n"
        "  pellard yes|no    ### Set debug to yes or no. Case insensitive.\n",
        out);
    return 1;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out) {
    if (args.size() > 1) {
        return usage(out);
    }
    cSpcLib spc(8);
    if (args.empty()) {
        int value = 0;
        // A flag that cannot be read is an error with status 1, not a "no".
        if (spc.getPar(kFlag, &value) != 0) {
            std::fputs("Can't retrieve current gsm debug value\n", out);
            return 1;
        }
        // Negative values count as off: -3 prints "no", 1 prints "yes".
        std::fputs(value < 1 ? "no\n" : "yes\n", out);
        return 0;
    }
    if (::strcasecmp(args[0].c_str(), "yes") == 0) {
        const bool ok = spc.setPar(kFlag, kDebugOn) == 0;
        std::fputs(ok ? "gsm debug is enabled\n" : "Failure enabling gsm debug !\n", out);
        return ok ? 0 : 1;
    }
    if (::strcasecmp(args[0].c_str(), "no") == 0) {
        const bool ok = spc.setPar(kFlag, kDebugOff) == 0;
        std::fputs(ok ? "gsm debug is disabled\n" : "Failure disabling gsm debug !\n", out);
        return ok ? 0 : 1;
    }
    // A single word other than yes or no ends here with the flag untouched.
    return usage(out);
}

}  // namespace pellard
