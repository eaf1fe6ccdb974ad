/*
 * Lets set commands run through the real parser and handlers while the hardware and services
 * behind them are replaced by recorders. SetFixture registers a ScriptedModule and a
 * RecordingOwners before each test, run passes a command line through TOLKConverter, and the test
 * then inspects the reply, the recorded calls and the stored configuration. The fakes answer from
 * public fields, so a test sets up a failure by changing a field or adding a scripted answer
 * before it runs the line. The configuration is shared by the whole process, while the module,
 * owners and terminal are new for each test.
 */
#pragma once

#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tests/TestTerminal.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"
#include "tolkParser/TOLKConverter.h"

namespace settest {

// A module that records each command and answers by a script: "$R: <cmd>" plus the scripted
// content lines, or "$R? <cmd>" for a refused command.
class ScriptedModule : public MosaicControllerIF {
  public:
    // Each command is recorded before its answer is looked up, so refused commands appear in sent
    // as well.
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) override {
        replies.clear();
        sent.push_back(command);
        // Only sendMsg adds a flag; setMinInterval adds to sent alone, so the two vectors line up
        // by index only while no interval has been set.
        quietFlags.push_back(quiet);
        for (const auto& [head, answer] : answers) {
            // Matches on the beginning of the command, so the head "swbi" answers both "swbi,on"
            // and "swbi,off", and an empty head answers everything.
            if (command.compare(0, head.size(), head) == 0) {
                // Result 1 plays a refusal by the module: one error line, and the scripted content
                // lines are not used.
                if (answer.result == 1) {
                    replies.push_back("$R? " + command);
                    return 1;
                }
                // Other non-zero results return with no reply line at all, like a failure before
                // any answer came.
                if (answer.result != 0) {
                    return answer.result;
                }
                replies.push_back("$R: " + command);
                replies.insert(replies.end(), answer.lines.begin(), answer.lines.end());
                return 0;
            }
        }
        // An unscripted command succeeds and echoes itself as a content line. That makes two reply
        // lines, the number the satellite usage setters need before they read replies[1].
        replies.push_back("$R: " + command);
        replies.push_back("  " + command);
        return 0;
    }
    // Recorded in sent as text, for example "minInterval 100", so its order among the commands can
    // be checked. An interval that is not in the list, such as 30, gives 5.
    int setMinInterval(int ms) override {
        sent.push_back("minInterval " + std::to_string(ms));
        for (int ok : {10, 20, 40, 50, 100, 200, 500, 1000, 2000, 5000}) {
            if (ms == ok) {
                return 0;
            }
        }
        return 5;
    }

    struct Answer {
        int result = 0;
        std::vector<std::string> lines;
    };
    // Answer for commands that begin with head (the first match wins).
    void answer(const std::string& head, int result, std::vector<std::string> lines = {}) {
        // Inserted at the front, so the newest answer for a head hides an older one and a test can
        // change its mind midway.
        answers.insert(answers.begin(), {head, Answer{result, std::move(lines)}});
    }

    std::vector<std::pair<std::string, Answer>> answers;
    std::vector<std::string> sent;
    std::vector<bool> quietFlags;
};

// A correction decoder whose beam table holds one satellite, "AORE", also the automatic choice.
class KnownSatSelector : public LBAND::IVeriposSatSelectorInterface {
  public:
    // The caller's first buffer must hold at least five characters, the name and its terminator.
    // The empty second name means there is no runner-up.
    bool getBestSatellites(char* first, char* second, const char* const*, int) override {
        std::strcpy(first, "AORE");
        second[0] = '\0';
        return true;
    }
    // For another name the outputs stay untouched and false is returned.
    bool getSatelliteParamsByName(char* name, unsigned* frequency, LBAND::SymbolRateEnum* rate, unsigned short* sid,
                                  unsigned short* scrambler) override {
        if (std::string(name) != "AORE")
            return false;
        *frequency = 1545855000;
        *rate = LBAND::SYMBOL_RATE_2438;
        *sid = 0x974C;
        *scrambler = 0x1D2F;
        return true;
    }
    bool getSatelliteParamsByIndex(int, char*, unsigned&, LBAND::SymbolRateEnum&, unsigned short&, unsigned short&,
                                   float&) override {
        return false;
    }
};

