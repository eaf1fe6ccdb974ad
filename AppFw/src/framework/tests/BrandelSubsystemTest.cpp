/*
 * Checks that a subsystem which overrides none of the optional hooks can be started, stopped and
 * reinitialized without side effects. Poco's own reinitialize would call uninitialize and then
 * initialize, which would leave both counters at 1.
 */
#include "framework/BrandelSubsystem.h"

#include <Poco/AutoPtr.h>

#include <gtest/gtest.h>

namespace {

// Counts the framework calls it receives; overrides neither start nor stop nor reinitialize.
class CountingSubsystem : public BrandelSubsystem {
public:
    const char* name() const override { return "Counting"; }
    void initialize(Poco::Util::Application&) override { ++initialized; }
    void uninitialize() override { ++uninitialized; }
    int initialized = 0;
    int uninitialized = 0;
};

class TestApp : public Poco::Util::Application {};

TEST(BrandelSubsystem, DefaultsDoNothing) {
    // AutoPtr takes over the reference that new creates and releases it at the end.
    Poco::AutoPtr<CountingSubsystem> s(new CountingSubsystem);
    TestApp app;
    s->start();
    s->stop();
    s->reinitialize(app);
    EXPECT_EQ(s->initialized, 0) << "reinitialize must not run an initialise cycle";
    EXPECT_EQ(s->uninitialized, 0) << "reinitialize must not run an uninitialise cycle";
}

}  // namespace
