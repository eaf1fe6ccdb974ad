/*
 * Feeds bytes shaped like the laser sensor's messages into an RvsDecoder and checks what arrives
 * at each stage. The helpers build frames, and Intake joins the decoder to NBeamDecoder, which
 * fills a record and passes it to NBeamClient, whose results show in the shared aux. LinkCounts
 * keeps the decoder's verdicts in order. Further tests parse the text form of a measurement and
 * check when NBeamSensorProxy may write to the sensor's terminal. ConfigUtil is shared by the
 * whole process, so terminals registered there are removed again before they go out of scope.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamDecoder.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "zekMessages/ZekFrame.h"

namespace {

// The three hex digits count the body plus the checksum byte, and the checksum runs over id,
// digits and body. An NB body has 18 bytes, so its length is 19 and the frame starts with NB013.
// Three digits end at FFF, which limits a body to 4094 bytes.
std::string frame(const char* id, const std::string& body, bool goodChecksum = true) {
    std::string out = id;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03X", static_cast<unsigned>(body.size() + 1));
    out += digits;
    out += body;
    unsigned char sum = TOLK::tolkChecksum(out);
    if (!goodChecksum)
        sum ^= 0x55;
    out.push_back(static_cast<char>(sum));
    return out;
}

// Packs the fields in message order without padding. The angle counts 1/36000 degree, the offsets
// 1/10000 and the time offset 1/100000, so 1234 is read back as 0.1234 and 4321 as 0.04321.
std::string nbBody(std::int32_t angle, std::uint8_t id, std::uint8_t channel = 0, std::uint8_t err = 0) {
    std::string b;
    TOLK::putU8(b, 0x11);  // tag
    TOLK::putI32(b, angle);
    TOLK::putU8(b, id);
    TOLK::putU8(b, channel);
    TOLK::putI16(b, 1234);
    TOLK::putI16(b, -5678);
    TOLK::putI16(b, 10000);
    TOLK::putU16(b, 4321);
    TOLK::putU8(b, 7);  // transmitter battery
    TOLK::putU8(b, 8);  // sensor battery
    TOLK::putU8(b, err);
    return b;
}

struct LinkCounts : RvsDecoder::NotifyClient {
    std::vector<std::string> events;
    void proc(bool valid) override { events.push_back(valid ? "good" : "bad"); }
    void reset() override { events.push_back("reset"); }
};

// Members are built in declaration order: params and aux must stand before client, which is
// constructed from them, and client before nb, which takes its address.
struct Intake {
    NBEAM_PARAMS params;
    NBeamAux aux;
    NBeamClient client{params, aux};
    RvsDecoder decoder;
    NBeamDecoder nb{&client, -1};
    std::shared_ptr<LinkCounts> link = std::make_shared<LinkCounts>();

    Intake() {
        nb.setHandlers(decoder.msgFilter());
        decoder.setClient(link);
    }
    void feed(const std::string& bytes) { decoder.process(bytes.data(), static_cast<int>(bytes.size())); }
};

TEST(NBeamIntake, NbMessageReachesTheRecordTheStatusAndTheClient) {
    Intake in;
    in.feed(frame("NB", nbBody(36000 * 12 + 5, 2, 3, 0)) + "\r\n");
    // The reset comes ahead of the first verdict, and the line end after the frame adds no event
    // of its own.
    EXPECT_EQ(in.link->events, (std::vector<std::string>{"reset", "good"}));
    const Ndata& nd = in.nb.record();
    EXPECT_EQ(nd.tag, 0x11);
    EXPECT_NEAR(nd.angle, 12.0 + 5 / 36000.0, 1e-12);
    EXPECT_EQ(nd.id, 2);
    EXPECT_EQ(nd.channel, 3);
    EXPECT_DOUBLE_EQ(nd.offset0, 0.1234);
    EXPECT_DOUBLE_EQ(nd.offset1, -0.5678);
    EXPECT_DOUBLE_EQ(nd.offset2, 1.0);
    EXPECT_DOUBLE_EQ(nd.timeOffset, 0.04321);
    EXPECT_EQ(in.aux.trBatInf, 7);
    EXPECT_EQ(in.aux.rcvBatInf, 8);
    EXPECT_EQ(in.aux.id, 2);
    EXPECT_NEAR(in.aux.angle, nd.angle, 1e-12);
    EXPECT_EQ(in.client.getId(), 1);  // index of transmitter 2

    // The largest angle field is about 59652.3 degrees: the client rejects it.
    in.feed(frame("NB", nbBody(2147483647, 1)));
    // 2147483647 / 36000 = 59652.32. The rejection shows in the record, whose angle turns into
    // NaN, while aux still holds the raw value.
    EXPECT_NEAR(in.aux.angle, 59652.3, 0.1);
    EXPECT_TRUE(std::isnan(in.nb.record().angle));
}

TEST(NBeamIntake, BadMessagesCountAsNotValid) {
    Intake in;
    const std::string good = frame("NB", nbBody(36000, 1));
    // The two short frames carry a length and a checksum that fit their short bodies, so they can
    // be refused only for being too short for their message type.
    const std::string cases[] = {
        frame("NB", nbBody(36000, 1), false),        // wrong checksum
        frame("NB", nbBody(36000, 1).substr(0, 10)),  // shorter than NB is
        frame("NR", "\x01\x02\x03"),                 // shorter than NR is
    };
    for (const std::string& bad : cases)
        in.feed(bad);
    in.feed("\x13\xFFgarbage NB0 \x00\x01" + std::string(300, 'x') + "\n");
    in.feed(good);
    // One reset, three bad frames and the good one make five events. The garbage may add more, so
    // the checks use lower bounds and the two ends of the list.
    ASSERT_GE(in.link->events.size(), 5u);
    EXPECT_EQ(in.link->events.front(), "reset");
    EXPECT_EQ(in.link->events[1], "bad");
    EXPECT_EQ(in.link->events.back(), "good");
    int bad = 0;
    for (const std::string& e : in.link->events)
        bad += e == "bad";
    EXPECT_GE(bad, 3);
    EXPECT_EQ(in.aux.id, 1);

    // A longer NB is read at the same offsets.
    in.feed(frame("NB", nbBody(72000, 3) + "extra"));
    // The five extra bytes lie inside the frame, counted by its length and checksum. The angle is
    // 72000 / 36000 = 2 degrees.
    EXPECT_EQ(in.aux.id, 3);
    EXPECT_NEAR(in.aux.angle, 2.0, 1e-12);
}

TEST(NBeamIntake, SensorSelectorHoldsTheRecordBack) {
    Intake in;
    // A global, not part of Intake, so it is set back to 0 before the checks. The message still
    // counts as good and fills the record; only the hand-over to the client is held back, which
    // leaves aux and the client's id at their initial values.
    sensorIdMc = 1;
    in.feed(frame("NB", nbBody(36000, 2)));
    sensorIdMc = 0;
    EXPECT_EQ(in.link->events.back(), "good");
    EXPECT_EQ(in.nb.record().id, 2);
    EXPECT_EQ(in.aux.id, 0);
    EXPECT_EQ(in.aux.angle, NBeamAux::kNoAngle);
    EXPECT_EQ(in.client.getId(), 255);
}

// The angles are in radians. A lever of 1 m along z with a pitch of 0.1 leans sin(0.1) = 0.0998 m
// to the east and keeps cos(0.1) = 0.995 m upwards.
TEST(NBeamIntake, NrAnglesTiltTheLever) {
    Intake in;
    in.params.zoff = 1.0f;
    std::string body;
    TOLK::putF32(body, 0.0f);   // yaw
    TOLK::putF32(body, 0.1f);   // pitch
    TOLK::putF32(body, 0.0f);   // roll
    in.feed(frame("NR", body));
    EXPECT_EQ(in.link->events.back(), "good");
    Vect3d site(-3.7e6, 3.5e6, 3.65e6), llh, lever;
    site.xyzllh(llh);
    in.client.offsetsPrepare(site, lever);
    Vect3d R[3];
    llh.llhneu(R);
    // The columns of R hold the local axes, so east is gathered from the y components of the three
    // rows and up from the z components.
    const Vect3d east(R[0].y, R[1].y, R[2].y), up(R[0].z, R[1].z, R[2].z);
    EXPECT_NEAR(lever * east, std::sin(0.1f), 1e-6);
    EXPECT_NEAR(lever * up, std::cos(0.1f), 1e-6);
}

TEST(NBeamIntake, TextLine) {
    NBeamDataParser parser;
    Ndata nd;
    const std::string text = "-12 34 567   +1234 5678 -9012 34567";
    EXPECT_EQ(parser.run(reinterpret_cast<const unsigned char*>(text.data()), nd), 1234);
    // Degrees, minutes and tenths of seconds: 567 is 56.7 s or 0.945 min, so 34.945 / 60 + 12 =
    // 12.58242. The sign applies to the whole sum, not to the degrees alone.
    EXPECT_NEAR(nd.angle, -(12 + (34 + 567 / 600.0) / 60), 1e-12);
    EXPECT_NEAR(nd.angle, -12.58242, 1e-5);
    EXPECT_DOUBLE_EQ(nd.offset0, 0.1234);
    EXPECT_DOUBLE_EQ(nd.offset1, 0.5678);
    EXPECT_DOUBLE_EQ(nd.offset2, -0.9012);
    EXPECT_DOUBLE_EQ(nd.timeOffset, 0.34567);

    // A field with a sign but no digits and a field of no width both read as 0 rather than as an
    // error.
    const NBeamDataParser::FieldDiscr signOnly(0, 1), empty(3, 3);
    EXPECT_EQ(signOnly.str2long(reinterpret_cast<const unsigned char*>("-")), 0);
    EXPECT_EQ(empty.str2long(reinterpret_cast<const unsigned char*>("1234")), 0);
}

// Only writeInto does anything: it keeps each text in order, so a test can tell refused writes
// from those that reached the terminal.
struct FakeTerminal : TermFeedbackIF {
    std::vector<std::string> written;
    void initialize(bool) override {}
    void subscribe(const subscription_t&) override {}
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override { return name; }
    void writeInto(const std::string& text) override { written.push_back(text); }
    std::vector<subscription_t> getMessages() override { return {}; }
    void processInto(const std::string&) override {}
    std::string name = "usbh_a";
};

TEST(NBeamIntake, ProxyWritesOnlyToThePluggedSensorPort) {
    FakeTerminal terminal;
    // The registry gets a plain pointer to a local object, so removeClient must run before the
    // test returns.
    ConfigUtil::getInstance().termNames.addSpecialClient("usbh_a", &terminal);
    NBeamSensorProxy proxy;
    EXPECT_EQ(proxy.write(1, "abc", 3), 0u);  // no plug-in event yet
    proxy.plug(Poco::AutoPtr<SysUpdateUSBHCableNotification>(new SysUpdateUSBHCableNotification(true)));
    EXPECT_EQ(proxy.write(0, "abc", 3), 0u);
    EXPECT_EQ(proxy.write(1, "abc", 3), 3u);
    proxy.plug(Poco::AutoPtr<SysUpdateUSBHCableNotification>(new SysUpdateUSBHCableNotification(false)));
    EXPECT_EQ(proxy.write(1, "def", 3), 0u);
    EXPECT_EQ(terminal.written, (std::vector<std::string>{"abc"}));
    // An empty pointer throws instead of being taken as an unplug event.
    EXPECT_THROW(proxy.plug(Poco::AutoPtr<SysUpdateUSBHCableNotification>()), Poco::NullPointerException);
    ConfigUtil::getInstance().termNames.removeClient("usbh_a", &terminal);

    {
        // The inner scope frees the mutex before the proxy is asked. std::mutex is not recursive,
        // so a call that takes it again on this thread must not run inside.
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.port = 1;
    }
    EXPECT_TRUE(proxy.isUsedPortInternal(PORT_USBH_A));
    EXPECT_FALSE(proxy.isUsedPortInternal(static_cast<ConnectionPORTS>(0)));
    {
        // Also returns the global port to 0 for the tests that follow.
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.port = 0;
    }
    EXPECT_FALSE(proxy.isUsedPortInternal(PORT_USBH_A));
}

// A sensor already plugged in when the receiver starts: the host port announced it before the
// proxy listened, so the stored cable state alone must give it the terminal.
TEST(NBeamIntake, ProxyCommandsASensorPluggedInBeforeTheStart) {
    // Alone the test needs a configuration; after the record's tests it takes theirs.
    static testsupport::TempDir dir("nbeamproxy");
    platform::setRootDirForTesting(dir.path());
    for (const char* file : {"app.xml", "tolk.xml", "persist.xml"})
        testsupport::writeFile(dir / file, "<config><flush_interval>0</flush_interval><par/></config>");
    ConfigUtil& config = ConfigUtil::getInstance();
    config.ConfigInitialize(dir / "app.xml");
    config.TolkInitialize(dir / "tolk.xml");
    config.TolkPersistInitialize(dir / "persist.xml");
    auto system = std::make_shared<zek::NotificationCenter>();
    // The proxy hears cable events through this centre, so it must be in place before init.
    config.setNotificationCenter(eMsgType::SYSTEM, system);
    FakeTerminal terminal;
    config.termNames.addSpecialClient("usbh_a", &terminal);
    // Each pass builds a new proxy, so init meets the stored state without an earlier cable event.
    // The first pass starts unplugged, the second plugged in.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        ASSERT_EQ(config.addString("par.dev.usbh.a.connected", connected ? "on" : "off"), 0);
        NBeamSensorProxy proxy;
        proxy.init();
        EXPECT_EQ(proxy.write(1, "abc", 3), connected ? 3u : 0u);
        // Unplugged afterwards: the cable event from the host port still rules.
        system->postNotification(new SysUpdateUSBHCableNotification(false));
        EXPECT_EQ(proxy.write(1, "def", 3), 0u);
        system->postNotification(new SysUpdateUSBHCableNotification(true));
        EXPECT_EQ(proxy.write(1, "ghi", 3), 3u);
    }
    // The terminal is shared by both passes: the first leaves only ghi, the second abc and ghi.
    // def is refused both times because the unplug event has taken effect by the time
    // postNotification returns.
    EXPECT_EQ(terminal.written, (std::vector<std::string>{"ghi", "abc", "ghi"}));
    config.termNames.removeClient("usbh_a", &terminal);
    config.setNotificationCenter(eMsgType::SYSTEM, nullptr);
}

}  // namespace
