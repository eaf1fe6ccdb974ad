/*
 * These tests drive the TOLK set command from the command line text to the stored setting. Each
 * one sends lines through run(), which uses a real TOLKConverter, then compares the reply and
 * reads the key back with stored(). Nearly all go through the one ConfigUtil store that
 * loadConfig() fills once per process, and nothing resets it between tests, so values, registered
 * handlers and the hasher carry over. Some expectations hold only in the order the tests are
 * declared in.
 */
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/FileStream.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/Util/XMLConfiguration.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetCommand.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/StoredSettings.h"
#include "tolkParser/TOLKConverter.h"
#include "util/StringUtils.h"

namespace {

namespace set = tolk::remote::set;

// Names such as _15 stand for numeric path parts, because an XML name cannot start with a digit:
// /par/sess/cmds/15 is the key par.sess.cmds._15. The start values matter. The untyped leaves
// under kind are judged by what they hold, lst has exactly two items, and maxbs starts at a value
// that the shipped definitions refuse.
const char* const kConfig = R"(<config>
<par>
  <pos><elm type="int" range="-5:90">10</elm></pos>
  <sess><cmds><_15></_15></cmds>
    <job><_3><cmds type="uint" range="0:15">0</cmds><count type="uint">0</count></_3></job>
    <stat><count><_3 type="uint">0</_3></count></stat></sess>
  <n32 type="int">0</n32>
  <ro readonly="yes">1</ro>
  <free>x</free>
  <lst><_0>0</_0><_1>0</_1></lst>
  <kind><sw>on</sw><n>5</n><r>0.25</r><w set="a|bb">a</w><t>text</t><pair><_0>1</_0><_1>off</_1></pair></kind>
  <pwr><wifi_bt><power>off</power></wifi_bt></pwr>
  <dtp><maxbs>-1</maxbs></dtp>
  <net><tcp><pass type="string">old</pass></tcp></net>
  <dev>
    <tcp><a><imode>cmd</imode><dtp></dtp></a></tcp>
    <ser><a><imode>cmd</imode></a></ser>
  </dev>
</par>
<app><x>0</x></app>
<extra><lpmCommands><system type="shell" onCommand="true"/></lpmCommands></extra>
</config>)";

// Set by loadConfig(). Tests use it to take the file away from under the store or to read back
// what was saved.
std::string g_tolkPath;

// The static initialiser runs the lambda on the first call only, and a failed load is not tried
// again, so every test then fails in SetUp. The temporary folder is static too, because the store
// goes on saving into it until the process ends.
void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("setcfg");
        // Has to come before the store is initialised below, so that the load already sees the
        // temporary root.
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        // The set command takes its logger afresh for every command, at the configured level.
        testsupport::writeFile(
            dir / "app.xml",
            "<config><flush_interval>0</flush_interval><debug_config><tolkRemoteSetCmd_level>6"
            "</tolkRemoteSetCmd_level></debug_config></config>");
        testsupport::writeFile(dir / "tolk.xml", kConfig);
        g_tolkPath = dir / "tolk.xml";
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        // The && stops at the first load that fails, so a broken app.xml means that the other two
        // files are not loaded at all.
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    // A fatal failure returns from this function only, but as it is called from SetUp, GoogleTest
    // then skips the test body.
    ASSERT_TRUE(loaded);
}

// A fresh converter for each line, so no parser state passes from one command to the next.
// Whatever convert() returns is dropped: tests judge the reply text and the store.
std::string run(const std::string& line, TermFeedbackIF& term) {
    tolk::TOLKConverter converter;
    std::string reply;
    converter.convert(line, reply, term);
    return reply;
}

// For commands whose terminal does not matter; it is a throwaway one named ser_a.
std::string run(const std::string& line) {
    TestTerminal term;
    return run(line, term);
}

// The result of getString is dropped, so an empty answer does not tell a missing key from an empty
// value. A test that needs the difference asks has() instead.
std::string stored(const std::string& key) {
    std::string text;
    ConfigUtil::getInstance().getString(key, text);
    return text;
}

// SetUp runs before each test but loads only once; it does not put changed values back.
class SetCommand : public ::testing::Test {
  protected:
    void SetUp() override { loadConfig(); }
};

