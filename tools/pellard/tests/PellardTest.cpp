/*
 * Runs the command in-process over a table of cases and compares exit status, printed text and the
 * flag left in the store. Each case gets a fresh root directory, so no flag carries over from the
 * one before.
 */
#include "pellard/Pellard.h"

#include <gtest/gtest.h>

#include <optional>

#include "PtyPeer.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"

namespace {

const char* const kUsage =
    "Wrong arguments:\n"
    "Usage :\n"
    "  pellard           ### Display current gsm debug setting.\n"
    "  pellard yes|no    ### Set debug to yes or no. Case insensitive.\n";

// One row: the arguments, the flag before, then the expected status, text and flag after.
struct PellardCase {
    std::vector<std::string> args;
    std::optional<int> before;  // nullopt: not stored
    int status;
    std::string output;
    std::optional<int> after;
};

std::string runCapturing(const std::vector<std::string>& args, int& status) {
    return helpertest::captured([&](std::FILE* out) { return pellard::run(args, out); }, status);
}

// What the web page's advanced settings take for "on".
bool orvelleReadsOn(int value) {
    // Must draw the same line as the command, which prints "no" for values below 1.
    return value > 0;
}

TEST(PellardTest, ShowsAndSetsTheFlag) {
    const std::vector<PellardCase> cases = {
        {{}, 5, 0, "yes\n", 5},
        {{}, 1, 0, "yes\n", 1},
        {{}, 0, 0, "no\n", 0},
        {{}, -3, 0, "no\n", -3},
        {{}, std::nullopt, 1, "Can't retrieve current gsm debug value\n", std::nullopt},
        {{"YES"}, 0, 0, "gsm debug is enabled\n", 5},
        {{"yes"}, std::nullopt, 0, "gsm debug is enabled\n", 5},
        {{"no"}, 5, 0, "gsm debug is disabled\n", 0},
        {{"nO"}, 2, 0, "gsm debug is disabled\n", 0},
        {{"maybe"}, 5, 1, kUsage, 5},
        {{"yes", "no"}, 0, 1, kUsage, 0},
    };
    for (const auto& c : cases) {
        testsupport::TempDir root("pellard");
        platform::setRootDirForTesting(root.path());
        cSpcLib spc(3);
        // Without a value nothing is written, so the command meets a missing flag.
        if (c.before) {
            spc.setPar("debug/seriald", *c.before);
        }
        int status = -1;
        const std::string output = runCapturing(c.args, status);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(status, c.status) << label;
        EXPECT_EQ(output, c.output) << label;
        int value = 0;
        // Written without the leading slash and read with it: both spellings must reach the same
        // value.
        const bool stored = spc.getPar("/debug/seriald", &value) == 0;
        EXPECT_EQ(stored, c.after.has_value()) << label;
        // Both sides must hold a value before they are compared; a mismatch was already reported
        // above.
        if (stored && c.after) {
            EXPECT_EQ(value, *c.after) << label;
            // The page and pellard agree on what the value means.
            if (c.args.empty() && c.status == 0) {
                EXPECT_EQ(orvelleReadsOn(value), output == "yes\n") << label;
            }
        }
        // The checks above are EXPECTs, so a failing case still gets here and resets the root
        // before its directory object goes out of scope.
        platform::setRootDirForTesting("");
    }
}

}  // namespace
