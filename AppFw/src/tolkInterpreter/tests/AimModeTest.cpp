#include "tolkInterpreter/AimModeHandler.h"

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/StreamChannel.h>
#include <gtest/gtest.h>

#include "TolkConfigFixture.h"
#include "loggers/DebugLogger.h"

namespace {

AIM_Mode_Spec make(const std::string& mode, int id, bool skip, const std::string& port = "") {
    AIM_Mode_Spec s;
    s.setMode(mode);
    s.id = id;
    s.anyId = id == -1;
    s.skip = skip;
    s.setPort(port);
    return s;
}

std::vector<std::string> texts(const AIM_Mode_Handler::spec_list_t& specs) {
    std::vector<std::string> out;
    for (const auto& s : *specs) {
        out.push_back(s.toString() + " " + s.term);
    }
    return out;
}

class AimSpecs : public ::testing::Test {
protected:
    void SetUp() override {
        tolktest::loadConfig();
        AIM_Mode_Handler::getInstance();  // takes its logger first, so the channel below sticks
        channel = new Poco::StreamChannel(logText);
        Poco::Logger& logger = DebugLogger::getInstance().getLogger("AimModeHandler");
        previous = logger.getChannel();
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    void TearDown() override { DebugLogger::getInstance().getLogger("AimModeHandler").setChannel(previous); }

    std::ostringstream logText;
    Poco::AutoPtr<Poco::Channel> previous;
    Poco::AutoPtr<Poco::StreamChannel> channel;
};

TEST_F(AimSpecs, LoadingKeepsValidSlotsStandardFirst) {
    bool error = false;
    const auto specs = AIM_Mode_Handler::LoadAimModeSpecs("ser_a", error);
    EXPECT_FALSE(error);
    EXPECT_EQ(texts(specs), (std::vector<std::string>{
                                "{mode(cmd), id(-1), skip(false), port(/dev/ser/b)} ser_b",
                                "{mode(cmd), id(255), skip(true), port(/dev/blesvc/a)} blesvc_a",
                                "{mode(nscmd), id(35), skip(true), port()} ",
                            }));
}

TEST_F(AimSpecs, BadSlotsAreLeftOutAndReported) {
    bool error = false;
    EXPECT_TRUE(AIM_Mode_Handler::LoadAimModeSpecs("tcp_c", error)->empty());
    EXPECT_TRUE(error);
    EXPECT_NE(logText.str().find("Invalid mode(cmd )"), std::string::npos) << logText.str();
    EXPECT_NE(logText.str().find("Illegal id range(32)"), std::string::npos) << logText.str();

    // A unit that begins with a digit is read from the keys with the underscore.
    error = false;
    const auto ntrip = AIM_Mode_Handler::LoadAimModeSpecs("ntrip_1", error);
    EXPECT_TRUE(error) << "slot 1 has an invalid port, slot 2 no port key";
    EXPECT_EQ(texts(ntrip), (std::vector<std::string>{"{mode(echo), id(-1), skip(false), port(/dev/ser/a)} ser_a"}));
    EXPECT_NE(logText.str().find("Invalid port(/dev/foo/a) path(par.dev.ntrip._1.rvs._1.port)"), std::string::npos);
    EXPECT_NE(logText.str().find("Invalid path(par.dev.ntrip._1.rvs._2.port)"), std::string::npos);
    EXPECT_EQ(AIM_Mode_Handler::keyBase("ntrip_1"), "par.dev.ntrip._1");
    EXPECT_EQ(AIM_Mode_Handler::keyBase("tcp_c"), "par.dev.tcp.c");
}

class Counter : public AIM_Mode_Handler::OnAimSpecChangeCallbackIF {
public:
    void onAimSpecChange() override {
        ++calls;
        if (fail) {
            throw std::runtime_error("port gone");
        }
    }
    int calls = 0;
    bool fail = false;
};

TEST_F(AimSpecs, RegistryLifecycle) {
    Counter first, second;
    EXPECT_EQ(AIM_Mode_Handler::GetAIMModeSpecs("ser_a"), nullptr);
    EXPECT_NE(logText.str().find("Terminal(ser_a) not found in the AIM_Mode_Map. Returning nullptr"), std::string::npos);
    AIM_Mode_Handler::RegisterAIMMode("ser_a", &first);
    AIM_Mode_Handler::RegisterAIMMode("ser_a", &second);
    const auto held = AIM_Mode_Handler::GetAIMModeSpecs("ser_a");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->size(), 3u);