// A set whose value cannot reach the disk takes effect in memory and says that it is not saved,
// until a save goes through again.
TEST_F(SetCommand, ASetThatCannotBeSavedAnswersFileWriteError) {
    namespace fs = std::filesystem;
    // The file gone from under the store: every save fails (a folder there would only be set aside).
    fs::remove(g_tolkPath);
    // The tag %s% comes back in the reply, and the three hex digits count the characters after
    // them: %s% is 3 and the braced error 22, together 25, which is 019. A tagged success carries
    // the tag alone, hence RE003.
    EXPECT_EQ(run("%s%set,/par/free,unsaved"), "ER019%s%{31,,file write error}");
    EXPECT_EQ(stored("par.free"), "unsaved") << "in effect all the same";
    EXPECT_TRUE(ConfigUtil::getInstance().settingsUnsaved());
    // A refused set keeps its own answer, and one that changes nothing stored has nothing to save.
    EXPECT_EQ(run("set,/par/pos/elm,91"), zek::tolk::er_string(5, ""));
    EXPECT_EQ(run("set,/par/nosuch,1"), zek::tolk::er_string(3, ""));

    // Clears whatever may stand at the path by now, then puts a file back. This changes the disk
    // only: the store still holds "unsaved" until the next set.
    fs::remove_all(g_tolkPath);
    testsupport::writeFile(g_tolkPath, kConfig);
    EXPECT_EQ(run("%s%set,/par/free,saved"), "RE003%s%");
    EXPECT_FALSE(ConfigUtil::getInstance().settingsUnsaved());
    // Read from the disk, as stored() would show the value even if the save had failed.
    EXPECT_NE(testsupport::readFile(g_tolkPath).find("<free>saved</free>"), std::string::npos);
}

// The transfer limit of the shipped definitions: a stored value it refuses is replaced at start,
// and a set of one answers as the validator does for any value out of its range.
TEST_F(SetCommand, TransferLimitKeepsTheShippedRange) {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> shipped(new Poco::Util::XMLConfiguration);
    Poco::FileInputStream in(std::string(ZEK_SHIPPED_CONFIG_DIR) + "/DefTolkConfig.xml");
    Poco::XML::InputSource source(in);
    shipped->load(&source, 10180);  // the store's name pool: the shipped file has more names than the default
    ConfigUtil& config = ConfigUtil::getInstance();
    {
        // A file saved before the leaf had a definition, holding -1.
        testsupport::LogCapture log("StoredSettingsTest");
        // The result is the number of stored values replaced: 1 here for the -1, and 0 further
        // down for values that are kept.
        EXPECT_EQ(tolk::checkStoredSettings("par.dtp", *shipped, Poco::Logger::get("StoredSettingsTest")), 1);
        EXPECT_EQ(log.count("The stored par.dtp.maxbs \"-1\" is refused (value out of range): the default "
                            "\"4096\" is taken"),
                  1u)
            << log.all();
        EXPECT_EQ(stored("par.dtp.maxbs"), "4096");
        // The leaf in kConfig has no type. The check brings the shipped attributes into the store
        // along with the default, and the sets below are judged by them.
        EXPECT_EQ(stored("par.dtp.maxbs[@type]"), "uint");
    }
    // Error 5 is for numbers outside 1 to 1048576, 7 for text that is no whole number. 4294967297
    // is 2^32 + 1: cut to 32 bits it would become 1 and pass, so the range has to be checked on
    // the full number.
    const struct {
        const char* value;
        int error;
    } sets[] = {{"-1", 5},          {"0", 5},           {"1048577", 5}, {"4294967297", 5},
                {"-4294967297", 5}, {"99999999999", 5}, {"abc", 7},     {"1.5", 7},
                {"1", 0},           {"1048576", 0},     {"2048", 0}};
    for (const auto& c : sets) {
        EXPECT_EQ(run(std::string("set,/par/dtp/maxbs,") + c.value),
                  c.error == 0 ? "" : zek::tolk::er_string(c.error, ""))
            << c.value;
    }
    // The value of the last row taken; the order of the table decides it.
    EXPECT_EQ(stored("par.dtp.maxbs"), "2048");

    // What a hostile set or a hand-edited file may have left there.
    const struct {
        const char* stored;
        bool kept;
    } found[] = {{"-1", false},          {"0", false},          {"1048577", false}, {"1e+20", false},
                 {"-2147483649", false}, {"4294967296", false}, {"", false},        {" 5", false},
                 {"text", false},        {"1", true},           {"1048576", true},  {"2048", true}};
    // Each value is put straight into the store, past the validator, and then meets the check made
    // at start. 4294967296 would be 0 in 32 bits, and " 5" is refused for its leading blank
    // although the number itself is in range.
    for (const auto& c : found) {
        ASSERT_EQ(config.setString("par.dtp.maxbs", c.stored, false), 0);
        // A new capture for each value, so that the count at the end of the loop covers this check
        // alone.
        testsupport::LogCapture log("StoredSettingsTest");
        EXPECT_EQ(tolk::checkStoredSettings("par.dtp", *shipped, Poco::Logger::get("StoredSettingsTest")),
                  c.kept ? 0 : 1)
            << c.stored;
        EXPECT_EQ(stored("par.dtp.maxbs"), c.kept ? c.stored : "4096") << c.stored;
        EXPECT_EQ(log.count("par.dtp.maxbs"), c.kept ? 0u : 1u) << log.all();
    }
}

