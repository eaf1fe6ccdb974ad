#include "tolkInterpreter/SetTolkToXmlPath.h"

#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/StreamChannel.h>
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "ParsedValues.h"
#include "TestTerminal.h"
#include "TolkConfigFixture.h"

namespace {

using tolk::type;

using tolktest::value;

std::string stored(const std::string& key) {
    std::string text;
    ConfigUtil::getInstance().getString(key, text);
    return text;
}

class ChangeCounter : public AIM_Mode_Handler::OnAimSpecChangeCallbackIF {
public:
    void onAimSpecChange() override { ++calls; }
    int calls = 0;
};

class AimPath : public ::testing::Test {
protected:
    void SetUp() override {
        tolktest::loadConfig();
        channel = new Poco::StreamChannel(logText);
        Poco::Logger::get("AimPathTest").setChannel(channel);
        Poco::Logger::get("AimPathTest").setLevel(Poco::Message::PRIO_TRACE);
    }
    void TearDown() override { Poco::Logger::get("AimPathTest").setChannel(nullptr); }

    // (handled, code) of one set; the log keeps the messages. Each set comes alone, a while
    // after the one before, so that its refusal is said in full.
    std::pair<bool, int> set(const std::string& path, const std::string& text, TermFeedbackIF* from = nullptr) {
        clock.advance(std::chrono::seconds(2));
        Poco::LogStream log(Poco::Logger::get("AimPathTest"));
        const auto slash = path.find('/');
        int result = 0;
        zek::tolk::tolk_er_codes code = zek::tolk::ER_OK;
        const bool handled = tolk::remote::set::ProcessIfAIMRelated(
            path.substr(0, slash), path.substr(slash + 1), from ? *from : term, value(text), result, code, log);
        EXPECT_EQ(result, code == 0 ? 0 : 1) << path;
        return {handled, code};
    }
    bool logged(const std::string& text) const { return logText.str().find(text) != std::string::npos; }