// A module that takes every command and answers nothing.
class SilentModule : public MosaicControllerIF {
  public:
    // Success with an empty reply list, so code that reads a content line has to check the size
    // first.
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

// An L-band receiver on that decoder, whose demodulator commands go nowhere.
class KnownSatReceiver : public LBAND::QuorLBandReceiver {
  public:
    // The selector is handed to the base class before this object's own members would exist, which
    // is why it comes from a static function and not from a field.
    KnownSatReceiver() : LBAND::QuorLBandReceiver(selector()) { setModuleInterface(&module()); }

  private:
    static KnownSatSelector& selector() {
        static KnownSatSelector s;
        return s;
    }
    // A function-local static, so the pointer given to setModuleInterface outlives each receiver
    // that holds it.
    static SilentModule& module() {
        static SilentModule m;
        return m;
    }
};

// A correction service that records its calls and accepts as set.
class RecordingVeripos : public LBAND::IVeriposConfigInterface {
  public:
    // The call is recorded even when accept is false, so a test can see both the attempt and its
    // refusal.
    bool setStation(unsigned index, const std::string& name) override {
        calls.push_back("station " + std::to_string(index) + " " + name);
        return accept;
    }
    bool setBeam(unsigned beam) override {
        calls.push_back("beam " + std::to_string(beam));
        return accept;
    }
    bool setBubble(bool bubble) override {
        calls.push_back(std::string("bubble ") + (bubble ? "on" : "off"));
        return accept;
    }
    // Follows accept but leaves no entry in calls.
    bool setUserBeam(unsigned int, unsigned int, const std::string&, const std::string&, float, bool) override {
        return accept;
    }
    void resetConfig() override { calls.push_back("reset"); }
    std::string getStation(unsigned) const override { return ""; }
    bool accept = true;
    std::vector<std::string> calls;
};

// Owners that record what they were told and answer as set.
class RecordingOwners : public tolk::remote::set::SetOwners {
  public:
    // result is shared by the log file, path, import and update calls; setting it to 12, for
    // instance, makes each of them report 12.
    int createLogFile(const std::string& slot, const std::string& name) override {
        calls.push_back("create " + slot + " " + name);
        return result;
    }
    int setLogPrefix(const std::string& id, const std::string& prefix) override {
        calls.push_back("prefix " + id + " " + prefix);
        // Judged by the slot name and not by result: "a" and "b" succeed, others give 6.
        return (id == "a" || id == "b") ? 0 : 6;
    }
    int setLogPath(const std::string& slot, const std::string& path) override {
        calls.push_back("path " + slot + " " + path);
        return result;
    }
    int setLogImp(const std::string& slot, bool on) override {
        calls.push_back("imp " + slot + (on ? " on" : " off"));
        return result;
    }
    int updateLogger(const std::string& slot) override {
        calls.push_back("update " + slot);
        return result;
    }
    bool enableLpm() override {
        calls.push_back("enableLpm");
        return lpmWorks;
    }
    bool disableLpm() override {
        calls.push_back("disableLpm");
        return lpmWorks;
    }
    bool isBase() override { return base; }
    void imuSetEnable(bool on) override { calls.push_back(std::string("imu enable ") + (on ? "on" : "off")); }
    void imuSetMode(int mode) override { calls.push_back("imu mode " + std::to_string(mode)); }
    void sentryUpdateParams() override { calls.push_back("sentry reload"); }
    void pppSetMode(bool base, const std::string& mode) override {
        calls.push_back(std::string(base ? "pppb " : "ppp ") + mode);
    }

    // The types are kept in pvt, replacing the previous ones, and no entry is added to calls.
    int pvtSubscriptions(const std::vector<int>& types) override {
        pvt = types;
        return pvtResult;
    }

    bool mcuSetPowerOnMode(std::string& mode) override {
        calls.push_back("poweron " + mode);
        return mcuWorks;
    }
    bool mcuSetChargeCurrent(float ma) override {
        // The current is cut to whole units for the record, so 1000.7 appears as "chdc 1000".
        calls.push_back("chdc " + std::to_string(static_cast<int>(ma)));
        return mcuWorks;
    }
    bool mcuWakeBatteries() override {
        calls.push_back("wake");
        return mcuWorks;
    }
    bool uhfPower(bool on) override {
        calls.push_back(std::string("uhf ") + (on ? "on" : "off"));
        return mcuWorks;
    }
    void powerOff() override { calls.push_back("powerOff"); }
    void shippingMode() override { calls.push_back("shippingMode"); }
    void reboot() override { calls.push_back("reboot"); }
    int resetModule() override {
        calls.push_back("resetModule");
        return resetResult;
    }
    // Time stands still at now until a test changes it, which keeps results that depend on the
    // clock repeatable.
    std::int64_t clockNow() override { return now; }
    void sleep() override { calls.push_back("sleep"); }
    unsigned nbeamAid() override { return aid; }
    void nbeamUpdateMode() override { calls.push_back("nbeam mode"); }
    void nbeamUpdateActiveId(unsigned id) override { calls.push_back("nbeam id " + std::to_string(id)); }
    void sleepUntil(std::int64_t gpsSeconds) override {
        calls.push_back("sleep until " + std::to_string(gpsSeconds));
    }
    // Stores the requested time in clockSet without moving now, and has no failing variant.
    bool setClock(std::int64_t when) override {
        clockSet = when;
        return true;
    }
    void refreshParameterMessage() override { calls.push_back("pm"); }
    // Points into this object, so the receiver is valid only as long as these owners are.
    LBAND::LBandReceiver* lbandReceiver() override { return &lband; }
    LBAND::IVeriposConfigInterface* veriposConfig() override { return &veripos; }