// Every unsigned setting of the programmed jobs, as the shipped definitions type them, stores a
// number as it was sent or refuses it; what is stored survives the check at the next start.
TEST_F(SetCommand, JobNumbersAreStoredAsSentOrRefused) {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> shipped(new Poco::Util::XMLConfiguration);
    Poco::FileInputStream in(std::string(ZEK_SHIPPED_CONFIG_DIR) + "/DefTolkConfig.xml");
    Poco::XML::InputSource source(in);
    shipped->load(&source, 10180);
    ConfigUtil& config = ConfigUtil::getInstance();
    int checked = 0;
    // The same setting in both spellings: the store's key with _3 and the command's path with 3.
    const struct {
        const char* key;
        const char* path;
    } settings[] = {{"par.sess.job._3.cmds", "/par/sess/job/3/cmds"},
                    {"par.sess.job._3.count", "/par/sess/job/3/count"},
                    {"par.sess.stat.count._3", "/par/sess/stat/count/3"}};
    for (const auto& [key, path] : settings) {
        // A set is judged by the definitions in kConfig, the check at start by the shipped ones.
        // The test means something only while the two agree, so a difference ends it here.
        ASSERT_EQ(shipped->getRawString(std::string(key) + "[@type]", ""), "uint") << key;
        const std::string range = shipped->getRawString(std::string(key) + "[@range]", "");
        ASSERT_EQ(stored(std::string(key) + "[@range]"), range) << key;
        // The upper limit is what follows the colon: "0:15" gives 15. Without a range it is the
        // largest 32-bit unsigned number.
        const long long high = range.empty() ? 4294967295LL : std::stoll(range.substr(range.find(':') + 1));
        // With a limit of 15, the values 16, -1 and 2147483648 are refused. With 4294967295, only
        // 4294967296 and -1 are, and 2147483648, which no signed 32-bit number can hold, has to be
        // taken. The values are long long so that high + 1 does not wrap to 0.
        const struct {
            long long value;
            bool taken;
        } sets[] = {
            {0, true}, {high, true}, {high + 1, false}, {-1, false}, {2147483648LL, high >= 2147483648LL}};
        for (const auto& c : sets) {
            // Taken before the set, because a refused value must leave the previous row's value in
            // place.
            const std::string before = stored(key);
            const std::string reply = run(fmt::format("set,{},{}", path, c.value));
            EXPECT_EQ(reply, c.taken ? "" : zek::tolk::er_string(5, "")) << path << " " << c.value;
            EXPECT_EQ(stored(key), c.taken ? fmt::format("{}", c.value) : before) << path << " " << c.value;
            ++checked;
        }
        // The table may have left 2147483648 behind, so the limit itself is stored again before
        // the check and the read below.
        ASSERT_EQ(run(fmt::format("set,{},{}", path, high)), "");
        EXPECT_EQ(tolk::checkStoredSettings(key, *shipped, Poco::Logger::get("StoredSettingsTest")), 0)
            << key;
        EXPECT_EQ(stored(key), fmt::format("{}", high)) << key;
        unsigned read = 0;
        EXPECT_EQ(config.getUInt(key, read), 0) << key;
        EXPECT_EQ(read, static_cast<unsigned>(high)) << key;
    }
    // Three settings with five values each, which shows that no row was passed over.
    EXPECT_EQ(checked, 15);
    // The same for a signed setting: a number past its limits is out of range, never held at them.
    EXPECT_EQ(run("set,/par/n32,2147483647"), "");
    EXPECT_EQ(run("set,/par/n32,2147483648"), zek::tolk::er_string(5, ""));
    // Hex for 2147483648, one above the largest signed 32-bit number.
    EXPECT_EQ(run("set,/par/n32,0x80000000"), zek::tolk::er_string(5, ""));
    EXPECT_EQ(stored("par.n32"), "2147483647");
    EXPECT_EQ(run("set,/par/sess/job/3/count,0xFFFFFFFF"), "");
    // A number sent in hex is stored in decimal.
    EXPECT_EQ(stored("par.sess.job._3.count"), "4294967295");
}

