/*
 * Checks how MosaicMessagesUtil turns batches of subscriptions from named clients into text
 * commands for the module, and how the name classes map message types to command arguments. The
 * fixture connects the utility to a link that only records, so a test hands in a batch through
 * apply() and compares the exact commands, in order, that came out. The utility keeps its counts
 * from batch to batch, so within a test each expectation depends on what earlier batches took and
 * released. Further tests cover refused commands, a bad stream table and clients on several
 * threads.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OutputTestConfig.h"
#include "mosaicSubsystem/MosaicMessagesUtil.h"
#include "mosaicSubsystem/MosaicOutputNames.h"

using namespace util::notification;
using Commands = std::vector<std::string>;

namespace {

// Builds an enabling entry; the interval and phase are in milliseconds. The phase is only put to
// use when the flags carry 0x2, as the RVS_DO test shows.
MsgSubscription on(TYPE type, int interval, int phase = 0, unsigned short flags = 0) {
    return {type, interval, phase, 0, flags};
}

// The flag 0x800 is what makes an entry a release. The type and interval alone would read as one
// more enable.
MsgSubscription off(TYPE type, int interval) {
    return {type, interval, 0, 0, 0x800};
}

// Records every command; refuses the first one that contains `failOn`.
class FakeLink : public MosaicControllerIF {
  public:
    // The command is recorded before the refusal is decided, so a refused command also shows up in
    // take(). The refusal clears failOn, which lets the same command pass when it is sent again.
    // The code 4 is what callers are expected to hand back.
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        replies.clear();
        sent.push_back(command);
        if (!failOn.empty() && command.find(failOn) != std::string::npos) {
            failOn.clear();
            return 4;
        }
        return 0;
    }
    Commands take() {
        Commands all = std::move(sent);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before the next batch is recorded.
        sent.clear();
        return all;
    }
    Commands sent;
    std::string failOn;
};

class MosaicOutputsTest : public ::testing::Test {
  protected:
    // The test configuration has to be in place before initialize(), which sends the stream
    // intervals taken from it. Those commands are moved to initCommands, so the first apply() of a
    // test returns nothing but its own.
    void SetUp() override {
        useOutputTestConfig();
        util.setInvalidateHook([this](TYPE type) { invalidated.push_back(type); });
        util.initialize();
        initCommands = link.take();
    }

    // Sends one batch as one client and returns just the commands it caused. The result is checked
    // with EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // Batches that are meant to fail call the utility directly.
    Commands apply(const std::vector<MsgSubscription>& batch, const std::string& client = "tcp_1") {
        EXPECT_EQ(util.enableDisableMessages(batch, client), 0);
        return link.take();
    }

    // Counts are held per type, interval and profile. The profile stays empty for the tcp clients
    // and is a name such as NTR1 for the ntrip ones.
    int count(TYPE type, int interval, const std::string& profile = "") {
        return util.countOf({type, interval, profile});
    }

    // Must stay declared before util, which is constructed with a reference to it; members are
    // initialized in declaration order.
    FakeLink link;
    MosaicMessagesUtil util{link};
    Commands initCommands;
    std::vector<TYPE> invalidated;
};

// Goes through both conversions of a name class: type number to the class's own value, then value
// to text. A type the class does not know gives an empty string instead of dereferencing an empty
// result.
template <class C>
std::string nameFor(std::uint32_t type) {
    const auto value = C::toType(static_cast<TYPE>(type));
    return value ? C::toString(*value) : std::string();
}

}  // namespace

TEST(MosaicOutputNames, EachClassNamesItsOwnMessagesOnly) {
    // One message type with the text expected from each of the six name classes, in the order in
    // which the loop below checks them.
    struct Row {
        std::uint32_t type;
        const char *cmr, *r2, *r2obs, *r2out, *r3, *r3out;
    };
    // The interval classes name groups and the RTCM 3 output class names single messages: type 66
    // has its interval set as RTCM1001|2 but is switched as RTCM1001, and 120 belongs to MSM7 but
    // is switched as RTCM1097. In RTCM 2 the output itself can be shared, as types 62 and 63 both
    // give RTCM23|24.
    const Row rows[] = {
        {48, "CMR0", "", "", "", "", ""},
        {51, "CMR3", "", "", "", "", ""},
        {52, "", "RTCM1", "", "RTCM1", "", ""},
        {57, "", "", "RTCM18|19", "RTCM18|19", "", ""},
        {60, "", "", "RTCM20|21", "RTCM20|21", "", ""},
        {61, "", "RTCM22", "", "RTCM22", "", ""},
        {62, "", "RTCM23|24", "", "RTCM23|24", "", ""},
        {63, "", "RTCM23|24", "", "RTCM23|24", "", ""},
        {65, "", "RTCM32", "", "RTCM32", "", ""},
        {66, "", "", "", "", "RTCM1001|2", "RTCM1001"},
        {77, "", "", "", "", "RTCM1011|12", "RTCM1012"},
        {78, "", "", "", "", "RTCM1013", "RTCM1013"},
        {79, "", "", "", "", "", ""},
        {91, "", "", "", "", "RTCM1029", "RTCM1029"},
        {96, "", "", "", "", "RTCM1042", "RTCM1042"},
        {100, "", "", "", "", "MSM1", "RTCM1071"},
        {120, "", "", "", "", "MSM7", "RTCM1097"},
        {142, "", "", "", "", "MSM1", "RTCM1131"},
        {148, "", "", "", "", "MSM7", "RTCM1137"},
        {149, "", "", "", "", "RTCM1230", "RTCM1230"},
        {150, "", "", "", "", "", ""},
        {152, "", "", "", "", "", ""},
        {1, "", "", "", "", "", ""},
        {293, "", "", "", "", "", ""},
    };
    for (const auto& r : rows) {
        // Adds the type number to a failure message, which would otherwise not tell which row
        // failed.
        SCOPED_TRACE(r.type);
        EXPECT_EQ(nameFor<Mosaic::CmrIntervalMsg>(r.type), r.cmr);
        EXPECT_EQ(nameFor<Mosaic::Rtcm2IntervalMsg>(r.type), r.r2);
        EXPECT_EQ(nameFor<Mosaic::Rtcm2IntervalObsMsg>(r.type), r.r2obs);
        EXPECT_EQ(nameFor<Mosaic::Rtcm2OutputMsg>(r.type), r.r2out);
        EXPECT_EQ(nameFor<Mosaic::Rtcm3IntervalMsg>(r.type), r.r3);
        EXPECT_EQ(nameFor<Mosaic::Rtcm3OutputMsg>(r.type), r.r3out);
    }
    EXPECT_EQ(Mosaic::Rtcm3IntervalMsg::toType(RTCM3_1230), Mosaic::Rtcm3IntervalMsg::RTCM1230);
    // RTCM1230 is the highest value of the output class, so the bounds check at the end of this
    // test uses 71.
    EXPECT_EQ(static_cast<int>(*Mosaic::Rtcm3OutputMsg::toType(RTCM3_1230)), 70);
    // One past the last value names nothing.
    EXPECT_EQ(Mosaic::CmrIntervalMsg::toString(static_cast<Mosaic::CmrIntervalMsg::Type>(4)), "");
    EXPECT_EQ(Mosaic::Rtcm2IntervalMsg::toString(static_cast<Mosaic::Rtcm2IntervalMsg::Type>(9)), "");
    EXPECT_EQ(Mosaic::Rtcm2IntervalObsMsg::toString(static_cast<Mosaic::Rtcm2IntervalObsMsg::Type>(2)), "");
    EXPECT_EQ(Mosaic::Rtcm2OutputMsg::toString(static_cast<Mosaic::Rtcm2OutputMsg::Type>(11)), "");
    EXPECT_EQ(Mosaic::Rtcm3IntervalMsg::toString(static_cast<Mosaic::Rtcm3IntervalMsg::Type>(23)), "");
    EXPECT_EQ(Mosaic::Rtcm3OutputMsg::toString(static_cast<Mosaic::Rtcm3OutputMsg::Type>(71)), "");
}

// At initialization each stream gets an SBF and an NMEA command, in stream order, with 100 ms
// written as msec100 and 1000 ms as sec1.
TEST_F(MosaicOutputsTest, StreamsGetTheirIntervalsAndTheMinimumIntervalIsChecked) {
    EXPECT_EQ(initCommands, (Commands{"setSBFOutput,Stream1,,,msec100", "setNMEAOutput,Stream1,,,msec100",
                                      "setSBFOutput,Stream2,,,sec1", "setNMEAOutput,Stream2,,,sec1",
                                      "setSBFOutput,Stream3,,,sec5", "setNMEAOutput,Stream3,,,sec5"}));
    EXPECT_EQ(util.minIntervalMs(), 100);
    // 30 is rejected with 5, and 100 is accepted but is already the minimum. Neither may send a
    // command, which the empty record confirms for both.
    EXPECT_EQ(util.setMinInterval(30), 5);
    EXPECT_EQ(util.setMinInterval(100), 0);
    EXPECT_TRUE(link.take().empty());
    // Only Stream1 is faster than the new minimum and moves from 100 to 200 ms, yet the commands
    // of all three streams are sent again.
    EXPECT_EQ(util.setMinInterval(200), 0);
    EXPECT_EQ(link.take(), (Commands{"setSBFOutput,Stream1,,,msec200", "setNMEAOutput,Stream1,,,msec200",
                                     "setSBFOutput,Stream2,,,sec1", "setNMEAOutput,Stream2,,,sec1",
                                     "setSBFOutput,Stream3,,,sec5", "setNMEAOutput,Stream3,,,sec5"}));
    EXPECT_EQ(util.minIntervalMs(), 200);
    // The third command, the SBF one for Stream2, is refused, and its code 4 becomes the result.
    link.failOn = "Stream2";
    EXPECT_EQ(util.setMinInterval(500), 4);
    EXPECT_EQ(util.minIntervalMs(), 200) << "a refused stream leaves the minimum as it was";
}

// The streams run at 100, 1000 and 5000 ms. For 2000 both 100 and 1000 divide the request and the
// slower one wins; for 10000 it is 5000. Nothing but 100 divides 300, and nothing at all divides
// 150, which falls back to the fastest stream.
TEST_F(MosaicOutputsTest, ARequestGoesToTheSlowestStreamThatDividesIt) {
    EXPECT_EQ(util.getSbfNmeaSuitableInterval(2000), 1000);
    EXPECT_EQ(util.getSbfNmeaSuitableInterval(10000), 5000);
    EXPECT_EQ(util.getSbfNmeaSuitableInterval(300), 100);
    EXPECT_EQ(util.getSbfNmeaSuitableInterval(150), 100);
    // No stream runs at 50 ms: the fastest stream serves, never a stream without a name.
    ASSERT_EQ(util.setMinInterval(50), 0);
    link.take();
    // 50 would divide 150, but it is only the minimum and not an entry of the stream table, so the
    // answer has to remain 100.
    EXPECT_EQ(util.getSbfNmeaSuitableInterval(150), 100);
    // An interval of 0 asks for the fastest output and lands on Stream1.
    EXPECT_EQ(apply({on(SBF_PVTGeodetic, 0)}), Commands{"setSBFOutput,Stream1,IPS1,+PVTGeodetic"});
}

TEST_F(MosaicOutputsTest, SbfAndNmeaOutputsFollowTheirCounts) {
    // 2000 ms is served by the 1000 ms stream, so both blocks share Stream2 and are merged into
    // one command.
    EXPECT_EQ(apply({on(SBF_PVTGeodetic, 2000), on(SBF_ReceiverTime, 1000)}),
              Commands{"setSBFOutput,Stream2,IPS1,+PVTGeodetic+ReceiverTime"});
    // NMEA brings ZDA into the same stream, GGA the blocks it is rewritten from.
    EXPECT_EQ(apply({on(NMEA_GGA, 1000)}), (Commands{"setSBFOutput,Stream2,IPS1,+PVTCartesian+PosCovCartesian+DOP",
                                                     "setNMEAOutput,Stream2,IPS2,+ZDA+GGA"}));
    // The second client only raises counts that are already above zero, so nothing is sent. Its
    // release lowers them from 2 to 1 and is silent too; the commands go out when the first client
    // lets go.
    EXPECT_EQ(apply({on(NMEA_GGA, 1000)}, "tcp_2"), Commands{});
    EXPECT_EQ(count(NMEA_ZDA, 1000), 2);
    EXPECT_EQ(apply({off(NMEA_GGA, 1000)}, "tcp_2"), Commands{});
    EXPECT_EQ(apply({off(NMEA_GGA, 1000)}), (Commands{"setSBFOutput,Stream2,IPS1,-PVTCartesian-PosCovCartesian-DOP",
                                                      "setNMEAOutput,Stream2,IPS2,-ZDA-GGA"}));
    // ZDA is switched on again here because outputs are counted per stream, and Stream3 has not
    // carried it yet.
    EXPECT_EQ(apply({on(NMEA_TXT, 5000)}), Commands{"setNMEAOutput,Stream3,IPS2,+ZDA+TXTbase"});
    // ZDA is already on in Stream3 through TXT, so only RMC is added. PVTGeodetic is named here
    // because Stream3 lacks it; the GGA command above left it out since Stream2 already had it.
    EXPECT_EQ(apply({on(NMEA_RMC, 5000)}),
              (Commands{"setSBFOutput,Stream3,IPS1,+PVTCartesian+PVTGeodetic+PosCovCartesian+DOP",
                        "setNMEAOutput,Stream3,IPS2,+RMC"}));
    // Enabled and released in one batch: the module is not asked at all.
    EXPECT_EQ(apply({on(SBF_EndOfMeas, 100), off(SBF_EndOfMeas, 100)}), Commands{});
    EXPECT_EQ(count(SBF_EndOfMeas, 100), 0);
    EXPECT_EQ(apply({off(SBF_PVTGeodetic, 2000)}), Commands{"setSBFOutput,Stream2,IPS1,-PVTGeodetic"});
    // The hook reports a type when its output really goes off, NMEA before SBF within a batch.
    // EndOfMeas is absent because it was never switched on, and PVTGeodetic comes last because its
    // own subscription outlived GGA.
    EXPECT_EQ(invalidated, (std::vector<TYPE>{NMEA_ZDA, NMEA_GGA, SBF_PVTCartesian, SBF_PosCovCartesian, SBF_DOP,
                                              SBF_PVTGeodetic}));
}

// A release is matched to what the client took, not to the interval it names. Working out the
// stream from the release would send the command to Stream3 and leave Stream2 running.
TEST_F(MosaicOutputsTest, ADisableReleasesTheKeysItsEnableTookAndNeverGoesBelowZero) {
    EXPECT_EQ(apply({on(SBF_PVTGeodetic, 1000)}), Commands{"setSBFOutput,Stream2,IPS1,+PVTGeodetic"});
    // The stream of the disable's own interval (5000 ms) was never taken.
    EXPECT_EQ(apply({off(SBF_PVTGeodetic, 5000)}), Commands{"setSBFOutput,Stream2,IPS1,-PVTGeodetic"});
    // Both counts have to be zero: the one taken at 1000 was given back, and the one at 5000 was
    // neither raised nor pushed to -1.
    EXPECT_EQ(count(SBF_PVTGeodetic, 1000), 0);
    EXPECT_EQ(count(SBF_PVTGeodetic, 5000), 0);
    // A second release of the same subscription changes nothing.
    EXPECT_EQ(apply({off(SBF_PVTGeodetic, 1000)}), Commands{});
    EXPECT_EQ(count(SBF_PVTGeodetic, 1000), 0);
    EXPECT_EQ(apply({on(SBF_PVTGeodetic, 1000)}), Commands{"setSBFOutput,Stream2,IPS1,+PVTGeodetic"})
        << "a release below zero would have hidden this enable";
    // An enable taken at one minimum interval is released where it was taken after the minimum moved.
    EXPECT_EQ(apply({on(SBF_ReceiverTime, 0)}), Commands{"setSBFOutput,Stream1,IPS1,+ReceiverTime"});
    // Moving the minimum to 1000 changes what an interval of 0 stands for. The release still has
    // to name Stream1, where the block was switched on.
    ASSERT_EQ(util.setMinInterval(1000), 0);
    link.take();
    EXPECT_EQ(apply({off(SBF_ReceiverTime, 0)}), Commands{"setSBFOutput,Stream1,IPS1,-ReceiverTime"});
}

// The messages of a group share one interval, sent in seconds ahead of the output command. With
// keys at 1000 and 5000 ms the common divisor is 1000, so 1.0; once the 1000 ms key is gone, 5000
// alone gives 5.0.
TEST_F(MosaicOutputsTest, Rtcm3GroupsTakeTheGcdOfTheirIntervals) {
    EXPECT_EQ(apply({on(RTCM3_1004, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1003|4,1.0", "setRTCMv3Output,IPS3,+RTCM1004"}));
    EXPECT_EQ(apply({on(RTCM3_1003, 5000)}, "tcp_2"),
              (Commands{"setRTCMv3Interval,RTCM1003|4,1.0", "setRTCMv3Output,IPS3,+RTCM1003"}));
    EXPECT_EQ(apply({off(RTCM3_1004, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1003|4,5.0", "setRTCMv3Output,IPS3,-RTCM1004"}));
    // The group's last key: only the output goes off.
    EXPECT_EQ(apply({off(RTCM3_1003, 5000)}, "tcp_2"), Commands{"setRTCMv3Output,IPS3,-RTCM1003"});
    // Unlike the SBF blocks of a batch, these are not merged: each message sends its group's
    // interval and then its own output.
    EXPECT_EQ(apply({on(RTCM3_1001, 1000), on(RTCM3_1002, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1001|2,1.0", "setRTCMv3Output,IPS3,+RTCM1001",
                        "setRTCMv3Interval,RTCM1001|2,1.0", "setRTCMv3Output,IPS3,+RTCM1002"}));
    // RTCM1002 still holds the group, so the interval is sent again although its value stays at
    // 1.0.
    EXPECT_EQ(apply({off(RTCM3_1001, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1001|2,1.0", "setRTCMv3Output,IPS3,-RTCM1001"}));
    // Group intervals are limited at both ends: 50 ms is raised to 0.1 s, and 700000 ms, left
    // alone after the release below, is cut to 600.0 s.
    EXPECT_EQ(apply({on(RTCM3_1230, 50)}),
              (Commands{"setRTCMv3Interval,RTCM1230,0.1", "setRTCMv3Output,IPS3,+RTCM1230"}));
    // The divisor of 50 and 700000 is 50, so the interval stays at 0.1. RTCM1230 is already on, so
    // no output command follows.
    EXPECT_EQ(apply({on(RTCM3_1230, 700000)}, "tcp_2"), Commands{"setRTCMv3Interval,RTCM1230,0.1"});
    EXPECT_EQ(apply({off(RTCM3_1230, 50)}), Commands{"setRTCMv3Interval,RTCM1230,600.0"});
    // The receiver's own 4091 messages are not module outputs.
    EXPECT_EQ(apply({on(RTCM3_4091a, 1000), on(RTCM3_4091w, 1000)}), Commands{});
}

// Keys are counted per interval but the module has one switch per output and connection. Going by
// a single key's count would switch RTCM1005 off while another client still receives it at a
// different interval.
TEST_F(MosaicOutputsTest, AnOutputGoesOffOnlyWhenTheLastKeyThatNeedsItGoes) {
    // One message at two intervals (two clients) is one output of the connection.
    EXPECT_EQ(apply({on(RTCM3_1005, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1005|6,1.0", "setRTCMv3Output,IPS3,+RTCM1005"}));
    EXPECT_EQ(apply({on(RTCM3_1005, 10000)}, "tcp_2"), Commands{"setRTCMv3Interval,RTCM1005|6,1.0"});
    // Only the 10000 ms key is left, so the group slows from 1.0 to 10.0 s and the output stays
    // on.
    EXPECT_EQ(apply({off(RTCM3_1005, 1000)}), Commands{"setRTCMv3Interval,RTCM1005|6,10.0"})
        << "the other client still needs RTCM1005";
    EXPECT_EQ(apply({off(RTCM3_1005, 10000)}, "tcp_2"), Commands{"setRTCMv3Output,IPS3,-RTCM1005"});
    // RTCM 2 messages 23 and 24 share one output.
    EXPECT_EQ(apply({on(RTCM_23, 1000), on(RTCM_24, 1000)}),
              (Commands{"setRTCMv2Interval,RTCM23|24,1", "setRTCMv2Output,IPS3,+RTCM23|24",
                        "setRTCMv2Interval,RTCM23|24,1"}));
    // RTCM_24 still needs the shared output, so just the interval is repeated.
    EXPECT_EQ(apply({off(RTCM_23, 1000)}), Commands{"setRTCMv2Interval,RTCM23|24,1"});
    EXPECT_EQ(apply({off(RTCM_24, 1000)}), Commands{"setRTCMv2Output,IPS3,-RTCM23|24"});
}

// Clients may ask for any interval, as often as they like: what they released leaves no entry.
TEST_F(MosaicOutputsTest, ReleasedOutputsLeaveNothingBehind) {
    // The intervals run from 50 to 15000 ms, 300 different ones for each of two clients, and GGA
    // takes further keys for the blocks it needs. If a count that fell to zero kept its entry,
    // keysHeld() would grow with every round.
    for (int i = 1; i <= 300; ++i) {
        const int ms = 50 * i;
        for (const char* client : {"tcp_1", "ntrip_a"}) {
            apply({on(RTCM3_1005, ms), on(CMR_0, ms), on(RTCM_1, ms), on(NMEA_GGA, ms),
                   on(SBF_PVTGeodetic, ms)},
                  client);
            apply({off(RTCM3_1005, ms), off(CMR_0, ms), off(RTCM_1, ms), off(NMEA_GGA, ms),
                   off(SBF_PVTGeodetic, ms)},
                  client);
        }
    }
    EXPECT_EQ(util.keysHeld(), 0u);
    // What goes on and off afterwards is as on a fresh receiver.
    EXPECT_EQ(apply({on(RTCM3_1005, 1000)}),
              (Commands{"setRTCMv3Interval,RTCM1005|6,1.0", "setRTCMv3Output,IPS3,+RTCM1005"}));
    EXPECT_EQ(apply({off(RTCM3_1005, 1000)}), Commands{"setRTCMv3Output,IPS3,-RTCM1005"});
    EXPECT_EQ(util.keysHeld(), 0u);
}

// RTCM 2 intervals are sent as whole seconds, while CMR uses one decimal like RTCM 3.
TEST_F(MosaicOutputsTest, Rtcm2AndCmrIntervalsInTheirOwnUnits) {
    EXPECT_EQ(apply({on(RTCM_1, 1000)}),
              (Commands{"setRTCMv2Interval,RTCM1,1", "setRTCMv2Output,IPS3,+RTCM1"}));
    EXPECT_EQ(apply({on(RTCM_1, 5000)}, "tcp_2"), Commands{"setRTCMv2Interval,RTCM1,1"});
    // The remaining 5000 ms key is sent as 8 and not as 5, so the value is not a plain conversion
    // from milliseconds to seconds.
    EXPECT_EQ(apply({off(RTCM_1, 1000)}), Commands{"setRTCMv2Interval,RTCM1,8"});
    // RTCM 18 to 21 have their interval set by a command of their own, but share the output
    // command with the other RTCM 2 messages. 700000 ms is limited to 600 s here as well.
    EXPECT_EQ(apply({on(RTCM_18, 1000)}),
              (Commands{"setRTCMv2IntervalObs,RTCM18|19,1", "setRTCMv2Output,IPS3,+RTCM18|19"}));
    EXPECT_EQ(apply({on(RTCM_20, 700000)}),
              (Commands{"setRTCMv2IntervalObs,RTCM20|21,600", "setRTCMv2Output,IPS3,+RTCM20|21"}));
    EXPECT_EQ(apply({on(CMR_0, 1000)}), (Commands{"setCMRv2Interval,CMR0,1.0", "setCMRv2Output,IPS3,+CMR0"}));
}

// Client ntrip_a maps to connection NTR1 and ntrip_2 to NTR2, while tcp clients get their
// corrections on IPS3. The interval command names no connection, so a group has one interval
// across all of them.
TEST_F(MosaicOutputsTest, NtripProfilesGetCorrectionsOnTheirProfileOnly) {
    EXPECT_EQ(apply({on(RTCM3_1077, 1000), on(SBF_PVTGeodetic, 1000)}, "ntrip_a"),
              (Commands{"setRTCMv3Interval,MSM7,1.0", "setRTCMv3Output,NTR1,+RTCM1077"}));
    EXPECT_EQ(count(SBF_PVTGeodetic, 1000, "NTR1"), 1) << "counted, though no command goes out";
    // A local client's key of the same group joins the group's interval.
    EXPECT_EQ(apply({on(RTCM3_1087, 5000)}),
              (Commands{"setRTCMv3Interval,MSM7,1.0", "setRTCMv3Output,IPS3,+RTCM1087"}));
    EXPECT_EQ(apply({on(CMR_1, 2000)}, "ntrip_2"),
              (Commands{"setCMRv2Interval,CMR1,2.0", "setCMRv2Output,NTR2,+CMR1"}));
    // The tcp client's 5000 ms key now sets the group interval alone. The output goes off on NTR1
    // only, and the SBF release sends nothing, just like its enable.
    EXPECT_EQ(apply({off(RTCM3_1077, 1000), off(SBF_PVTGeodetic, 1000)}, "ntrip_a"),
              (Commands{"setRTCMv3Interval,MSM7,5.0", "setRTCMv3Output,NTR1,-RTCM1077"}));
}

TEST_F(MosaicOutputsTest, ReceiverMessagesSwitchOnTheirSbfBlocksAndEndOfMeas) {
    // Phase 3000 ms with the phase flag: every 1000 ms.
    EXPECT_EQ(apply({on(RVS_DO, 10000, 3000, 0x2)}),
              Commands{"setSBFOutput,Stream2,IPS1,+EndOfMeas+PVTGeodetic+ReceiverTime"});
    // Without the 0x2 flag the phase is ignored and 10000 ms alone selects Stream3.
    EXPECT_EQ(apply({on(RVS_DO, 10000, 3000, 0)}, "tcp_2"),
              Commands{"setSBFOutput,Stream3,IPS1,+EndOfMeas+PVTGeodetic+ReceiverTime"});
    // Without a block list only EndOfMeas.
    EXPECT_EQ(apply({on(RVS_DP, 100)}), Commands{"setSBFOutput,Stream1,IPS1,+EndOfMeas"});
}

TEST_F(MosaicOutputsTest, WhatAFailedBatchLeftUnsentGoesWithTheNextBatch) {
    link.failOn = "setRTCMv3Output";
    // The second command is refused and the batch stops there, so no SBF command is even tried.
    EXPECT_EQ(util.enableDisableMessages({on(RTCM3_1004, 1000), on(SBF_PVTGeodetic, 1000)}, "tcp_1"), 4);
    EXPECT_EQ(link.take(), (Commands{"setRTCMv3Interval,RTCM1003|4,1.0", "setRTCMv3Output,IPS3,+RTCM1004"}));
    // The counts are taken in spite of the refusal. They describe what the clients want, and the
    // two outputs that did not reach the module, RTCM1004 and PVTGeodetic, wait for a resync.
    EXPECT_EQ(count(RTCM3_1004, 1000), 1);
    EXPECT_EQ(util.pendingResync(), 2u);
    // Another client's batch brings the module up to date first.
    EXPECT_EQ(apply({on(NMEA_GGA, 1000)}, "tcp_2"),
              (Commands{"setRTCMv3Interval,RTCM1003|4,1.0", "setRTCMv3Output,IPS3,+RTCM1004",
                        "setSBFOutput,Stream2,IPS1,+PVTGeodetic",
                        "setSBFOutput,Stream2,IPS1,+PVTCartesian+PosCovCartesian+DOP",
                        "setNMEAOutput,Stream2,IPS2,+ZDA+GGA"}));
    EXPECT_EQ(util.pendingResync(), 0u);
    EXPECT_EQ(apply({off(RTCM3_1004, 1000)}), Commands{"setRTCMv3Output,IPS3,-RTCM1004"});
}

TEST_F(MosaicOutputsTest, AStreamTableWithBadIntervalsIsMadeUsable) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // Returns void, as it must for ASSERT_EQ to compile inside it.
    const auto set = [&](const std::string& name, const std::string& value) {
        ASSERT_EQ(config.addString("mosaic_stream_intervals_ms." + name, value), 0);
    };
    set("Stream1", "250");
    set("Stream4", "0");
    set("Stream5", "-5");
    // The fixture's utility was initialized with the good table, so this case needs a second one
    // with its own link.
    FakeLink other;
    MosaicMessagesUtil fresh(other);
    fresh.initialize();
    set("Stream1", "100");
    // The table lives in the ConfigUtil singleton, so it is put back as soon as initialize() has
    // read it. The checks below look at what fresh has kept.
    ASSERT_EQ(config.remove("mosaic_stream_intervals_ms.Stream4"), 0);
    ASSERT_EQ(config.remove("mosaic_stream_intervals_ms.Stream5"), 0);

    // The entries with 0 and -5 are dropped; the rest are keyed by interval, fastest first.
    EXPECT_EQ(fresh.streams(),
              (std::map<int, std::string>{{250, "Stream1"}, {1000, "Stream2"}, {5000, "Stream3"}}));
    // The minimum becomes 200 although the fastest stream runs at 250, so a request for 0 has to
    // be resolved by the stream table and not by the minimum.
    EXPECT_EQ(fresh.minIntervalMs(), 200);
    EXPECT_EQ(other.take(), (Commands{"setSBFOutput,Stream1,,,msec250", "setNMEAOutput,Stream1,,,msec250",
                                      "setSBFOutput,Stream2,,,sec1", "setNMEAOutput,Stream2,,,sec1",
                                      "setSBFOutput,Stream3,,,sec5", "setNMEAOutput,Stream3,,,sec5"}));
    // As fast as possible: the fastest stream.
    EXPECT_EQ(fresh.enableDisableMessages({on(SBF_PVTGeodetic, 0)}, "tcp_1"), 0);
    EXPECT_EQ(other.take(), Commands{"setSBFOutput,Stream1,IPS1,+PVTGeodetic"});
}

// Four clients share RTCM1004 at 1000 to 4000 ms, so the output may go off only when the last
// holder releases it. FakeLink has no lock, which means its record stays intact only if the
// utility calls it from one thread at a time.
TEST_F(MosaicOutputsTest, ConcurrentClientsLeaveBalancedOutputs) {
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        // c is captured by value because the loop goes on changing it while the thread runs.
        clients.emplace_back([this, c] {
            const std::string name = "tcp_" + std::to_string(c + 1);
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(util.enableDisableMessages({on(RTCM3_1004, 1000 * (c + 1))}, name), 0);
                EXPECT_EQ(util.enableDisableMessages({off(RTCM3_1004, 1000 * (c + 1))}, name), 0);
            }
        });
    }
    for (auto& t : clients)
        t.join();
    // Read only after every thread has been joined, since take() is not synchronized.
    const Commands sent = link.take();
    int on = 0, off = 0;
    std::string last;
    for (const auto& command : sent) {
        if (command == "setRTCMv3Output,IPS3,+RTCM1004")
            ++on;
        if (command == "setRTCMv3Output,IPS3,-RTCM1004")
            ++off;
        // rfind with position 0 can match only at the start, so this is a prefix test that picks
        // out on and off commands alike.
        if (command.rfind("setRTCMv3Output", 0) == 0)
            last = command;
    }
    EXPECT_GT(on, 0);
    // How often the output toggles depends on how the threads overlap, so no fixed number is
    // expected. Each switch-on must have its switch-off, and the last one must be off.
    EXPECT_EQ(on, off);
    EXPECT_EQ(last, "setRTCMv3Output,IPS3,-RTCM1004");
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(count(RTCM3_1004, 1000 * (c + 1)), 0);
}
