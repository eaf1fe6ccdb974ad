/*
 * Drives a per-client subscription manager and checks what its calls leave behind in the message
 * list, the configuration and the batches handed to the module. Changes queue up in the manager
 * until syncWithMosaic passes them on, while initialize(true) sends what it restores by itself.
 * RecordingServices stands in for the module and Bluetooth calls and keeps what they were given.
 * Entries in the configuration outlive a manager, which is how a second manager with the same
 * client name can pick them up.
 */
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "notification/SysNotification.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"

using cachetest::configText;
using cachetest::RecordingServices;
using cachetest::sub;
using namespace util::notification;

namespace {

// Gives the tests the stored tuples, as the writer has them.
struct Exposed : MsgSubscriptionManager {
    using MsgSubscriptionManager::MsgSubscriptionManager;
    // Hands out a reference, so a count lowered by onMsgReported shows in the list itself; at()
    // throws for an index past the end.
    MsgSubscription& stored(std::size_t i) { return subscriptions.at(i); }
};

struct BaseModeWatcher {
    int posts = 0;
    void on(const Poco::AutoPtr<SysUpdateBatteryLevelNotification>& n) {
        // Other battery levels posted on the same centre are not counted.
        if (n->getLevel() == 2)
            ++posts;
    }
};

}  // namespace

TEST(MsgSubscription, ResubscribeReplacesAndQueuesTheRemovalFirst) {
    RecordingServices rec;
    MsgSubscriptionManager m("tcp_b");
    m.initialize(true);
    m.subscribe(sub(RVS_PV, 1000));
    m.subscribe(sub(RVS_EE));
    m.syncWithMosaic();
    // Same kind with a new interval: the old entry goes out as a copy with flag 0x0800, and the
    // new one joins the end of the list, which leaves RVS_EE first.
    m.subscribe(sub(RVS_PV, 5000));
    EXPECT_EQ(m.syncWithMosaic(), 0);
    ASSERT_EQ(rec.batches.size(), 2u);  // initialize sends nothing for a client with no stored entry
    EXPECT_EQ(rec.batches[1].second,
              (std::vector<MsgSubscription>{sub(RVS_PV, 1000, 0, 0x0800), sub(RVS_PV, 5000)}));
    EXPECT_EQ(m.getMessages(), (std::vector<MsgSubscription>{sub(RVS_EE), sub(RVS_PV, 5000)}));
    EXPECT_EQ(configText("extra.enabled_zek_messages.tcp_b.rvs_PV[@interval]"), "5000");

    // Unsubscribing something not subscribed queues nothing; a different interval is the caller's.
    m.unsubscribe(sub(RVS_DT));
    // The entry is found by its kind alone, and the queued removal carries the interval 200 given
    // here, not the stored one.
    m.unsubscribe(sub(RVS_EE, 200));
    m.syncWithMosaic();
    EXPECT_EQ(rec.batches.back().second, (std::vector<MsgSubscription>{sub(RVS_EE, 200, 0, 0x0800)}));
    EXPECT_EQ(configText("extra.enabled_zek_messages.tcp_b.rvs_EE[@interval]"), "<missing>");
    EXPECT_EQ(m.getChangeCounter(), 5);
    m.unsubscribeAll();
}

TEST(MsgSubscription, CorrectionsMakeABaseWhileAnyClientSendsThem) {
    RecordingServices rec;
    BaseModeWatcher watcher;
    auto system = cachetest::centre(eMsgType::SYSTEM);
    Poco::NObserver<BaseModeWatcher, SysUpdateBatteryLevelNotification> o(watcher, &BaseModeWatcher::on);
    system->addObserver(o);
    {
        // Both clients send the same correction, so base mode has two users: the unsubscribe of a
        // leaves one, and the mode ends when b is destroyed at the end of the block.
        MsgSubscriptionManager a("tcp_c"), b("tcp_d");
        a.subscribe(sub(RTCM3_1005, 1000));
        b.subscribe(sub(RTCM3_1005, 1000));
        EXPECT_EQ(configText("par.base.mode.rtcm3"), "on");
        a.unsubscribe(sub(RTCM3_1005, 1000));
        EXPECT_EQ(configText("par.base.mode.rtcm3"), "on");
        // Read while b still exists, so whatever is posted when base mode ends stays out of this
        // count.
        EXPECT_EQ(watcher.posts, 2);
        EXPECT_EQ(rec.setAsBaseCalls, 2);
        // b goes away still subscribed: its use is given back.
    }
    EXPECT_EQ(configText("par.base.mode.rtcm3"), "off");
    EXPECT_EQ(configText("par.base.mode.cmr"), "off");
    // The observer refers to the local watcher, so it has to leave the centre before the test
    // returns.
    system->removeObserver(o);
}