    KnownSatReceiver lband;
    RecordingVeripos veripos;

    // One switch for the power-on mode, charge current, battery wake and UHF calls together.
    bool mcuWorks = true;
    int resetResult = 0;
    std::int64_t now = 0;
    std::int64_t clockSet = 0;
    unsigned aid = 0;
    std::vector<std::string> calls;
    std::vector<int> pvt;
    int pvtResult = 0;
    int result = 0;
    bool lpmWorks = true;
    bool base = false;
};

// Loads the configuration once per process from the given text and runs set lines.
class SetFixture : public ::testing::Test {
  protected:
    static void loadConfig(const std::string& text) {
        // The initialiser of a static runs once, so only the first caller's text is loaded and
        // later texts are ignored. If loading fails, the false is remembered and each later call
        // fails as well.
        static bool loaded = [&] {
            // Static too, so the directory object lives on after the lambda returns and the
            // configuration files keep their place for the tests that follow.
            static testsupport::TempDir dir("sethandlers");
            platform::setRootDirForTesting(dir.path());
            std::filesystem::create_directories(dir.path() + "/home/root/config");
            testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
            testsupport::writeFile(dir / "tolk.xml", text);
            testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
            ConfigUtil& c = ConfigUtil::getInstance();
            // The three files load in this order, and the first failure skips the rest.
            return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
                   c.TolkPersistInitialize(dir / "persist.xml") == 0;
        }();
        ASSERT_TRUE(loaded);
    }

    // Does not load the configuration; a derived fixture has to call loadConfig before it calls
    // this.
    void SetUp() override {
        tolk::remote::set::registerSetHandlersA();
        tolk::remote::set::setModuleInterface(&module);
        owners = std::make_shared<RecordingOwners>();
        tolk::remote::set::registerSetOwners(owners);
    }
    // The module is a member of the fixture and dies with it, so the handlers must let go of its
    // address here.
    void TearDown() override {
        tolk::remote::set::setModuleInterface(nullptr);
        tolk::remote::set::registerSetOwners(nullptr);
    }

    // Runs one tagged command line, so that success answers "RE" too.
    std::string run(const std::string& line) {
        tolk::TOLKConverter converter;
        std::string reply;
        // A line that already starts with "%" keeps its own tag; others get the tag "t", so
        // "set,/par/lpm,on" becomes "%t%set,/par/lpm,on".
        converter.convert(line.rfind("%", 0) == 0 ? line : "%t%" + line, reply, term);
        return reply;
    }
    // The result of the read is ignored, so a failed read is not reported here; a mistyped key
    // shows up only as an unexpected text.
    static std::string stored(const std::string& key) {
        std::string text;
        ConfigUtil::getInstance().getString(key, text);
        return text;
    }
    static void store(const std::string& key, const std::string& text) {
        // A fatal assertion in a helper leaves only the helper; the calling test carries on after
        // the failure is noted.
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, text, false), 0) << key;
    }

    ScriptedModule module;
    std::shared_ptr<RecordingOwners> owners;
    TestTerminal term{"tcp_a"};
};

// Whether a framed reply is "RE" (success) or carries error number n.
inline bool isOk(const std::string& reply) { return reply.rfind("RE", 0) == 0; }
// Gives 0 for a reply that is not an error, -1 for an error without a brace, and otherwise the
// number after the first brace: "{7," yields 7. An empty reply also gives 0, so success is better
// checked with isOk.
inline int errorOf(const std::string& reply) {
    if (reply.rfind("ER", 0) != 0) {
        return 0;
    }
    const auto at = reply.find("{");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 1);
}

}  // namespace settest
