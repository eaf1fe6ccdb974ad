/*
 * Checks a terminal object that has no text output and exists to hold message subscriptions under
 * a name. Constructing it registers the name in the store's terminal table, initialize deals with
 * subscriptions stored under that name, and syncWithMosaic hands the current ones to a service
 * hook. The fixture replaces that hook with a recorder for each test.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "ntripSubsystem/NtripTolkController.h"
#include "platform/RootPath.h"

namespace {

using namespace util::notification;

class NtripTerminalTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("ntripterm");
        platform::setRootDirForTesting(dir.path());
        // Contains one stored subscription for ntrip_t, so the test can see it being discarded.
        testsupport::writeFile(
            dir / "TolkConfig.xml",
            "<config><par><base><mode><cmr>off</cmr><rtcm>off</rtcm><rtcm3>off</rtcm3></mode>"
            "</base></par><extra><enabled_zek_messages><ntrip_t>"
            "<rvs_PV interval=\"1000\" phase=\"0\" count=\"0\" flags=\"0\"/>"
            "</ntrip_t></enabled_zek_messages></extra></config>");
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(dir / "TolkConfig.xml"), 0);
        for (int c = 0; c <= 6; ++c) {
            ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                            std::make_shared<zek::NotificationCenter>());
        }
    }
    void SetUp() override {
        MsgSubscriptionServices::instance().enableDisableMessages =
            [this](const std::vector<MsgSubscription>& b, const std::string& client) {
                // Keeps client name and batch together; the 0 reports success.
                batches.emplace_back(client, b);
                return 0;
            };
    }
    // The hook captures this fixture, so leaving it installed would leave a dangling pointer
    // behind.
    void TearDown() override { MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults(); }
    std::vector<std::pair<std::string, std::vector<MsgSubscription>>> batches;
};

TEST_F(NtripTerminalTest, CarriesSubscriptionsAndDiscardsText) {
    NtripTolkController terminal("ntrip_t");
    EXPECT_EQ(terminal.getTerm(), "ntrip_t");
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("ntrip_t"), &terminal);
    // A name that is already taken keeps its first owner; the second object must not replace it.
    NtripTolkController second("ntrip_t");
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("ntrip_t"), &terminal) << "the first one stays";

    // Not restored: the stored subscription of the name is gone.
    ASSERT_TRUE(ConfigUtil::getInstance().has("extra.enabled_zek_messages.ntrip_t.rvs_PV"));
    // False means that stored subscriptions are not restored, and they are removed from the store
    // as well.
    terminal.initialize(false);
    EXPECT_FALSE(ConfigUtil::getInstance().has("extra.enabled_zek_messages.ntrip_t.rvs_PV"));
    EXPECT_TRUE(terminal.getMessages().empty());
    terminal.writeInto("");
    terminal.processInto("anything");
    terminal.subscribe(MsgSubscription{RVS_PV, 1000, 0, 0, 0});
    // Same message with another interval: it must replace the entry of 1000, not add a second one.
    terminal.subscribe(MsgSubscription{RVS_PV, 5000, 0, 0, 0});
    EXPECT_EQ(terminal.getMessages(), (std::vector<MsgSubscription>{MsgSubscription{RVS_PV, 5000, 0, 0, 0}}));
    EXPECT_EQ(terminal.syncWithMosaic(), 0);
    // Stops here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.back().first, "ntrip_t");
    terminal.unsubscribeAll();
    EXPECT_TRUE(terminal.getMessages().empty());
}

}  // namespace
