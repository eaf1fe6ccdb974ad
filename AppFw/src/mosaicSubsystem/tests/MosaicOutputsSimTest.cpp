/*
 * Runs the way from a client's subscription manager through the controller to a simulated module,
 * and checks the state the module ends up in instead of the command text. A test subscribes or
 * unsubscribes on a MsgSubscriptionManager, and syncWithMosaic() then passes the changes as a
 * batch through the global MsgSubscriptionServices to the controller, which sends commands over a
 * real connection. The fixture redirects those global services to its own controller and has to
 * put them back afterwards.
 */
#include <memory>
#include <set>
#include <string>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "OutputTestConfig.h"
#include "gnsssim/Simulator.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"

using namespace util::notification;
using Names = std::set<std::string>;

namespace {

// Clients' subscription managers drive the link as the application does; the simulator's state
// shows what the module was told.
class MosaicOutputsSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useOutputTestConfig();
        gnsssim::SimSettings s;
        // Port 0 lets the system choose a free port. The real number is known only after start(),
        // so the configuration is written after that and before the controller connects.
        s.commandPort = 0;
        s.sbfPort = 0;
        s.nmeaPort = 0;
        s.login.password1 = "pw1";
        s.login.password2 = "pw2";
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();
        ASSERT_EQ(ConfigUtil::getInstance().setString("mosaic_config.mosaic_ctrl_port.number",
                                                      std::to_string(sim->commandPort()), false),
                  0);
        link = new MosaicControllerSubsystem(nullptr);
        link->connectLink();
        ASSERT_TRUE(link->isConnected());
        // Sends the stream intervals to the module, so it needs the connection to be up.
        link->messagesUtil().initialize();

        // The services are global to the process; the copy lets TearDown undo the redirection.
        saved = MsgSubscriptionServices::instance();
        // A plain pointer that keeps nothing alive: the lambda may be called only as long as link
        // holds the controller.
        MosaicMessageOutputIF* outputs = link.get();
        MsgSubscriptionServices::instance().enableDisableMessages =
            [outputs](const std::vector<MsgSubscription>& batch, const std::string& client) {
                return outputs->enableDisableMessages(batch, client);
            };
        MsgSubscriptionServices::instance().setAsBase = [] {};
    }

    void TearDown() override {
        // Restored first, so that nothing can reach the controller through the lambda once the
        // next line lets go of it. The simulator stops last, after its client.
        MsgSubscriptionServices::instance() = saved;
        link = nullptr;
        sim->stop();
    }

    // The messages are compared as sets, so the order in which they were switched on doesn't
    // matter.
    Names sbf(int stream) { return sim->module().sbfStreams()[stream].messages; }
    Names nmea(int stream) { return sim->module().nmeaStreams()[stream].messages; }
    Names corrections(const char* kind) { return sim->module().outputs(kind, "IPS3"); }

    std::unique_ptr<gnsssim::Simulator> sim;
    Poco::AutoPtr<MosaicControllerSubsystem> link;
    MsgSubscriptionServices saved;
};

MsgSubscription sub(TYPE type, int interval) {
    return {type, interval, 0, 0, 0};
}

}  // namespace