// Refusals that come from the form of the command, the path or the definition. pos.elm takes -5 to
// 90, so 91 gives 5 and abc gives 7; the readonly leaf gives 49. The list of three fails with 3
// because lst has no key _2 for its last item.
TEST_F(SetCommand, ShapeAndTopNodeChecks) {
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/pos/elm", 6},
        {"set,/par/pos/elm,5,6", 1},
        {"set,/dev/CLK_set,1", 3},
        // Only the three letters after the slash are compared; the key then does not exist.
        {"set,/parameters/x,1", 3},
        {"set,/par/nosuch,1", 3},
        {"set,/par/pos/elm,91", 5},
        {"set,/par/pos/elm,abc", 7},
        {"set,/par/ro,2", 49},
        {"set,/par/lst,{1,2,3}", 3},
        // A path that cannot name a key is never turned into one.
        {"set,/par/pos//elm,1", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), zek::tolk::er_string(c.error, "")) << c.line;
    }
    // Still the value from kConfig, so this test has to run before GenericWriterStoresUnderTheKey,
    // which stores 7 and then 8 there.
    EXPECT_EQ(stored("par.pos.elm"), "10");
    EXPECT_EQ(stored("par.ro"), "1");
}

// The low-power shell lines run as root: only the installed configuration writes them.
TEST_F(SetCommand, FormsNoKeyUnderExtra) {
    // An existing element, a new name beside it and a list given to the parent. Only the fact of a
    // refusal is checked, not its number.
    for (const char* line : {"set,/extra/lpmCommands/system,x", "set,/extra/lpmCommands/entry,x",
                             "set,/extra/lpmCommands,{1}"}) {
        EXPECT_NE(run(line), "") << line;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    // Asked with has(), since stored() gives an empty text for a key that was never formed.
    EXPECT_FALSE(config.has("extra.lpmCommands.entry"));
    EXPECT_EQ(stored("extra.lpmCommands.system[@onCommand]"), "true");
    EXPECT_EQ(stored("extra.lpmCommands.system"), "");
}

// The ways a path becomes a key: a leading /par may be left out, a numeric part gets an
// underscore, /app goes to its own top node, and a list is spread over the numbered children of
// its key.
TEST_F(SetCommand, GenericWriterStoresUnderTheKey) {
    EXPECT_EQ(run("set,pos/elm,7"), "") << "a successful untagged set answers nothing";
    EXPECT_EQ(stored("par.pos.elm"), "7");
    EXPECT_EQ(run("%t%set,/par/pos/elm,8"), "RE003%t%");
    EXPECT_EQ(stored("par.pos.elm"), "8");
    EXPECT_EQ(run("set,/par/sess/cmds/15,abc"), "");
    EXPECT_EQ(stored("par.sess.cmds._15"), "abc");
    EXPECT_EQ(run("set,/app/x,5"), "");
    EXPECT_EQ(stored("app.x"), "5");
    EXPECT_EQ(run("set,/par/free,anything"), "") << "keys without a rule take any value";
    EXPECT_EQ(stored("par.free"), "anything");
    EXPECT_EQ(run("set,/par/lst,{3,4}"), "");
    EXPECT_EQ(stored("par.lst._0"), "3");
    EXPECT_EQ(stored("par.lst._1"), "4");
    EXPECT_EQ(run("set,/par/pwr/wifi_bt/power,on"), "") << "written by the generic writer, not the pwr group";
    EXPECT_EQ(stored("par.pwr.wifi_bt.power"), "on");
}

// A leaf whose definition names no kind keeps the kind of what it holds; nothing refused is stored,
// not even the good items of a list with a bad one.
TEST_F(SetCommand, UntypedLeavesKeepTheKindTheyHold) {
    // The rows run in order on one store, so each value taken is what the next row of that leaf is
    // judged by. n holds 5 and refuses 1e+20, while r holds 0.25 and takes it. w has no type, but
    // its set of words still binds it. In {2,maybe} the second item has to be on or off, so the
    // good 2 is not stored either.
    const struct {
        const char* path;
        const char* value;
        int error;  // 0: taken
    } cases[] = {
        {"kind/sw", "maybe", 7},    {"kind/sw", "5", 7},           {"kind/sw", "inf", 7},
        {"kind/sw", "off", 0},      {"kind/n", "inf", 7},          {"kind/n", "maybe", 7},
        {"kind/n", "1e+20", 7},     {"kind/n", "1e999", 7},        {"kind/n", "-5", 0},
        {"kind/n", "7.5", 0},       {"kind/r", "inf", 7},          {"kind/r", "1e999", 7},
        {"kind/r", "on", 7},        {"kind/r", "1e+20", 0},        {"kind/r", "-5", 0},
        {"kind/w", "c", 7},         {"kind/w", "bb", 0},           {"kind/t", "maybe", 0},
        {"kind/t", "5", 0},         {"kind/pair", "{2,maybe}", 7}, {"kind/pair", "{inf,on}", 7},
        {"kind/pair", "{2,on}", 0},
    };
    for (const auto& c : cases) {
        // Turns the first slash into a dot: kind/sw becomes par.kind.sw.
        const std::string key = "par." + std::string(c.path).replace(std::string(c.path).find('/'), 1, ".");
        // The leaf and its two possible items in one text, so that the same comparison serves
        // single values and the pair.
        const std::string before = stored(key) + "|" + stored(key + "._0") + "|" + stored(key + "._1");
        const std::string reply = run(std::string("set,/par/") + c.path + "," + c.value);
        if (c.error == 0) {
            EXPECT_EQ(reply, "") << c.path << " " << c.value;
        } else {
            EXPECT_EQ(reply, zek::tolk::er_string(c.error, "")) << c.path << " " << c.value;
            EXPECT_EQ(stored(key) + "|" + stored(key + "._0") + "|" + stored(key + "._1"), before)
                << c.path << " " << c.value;
        }
    }
    // Only the last row is taken, so the pair goes from 1 and off straight to 2 and on.
    EXPECT_EQ(stored("par.kind.pair._0"), "2");
    EXPECT_EQ(stored("par.kind.pair._1"), "on");
}

// Values end up as text in an XML file, which cannot hold most control characters or broken UTF-8:
// one such value stored would keep the whole file from loading. They are refused with error 7,
// quoted or not, also as an item of a list.
TEST_F(SetCommand, ControlCharactersAndNonUtf8InValuesAreRefusedAndTheFileStillLoads) {
    using namespace std::string_literals;
    EXPECT_EQ(run("set,/par/free,before"), "");
    const std::string listBefore = stored("par.lst._1");
    // The s suffix on the first line keeps the text beyond its zero byte; as a plain literal it
    // would end after the a.
    const std::string refused[] = {
        "set,/par/free,\"a\0b\""s,         "set,/par/free,\"\x1b[2J\x1b]0;owned\x07\"",
        "set,/par/free,\"a\x7f\"",         "set,/par/free,\"a\rb\"",
        "set,/par/lst,{1,\"\x1b[31m\"}",   "set,/par/sess/cmds/15,\"x\ny\"",
        "set,/par/free,\"M\xfcller\"",  // Latin-1: no UTF-8, so no XML either
        "set,/par/free,M\xfcller",         "set,/par/lst,{1,\"\xc3\"}",
        "set,/par/free,\"a\xef\xbf\xbe\"",  // U+FFFE: UTF-8, but no XML character
    };
    for (const auto& line : refused) {
        // The line is sanitized for the failure message, since it holds escape sequences that a
        // terminal would act on.
        EXPECT_EQ(run(line), zek::tolk::er_string(7, "")) << util::sanitize(line);
    }
    EXPECT_EQ(stored("par.free"), "before");
    EXPECT_EQ(stored("par.lst._1"), listBefore);
    EXPECT_EQ(run("set,/par/free,\"a\tb \xc3\xa9\""), "") << "tab and text beyond ASCII stay allowed";
    EXPECT_EQ(stored("par.free"), "a\tb \xc3\xa9");

    ConfigUtil::getInstance().configChanged();
    // Declared outside the macro, because ASSERT_NO_THROW puts its statement in a block of its
    // own. The file is parsed by a separate XMLConfiguration, so the value seen here comes from
    // the disk and not from the store.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> reread;
    ASSERT_NO_THROW(reread = new Poco::Util::XMLConfiguration(g_tolkPath));
    EXPECT_EQ(reread->getString("par.free"), "a\tb \xc3\xa9");
}

// The leaf has no readonly attribute in kConfig, yet it answers 49 like one that has. The list
// sent to the parent would reach dtp as its second item, after imode.
TEST_F(SetCommand, DataTransferLineIsNotWrittenBySet) {
    EXPECT_EQ(run("set,/par/dev/tcp/a/dtp,\"GET x\""), zek::tolk::er_string(49, ""));
    EXPECT_EQ(run("set,/par/dev/tcp/a,{cmd,x}"), zek::tolk::er_string(49, "")) << "nor through its parent";
    EXPECT_EQ(stored("par.dev.tcp.a.dtp"), "");
    int error = 0;
    // Called directly, below the command parser, to show that the refusal sits in the writer
    // itself.
    set::SetParToXml("par.dev.tcp.a.dtp", tolk::type("x"), error);
    EXPECT_EQ(error, 49);
}

// The hasher is one registration for the whole process, and nullptr takes it away. Without a
// hasher the set fails with error 25 and the old value stays.
TEST_F(SetCommand, TcpPasswordIsStoredHashed) {
    set::registerSecretHasher(nullptr);
    EXPECT_EQ(run("set,/par/net/tcp/pass,secret"), zek::tolk::er_string(25, ""))
        << "refused rather than stored in clear";
    EXPECT_EQ(stored("par.net.tcp.pass"), "old");
    set::registerSecretHasher([](const std::string& clear) { return "$h$" + std::to_string(clear.size()); });
    EXPECT_EQ(run("set,/par/net/tcp/pass,secret"), "");
    EXPECT_EQ(stored("par.net.tcp.pass"), "$h$6");
    EXPECT_EQ(run("set,/par/net/tcp/pass,\"\""), "") << "an empty password stays empty";
    // The hasher is not asked for an empty password, or $h$0 would be stored here.
    EXPECT_EQ(stored("par.net.tcp.pass"), "");
    set::registerSecretHasher(nullptr);
}

// Handlers are registered by the leading part of the path and get what is left of it: /par/pwr/x
// calls pwr with "x", and a path equal to the group gives an empty rest. While a handler runs,
// GetTermFeedback() returns the terminal that sent the command.
TEST_F(SetCommand, GroupDispatchAndTheRecordedTerminal) {
    struct Call {
        std::string group, rest, value;
        TermFeedbackIF* recorded = nullptr;
    };
    // Static because the handlers stay registered after this test returns and write to it without
    // capturing it.
    static Call last;
    // Makes a handler that notes its call in last, then reports the given error and returns the
    // given body. The terminal noted is the one from GetTermFeedback(), not the parameter, so that
    // the recorded one is what gets compared.
    auto recorder = [](const std::string& group, int error, std::string body = "") {
        return [group, error, body](const std::string& rest, TermFeedbackIF&, tolk::type value, int& err) {
            last = {group, rest, value.to_string(), set::GetTermFeedback()};
            err = error;
            return body;
        };
    };
    set::registerSetGroupHandler("pwr", recorder("pwr", 0));
    set::registerSetGroupHandler("cur/file", recorder("cur/file", 0));
    set::registerSetGroupHandler("dev/event/a/in", recorder("dev/event/a/in", 0));
    set::registerSetGroupHandler("imu", recorder("imu", 7));
    set::registerSetGroupHandler("rcv", recorder("rcv", 0, "answer"));
    set::registerSetGroupHandler("lock",
                                 [](const std::string&, TermFeedbackIF&, tolk::type, int&) -> std::string {
                                     // The exception must not leave the command: it is answered as
                                     // error 1.
                                     throw std::runtime_error("boom");
                                 });

    // Error 7 set by the handler becomes the reply. A body follows the tag after a blank: "%r%
    // answer" is 10 characters, hence RE00A.
    const struct {
        std::string line, reply, group, rest;
    } cases[] = {
        {"set,/par/pwr/x,1", "", "pwr", "x"},
        {"set,/cur/file/a,1", "", "cur/file", "a"},
        {"set,dev/event/a/in,on", "", "dev/event/a/in", ""},
        {"set,/par/dev/event/a/in,on", "", "dev/event/a/in", ""},
        {"set,/par/imu/x,1", zek::tolk::er_string(7, ""), "imu", "x"},
        {"%r%set,/par/rcv/y,1", "RE00A%r% answer", "rcv", "y"},
    };
    TestTerminal term("tcp_b");
    for (const auto& c : cases) {
        // Emptied for each row, so that a handler that was not called cannot pass with the values
        // of the row before.
        last = {};
        EXPECT_EQ(run(c.line, term), c.reply) << c.line;
        EXPECT_EQ(last.group, c.group) << c.line;
        EXPECT_EQ(last.rest, c.rest) << c.line;
        EXPECT_EQ(last.recorded, &term) << c.line;
        EXPECT_EQ(set::GetTermFeedback(), nullptr) << "cleared when the command ends";
    }
    EXPECT_EQ(run("set,/par/lock/x,1", term), zek::tolk::er_string(1, ""));
    EXPECT_EQ(set::GetTermFeedback(), nullptr) << "cleared also when a handler throws";

    // An input-mode path goes to the input-mode processing, with the current terminal resolved.
    last = {};
    // The terminal's name decides where /par/cur/term leads: ser_a gives par.dev.ser.a.
    TestTerminal serA("ser_a");
    testsupport::LogCapture log("tolkRemoteSetCmd");
    EXPECT_EQ(run("set,/par/cur/term/imode,echo", serA), "");
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "echo");
    // last was emptied above, so this shows that none of the recording handlers got the command.
    EXPECT_TRUE(last.group.empty());
    // Checked there, not by the generic check, which has no type for it and only warned.
    EXPECT_EQ(run("set,/par/dev/tcp/a/imode,cmd", serA), "");
    EXPECT_NE(run("set,/par/cur/term/imode,nosuchmode", serA), "");
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "echo");
    EXPECT_EQ(log.count("No type to validate"), 0u) << log.all();
}

// Commands of several terminals run at once, and each handler must find its own terminal recorded,
// not that of another thread.
TEST_F(SetCommand, ConcurrentSetsEachSeeTheirOwnTerminal) {
    static std::atomic<int> wrong{0};
    // The handler only counts mismatches, and the test judges the sum after the threads have
    // ended. The counter is static because the handler stays registered after the test.
    set::registerSetGroupHandler("race", [](const std::string&, TermFeedbackIF& term, tolk::type, int&) {
        if (set::GetTermFeedback() != &term) {
            ++wrong;
        }
        // Gives the other threads a chance to record their terminals between the two looks.
        std::this_thread::yield();
        if (set::GetTermFeedback() != &term) {
            ++wrong;
        }
        return std::string();
    });
    std::vector<std::thread> threads;
    // Four terminals, tcp_a to tcp_d, send 100 commands each.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            TestTerminal term("tcp_" + std::string(1, static_cast<char>('a' + t)));
            for (int i = 0; i < 100; ++i) {
                run("set,/par/race/x," + std::to_string(i), term);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(set::GetTermFeedback(), nullptr);
}

}  // namespace
