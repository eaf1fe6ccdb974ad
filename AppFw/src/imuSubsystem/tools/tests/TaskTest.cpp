/*
 * Checks how a task maps its logical priorities to the system's SCHED_RR range, and that its body
 * runs only after both init and start. The body reports back through a probe shared between the
 * two threads, and the test polls that probe for a limited time.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>

#include "imuSubsystem/tools/xmtask.h"

namespace {

// The flags are atomic because the task thread writes them while the test thread reads them. The
// task pointer is plain and must be set before start().
struct TaskProbe {
    std::atomic<bool> ran{false};
    std::atomic<bool> startedSeen{false};
    XMTask* task = nullptr;
};

void probeBody(void* arg) {
    auto* p = static_cast<TaskProbe*>(arg);
    // Stored before ran, so a test that has seen ran also sees the final value of startedSeen.
    p->startedSeen = p->task->isStarted();
    p->ran = true;
}

// Gives up after 500 sleeps of 2 ms, about a second, so the caller must still check ran.
void waitRan(const TaskProbe& p) {
    for (int i = 0; i < 500 && !p.ran; ++i) {
        XMTask::sleep(2);
    }
}

}  // namespace

TEST(XmTask, PriorityMappingOverTheRealTimeRange) {
    TaskProbe probe;
    XMTask t("TPRI", 0, 18, probeBody, &probe);
    const int lo = sched_get_priority_min(SCHED_RR);
    const int hi = sched_get_priority_max(SCHED_RR);
    EXPECT_EQ(t.nativeMin(), lo);
    EXPECT_EQ(t.nativeMax(), hi);
    if (lo == 1 && hi == 99) {
        // The scales run in opposite directions: over 1 to 99, logical 18 gives 100 - 18 = 82,
        // while logical 100 ends at the lowest native value, 1.
        EXPECT_EQ(t.toNative(18), 82);
        EXPECT_EQ(t.toLogical(95), 5);
    }
    EXPECT_EQ(t.toNative(1), hi);
    EXPECT_EQ(t.toNative(100), lo);
    EXPECT_FALSE(t.setPriority(0));
    EXPECT_FALSE(t.setPriority(101));
    // The refused values 0 and 101 left the priority as constructed.
    EXPECT_EQ(t.getPriority(), 18);
    EXPECT_FALSE(t.setPriorityByNativePriority(lo - 1));
    EXPECT_FALSE(t.setPriorityByNativePriority(hi + 1));
    EXPECT_EQ(t.getStackSize(), 0u);
}

TEST(XmTask, DefaultTaskStartsOnlyAfterInitAndBodyRunsAfterStart) {
    // Declared before the task, so it is destroyed after it.
    TaskProbe probe;
    XMTask t;
    probe.task = &t;
    t.start();
    XMTask::sleep(20);
    EXPECT_FALSE(probe.ran) << "not initialised: start does nothing";
    t.init("TRUN", 65536, 50, probeBody, &probe);
    t.init("OTHER", 1, 1, nullptr, nullptr);  // ignored
    EXPECT_EQ(t.getStackSize(), 65536u);
    EXPECT_EQ(t.getPriority(), 50);
    t.start();
    t.start();
    waitRan(probe);
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.startedSeen) << "the body runs only after start has finished";
}