TEST_F(MosaicOutputsSimTest, SubscriptionsOfSeveralClientsBecomeModuleOutputs) {
    const auto sbfStreams = sim->module().sbfStreams();
    EXPECT_EQ(sbfStreams.at(1).interval, "msec100");
    EXPECT_EQ(sbfStreams.at(2).interval, "sec1");
    EXPECT_EQ(sbfStreams.at(3).interval, "sec5");
    EXPECT_EQ(sim->module().nmeaStreams().at(3).interval, "sec5");

    auto first = std::make_unique<MsgSubscriptionManager>("tcp_1");
    for (const auto& s : {sub(SBF_PVTGeodetic, 1000), sub(NMEA_GGA, 1000), sub(RTCM3_1004, 1000),
                          sub(RTCM_23, 1000), sub(RTCM_24, 1000), sub(CMR_0, 1000)})
        first->subscribe(s);
    // The subscriptions above are expected at the module only after this call, which hands them
    // over.
    ASSERT_EQ(first->syncWithMosaic(), 0);
    // GGA brings the blocks it is rewritten from.
    const Names ggaBlocks{"DOP", "PVTCartesian", "PVTGeodetic", "PosCovCartesian"};
    EXPECT_EQ(sbf(2), ggaBlocks);
    EXPECT_EQ(sim->module().sbfStreams()[2].connection, "IPS1");
    EXPECT_EQ(nmea(2), (Names{"GGA", "ZDA"}));
    EXPECT_EQ(corrections("RTCMv3"), Names{"RTCM1004"});
    EXPECT_EQ(corrections("RTCMv2"), Names{"RTCM23|24"});
    EXPECT_EQ(corrections("CMRv2"), Names{"CMR0"});
    // The simulator files a setting under the command name joined with its first argument, so each
    // interval group has an entry of its own.
    EXPECT_EQ(sim->module().setting("setRTCMv3IntervalRTCM1003|4"), "RTCM1003|4, 1.0");
    EXPECT_EQ(sim->module().setting("setRTCMv2IntervalRTCM23|24"), "RTCM23|24, 1");
    EXPECT_EQ(sim->module().setting("setCMRv2IntervalCMR0"), "CMR0, 1.0");

    auto second = std::make_unique<MsgSubscriptionManager>("tcp_2");
    second->subscribe(sub(RTCM3_1004, 5000));
    second->subscribe(sub(SBF_PVTGeodetic, 1000));
    ASSERT_EQ(second->syncWithMosaic(), 0);
    // Three holders: the first client's subscription, the second client's, and GGA, which needs
    // the block as well.
    EXPECT_EQ(link->messagesUtil().countOf({SBF_PVTGeodetic, 1000, ""}), 3);

    // A new interval for a subscribed message moves it to another stream.
    first->subscribe(sub(SBF_PVTGeodetic, 5000));
    ASSERT_EQ(first->syncWithMosaic(), 0);
    EXPECT_EQ(sbf(3), Names{"PVTGeodetic"});
    EXPECT_EQ(sbf(2), ggaBlocks) << "still the second client's and GGA's";

    first->unsubscribeAll();
    ASSERT_EQ(first->syncWithMosaic(), 0);
    EXPECT_EQ(corrections("RTCMv3"), Names{"RTCM1004"}) << "the second client still needs it";
    // With the first client's 1000 ms gone, the second client's 5000 ms alone sets the group's
    // interval.
    EXPECT_EQ(sim->module().setting("setRTCMv3IntervalRTCM1003|4"), "RTCM1003|4, 5.0");
    EXPECT_EQ(corrections("RTCMv2"), Names{});
    EXPECT_EQ(corrections("CMRv2"), Names{});
    EXPECT_EQ(nmea(2), Names{});
    EXPECT_EQ(sbf(3), Names{});
    EXPECT_EQ(sbf(2), Names{"PVTGeodetic"});

    // A client that goes away releases everything it held.
    second.reset();
    EXPECT_EQ(corrections("RTCMv3"), Names{});
    EXPECT_EQ(sbf(2), Names{});
}

TEST_F(MosaicOutputsSimTest, AReleaseWithAnotherIntervalAndARefusedCommandLeaveNoStaleOutput) {
    MsgSubscriptionManager client("tcp_3");
    client.subscribe(sub(SBF_ReceiverTime, 1000));
    ASSERT_EQ(client.syncWithMosaic(), 0);
    ASSERT_EQ(sbf(2), Names{"ReceiverTime"});
    // The release names another interval than the subscription had.
    client.unsubscribe(sub(SBF_ReceiverTime, 5000));
    // The block must leave Stream2, where it was switched on, and the count at 5000 must stay at 0
    // rather than turn negative.
    ASSERT_EQ(client.syncWithMosaic(), 0);
    EXPECT_EQ(sbf(2), Names{});
    EXPECT_EQ(link->messagesUtil().countOf({SBF_ReceiverTime, 5000, ""}), 0);

    gnsssim::Faults refuse;
    // The simulator refuses this command until the faults are replaced, unlike the one-time
    // refusal of the recording link in the unit tests.
    refuse.refuseCommand = "setRTCMv3Output";
    sim->module().setFaults(refuse);
    client.subscribe(sub(RTCM3_1012, 1000));
    // The refusal is reported to the caller, but the subscription stays counted and waits for the
    // next batch.
    EXPECT_EQ(client.syncWithMosaic(), 1);
    EXPECT_EQ(corrections("RTCMv3"), Names{});
    sim->module().setFaults(gnsssim::Faults{});

    MsgSubscriptionManager other("tcp_4");
    other.subscribe(sub(NMEA_GGA, 5000));
    // This client asked only for GGA; its batch also carries the RTCM1012 output that was refused
    // earlier.
    ASSERT_EQ(other.syncWithMosaic(), 0);
    EXPECT_EQ(corrections("RTCMv3"), Names{"RTCM1012"}) << "resent with the next batch";
    EXPECT_EQ(nmea(3), (Names{"GGA", "ZDA"}));
    client.unsubscribeAll();
    other.unsubscribeAll();
    ASSERT_EQ(client.syncWithMosaic(), 0);
    ASSERT_EQ(other.syncWithMosaic(), 0);
    EXPECT_EQ(corrections("RTCMv3"), Names{});
    EXPECT_EQ(nmea(3), Names{});
}
