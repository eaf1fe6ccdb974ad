#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"

namespace {

using settest::errorOf;
using settest::isOk;

class SetGroupsB : public settest::SetFixture {
  protected:
    void SetUp() override {
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
        tolk::remote::set::registerSetHandlersB();
    }
};

TEST_F(SetGroupsB, RoverBaseChoicesAreExactWords) {
    EXPECT_TRUE(isOk(run("set,/par/rover/base/rcv/cur,\"fix\"")));
    EXPECT_EQ(stored("par.rover.base.rcv.cur"), "fix");
    for (const char* bad : {"\"Fix\"", "\" fix\"", "1", "on"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/rover/base/rcv/cur,") + bad)), 7) << bad;
    }
    EXPECT_EQ(stored("par.rover.base.rcv.cur"), "fix");

    // The antenna choice regenerates the parameter message, also when unchanged.
    EXPECT_TRUE(isOk(run("set,/par/rover/base/ant/cur,\"got\"")));
    EXPECT_TRUE(isOk(run("set,/par/rover/base/ant/cur,\"got\"")));
    EXPECT_EQ(owners->calls, (std::vector<std::string>{"pm", "pm"}));
    EXPECT_EQ(errorOf(run("set,/par/rover/base/ant/cur,\"other\"")), 7);
    EXPECT_EQ(owners->calls.size(), 2u);
}

TEST_F(SetGroupsB, RoverModeOffPutsEveryPortBackToCommands) {
    EXPECT_EQ(errorOf(run("set,/par/rover/mode/,on")), 5);
    EXPECT_EQ(errorOf(run("set,/par/rover/mode/,1")), 7);
    EXPECT_EQ(errorOf(run("set,/par/rover/mode,off")), 3);
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "rtcm3");
    EXPECT_TRUE(isOk(run("set,/par/rover/mode/,off")));
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "cmd");
    EXPECT_EQ(stored("par.dev.tcp.b.imode"), "cmd");
    EXPECT_EQ(stored("par.dev.ser.a.omode"), "std");
    EXPECT_EQ(stored("par.dev.event.a.in"), "off");
}

TEST_F(SetGroupsB, SbasModeGoesToTheModuleOnly) {
    const struct {
        const char* line;
        int error;
        const char* sent;  // empty: nothing sent
    } cases[] = {
        {"set,/par/waas/1/instead0,0", 0, "ssbc,,Operational"},
        {"set,/par/waas/2/instead0,2", 0, "ssbc,,Test"},
        {"set,/par/waas/1/msg0as,2", 0, "ssbc,,Test"},
        {"set,/par/waas/1/instead0,1", 0, ""},
        {"set,/par/waas/1/instead0,99", 0, ""},
        {"set,/par/waas/1/instead0,100", 7, ""},
        {"set,/par/waas/1/instead0,-1", 7, ""},
        {"set,/par/waas/1/instead0,\"0\"", 7, ""},
        {"set,/par/waas/2/msg0as,2", 3, ""},
        {"set,/par/waas/1/ion,0", 25, ""},
        {"set,/par/waas/2/ion,\"x\"", 25, ""},
    };
    for (const auto& c : cases) {
        module.sent.clear();
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
        EXPECT_EQ(module.sent,
                  std::string(c.sent).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
            << c.line;
    }
    // A refusal or a reply without its content line: not supported.
    module.answer("ssbc", 1);
    EXPECT_EQ(errorOf(run("set,/par/waas/1/instead0,0")), 25);
    module.answer("ssbc", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/waas/1/instead0,2")), 25);
}

}  // namespace