    auto replacement = std::make_shared<std::vector<AIM_Mode_Spec>>(1, make("echo", -1, false));
    AIM_Mode_Handler::UpdateAIMModeSpecs("ser_a", replacement);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(held->size(), 3u) << "a list handed out never changes";
    EXPECT_EQ(AIM_Mode_Handler::GetAIMModeSpecs("ser_a")->size(), 1u);

    second.fail = true;
    AIM_Mode_Handler::UpdateAIMModeSpecs("ser_a", std::make_shared<std::vector<AIM_Mode_Spec>>());
    EXPECT_TRUE(AIM_Mode_Handler::GetAIMModeSpecs("ser_a")->empty()) << "the update stays";
    EXPECT_NE(logText.str().find("Terminal(ser_a) callbackIF threw an exception: port gone"), std::string::npos);

    AIM_Mode_Handler::RegisterAIMMode("tcp_c", nullptr);
    EXPECT_NE(logText.str().find("Terminal(tcp_c) encountered errors"), std::string::npos);
    AIM_Mode_Handler::UpdateAIMModeSpecs("tcp_c", nullptr);
    EXPECT_NE(logText.str().find("Terminal(tcp_c) callbackIF is null"), std::string::npos);

    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("ser_a");
    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("tcp_c");
    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("never");
    EXPECT_EQ(AIM_Mode_Handler::GetAIMModeSpecs("ser_a"), nullptr);
    AIM_Mode_Handler::UpdateAIMModeSpecs("ser_a", nullptr);
    EXPECT_NE(logText.str().find("Terminal(ser_a) not found in the AIM_Mode_Map. Ignoring"), std::string::npos);
}

TEST(AimModeSpec, FieldRules) {
    EXPECT_EQ(AIM_Mode_Spec::portToTerm("/dev/ser/b"), "ser_b");
    EXPECT_EQ(AIM_Mode_Spec::portToTerm("/dev/tcp/c"), "tcp_c");
    EXPECT_EQ(AIM_Mode_Spec::portToTerm("/dev/blesvc/a"), "blesvc_a");
    EXPECT_EQ(AIM_Mode_Spec::portToTerm("/dev/usbh/a"), "usbh_a");
    EXPECT_EQ(AIM_Mode_Spec::portToTerm(""), "");
    EXPECT_EQ(AIM_Mode_Spec::portToTerm("/dev/foo/a"), "");
    EXPECT_TRUE(AIM_Mode_Spec::isValidModeStr("nsecho"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidModeStr("cmd "));
    EXPECT_FALSE(AIM_Mode_Spec::isValidModeStr("rtcm3x"));
    EXPECT_THROW(make("bogus", -1, true), std::out_of_range);

    const AIM_Mode_Spec cmd = make("cmd", -1, true);
    const AIM_Mode_Spec nsecho = make("nsecho", -1, true);
    const AIM_Mode_Spec none = make("none", -1, true);
    for (int id : {-1, 0, 255}) {
        EXPECT_TRUE(cmd.isValidIDForMode(id)) << id;
    }
    for (int id : {-2, 256}) {
        EXPECT_FALSE(cmd.isValidIDForMode(id)) << id;
    }
    for (int id : {-1, 33, 47}) {
        EXPECT_TRUE(nsecho.isValidIDForMode(id)) << id;
    }
    for (int id : {32, 48, 0}) {
        EXPECT_FALSE(nsecho.isValidIDForMode(id)) << id;
    }
    EXPECT_TRUE(none.isValidIDForMode(1000));
    EXPECT_TRUE(nsecho.nonStandard);
    EXPECT_TRUE(none.inactive);
    EXPECT_TRUE(AIM_Mode_Spec::isValidIdStr(" 255x"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidIdStr("256"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidIdStr("x"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidIdStr("99999999999999999999"));
    EXPECT_TRUE(AIM_Mode_Spec::isValidSkipStr("y"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidSkipStr("yes"));
    EXPECT_TRUE(AIM_Mode_Spec::isValidDeviceStr("ntrip_1"));
    EXPECT_FALSE(AIM_Mode_Spec::isValidDeviceStr("ser_e"));
    EXPECT_EQ(AimImodeKeys.size(), 30u);
}

TEST(AimModeHandler, OneInstanceAcrossThreads) {
    std::vector<std::future<AIM_Mode_Handler*>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [] { return AIM_Mode_Handler::getInstance(); }));
    }
    AIM_Mode_Handler* first = AIM_Mode_Handler::getInstance();
    for (auto& c : calls) {
        EXPECT_EQ(c.get(), first);
    }
}

struct Match {
    int action;
    unsigned start, length, consumed;
    bool operator==(const Match&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Match& m) {
    return os << "action " << m.action << " start " << m.start << " length " << m.length << " consumed "
              << m.consumed;
}

Match match(const std::string& buffer, const AIM_Mode_Spec& spec, bool continuation = false) {
    Match m{0, 0, static_cast<unsigned>(buffer.size()), 0};
    m.action = AIM_Mode_Handler::ProcessMessageWithAIMModeSpec(buffer, "ser_a", spec, continuation, m.start,
                                                               m.length, m.consumed);
    return m;
}

TEST(AimMessageMatching, FramedMessages) {
    const std::string frame = ">>00Aabcdefghij";
    EXPECT_EQ(match(frame, make("cmd", -1, false)), (Match{2, 5, 7, 15}));
    // With skip the payload starts after the identifier; a line feed after the frame goes
    // with it only when it is there.
    EXPECT_EQ(match(frame, make("cmd", -1, true)), (Match{2, 6, 7, 15}));
    EXPECT_EQ(match(frame + "\n>>", make("cmd", -1, true)), (Match{2, 6, 7, 16}));
    EXPECT_EQ(match(frame + "x", make("cmd", -1, true)), (Match{2, 6, 7, 15}));
    EXPECT_EQ(match(">>0", make("rtcm3", -1, false)), (Match{1, 0, 3, 0}));
    EXPECT_EQ(match(">>00Aabcd", make("rtcm3", -1, false)).action, 1);
    EXPECT_EQ(match(">>zz1234567", make("cmd", -1, false)).action, 0);
    EXPECT_EQ(match("x>>00A", make("cmd", -1, false)).action, 0);
    EXPECT_EQ(match(frame, make("rvs", -1, false)).action, 0);
    EXPECT_EQ(match(">>00A", make("rvs", -1, false)).action, 1);
    // Lengths below 3 leave no payload: no match rather than a wrapped length.
    for (const char* tiny : {">>000", ">>001x", ">>002xy"}) {
        EXPECT_EQ(match(tiny, make("cmd", -1, false)).action, 0) << tiny;
    }
    EXPECT_EQ(match(">>003xyz", make("cmd", -1, false)), (Match{2, 5, 0, 8}));
    const struct {
        const char* mode;
        int action;
    } routes[] = {{"cmd", 2}, {"echo", 9}, {"rtcm", 3}, {"rtcm3", 4}, {"cryp", 5},
                  {"cmr", 6}, {"auto", 7}, {"nct", 8},  {"none", 0}};
    for (const auto& r : routes) {
        EXPECT_EQ(match(frame, make(r.mode, 7, false)).action, r.action) << r.mode;
    }
}

TEST(AimMessageMatching, UnframedLines) {
    EXPECT_EQ(match("#set,x\r\nmore", make("nscmd", 35, true)), (Match{2, 1, 7, 8}));
    EXPECT_EQ(match("$set\r\n", make("nscmd", 35, false)).action, 0);
    EXPECT_EQ(match("$set\r\n", make("nscmd", 35, false), true), (Match{2, 0, 6, 6}));
    EXPECT_EQ(match("#a\n\rb", make("nsecho", 35, false)), (Match{2, 0, 4, 4}));
    EXPECT_EQ(match("#a\nb", make("nsecho", 35, false)), (Match{2, 0, 3, 3}));
    const std::string hundred(100, 'a');
    EXPECT_EQ(match(hundred, make("nsecho", -1, false)), (Match{2, 0, 100, 100}));
    EXPECT_EQ(match(std::string(300, '#'), make("nscmd", 35, false)).action, 0);
    EXPECT_EQ(match(std::string(300, '#') + "\n", make("nscmd", 35, false)).action, 0);
    EXPECT_EQ(match(std::string(256, '#') + "\n", make("nscmd", 35, false)).action, 2);
}

TEST(AimMessageMatching, ModeWithoutActionThrows) {
    AIM_Mode_Spec odd;
    odd.inactive = false;
    EXPECT_THROW(match(">>003abc", odd), Poco::NotImplementedException);
}

}  // namespace