TEST(MsgSubscription, CountsDownAndSwitchesOff) {
    RecordingServices rec;
    {
        Exposed m("tcp_e");
        m.subscribe(sub(RVS_PV, 0, 3));
        m.subscribe(sub(RVS_SV, 0, -2));
        m.subscribe(sub(RVS_DP, 0, 0));
        // The count runs 3, 2, 1, 0. At 0 the entry gets flag 0x0800, stored as decimal 2048, but
        // keeps its place in the list, so indexes 1 and 2 below still fit.
        for (int i = 0; i < 3; ++i)
            m.onMsgReported(m.stored(0));
        EXPECT_EQ(m.stored(0), sub(RVS_PV, 0, 0, 0x0800));
        EXPECT_EQ(configText("extra.enabled_zek_messages.tcp_e.rvs_PV[@count]"), "0");
        EXPECT_EQ(configText("extra.enabled_zek_messages.tcp_e.rvs_PV[@flags]"), "2048");
        m.onMsgReported(m.stored(1));
        m.onMsgReported(m.stored(2));
        // Negative counts and a count of 0 from the start do not run down, and neither entry gets
        // the flag.
        EXPECT_EQ(m.stored(1), sub(RVS_SV, 0, -2));
        EXPECT_EQ(m.stored(2), sub(RVS_DP));
        EXPECT_EQ(configText("extra.enabled_zek_messages.tcp_e.rvs_SV[@count]"), "-2");
    }
    // The same client name makes this manager read what m left in the configuration; the entry
    // that ran out is not restored.
    MsgSubscriptionManager again("tcp_e");
    again.initialize(true);
    EXPECT_EQ(again.getMessages(), (std::vector<MsgSubscription>{sub(RVS_SV, 0, -2), sub(RVS_DP)}));
}

TEST(MsgSubscription, RestoreSkipsSwitchedOffAndUnknownAndSendsOneBatch) {
    RecordingServices rec;
    MsgSubscriptionManager m("restore_a");
    m.initialize(true);
    EXPECT_EQ(m.getMessages(), (std::vector<MsgSubscription>{sub(RVS_PV, 1000)}));
    // The one batch comes from initialize(true) itself, as no sync is called here.
    ASSERT_EQ(rec.batches.size(), 1u);
    EXPECT_EQ(rec.batches[0],
              (std::pair<std::string, std::vector<MsgSubscription>>{"restore_a", {sub(RVS_PV, 1000)}}));

    MsgSubscriptionManager d("drop_a");
    // With false nothing is restored, and the client has no node left in the configuration.
    d.initialize(false);
    EXPECT_TRUE(d.getMessages().empty());
    EXPECT_FALSE(ConfigUtil::getInstance().has("extra.enabled_zek_messages.drop_a"));
}

TEST(MsgSubscription, EpochCounterAndPaths) {
    RecordingServices rec;
    const struct {
        const char* client;
        const char* path;
    } paths[] = {
        {"logger_a", "par.out.epochs.cur.file.a"},     {"logger_", "par.out.epochs.cur."},
        {"tcp_a", "par.out.epochs.dev.tcp.a"},         {"ntrip_1", "par.out.epochs.dev.ntrip._1"},
        {"xlogger_a", "par.out.epochs.dev.xlogger.a"},
    };
    // The name is split at the underscore, but a part starting with a digit keeps it, as in
    // "ntrip._1". Names count as loggers by how they begin, so "xlogger_a" goes under "dev".
    for (const auto& p : paths)
        EXPECT_EQ(MsgSubscriptionManager::getConfigEpochsPath(p.client), p.path);

    MsgSubscriptionManager m("tcp_a");
    m.subscribe(sub(RVS_RT));
    EXPECT_EQ(configText("par.out.epochs.dev.tcp.a"), "0");
    auto rt = m.getMessages()[0];
    // Passing a copy is enough here, since the epoch counter lives in the configuration: 0 at the
    // subscribe, then 2 after two reports.
    m.onMsgReported(rt);
    m.onMsgReported(rt);
    EXPECT_EQ(configText("par.out.epochs.dev.tcp.a"), "2");

    MsgSubscriptionManager anonymous("");
    anonymous.subscribe(sub(RVS_RT));
    auto rt2 = anonymous.getMessages()[0];
    anonymous.onMsgReported(rt2);
    EXPECT_EQ(configText("par.out.epochs.dev.tcp.a"), "2");
    EXPECT_EQ(configText("par.out.epochs.dev."), "<missing>");
}

TEST(MsgSubscription, BluetoothMessagesAndModuleRefusal) {
    RecordingServices rec;
    MsgSubscriptionManager m("bt_a");
    m.subscribe(sub(RVS_BD, 2000));
    m.subscribe(sub(RVS_PV, 2000));
    m.unsubscribe(sub(RVS_BD));
    // RVS_PV leaves no trace here: of the two kinds, RVS_BD alone reaches the Bluetooth service.
    EXPECT_EQ(rec.bluetooth, (std::vector<std::string>{"on BD 2000 bt_a", "off BD bt_a"}));

    // The module's result comes back from syncWithMosaic unchanged, and the queue is emptied even
    // so; the next sync hands over an empty batch.
    rec.moduleResult = 7;
    EXPECT_EQ(m.syncWithMosaic(), 7);
    rec.moduleResult = 0;
    EXPECT_EQ(m.syncWithMosaic(), 0);
    EXPECT_TRUE(rec.batches.back().second.empty());  // the refused batch is not sent again
}

TEST(MsgSubscription, WithoutModuleControllerChangesAreDroppedQuietly) {
    cachetest::loadConfig();
    // The services are one shared instance, so the defaults are put in explicitly before the
    // manager is used.
    MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
    MsgSubscriptionManager m("tcp_f");
    m.subscribe(sub(RVS_PV, 1000));
    m.subscribe(sub(RVS_BE, 1000));
    EXPECT_EQ(m.syncWithMosaic(), 0);
    m.unsubscribeAll();
}