    testsupport::ManualClock clock;
    TestTerminal term{"ser_d"};
    std::ostringstream logText;
    Poco::AutoPtr<Poco::StreamChannel> channel;
};

using R = std::pair<bool, int>;

TEST_F(AimPath, OnlyInputModePathsAreHandled) {
    EXPECT_EQ(set("dev/ser/c/rate", "9600"), (R{false, 0}));
    EXPECT_EQ(set("pos/elm", "5"), (R{false, 0}));
    EXPECT_EQ(set("dev/ser/c/rvs/3/mode", "cmd"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM_Mode_Path_Processing: config path not found: par.dev.ser.c.rvs._3.mode"));
    EXPECT_EQ(set("dev/ser/c/rvs", "cmd"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM_Mode_Path_Processing: invalid path syntax: par/dev/ser/c/rvs"));
    // A path element may never smuggle a selector into a key.
    EXPECT_EQ(set("dev/ser/c/rvs/0/mode[@type]", "cmd"), (R{true, 7}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._0.mode"), "cmd");
}

TEST_F(AimPath, SingleFields) {
    EXPECT_EQ(set("dev/ser/c/rvs/0/id", "300"), (R{true, 7}));
    EXPECT_TRUE(logged("ParameterException: AIM_Mode_Path_Processing: Invalid id, got: 300"));
    EXPECT_EQ(set("dev/ser/c/rvs/0/id", "-1"), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._0.id"), "-1");
    EXPECT_EQ(set("dev/ser/c/rvs/0/mode", "cmdx"), (R{true, 7}));
    EXPECT_TRUE(logged("Invalid mode, got: cmdx"));
    EXPECT_EQ(set("dev/ser/c/rvs/0/mode", "5"), (R{true, 7}));
    EXPECT_TRUE(logged("TOLK string type expected, got: 0"));
    EXPECT_EQ(set("dev/ser/c/rvs/0/skip", "on"), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._0.skip"), "on");
    EXPECT_EQ(set("dev/ser/c/rvs/0/port", "/dev/foo/a"), (R{true, 7}));
    EXPECT_TRUE(logged("Invalid port, got: /dev/foo/a"));

    TestTerminal tcpC("tcp_c");
    EXPECT_EQ(set("cur/term/rvs/2/port", "\"\"", &tcpC), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.tcp.c.rvs._2.port"), "/dev/tcp/c");
    EXPECT_EQ(set("dev/ser/c/rvs/0/port", "\" /dev/ser/b \""), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._0.port"), "/dev/ser/b");
}

TEST_F(AimPath, FieldsMustSuitTheStoredOtherField) {
    // Slot 2 of ser_c is nscmd with id 35: ids 0 to 32 would make the next load drop it.
    EXPECT_EQ(set("dev/ser/c/rvs/2/id", "5"), (R{true, 7}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._2.id"), "35");
    EXPECT_EQ(set("dev/ser/c/rvs/2/id", "40"), (R{true, 0}));
    // And the mode must suit the stored id: slot 0 holds id -1 or 5.
    EXPECT_EQ(set("dev/ser/c/rvs/1/id", "200"), (R{true, 0}));
    EXPECT_EQ(set("dev/ser/c/rvs/1/mode", "nsecho"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM spec is invalid"));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._1.mode"), "none");
    EXPECT_EQ(set("dev/ser/c/rvs/1/mode", "echo"), (R{true, 0}));
}

TEST_F(AimPath, WholeSpecification) {
    ChangeCounter told;
    AIM_Mode_Handler::RegisterAIMMode("ser_c", &told);
    EXPECT_EQ(set("dev/ser/c/rvs/1", "{nsecho,32,on,/dev/ser/b}"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM_Mode_Path_Processing: AIM spec is invalid"));
    EXPECT_EQ(set("dev/ser/c/rvs/1", "{nscmd,35,on}"), (R{true, 7}));
    EXPECT_TRUE(logged("Expected 4 list parameters, got: 3"));
    EXPECT_EQ(set("dev/ser/c/rvs/1", "{nscmd,35,1,/dev/ser/b}"), (R{true, 7}));
    EXPECT_TRUE(logged("TOLK bool expected, got: 0"));
    EXPECT_EQ(told.calls, 0);

    EXPECT_EQ(set("dev/ser/c/rvs/1", "{ nscmd ,35,on,/dev/ser/b}"), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.ser.c.rvs._1.mode"), "nscmd");
    EXPECT_EQ(stored("par.dev.ser.c.rvs._1.id"), "35");
    EXPECT_EQ(stored("par.dev.ser.c.rvs._1.port"), "/dev/ser/b");
    EXPECT_EQ(told.calls, 1);
    const auto specs = AIM_Mode_Handler::GetAIMModeSpecs("ser_c");
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 3u);
    EXPECT_EQ((*specs)[1].toString(), "{mode(nscmd), id(35), skip(true), port(/dev/ser/b)}");
    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("ser_c");
}

TEST_F(AimPath, FailedReloadPutsTheSlotBack) {
    // ser_d's slot 2 is broken, so no reload of ser_d can succeed.
    ChangeCounter told;
    AIM_Mode_Handler::RegisterAIMMode("ser_d", &told);
    EXPECT_EQ(set("dev/ser/d/rvs/0", "{echo,7,on,/dev/ser/a}"), (R{true, 7}));
    EXPECT_TRUE(logged("UpdateConfigFile: Invalid AIM mode specification"));
    EXPECT_EQ(stored("par.dev.ser.d.rvs._0.mode"), "cmd");
    EXPECT_EQ(stored("par.dev.ser.d.rvs._0.id"), "-1");
    EXPECT_EQ(stored("par.dev.ser.d.rvs._0.skip"), "off");
    EXPECT_EQ(stored("par.dev.ser.d.rvs._0.port"), "");
    EXPECT_EQ(told.calls, 0);
    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("ser_d");
}

TEST_F(AimPath, InputModes) {
    EXPECT_EQ(set("dev/ser/c/imode", "foo"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM_Mode_Path_Processing: Expected valid mode value got: foo"));
    EXPECT_EQ(set("dev/ser/c/imode", "5"), (R{true, 7}));
    EXPECT_TRUE(logged("AIM_Mode_Path_Processing: Expected TOLK string type, got: 0"));

    // One port at most in rtcm3 or auto.
    EXPECT_EQ(set("dev/ser/c/imode", "rtcm3"), (R{true, 0}));
    EXPECT_EQ(stored("par.dev.ser.c.imode"), "rtcm3");
    EXPECT_EQ(stored("par.dev.ser.b.imode"), "cmd");
    EXPECT_EQ(stored("par.dev.tcp.c.imode"), "cmd");
    EXPECT_TRUE(logged("UpdateConfigFile: par.dev.ser.b.imode was in auto mode. Changed to cmd mode"));
    EXPECT_TRUE(logged("UpdateConfigFile: par.dev.tcp.c.imode was in rtcm3 mode. Changed to cmd mode"));
    const std::string before = logText.str();
    EXPECT_EQ(set("dev/ser/c/imode", "rtcm3"), (R{true, 0}));
    EXPECT_EQ(logText.str(), before) << "an unchanged mode writes and logs nothing";

    EXPECT_FALSE(tolk::remote::set::isNtripAImodeCryp());
    EXPECT_EQ(set("dev/ntrip/a/imode", "cryp"), (R{true, 0}));
    EXPECT_TRUE(tolk::remote::set::isNtripAImodeCryp());
    EXPECT_EQ(set("dev/ser/c/imode", "cmd"), (R{true, 0}));
    EXPECT_TRUE(tolk::remote::set::isNtripAImodeCryp());
    EXPECT_EQ(set("dev/ntrip/a/imode", "cmd"), (R{true, 0}));
    EXPECT_FALSE(tolk::remote::set::isNtripAImodeCryp());

    // Entering rvs refreshes a registered terminal's specifications.
    ChangeCounter told;
    AIM_Mode_Handler::RegisterAIMMode("ser_a", &told);
    EXPECT_EQ(set("dev/ser/a/imode", "rvs"), (R{true, 0}));
    EXPECT_EQ(told.calls, 1);
    AIM_Mode_Handler::getInstance()->unRegisterAIMMode("ser_a");
}

TEST_F(AimPath, WritingThroughTheStore) {
    int error = 0;
    type v(5);
    tolk::remote::set::SetTolkToXmlPath("par.dev.ser.c.rate", type::STRING, v, error);
    EXPECT_EQ(error, 7);
    error = 0;
    tolk::remote::set::SetTolkToXmlPath("par.dev.ser.c.nosuch", type::INT, v, error);
    EXPECT_EQ(error, 3);
    error = 0;
    type list(std::vector<type>{});
    tolk::remote::set::SetTolkToXmlPath("par.dev.ser.c.rate", type::LIST, list, error);
    EXPECT_EQ(error, 25);
    error = 0;
    type rate(9600);
    tolk::remote::set::SetTolkToXmlPath("par.dev.ser.c.rate", type::INT, rate, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(stored("par.dev.ser.c.rate"), "9600");
}

}  // namespace
