// set on the NTRIP keys: fields that go into module commands are checked before they are stored.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../tolkInterpreter/tests/TestTerminal.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ntripSubsystem/NtripSetHandler.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkParser/TOLKConverter.h"

namespace {

// Fields used in the refusal cases partly start with values such as u0, p0 and c0, so a write that
// slipped through, or one that cleared the field, would be noticed. Numbered path steps are stored
// as elements with an underscore: /1/2 is _1 and _2 inside it.
const char* const kTolk = R"(<config>
<par><ntrip><mode>off</mode>
  <caster><addr></addr><port>2101</port><user>u0</user><passwd>p0</passwd><mountpt>m0</mountpt></caster>
  <server><user></user><passwd></passwd><mountpt><name></name></mountpt></server>
</ntrip></par>
<app><ntrip>
  <caster><name>c0</name>
    <_1><port>2101</port><_1><name></name><msgset></msgset></_1><_2><name></name><msgset></msgset></_2></_1>
    <usr><_1><name></name><passwd></passwd></_1><_2><name>a</name><passwd>b</passwd></_2></usr>
  </caster>
  <server><_1><user></user><passwd></passwd><mountpt><name></name></mountpt></_1></server>
</ntrip></app>
</config>)";

// Sends whole command lines through the converter, as a terminal would, and compares both the
// reply and the stored value. An empty reply means success. The store is shared by the tests of
// the suite and is not reset between them.
class NtripSet : public ::testing::Test {
  protected:
    // The three configuration files are written before the store is initialised from them. The
    // handlers that check the NTRIP fields are registered last, and without them the refusals
    // tested below would not be exercised.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("ntripset");
        platform::setRootDirForTesting(dir.path());
        // Creates the missing parent directories as well.
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", kTolk);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        ASSERT_EQ(c.ConfigInitialize(dir / "app.xml"), 0);
        ASSERT_EQ(c.TolkInitialize(dir / "tolk.xml"), 0);
        ASSERT_EQ(c.TolkPersistInitialize(dir / "persist.xml"), 0);
        ntrip::registerSetHandlers();
    }

    // Each line gets a new terminal and converter, so nothing but the store carries over from one
    // command to the next.
    static std::string run(const std::string& line) {
        TestTerminal term;
        tolk::TOLKConverter converter;
        std::string reply;
        converter.convert(line, reply, term);
        return reply;
    }
    static std::string stored(const std::string& key) {
        std::string text;
        ConfigUtil::getInstance().getString(key, text);
        return text;
    }
};

// A refusal has two halves: the reply names the value as wrong, and the store still holds what it
// held before.
TEST_F(NtripSet, FieldsThatCannotBeOneCommandFieldAreRefused) {
    // In a set command the path is the first parameter and the value the second, so a bad value is
    // reported against the second.
    const std::string wrongValue = zek::tolk::er_string(zek::tolk::ER_WRONG_2ND_PARAM, "");
    struct Case {
        const char* line;
        const char* key;
        const char* before;
    };
    // The cases cover a space, a comma, a tab and bytes outside ASCII. A comma matters most:
    // "p,setNTRIPSettings" would split into two fields of the module command. The third path has
    // no leading /par and still reaches the par tree. The first entry names Case, which fixes the
    // element type for the plain braces after it.
    for (const Case& c : {Case{"set,/par/ntrip/caster/user,\"a b\"", "par.ntrip.caster.user", "u0"},
                          {"set,/par/ntrip/caster/passwd,\"p,setNTRIPSettings\"", "par.ntrip.caster.passwd", "p0"},
                          {"set,ntrip/caster/mountpt,\"m\tx\"", "par.ntrip.caster.mountpt", "m0"},
                          {"set,/par/ntrip/server/mountpt/name,\"caf\xc3\xa9\"", "par.ntrip.server.mountpt.name", ""},
                          {"set,/app/ntrip/caster/name,\"c 1\"", "app.ntrip.caster.name", "c0"},
                          {"set,/app/ntrip/caster/1/2/name,\"x,y\"", "app.ntrip.caster._1._2.name", ""},
                          {"set,/app/ntrip/caster/1/1/msgset,\"1005, 1077\"", "app.ntrip.caster._1._1.msgset", ""},
                          {"set,/app/ntrip/caster/usr/1/passwd,\"s p\"", "app.ntrip.caster.usr._1.passwd", ""},
                          {"set,/app/ntrip/server/1/user,\"a b\"", "app.ntrip.server._1.user", ""}}) {
        EXPECT_EQ(run(c.line), wrongValue) << c.line;
        EXPECT_EQ(stored(c.key), c.before) << c.line;
    }
    // A list written to a parent is checked element by element before anything is stored.
    EXPECT_EQ(run("set,/app/ntrip/caster/usr/2,{bob,\"pw x\"}"), wrongValue);
    // "bob" alone would be valid, but the bad second element must keep the first from being stored
    // too.
    EXPECT_EQ(stored("app.ntrip.caster.usr._2.name"), "a");
    EXPECT_EQ(stored("app.ntrip.caster.usr._2.passwd"), "b");
}

