/*
 * Feeds hand-built receiver blocks to the event and status converters and checks the messages they
 * post, as bytes for the binary forms and as text for the others. Small helpers write fields at
 * fixed offsets, and a test posts the result through a rig that passes it to the converter and
 * collects the output by message type number. Several messages need blocks of one epoch, so the
 * tests repeat the same time of week and expect silence until the set is complete. Reading the
 * collected output also empties it. Some settings are static or global and outlive a rig, so the
 * order of setting them and building the rig matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "ChannelStatusBuilder.h"
#include "ConverterTestSupport.h"
#include "sbfSubsystem/SbfConverter.h"
#include "util/TimeConversion.h"

namespace eventstatus {

using Bytes = std::vector<std::uint8_t>;
using convtest::expectFrame;
using convtest::valueAt;

// The cast to unsigned char matters where char is signed: a byte such as 0xDB would otherwise be
// widened to a negative int and not print as two hex digits. The range from..from+count must lie
// inside the string, as the index is not checked.
std::string hexBytes(const std::string& s, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i)
        out += fmt::format("{:02X}", static_cast<unsigned char>(s[i]));
    return out;
}

// The size and number parameters exist so that a test can build a block that is too short or
// carries the wrong number while the angles stay valid. Angles are in degrees.
Bytes attEuler(std::uint32_t tow, float heading, float pitch, std::size_t size = 40, std::uint16_t number = 5938) {
    return sbf::BlockWriter(number, 0, tow, 2100).f4(20, heading).f4(24, pitch).reserve(size).finish();
}
// The two values are variances in square degrees; the converter is expected to turn them into
// standard deviations.
Bytes attCovEuler(std::uint32_t tow, float headHead, float pitchPitch) {
    return sbf::BlockWriter(5939, 0, tow, 2100).f4(16, headHead).f4(20, pitchPitch).reserve(40).finish();
}

TEST(HeadingMessage, HeadingAndPitchOfOneEpochInRadians) {
    convtest::ConverterRig<SbfConverterha> rig;
    rig.post<SbfNotificationAttEuler>(attEuler(1000, 90, 0));
    // Half an epoch posts nothing; the covariance block with the same time of week completes it.
    EXPECT_TRUE(rig.posted(258).empty());
    rig.post<SbfNotificationAttCovEuler>(attCovEuler(1000, 0.01f, 0.04f));
    auto f = rig.posted(258);
    ASSERT_EQ(f.size(), 1u);
    expectFrame(f[0], "ha011", 23);
    // Four little-endian floats: heading, pitch and their deviations. 90 degrees gives pi/2
    // (3FC90FDB). The variance 0.01 has the root 0.1 degree, which is 0.001745 rad, and 0.04 gives
    // 0.2 degree or 0.003491 rad.
    EXPECT_EQ(hexBytes(f[0], 5, 16), "DB0FC93F0000000088C3E43A88C3643B");
    EXPECT_EQ(static_cast<unsigned char>(f[0][21]), 0x6F);

    // The covariance block comes first this time, so the pairing must not depend on arrival order.
    // Values marked as not available still produce a message, with NaN (7FC00000) in the four
    // fields.
    rig.post<SbfNotificationAttCovEuler>(attCovEuler(2000, sbf::kDnuF4, sbf::kDnuF4));
    rig.post<SbfNotificationAttEuler>(attEuler(2000, sbf::kDnuF4, sbf::kDnuF4));
    f = rig.posted(258);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(hexBytes(f[0], 5, 16), "0000C07F0000C07F0000C07F0000C07F");
    EXPECT_EQ(static_cast<unsigned char>(f[0][21]), 0x1B);
    // The stored attitude tag still reads 2000, so this one block is enough for another message. A
    // negative variance has no real root, so the deviation at offset 13, the third float, becomes
    // NaN.
    rig.post<SbfNotificationAttCovEuler>(attCovEuler(2000, -1, 0.04f));  // the same epoch again
    f = rig.posted(258);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(std::isnan(valueAt<float>(f[0], 13)));
    // A short block or one of another number is no epoch of its own.
    rig.post<SbfNotificationAttEuler>(attEuler(2000, 10, 10, 36));
    // Both blocks carry the time 2000 that the stored covariance tag already has, so accepting
    // either one would post a message at once.
    rig.post<SbfNotificationAttEuler>(attEuler(2000, 10, 10, 40, 5939));
    EXPECT_TRUE(rig.posted(258).empty());
}

// The offset and bias are in seconds, the time of week in milliseconds. The revision is a
// parameter because an unknown one is still converted but logged.
Bytes extEvent(std::uint8_t source, std::uint32_t tow, float offset, double bias, std::uint8_t revision = 0) {
    return sbf::BlockWriter(5924, revision, tow, 2100).u1(14, source).f4(16, offset).f8(20, bias).reserve(32).finish();
}

// Declare this before the rig: building a rig loads the stored switches into the static flags, so
// the stored values must be known by then. Being declared first, it is also destroyed after the
// rig.
struct EventSwitches {
    EventSwitches() {
        EXPECT_TRUE(convtest::useScratchTolkConfig());
        ConfigUtil::getInstance().setBool("par.dev.event.a.in", false, false);
        ConfigUtil::getInstance().setBool("par.dev.event.b.in", false, false);
    }
    // The flags are static and would stay on for later tests in the same process. The stored
    // settings are not touched here, since the constructor writes them afresh for the next user.
    ~EventSwitches() {
        SbfConverterXAXB::enableEventAIn = false;
        SbfConverterXAXB::enableEventBIn = false;
    }
};

TEST(EventMessages, TimeTagsOfInputsAAndBWhileSwitchedOn) {
    EventSwitches switches;
    convtest::ConverterRig<SbfConverterXAXB> rig;
    convtest::LogCapture log("SbfConverterXAXB", Poco::Message::PRIO_WARNING);
    rig.post<SbfNotificationExtEvent>(extEvent(1, 123456789, 0.25f, sbf::kDnuF8));
    EXPECT_TRUE(rig.zek.take().empty()) << "switched off";
    EXPECT_EQ(log.count(""), 0);
    // Setting the flags directly acts on the rig that already exists; no new subscription is
    // needed.
    SbfConverterXAXB::enableEventAIn = true;
    SbfConverterXAXB::enableEventBIn = true;
    rig.post<SbfNotificationExtEvent>(extEvent(1, 123456789, 0.25f, sbf::kDnuF8));
    rig.post<SbfNotificationExtEvent>(extEvent(2, 123456789, 0.25f, 0.0));
    auto a = rig.posted(252);
    ASSERT_EQ(a.size(), 1u);
    expectFrame(a[0], "XA00A", 16);
    // The first two integers are 39 and 39000000, little-endian. 123456789 ms plus 0.25 s is
    // 123457039 ms, and its part below one second is 39 ms. The bias is marked as not available
    // and counts as zero.
    EXPECT_EQ(hexBytes(a[0], 5, 9), "27000000C017530200");
    EXPECT_EQ(static_cast<unsigned char>(a[0][14]), 0xD4);
    // The earlier read for type 252 also removed the message of input B, so the event is posted
    // once more.
    rig.post<SbfNotificationExtEvent>(extEvent(2, 123456789, 0.25f, 0.0));
    auto b = rig.posted(253);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(b[0][14]), 0xD8);

    // The expected time is tow plus offset minus bias, reduced to the part below one second, in
    // milliseconds and in nanoseconds. With tow 1000 and a bias of 1 microsecond this is 999.999
    // ms, hence 999 and 999999000. With tow 0 and a bias of 0.5 s the result stays negative, at
    // -500, and is not wrapped into the previous second.
    struct Case {
        std::uint32_t tow;
        float offset;
        double bias;
        std::int32_t ms;
        std::int32_t ns;
    } cases[] = {{500, 0.000123f, sbf::kDnuF8, 500, 500123000}, {1000, 0, 0.000001, 999, 999999000},
                 {0, 0, 0.5, -500, -500000000}};
    for (const auto& c : cases) {
        rig.post<SbfNotificationExtEvent>(extEvent(1, c.tow, c.offset, c.bias));
        a = rig.posted(252);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(valueAt<std::int32_t>(a[0], 5), c.ms) << c.tow;
        // The offset is a float, and 0.000123 has no exact binary form, so one nanosecond of
        // rounding is allowed.
        EXPECT_NEAR(valueAt<std::int32_t>(a[0], 9), c.ns, 1) << c.tow;
    }
    // Another source, no time of week, another revision: no message for the first two.
    rig.post<SbfNotificationExtEvent>(extEvent(3, 1000, 0, 0));
    rig.post<SbfNotificationExtEvent>(extEvent(1, sbf::kDnuU4, 0, 0));
    EXPECT_TRUE(rig.zek.take().empty());
    EXPECT_EQ(log.count("extEvent do not have correct Source data!"), 1);
    EXPECT_EQ(log.count("ExtEvent without time of week"), 1);
    // Revision 2 is reported in the log, yet the event is still sent.
    rig.post<SbfNotificationExtEvent>(extEvent(1, 1000, 0, 0, 2));
    EXPECT_EQ(rig.posted(252).size(), 1u);
    EXPECT_EQ(log.count("Unknown ExtEvent! NOT HANDLED PROPERLY!"), 1);
}

TEST(EventMessages, SwitchesStoredOnStayOnAfterARestart) {
    EventSwitches switches;
    ConfigUtil::getInstance().setBool("par.dev.event.a.in", true, false);
    // Clearing the flag shows that its later value comes from the stored setting, read while the
    // rig is built, and not from an earlier test.
    SbfConverterXAXB::enableEventAIn = false;  // as after a start
    convtest::ConverterRig<SbfConverterXAXB> rig;
    EXPECT_TRUE(SbfConverterXAXB::enableEventAIn);
    EXPECT_FALSE(SbfConverterXAXB::enableEventBIn);
    rig.post<SbfNotificationExtEvent>(extEvent(1, 1000, 0.5f, sbf::kDnuF8));
    rig.post<SbfNotificationExtEvent>(extEvent(2, 1000, 0.5f, sbf::kDnuF8));
    EXPECT_EQ(rig.posted(252).size(), 1u);
    EXPECT_TRUE(rig.posted(253).empty());
}

TEST(EventMessages, ASetOfTheSettingTakesEffectFromTheNextEvent) {
    EventSwitches switches;
    auto system = std::make_shared<zek::NotificationCenter>();
    // The system centre must be registered before the rig is built, because the converter looks
    // for it when it subscribes.
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, system);
    {
        convtest::ConverterRig<SbfConverterXAXB> rig;
        EXPECT_FALSE(SbfConverterXAXB::enableEventBIn);
        ConfigUtil::getInstance().setBool("par.dev.event.b.in", true, false);
        // The stored value alone changes nothing for a running converter; this notification makes
        // it read the switch again.
        system->postNotification(new SysReinitNotification("par.dev.event.b.in"));
        rig.post<SbfNotificationExtEvent>(extEvent(2, 1000, 0.5f, sbf::kDnuF8));
        EXPECT_EQ(rig.posted(253).size(), 1u);
        ConfigUtil::getInstance().setBool("par.dev.event.b.in", false, false);
        // A notification for the parent key "par.dev" must reach the switch too, not just one with
        // its full name.
        system->postNotification(new SysReinitNotification("par.dev"));
        rig.post<SbfNotificationExtEvent>(extEvent(2, 2000, 0.5f, sbf::kDnuF8));
        EXPECT_TRUE(rig.posted(253).empty());
    }
    // The inner scope has destroyed the rig by now, so an observer still present would refer to a
    // converter that no longer exists.
    EXPECT_FALSE(system->hasObservers()) << "unsubscribe leaves the system centre";
    // The configuration object is a singleton and would otherwise keep this test's centre for the
    // tests that follow.
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, nullptr);
}

// A ReceiverStatus of revision 1 with AGC states (front-end code, gain, sample variance).
Bytes receiverStatus(std::uint32_t tow, const std::vector<std::array<int, 3>>& agc, std::uint8_t revision = 1,
                     std::uint8_t temperature = 135, std::uint32_t upTime = 5000000) {
    // Byte 28 holds the number of AGC states and byte 29 the size of one, 4 bytes, which is why
    // state i starts at 32 + 4 * i. The temperature is stored with 100 added, so the default 135
    // means 35 degrees. The up time is in seconds.
    sbf::BlockWriter w(4014, revision, tow, 2100);
    w.u4(16, upTime).u1(28, static_cast<std::uint8_t>(agc.size())).u1(29, 4).u1(31, temperature).reserve(32);
    for (std::size_t i = 0; i < agc.size(); ++i)
        w.u1(32 + 4 * i, static_cast<std::uint8_t>(agc[i][0]))
            .i1(33 + 4 * i, static_cast<std::int8_t>(agc[i][1]))
            .u1(34 + 4 * i, static_cast<std::uint8_t>(agc[i][2]))
            .u1(35 + 4 * i, 0);
    return w.finish();
}
// A QualityInd of revision 0 with (type, value) indicators.
Bytes qualityInd(std::uint32_t tow, const std::vector<std::pair<int, int>>& indicators, std::uint8_t revision = 0) {
    // An indicator is one 16-bit word with the type in the low byte and the value in the high
    // byte, so (0, 7) is stored as 0x0700. Type 0 is the overall quality the status messages
    // report.
    sbf::BlockWriter w(4082, revision, tow, 2100);
    w.u1(14, static_cast<std::uint8_t>(indicators.size())).reserve(16);
    for (std::size_t i = 0; i < indicators.size(); ++i)
        w.u2(16 + 2 * i, static_cast<std::uint16_t>(indicators[i].first | indicators[i].second << 8));
    return w.finish();
}

// Puts three converters on one centre, so that a single pair of blocks produces the text form
// (type 255) and the binary form (type 273) while the tracing converter listens alongside.
struct StatusRig : convtest::ConverterRig<SbfConverterXX> {
    SbfConverterxx binary{[] { return std::string("0d 01:00:00"); }};
    SbfConverterQualityInd trace;
    StatusRig() : ConverterRig() {
        binary.subscribe(sbf);
        trace.subscribe(sbf);
    }
    // The two extra converters are members and are destroyed before the base class with its
    // centre, so they must leave the centre here first.
    ~StatusRig() {
        binary.unsubscribe(sbf);
        trace.unsubscribe(sbf);
    }
};

TEST(AgcStatusMessages, TextAndBinaryFormOfAReceiverStatusAndQualityPair) {
    StatusRig rig;
    rig.post<SbfNotificationReceiverStatus>(receiverStatus(0, {{0, 1, 100}}));
    EXPECT_TRUE(rig.zek.take().empty()) << "a first TOW of 0 has no QualityInd to pair with";
    rig.post<SbfNotificationQualityInd>(qualityInd(1000, {{0, 7}}));
    // The gain is reported with 128 added: 2 becomes 130 and -10 becomes 118. Of the four states
    // two survive, so the count in the text is 2.
    rig.post<SbfNotificationReceiverStatus>(receiverStatus(1000, {{0, -10, 50}, {3, 2, 0}, {0, 5, 100}, {20, 0, 1}}));
    const auto all = rig.zek.take();
    ASSERT_EQ(all.size(), 2u);
    // One block triggers both messages, and the test does not rely on which is posted first, so it
    // picks them by type.
    const std::string xx = all[0]->getType() == util::notification::TYPE(273) ? all[0]->getMessage()
                                                                                 : all[1]->getMessage();
    const std::string XX = all[0]->getType() == util::notification::TYPE(255) ? all[0]->getMessage()
                                                                                 : all[1]->getMessage();
    // Front-end 3 (band 1) before 0 (band 10); the second state of code 0 and code 20 are left out.
    EXPECT_NE(XX.find(",     1000,35.0,2,{16384,130,5,1},{32768,118,5,10},,7,@"), std::string::npos) << XX;
    expectFrame(xx, "xx02A", 48);
    EXPECT_EQ(valueAt<std::uint32_t>(xx, 5), 1000u);
    EXPECT_EQ(valueAt<std::uint16_t>(xx, 9), 35u);
    // A state record takes 10 bytes: the band number, a 32-bit code, the 16-bit gain and three
    // more. The first starts at 13 and the second at 23, so the temperature follows at 33.
    EXPECT_EQ(xx[13], 1);
    EXPECT_EQ(valueAt<std::uint32_t>(xx, 14), 16384u);
    EXPECT_EQ(xx[23], 10);
    EXPECT_EQ(valueAt<std::uint32_t>(xx, 24), 32768u);
    EXPECT_EQ(valueAt<std::uint16_t>(xx, 28), 118u);
    EXPECT_EQ(valueAt<float>(xx, 33), 35.0f);
    EXPECT_EQ(valueAt<std::uint32_t>(xx, 39), 705032704u);  // 5e9 ms wrapped at 2^32
    EXPECT_EQ(xx[45], 7);

    // Unpaired, of other revisions, or without an overall quality (the last value stays).
    rig.post<SbfNotificationReceiverStatus>(receiverStatus(2000, {}));
    rig.post<SbfNotificationQualityInd>(qualityInd(3000, {{1, 9}}));
    rig.post<SbfNotificationReceiverStatus>(receiverStatus(3000, {}, 2));
    rig.post<SbfNotificationQualityInd>(qualityInd(2000, {{1, 9}}, 1));
    EXPECT_TRUE(rig.zek.take().empty());
    // The pair for 2000 is complete now. Its indicator is of type 1, so the overall quality stays
    // at the 7 received with the first pair.
    rig.post<SbfNotificationQualityInd>(qualityInd(2000, {{1, 9}}));
    const auto text = rig.posted(255);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0].find(",     2000,35.0,0,,7,@"), std::string::npos) << text[0];
}

TEST(AgcStatusMessages, MoreEntriesThanTheRecordsHoldAreCut) {
    StatusRig rig;
    std::vector<std::array<int, 3>> agc;
    for (int i = 0; i < 30; ++i)
        agc.push_back({i % 15, i, 100});  // codes 0..14 twice: the first of each counts
    // The indicator of type 0 is put last on purpose. If entry 41 were read, the quality in the
    // text would be 9 and not 0.
    std::vector<std::pair<int, int>> indicators(41, {1, 3});
    indicators[40] = {0, 9};  // beyond the 40 a record holds
    rig.post<SbfNotificationQualityInd>(qualityInd(4000, indicators));
    rig.post<SbfNotificationReceiverStatus>(receiverStatus(4000, agc));
    const auto text = rig.posted(255);
    ASSERT_EQ(text.size(), 1u);
    // Code 3 first occurs with gain 3, giving 3 + 128 = 131. Its second occurrence has gain 18 and
    // would give 146.
    EXPECT_NE(text[0].find(",     4000,35.0,15,{16384,131,5,1},"), std::string::npos) << text[0];
    EXPECT_NE(text[0].find("},,0,@"), std::string::npos) << "the overall quality beyond the 40 kept is not seen";
}

TEST(RfStatusMessage, FlagsAndWholeBandRecords) {
    convtest::ConverterRig<SbfConverterRFStatus> rig;
    // The announced count n is separate from the records written, so a block can promise more
    // bands than it holds. A record takes 8 bytes from offset 20, and two of them end at 36.
    const auto rf = [](std::uint8_t n, const std::vector<std::array<std::uint32_t, 3>>& bands, std::size_t size) {
        sbf::BlockWriter w(4092, 1, 1000, 2100);
        w.u1(14, n).u1(15, 8).u1(16, 0).reserve(20);
        for (std::size_t i = 0; i < bands.size(); ++i)
            w.u4(20 + 8 * i, bands[i][0])
                .u2(24 + 8 * i, static_cast<std::uint16_t>(bands[i][1]))
                .u1(26 + 8 * i, static_cast<std::uint8_t>(bands[i][2]));
        return w.reserve(size).finish();
    };
    rig.post<SbfNotificationRFStatus>(rf(0, {}, 20));
    rig.post<SbfNotificationRFStatus>(rf(2, {{1575420000, 2, 1}, {1227600000, 15, 8}}, 36));
    rig.post<SbfNotificationRFStatus>(rf(3, {{1575420000, 2, 1}, {1227600000, 15, 8}}, 36));  // one cut off
    const auto f = rig.posted(251);
    ASSERT_EQ(f.size(), 3u);
    // The three hex digits after the tag count what follows them up to the line feed, checksum
    // included: ",0,0,0,@" has 8 characters, plus 2 for the checksum, which is 00A.
    EXPECT_EQ(f[0], "X100A,0,0,0,@9B\n");
    EXPECT_EQ(f[1], "X1032,0,0,2,{{1575420000,02,01},{1227600000,15,08}},@A4\n");
    // The count field repeats the announced 3 although two whole records are listed. The
    // comparison stops at the "@", as the changed count also changes the checksum.
    EXPECT_EQ(f[2].substr(0, 53), "X1032,0,0,3,{{1575420000,02,01},{1227600000,15,08}},@");
}

TEST(RfStatusMessage, QualityIndicatorsAreOnlyTraced) {
    convtest::ConverterRig<SbfConverterQualityInd> rig;
    convtest::LogCapture log("SbfConverterQualityInd", Poco::Message::PRIO_DEBUG);
    // Tracing accepts revision 2, while the paired status messages above ignore a quality block of
    // revision 1.
    rig.post<SbfNotificationQualityInd>(qualityInd(1000, {{0, 5}}, 2));
    EXPECT_TRUE(rig.zek.take().empty());
    EXPECT_EQ(log.count("  N: 1"), 1);
    EXPECT_EQ(log.count("QualityInd received!"), 0);
}

// The announced count n and the samples written are separate, to build a block that claims more
// than it contains. Sample i has the value 0x0100 + i, so a lost, moved or byte-swapped sample
// shows.
Bytes bbSamples(std::uint16_t n, std::size_t samplesPresent) {
    sbf::BlockWriter w(4040, 0, 1000, 2100);
    w.u2(14, n).u1(16, 3).u4(20, 80000000).u4(24, 1575420000).reserve(28);
    for (std::size_t i = 0; i < samplesPresent; ++i)
        w.u2(28 + 2 * i, static_cast<std::uint16_t>(0x0100 + i));
    return w.finish();
}

TEST(BasebandMessage, OneMessagePerBurstWithinItsLength) {
    convtest::ConverterRig<SbfConverterBBSamples> rig;
    convtest::LogCapture log("SbfConverterBBSamples", Poco::Message::PRIO_WARNING);
    rig.post<SbfNotificationBBSamples>(bbSamples(4, 4));
    rig.post<SbfNotificationBBSamples>(bbSamples(0, 0));
    // 2038 is the largest burst the three hex length digits can express: 18 bytes of fields, 2 *
    // 2038 of samples and 1 of checksum make 4095, or FFF. One more sample would need 4097.
    rig.post<SbfNotificationBBSamples>(bbSamples(2040, 2040));
    rig.post<SbfNotificationBBSamples>(bbSamples(8, 4));  // reaches beyond the block
    const auto f = rig.posted(156);
    ASSERT_EQ(f.size(), 3u);
    expectFrame(f[0], "BB01B", 8 + 25);
    // The time 1000 is E8030000, the rate 80000000 is 00B4C404 and the frequency 1575420000 is
    // 6000E75D. The closing 0400 is the sample count, 4.
    EXPECT_EQ(hexBytes(f[0], 5, 18), "01E80300000300B4C4046000E75D01000400");
    EXPECT_EQ(hexBytes(f[0], 23, 8), "0001010102010301");
    expectFrame(f[1], "BB013", 25);
    expectFrame(f[2], "BBFFF", 2 * 2038 + 25);
    EXPECT_EQ(valueAt<std::uint16_t>(f[2], 21), 2038);
    // The last sample sent keeps its place and byte order.
    EXPECT_EQ(valueAt<std::uint16_t>(f[2], 23 + 2 * 2037), 0x0100 + 2037);
    EXPECT_EQ(log.count("2040 samples, the first 2038 sent"), 1);
    EXPECT_EQ(log.count("8 samples do not fit a block"), 1);
}

// The accuracies are in hundredths of a metre. The z coordinate is fixed, since the tests vary x
// and y.
Bytes pvtForRv(std::uint32_t tow, std::uint8_t mode, double x, double y, float vx, float vy,
               std::uint16_t hAcc = 200, std::uint16_t vAcc = 300) {
    return sbf::BlockWriter(4006, 2, tow, 2100)
        .u1(14, mode)
        .f8(16, x)
        .f8(24, y)
        .f8(32, 4.8e6)
        .f4(44, vx)
        .f4(48, vy)
        .f4(52, 0)
        .u2(90, hAcc)
        .u2(92, vAcc)
        .reserve(96)
        .finish();
}

TEST(PackedPositionMessage, WordsOfOneEpochInAnyOrder) {
    convtest::ConverterRig<SbfConverterrV> rig;
    const std::vector<convtest::ChannelSat> sats = {
        {1, 30, 100, 0, 0, {{0, 0x0022}}},          // GPS, L1 and L2 used
        {2, 30, 100, 0, 0, {{0, 0x0000}, {0, 0x0002}}},  // GPS, used on its second state
        {3, 30, 100, 0, 0, {{0, 0x0001}}},          // GPS, not used
        {33, 30, 100, 0, 0, {{0, 0x0002}}},         // beyond the GPS numbers counted
        {40, 30, 100, 0, 10, {{0, 0x0008}}},        // GLONASS, used
    };
    rig.post<SbfNotificationChannelStatus>(convtest::channelStatus(1000, sats));
    rig.post<SbfNotificationDop>(sbf::BlockWriter(4001, 0, 1000, 2100).u2(16, 150).reserve(32).finish());
    EXPECT_TRUE(rig.posted(269).empty());
    // The position comes last here, and in the later epochs first, so the message must not depend
    // on which of the three blocks completes the set.
    rig.post<SbfNotificationPvtCartesian>(pvtForRv(1000, 4, 1234.5678, -1.25, 0.1234f, -0.1234f));
    auto f = rig.posted(269);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].size(), 48u);
    EXPECT_EQ(f[0].substr(0, 5), "rV02A");
    // The 16-bit checksum covers the 45 bytes before it: 5 of header and 40 of content.
    EXPECT_EQ(valueAt<std::uint16_t>(f[0], 45), TOLK::tolkChecksum16(f[0].substr(0, 45)));
    // Words are numbered from 1 and are 4 bytes long, the first one at offset 9. Word 2 is
    // therefore at 13 and word 4 at 21, the offsets read directly further down.
    const auto word = [&](int i) { return valueAt<std::uint32_t>(f[0], 9 + 4 * (i - 1)); };
    EXPECT_EQ(valueAt<std::uint16_t>(f[0], 5), 1);
    EXPECT_EQ(word(1), 1234u);
    EXPECT_EQ(word(2) >> 24, 145u);  // 0.5678 x 256
    // Satellites 1 and 2 count for GPS, a satellite once however many of its states are in use.
    // The next check finds the one GLONASS satellite, number 40.
    EXPECT_EQ((word(2) >> 16) & 0x1F, 2u);
    EXPECT_EQ((word(2) >> 8) & 0x1F, 1u);
    EXPECT_EQ(word(2) & 0x00808000u, 0x00808000u);
    EXPECT_EQ(word(3), 0xFFFFFFFEu);  // floor(-1.25) = -2
    EXPECT_EQ(word(4) >> 24, 192u);   // -1.25 - (-2) = 0.75
    // The dilution arrives as 150 hundredths and is packed as 15 tenths.
    EXPECT_EQ((word(4) >> 15) & 0xFF, 15u);
    // 1802 is sqrt(200^2 + 300^2) * 5 = 1802.8 with the fraction cut off, so half the combined
    // accuracy in millimetres.
    EXPECT_EQ(word(6) & 0xFFFFF, 1802u);
    // 0.1234 * 10000 * 16 = 19744.
    EXPECT_EQ(word(7), 19744u);
    EXPECT_NEAR(rvpack::velocityOf(word(8)), -0.1234, 1e-4);
    EXPECT_NEAR(rvpack::coordinateOf(word(3), static_cast<std::uint8_t>(word(4) >> 24)), -1.25, 1.0 / 256);

    // Fixed location: no rV, the cached one withdrawn, the numbering goes on.
    rig.post<SbfNotificationPvtCartesian>(pvtForRv(2000, 3, 1, 1, 0, 0));
    rig.post<SbfNotificationDop>(sbf::BlockWriter(4001, 0, 2000, 2100).u2(16, 0).reserve(32).finish());
    rig.post<SbfNotificationChannelStatus>(convtest::channelStatus(2000, sats, 12, 8, 1));  // other revision
    EXPECT_TRUE(rig.posted(269).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 1u);
    EXPECT_EQ(rig.zek.invalidated[0], util::notification::TYPE(269));
    rig.post<SbfNotificationPvtCartesian>(pvtForRv(3000, 1, 1, 1, 0, 0));
    rig.post<SbfNotificationDop>(sbf::BlockWriter(4001, 0, 3000, 2100).u2(16, 0).reserve(32).finish());
    rig.post<SbfNotificationChannelStatus>(convtest::channelStatus(3000, sats, 12, 8, 1));
    f = rig.posted(269);
    ASSERT_EQ(f.size(), 1u);
    // The number is 3 and not 2, because the withdrawn epoch at 2000 used one up as well.
    EXPECT_EQ(valueAt<std::uint16_t>(f[0], 5), 3);
    EXPECT_EQ((valueAt<std::uint32_t>(f[0], 13) >> 16) & 0x1F, 0u) << "another revision counts nothing";
    EXPECT_EQ((valueAt<std::uint32_t>(f[0], 21) >> 15) & 0xFF, 0u);
    // A block of another number is no epoch of its own.
    rig.post<SbfNotificationDop>(sbf::BlockWriter(4006, 0, 3000, 2100).reserve(32).finish());
    EXPECT_TRUE(rig.posted(269).empty());
}

TEST(PackedPositionMessage, PackingRoundTripsForEverySign) {
    for (double x : {4e6, -2.5e6, -0.001, 0.0, 1234.99999, -6378137.123}) {
        const auto c = rvpack::coordinate(x);
        EXPECT_NEAR(rvpack::coordinateOf(c.metres, c.fraction), x, 1.0 / 256) << x;
        EXPECT_LE(rvpack::coordinateOf(c.metres, c.fraction), x) << x;
    }
    for (float v : {0.0f, 1.5f, -1.5f, -0.00005f, 123.4567f, -9000.0f})
        EXPECT_NEAR(rvpack::velocityOf(rvpack::velocity(v)), v, 1e-4) << v;
    // Values marked as not available get the bit pattern 0x80000000 in both packings.
    EXPECT_EQ(rvpack::coordinate(sbf::kDnuF8).metres, 0x80000000u);
    EXPECT_EQ(rvpack::velocity(sbf::kDnuF4), 0x80000000u);
}

// The eight blocks of one NP epoch, InputLink last unless told.
struct NpRig : convtest::ConverterRig<SbfConverterNP> {
    // Shared by the helpers below, so that their blocks belong to the same epoch until a test
    // changes it.
    std::uint32_t tow = 1000;
    void geodetic(std::uint8_t mode, std::uint8_t revision = 2, std::uint32_t flags = 0) {
        post<SbfNotificationPvtGeodetic>(sbf::BlockWriter(4007, revision, tow, 2100)
                                             .u1(14, mode)
                                             .f8(16, 0.5)
                                             .f8(24, -0.5)
                                             .f8(32, 123.4567)
                                             .f4(40, -12.3456f)
                                             .u1(73, 0)
                                             .reserve(96)
                                             .finish(),
                                         flags);
    }
    // The numbers are chosen for easy roots: velocities 3 and 4 give 5 m/s, variances 1 + 3 give 2
    // m, and 0.04 + 0.05 gives 0.3.
    void others(bool withAttEuler = true) {
        post<SbfNotificationDop>(sbf::BlockWriter(4001, 0, tow, 2100).u2(20, 95).u2(22, 0).reserve(32).finish());
        post<SbfNotificationPvtCartesian>(
            sbf::BlockWriter(4006, 2, tow, 2100).u1(14, 1).f4(44, 3).f4(48, 4).f4(52, -1).reserve(96).finish());
        if (withAttEuler)
            post<SbfNotificationAttEuler>(attEuler(tow, 45.5f, 7));
        post<SbfNotificationChannelStatus>(convtest::channelStatus(tow, {}));
        post<SbfNotificationVelCovGeodetic>(
            sbf::BlockWriter(5908, 0, tow, 2100).f4(16, 0.04f).f4(20, 0.05f).f4(24, 0).reserve(56).finish());
        post<SbfNotificationPosCovGeodetic>(
            sbf::BlockWriter(5906, 0, tow, 2100).f4(16, 1).f4(20, 3).f4(24, 4).reserve(56).finish());
    }
    // This block triggers the message, which is why it has its own helper and is posted after the
    // others.
    void inputLink() { post<SbfNotificationInputLink>(sbf::BlockWriter(4090, 0, tow, 2100).reserve(20).finish()); }
};

TEST(NavigationPositionMessage, FullLineOfAnEpochWhoseInputLinkComesLast) {
    NpRig rig;
    rig.geodetic(1);
    rig.others();
    rig.inputLink();
    const auto f = rig.posted(204);
    ASSERT_EQ(f.size(), 1u);
    // Speeds are printed in km/h: 5 m/s becomes 18.0000 and -1 m/s becomes -3.6000. The latitude
    // 0.5 rad is 28.64789 degrees, which is 28 degrees 38 minutes 52.403 seconds.
    const std::string body = ",NAVPOS,V," + TimeConversion::convertTowWncToUtcHhmmss(1000, 2100) +
                             ",0,AA,,W84,N28o38'52.403124\",W028o38'52.403124\",+00123.4567,V,-012.3456,0.95,"
                             "0.00,2.000,2.000,18.0000,-3.6000,45.500,N,,0.300,0.000,100.00,999,@";
    // The 8 characters removed are the 5 of the header, 2 of the checksum and the line feed. The
    // length in the header counts the body and the checksum, hence body.size() + 2.
    EXPECT_EQ(f[0].substr(5, f[0].size() - 8), body);
    EXPECT_EQ(f[0].substr(0, 5), fmt::format("NP{:03X}", body.size() + 2));

    // InputLink ahead of the AttEuler block: nothing for that epoch.
    rig.tow = 2000;
    // When the attitude block finally arrives the tags agree, but it does not trigger a message,
    // so the epoch is lost.
    rig.geodetic(1);
    rig.others(false);
    rig.inputLink();
    rig.post<SbfNotificationAttEuler>(attEuler(rig.tow, 1, 1));
    EXPECT_TRUE(rig.posted(204).empty());
}

TEST(NavigationPositionMessage, ShortFormWithoutASolutionAndModeTexts) {
    NpRig rig;
    rig.tow = sbf::kDnuU4;  // blocks without time: every tag keeps its start
    rig.post<SbfNotificationPvtCartesian>(sbf::BlockWriter(4006, 2, rig.tow, 2100).u1(14, 1).reserve(96).finish());
    rig.inputLink();
    auto f = rig.posted(204);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "NP019,NAVPOS,N,000000.00,3,@AC\n");

    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        const char* dataLinkType;
        const char* text;
    } cases[] = {{2, 0, "R", ",0,DD,"}, {2, 0, "C", ",0,CC,"}, {0, 0x04, "", ",0,ZZ,"}, {4, 0, "", ",0,RR,"},
                 {3, 0, "", ",3,@"}};
    for (const auto& c : cases) {
        SbfConverterDL::setDataLinkTypeShared(c.dataLinkType);
        // The first pass starts from the not-available marker, and the remainder brings the sum
        // back into one week of 604800000 ms. The time has to change so that blocks of the
        // previous case cannot complete the new epoch.
        rig.tow += 1000;
        rig.tow %= 604800000;
        // Mode 2 is reported as DD or CC depending on the data link type, so that type has to be
        // set before the epoch is posted. Mode 3 yields the short form with status 3.
        rig.geodetic(c.mode, 2, c.flags);
        rig.others();
        rig.inputLink();
        f = rig.posted(204);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_NE(f[0].find(c.text), std::string::npos) << f[0];
    }
    SbfConverterDL::setDataLinkTypeShared("");
}

TEST(NavigationPositionMessage, DegreesMinutesAndSeconds) {
    // The second argument selects latitude or longitude: N or S with two degree digits, E or W
    // with three.
    EXPECT_EQ(SbfConverterNP::radiansToDms(0.5, true), "N28o38'52.403124\"");
    EXPECT_EQ(SbfConverterNP::radiansToDms(-0.5, false), "W028o38'52.403124\"");
    EXPECT_EQ(SbfConverterNP::radiansToDms(sbf::kDnuF8, true), "");
    EXPECT_EQ(SbfConverterNP::formatAltitude(-5.25), "-00005.2500");
}

}  // namespace eventstatus
