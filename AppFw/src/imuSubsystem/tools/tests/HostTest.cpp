/*
 * Exercises the host layer: replaceable callbacks, gated debug output, record resets, failure
 * reports, string formatting and the counting semaphore. Callbacks, the debug flag, the port and
 * the sink observer are process-wide, so tests that set them put them back to empty or off before
 * they end. Messages go to standard output and are read back through xmCapturedStdout.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <string>
#include <vector>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmsemaphore.h"

namespace {

}  // namespace

TEST(XmHost, EmptyCallbackSlotsLogAndReturnDefaults) {
    setGetTimeCallback(nullptr);
    setGetLeverArmCallback(nullptr);
    setGetImuCalibPspCallback(nullptr);
    // Starts at 99 so that the 0 below must come from the call.
    unsigned int t = 99;
    std::string out = xmCapturedStdout([&] { t = xmGetTime(); });
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(out, "xmGetTime - get_gettime_callback variable was not initialized before use\n\n");
    out = xmCapturedStdout([&] { t = xmGetTime(); });
    EXPECT_NE(out.find("get_gettime_callback"), std::string::npos) << "logged on every call";

    // Without a callback the result is false and the caller's array keeps its contents.
    double arm[3] = {1, 2, 3};
    bool got = true;
    out = xmCapturedStdout([&] { got = xmGetImuReceiverLeverArmIfAvailable(arm); });
    EXPECT_FALSE(got);
    EXPECT_EQ(arm[0], 1);
    EXPECT_EQ(arm[2], 3);
    EXPECT_NE(out.find("get_leverarm_callback variable was not initialized before used"), std::string::npos);
    char buf[4];
    EXPECT_EQ(xmCapturedStdout([&] { EXPECT_EQ(xmGetImuCalibrationPassport(buf, 4), 0u); })
                  .find("xmGetImuCalibrationPassport - get_imu_calib_psp_callback"),
              0u);
}

TEST(XmHost, SecondCallbackReplacesFirst) {
    setGetTimeCallback([] { return 1u; });
    EXPECT_EQ(xmGetTime(), 1u);
    setGetTimeCallback([] { return 2u; });
    EXPECT_EQ(xmGetTime(), 2u);
    setGetLeverArmCallback([](double* v) {
        v[0] = 0.5;
        return true;
    });
    double arm[3] = {};
    EXPECT_TRUE(xmGetImuReceiverLeverArmIfAvailable(arm));
    EXPECT_EQ(arm[0], 0.5);
    setGetTimeCallback(nullptr);
    setGetLeverArmCallback(nullptr);
}

// Output needs both the enable flag and a port. xm_dprint uses the configured port, where -1 means
// none, and xm_dprint_p names its own, so it gets through while the configured one is -1.
TEST(XmHost, DebugPrintGating) {
    std::vector<int> ports;
    setDprintSinkObserver([&](int port, const char*) { ports.push_back(port); });
    setXimuDebugPrintEnabledFlag(false);
    setXmDprintPort(3);
    xm_dprint("x %d", 1);
    EXPECT_TRUE(ports.empty()) << "switched off";
    EXPECT_TRUE(setXimuDebugPrintEnabledFlag(true));
    EXPECT_TRUE(setXmDprintPort(-1));
    xm_dprint("x %d", 1);
    EXPECT_TRUE(ports.empty()) << "no port";
    xm_dprint_p(7, "x %d", 1);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], 7);
    setXmDprintPort(2);
    xm_dprint("y");
    // These two reach no sink even with the flag on and a port set, so the count stays at 2.
    calib_dprint("never");
    dprint(1, "never");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1], 2);
    // The observer refers to the local vector, so it must be removed before that goes out of
    // scope.
    setDprintSinkObserver(nullptr);
    setXimuDebugPrintEnabledFlag(false);
    setXmDprintPort(-1);
    EXPECT_EQ(getXmDprintPort(), -1);
    EXPECT_EQ(getDtiltDprintPort(), -1);
    EXPECT_FALSE(getCalibDebugPrintEnabledFlag());
}

TEST(XmHost, RecordsResetAndFixedHooks) {
    XMApiGnssData g;
    g.pos[0] = 5;
    g.posSigma[1] = 1;
    g.solutionValid = 1;
    g.reset();
    EXPECT_EQ(g.pos[0], 0.0);
    // Reset sets sigmas to 1000, not 0, so a cleared record reads as very uncertain instead of
    // exact.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.posSigma[i], 1000.0f);
        EXPECT_EQ(g.velSigma[i], 1000.0f);
    }
    EXPECT_EQ(g.solutionValid, 0);
    XMApiAuxIntegratedSolutionForOutput aux;
    aux.ecefPos[1] = 3;
    aux.rms[7] = 2;
    aux.reset();
    EXPECT_EQ(aux.ecefPos[1], 0.0);
    EXPECT_EQ(aux.rms[7], 1000.0f);
    EXPECT_FALSE(visorApi_VisorIsPresented());
    ApiVisorSolution v;
    // Filled beforehand to show that the call clears the record when no visor is present.
    v.valid = 1;
    v.heading = 2;
    visorApi_GetVisorData(v);
    EXPECT_EQ(v.valid, 0);
    EXPECT_EQ(v.heading, 0.0);
    EXPECT_EQ(xmGetMsInt(), 10u);
    EXPECT_EQ(xmGetWeekDayReq(), 0u);
    char name[4] = "abc";
    // The 0 result goes with an untouched buffer.
    EXPECT_EQ(get_name_of_swap_port_QIMU(name), 0);
    EXPECT_STREQ(name, "abc");
}

TEST(XmHost, AssertFailedLogsAndReturns) {
    EXPECT_EQ(xmCapturedStdout([] { assert_failed("a", 7, "b"); }), "AF: file a; line 7; (b)\n\n");
}

TEST(XmHost, FormatStringCutsAt511) {
    // The result is cut at 511 characters without an error, so longer text loses its end.
    const std::string long_(700, 'x');
    EXPECT_EQ(format_string("%s", long_.c_str()).size(), 511u);
    EXPECT_EQ(format_string("%d-%s", 4, "a"), "4-a");
}

TEST(XmHost, SemaphoreCountsAndRefusesBeyondMaximum) {
    XMBinSemaphore s;
    EXPECT_FALSE(s.wait(0));
    std::string out = xmCapturedStdout([&] {
        // The count stops at 100: post number 101 is dropped with a message, and the 100 before it
        // can still be taken.
        for (int i = 0; i < 101; ++i) {
            s.post();
        }
    });
    EXPECT_EQ(out, "XMBinSemaphore::post() : cannot signal semaphore: count would exceed maximum\n");
    int taken = 0;
    while (s.wait(0)) {
        ++taken;
    }
    EXPECT_EQ(taken, 100);
}