// The counterpart of the refusals: the check must not be stricter than a command field requires.
TEST_F(NtripSet, ValidValuesAreStoredLikeAnyOther) {
    struct Case {
        const char* line;
        const char* key;
        const char* after;
    };
    // Punctuation such as $, !, ; and % is allowed, and an empty string is a valid way to clear a
    // field. The name 12 shows that digits alone are accepted as text, and the port shows that a
    // numeric key still works.
    for (const Case& c : {Case{"set,/par/ntrip/caster/user,bob", "par.ntrip.caster.user", "bob"},
                          {"set,ntrip/caster/passwd,\"Pa$$w0rd!\"", "par.ntrip.caster.passwd", "Pa$$w0rd!"},
                          {"set,/par/ntrip/caster/passwd,\"\"", "par.ntrip.caster.passwd", ""},
                          {"set,/par/ntrip/caster/port,2102", "par.ntrip.caster.port", "2102"},
                          {"set,/par/ntrip/server/mountpt/name,MP_1", "par.ntrip.server.mountpt.name", "MP_1"},
                          {"set,/app/ntrip/caster/1/1/msgset,\"1005;1077%%CM\"", "app.ntrip.caster._1._1.msgset",
                           "1005;1077%%CM"},
                          {"set,/app/ntrip/caster/1/2/name,12", "app.ntrip.caster._1._2.name", "12"},
                          {"set,/app/ntrip/server/1/mountpt/name,SRV", "app.ntrip.server._1.mountpt.name", "SRV"}}) {
        EXPECT_EQ(run(c.line), "") << c.line;
        EXPECT_EQ(stored(c.key), c.after) << c.line;
    }
    // List elements are assigned to the children in their order in the tree: name first, then
    // passwd.
    EXPECT_EQ(run("set,/app/ntrip/caster/usr/2,{bob,pw}"), "");
    EXPECT_EQ(stored("app.ntrip.caster.usr._2.name"), "bob");
    EXPECT_EQ(stored("app.ntrip.caster.usr._2.passwd"), "pw");
    // The mode: on and off for the client, "server" for the server of the same connection.
    for (const char* mode : {"server", "on", "off"}) {
        // "off" comes last in the list, and the check after the refused modes relies on that
        // value.
        EXPECT_EQ(run(std::string("set,/par/ntrip/mode,") + mode), "") << mode;
        EXPECT_EQ(stored("par.ntrip.mode"), mode);
    }
    // The client's mode is written "on"; its role name is refused, and so is a number.
    EXPECT_EQ(run("set,/par/ntrip/mode,client"), zek::tolk::er_string(zek::tolk::ER_WRONG_2ND_PARAM, ""));
    EXPECT_EQ(run("set,/par/ntrip/mode,5"), zek::tolk::er_string(zek::tolk::ER_WRONG_2ND_PARAM, ""));
    EXPECT_EQ(stored("par.ntrip.mode"), "off");
    // The generic writer's own answers stay.
    EXPECT_EQ(run("set,/par/ntrip/nosuch,1"), zek::tolk::er_string(zek::tolk::ER_WRONG_1ST_PARAM, ""));
    // Each element is a valid field, but usr/2 has only two children. The writer reports that
    // against the path, not the value.
    EXPECT_EQ(run("set,/app/ntrip/caster/usr/2,{a,b,c}"), zek::tolk::er_string(zek::tolk::ER_WRONG_1ST_PARAM, ""));
}

}  // namespace
