// print over a TCP terminal of Brandel: log in, read values, branches and the whole tree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "mcusim/SimulatedMcu.h"

namespace {

bool secretName(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* part : {"passw", "pwd", "secret", "psk", "token", "pincode"}) {
        if (name.find(part) != std::string::npos) {
            return true;
        }
    }
    return name == "pass" || name == "pin" || (name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0);
}

// Sets the value of every secret element of a configuration text to the marker (leaving a value
// `keep` alone); the TOLK paths of the elements it set.
std::vector<std::string> markSecrets(std::string& xml, const std::string& marker, const std::string& keep) {
    std::string out;
    std::vector<std::string> stack;
    std::vector<std::string> paths;
    const auto tolkPath = [&stack](const std::string& name) {
        std::string path;
        for (std::size_t i = 1; i < stack.size(); ++i) {  // below the document element
            const std::string& e = stack[i];
            path += "/" + (e.size() > 1 && e[0] == '_' && std::isdigit(static_cast<unsigned char>(e[1])) ? e.substr(1) : e);
        }
        return path + "/" + name;
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            out += xml[i++];
            continue;
        }
        const std::size_t end = xml.find('>', i);
        const std::string tag = xml.substr(i, end - i + 1);
        i = end + 1;
        if (tag[1] == '?' || tag[1] == '!') {
            out += tag;
            continue;
        }
        if (tag[1] == '/') {
            stack.pop_back();
            out += tag;
            continue;
        }
        const std::string name = tag.substr(1, tag.find_first_of(" \t\r\n/>", 1) - 1);
        const bool selfClosing = tag[tag.size() - 2] == '/';
        if (secretName(name) && selfClosing) {
            paths.push_back(tolkPath(name));
            out += tag.substr(0, tag.size() - 2) + ">" + marker + "</" + name + ">";
            continue;
        }
        const std::size_t close = xml.find("</" + name + ">", i);
        if (secretName(name) && close != std::string::npos && xml.find('<', i) == close &&
            xml.substr(i, close - i) != keep) {
            paths.push_back(tolkPath(name));
            out += tag + marker;
            stack.push_back(name);  // its closing tag follows
            i = close;
            continue;
        }
        out += tag;
        if (!selfClosing) {
            stack.push_back(name);
        }
    }
    xml = out;
    return paths;
}

// The text of an answer without its frames' headers ("RE01F%a%").
std::string unframed(const std::string& answer, const std::string& tag) {
    std::string text;
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(tag);
        if (at != std::string::npos) {
            text += line.substr(at + tag.size());
        }
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
}

// The names of the first level of a listing "{a,b={c},d}".
std::vector<std::string> listedNames(const std::string& list) {
    std::vector<std::string> names;
    int depth = 0;
    std::string name;
    bool inName = true;
    for (char c : list) {
        if (c == '{') {
            ++depth;
            if (depth == 2) {
                inName = false;
            }
            continue;
        }
        if (c == '}') {
            --depth;
            continue;
        }
        if (depth == 1 && c == ',') {
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
            inName = true;
            continue;
        }
        if (depth == 1 && c == '=') {
            inName = false;
        }
        if (depth == 1 && inName && c != ' ') {
            name += c;
        }
    }
    if (!name.empty()) {
        names.push_back(name);
    }
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A reply frame's length field.
std::string fmt3(std::size_t length) {
    char text[8];
    std::snprintf(text, sizeof text, "%03zX", length);
    return text;
}

class BrandelPrintTest : public ::testing::Test {
  protected:
    // Brandel with one logged-in TCP terminal; with the module simulator or with no module.
    void start(bool withModule, const std::function<void()>& beforeStart = {}) {
        const std::string root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        std::vector<std::string> options = {"--shell-port", std::to_string(testsupport::freeLoopbackPort())};
        if (withModule) {
            const int commandPort = testsupport::freeLoopbackPort();
            const int sbfPort = testsupport::freeLoopbackPort();
            options.insert(options.end(), {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                           std::to_string(sbfPort)});
            controlPort = testsupport::freeLoopbackPort();
            sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, controlPort);
            ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", std::chrono::seconds(10))) << sim->err();
        } else {
            options.push_back("--no-module");
        }
        testsupport::makeRoot(root, options);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // One TCP terminal with a login; the clear password is hashed by the receiver.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<net>",
                                     "<tcp><port>" + std::to_string(tcpPort) +
                                         "</port><noauth>off</noauth><login>admin</login><pass>e2e-pw</pass></tcp>"));
        // A receiver without the web back end's link: the login name is its clients' to choose.
        const std::string app = brandel->config("AppFwConfig.xml");
        std::string appText = testsupport::readFile(app);
        const std::string webLink = "<web_link>true</web_link>";
        const auto at = appText.find(webLink);
        ASSERT_NE(at, std::string::npos);
        appText.replace(at, webLink.size(), "<web_link>false</web_link>");
        testsupport::writeFile(app, appText);
        if (beforeStart) {
            beforeStart();
        }
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        login();
    }

    // One line to the simulator's control interface; its answer line.
    std::string control(const std::string& command) {
        e2e::TcpLine link(controlPort);
        link.send(command + "\n");
        return link.take("\n", std::chrono::seconds(10));
    }

    std::string configFile(const std::string& name) { return brandel->config(name); }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
        // The forward's relays outlive the receiver: end them as the board's next start would.
        if (brandel && brandel->extraEnv.count("ZEK_FORWARD_RELAY") != 0) {
            const std::string root = dir / "root";
            const std::string clean = "ZEK_ROOT='" + root + "' ZEK_FORWARD_RELAY='" +
                                      brandel->extraEnv["ZEK_FORWARD_RELAY"] + "' '" + root +
                                      "/home/root/application/sbin/mosaic-forward.sh' clean";
            EXPECT_EQ(std::system(clean.c_str()), 0) << clean;
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(std::chrono::seconds(10));
        }
    }

    void login() {
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("admin", "e2e-pw")) << line->received << brandel->output();
    }

    // One command and its whole answer: the reply frames up to the marker command's reply.
    std::string ask(const std::string& command) {
        return e2e::askBefore(*line, command, "print,/par/power", " on\r\n");
    }

    testsupport::TempDir dir{"brandelprint"};
    int tcpPort = 0;
    int controlPort = -1;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelPrintTest, PrintsValuesBranchesErrorsAndTheWholeTree) {
    start(true);
    EXPECT_EQ(ask("%a%print,/par/com/c/id"), "RE022%a% /dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%b%print,com/c/id:on"), "RE02F%b%/par/com/c/id=/dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%c%print,/par/rcvx"), "ER01B%c%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%d%print,/par/stat:on"), "RE01F%d%/par/stat={fsinit={100,100}}\r\n");

    // The whole tree: every frame a reply of its own, the secret TCP password nowhere.
    const std::string all = ask("%e%print,/:on");
    EXPECT_EQ(all.rfind("RE", 0), 0u) << all;
    EXPECT_NE(all.find("par={UserID=1,"), std::string::npos) << all;
    // Where a frame ends depends on the values before it (the modem's report changes while the
    // cellular handler starts), so these are looked for in the frames' texts joined.
    const std::string joined = std::regex_replace(all, std::regex("\r\nRE[0-9A-F]{3}%e% *"), "");
    EXPECT_NE(joined.find("id=/dev/modem/a;SATEL|TR4+@115200,mode=off,"), std::string::npos) << all;
    // The SIM PIN and the PPP password print as empty groups.
    EXPECT_NE(joined.find("var={0={},1={value=},2={value=},3={},"), std::string::npos) << all;
    EXPECT_EQ(all.find("ER"), std::string::npos) << all;
    EXPECT_EQ(all.find("e2e-pw"), std::string::npos);
    // No password leaf (the IMU's calibration passport is no secret).
    EXPECT_FALSE(std::regex_search(all, std::regex("pass(?!port)"))) << all;
    EXPECT_NE(all.find("nmea={ver=v4.11}"), std::string::npos) << all;
    // Long answers are folded into indented frames: one group or item list per frame.
    for (const char* part : {"waas={\r\n", "1={instead0=0,\r\n", "msg0as={120=0,121=0,", "158=0}},2={}}"}) {
        EXPECT_NE(all.find(part), std::string::npos) << part << all;
    }
    EXPECT_NE(all.find("time={utc={clock="), std::string::npos) << all;
    // The other whole prints on the shipped settings complete as well.
    for (const char* command : {"print,/", "print,/par", "print,/par:on"}) {
        const std::string whole = ask(std::string("%w%") + command);
        EXPECT_EQ(whole.rfind("RE", 0), 0u) << command << ": " << whole.substr(0, 200);
        EXPECT_EQ(whole.find("ER0"), std::string::npos) << command << ": " << whole;
    }

    // The module's values, asked anew at each print.
    EXPECT_EQ(ask("%f%print,/par/nmea/ver"), "RE009%f% v4.11\r\n");
    EXPECT_EQ(ask("%g%print,/par/waas/1/instead0"), "RE005%g% 0\r\n");
    EXPECT_EQ(ask("%h%set,/par/waas/1/instead0,2"), "RE003%h%\r\n");
    EXPECT_EQ(ask("%i%print,/par/waas/1/instead0"), "RE005%i% 2\r\n");
    EXPECT_EQ(ask("%j%print,/par/waas/1/ion"), "ER016%j%{25,,not supported}\r\n");
    const std::string clock = ask("%k%print,/par/time/utc/clock");
    EXPECT_EQ(clock.rfind("RE010%k% ", 0), 0u) << clock;
}

TEST_F(BrandelPrintTest, PositioningParameters) {
    start(true);
    // What the web back end reads: the verbose node with both BeiDou satellite lists.
    const std::string pos = ask("%a%print,/par/pos:on");
    EXPECT_EQ(pos.rfind("RE00D%a%/par/pos={\r\n", 0), 0u) << pos;
    for (const char* part : {"beidou={geo={sat={1=y,2=y,3=y,4=y,5=y,59=y,60=y,61=y,62=y,63=y}},", "sat={6=y,7=y,8=y,",
                             "57=y,58=y}}},", "cd={maxage=60.000000,src={sbas=off}},dion={mode=off},",
                             "mode={cd=on,cur=pd,sp=on},msint=50,", "pd={aflevel=high,afperiod=1.0,dyn=1,env=open,",
                             "ppp={source=terra,elm=8.000000,", "pppb={source=terra,", "cont=on},",
                             "sys={on,on}}"}) {
        EXPECT_NE(pos.find(part), std::string::npos) << part << pos;
    }
    EXPECT_EQ(pos.find("ER"), std::string::npos) << pos;
    // The print-only /par/pos/pdop is left out; the RTK engine's stored PDOP mask is not.
    EXPECT_EQ(pos.find("pdop=N/A"), std::string::npos) << pos;
    EXPECT_NE(pos.find("pdop=20"), std::string::npos) << pos;
    const std::string list = ask("%b%list,/par/pos");
    EXPECT_NE(list.find("sat={120,121,"), std::string::npos) << list;
    EXPECT_EQ(list.find(",pdop,"), list.rfind(",pdop,")) << list;

    // The module's values, asked anew at each print, follow what set sends it.
    EXPECT_EQ(ask("%c%print,/par/pos/cd/maxage"), "RE00D%c% 60.000000\r\n");
    EXPECT_EQ(ask("%d%print,/par/pos/pd/dyn"), "RE005%d% 1\r\n");
    EXPECT_EQ(ask("%e%print,/par/pos/pd/vrs"), "RE007%e% off\r\n");
    EXPECT_EQ(ask("%f%set,/par/pos/pd/vrs,on"), "RE003%f%\r\n");
    EXPECT_EQ(ask("%g%print,/par/pos/pd/vrs"), "RE006%g% on\r\n");
    EXPECT_EQ(ask("%h%set,/par/pos/elm,12"), "RE003%h%\r\n");
    EXPECT_EQ(ask("%i%print,/par/pos/elm"), "RE006%i% 12\r\n");
    EXPECT_EQ(ask("%j%print,/par/pos/pdop"), "ER016%j%{25,,not supported}\r\n");
    EXPECT_EQ(ask("%k%print,/par/pos/mode/cd/x"), "ER01B%k%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%l%print,/par/pos/ppp/elm"), "RE00C%l% 8.000000\r\n");
    EXPECT_EQ(ask("%m%print,/par/pos/rtk/measures/bds/b2s"), "RE011%m%{on,on,on,off}\r\n");
    // The own RTK engine's parameters are checked by its parameter set.
    EXPECT_EQ(ask("%n%set,/par/pos/rtk/dynamic,Kinematic"), "ER01B%n%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%o%set,/par/pos/rtk/minsnr/gps/ca,61"), "ER01A%o%{5,,value out of range}\r\n");
    EXPECT_EQ(ask("%p%set,/par/pos/rtk/dynamic,kinematic"), "RE003%p%\r\n");
    EXPECT_EQ(ask("%q%print,/par/pos/rtk/dynamic"), "RE00D%q% kinematic\r\n");
    EXPECT_EQ(ask("%r%print,/par/pos/pd/textr"), "RE006%r% 10\r\n");
}

TEST_F(BrandelPrintTest, BaseRoverRtcm3AndAntennaDatabase) {
    start(true);
    // Loaded from the module during its state configuration: a whole-tree print, which loads
    // nothing itself, shows it once that configuration has run. The whole tree is a long answer
    // on a loaded machine, so it is asked for once the module has been asked for the list.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         control("received lai,overview") == "OK 0\n" && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string all = ask("%e%print,/:on");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         all.find("TRM57971.00     NONE={cmr=,") == std::string::npos &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        all = ask("%e%print,/:on");
    }
    EXPECT_EQ(all.find("ER"), std::string::npos) << all;
    EXPECT_NE(all.find("TRM57971.00     NONE={cmr=,"), std::string::npos) << all;
    EXPECT_EQ(ask("%a%list,/par/antdb/ids/id"),
              "RE058%a%{ADVNULLANTENNA  NONE,GPPNULLANTENNA  NONE,HXCGPS500       NONE,SEPCHOKE_B3E6   SPKE,\r\n"
              "RE019%a% TRM57971.00     NONE}\r\n");
    EXPECT_EQ(ask("%b%print,/par/antdb/id/TRM57971/l1_arp"), "RE01A%b%{-0.0003,0.0012,0.0644}\r\n");
    EXPECT_EQ(ask("%c%print,/par/antdb/id/HXCGPS500/l2_l1/height:on"),
              "RE02F%c%/par/antdb/id/HXCGPS500/l2_l1/height=-0.0480\r\n");
    EXPECT_EQ(ask("%d%print,/par/antdb/id/NOSUCH"), "ER01B%d%{3,,wrong 1st parameter}\r\n");

    EXPECT_EQ(ask("%f%print,/par/rover/base/id"), "RE005%f% 0\r\n");
    EXPECT_EQ(ask("%g%print,/par/rover/base/pos/got/gps/xyz"), "RE020%g%{W84,+0.0000,+0.0000,+0.0000}\r\n");
    EXPECT_EQ(ask("%h%print,/par/base/sentrydebug"), "RE007%h% off\r\n");
    EXPECT_EQ(ask("%i%print,/par/rtcm3/base/svm"), "RE005%i% 0\r\n");
    EXPECT_EQ(ask("%j%set,/par/rtcm3/base/stid,1234"), "RE003%j%\r\n");
    EXPECT_EQ(ask("%k%print,/par/rtcm3/base/stid"), "RE009%k%  1234\r\n");
    EXPECT_EQ(ask("%l%print,/par/rtcm3/msm/signals"), "RE007%l% def\r\n");
}

TEST_F(BrandelPrintTest, IdentityOutputsAndModuleSettings) {
    start(true);
    // What the web back end reads of the receiver and its ports.
    const std::string id = ask("%a%print,/par/rcv/id:on");
    EXPECT_TRUE(std::regex_match(id, std::regex("RE[0-9A-F]{3}%a%/par/rcv/id=[^ \\r\\n]*\\r\\n"))) << id;
    const std::string main = ask("%b%print,/par/rcv/ver/main:on");
    EXPECT_TRUE(std::regex_match(main, std::regex("RE[0-9A-F]{3}%b%/par/rcv/ver/main=\"[^\"]+\"\\r\\n"))) << main;
    EXPECT_EQ(unframed(ask("%c%print,/par/rcv/ver/gnss"), "%c%"), "{4.14.4,mosaic-X5,4.14.4-sim,SN3900001}");
    EXPECT_EQ(unframed(ask("%d%print,/par/rcv/ver/pwr/fw"), "%d%").empty(), false);
    const std::string modem = ask("%e%print,/par/out/dev/modem/a:on");
    EXPECT_TRUE(std::regex_match(modem, std::regex("RE[0-9A-F]{3}%e%/par/out/dev/modem/a=\\{.*\\}\\r\\n"))) << modem;

    EXPECT_EQ(ask("%i%print,/par/ajm/wb"), "RE007%i% off\r\n");
    EXPECT_EQ(ask("%j%print,/par/raw/corr/ca/code"), "RE009%j% mpnew\r\n");
    EXPECT_EQ(ask("%k%print,/par/rtcm/base/stid").rfind("RE", 0), 0u);
    EXPECT_EQ(ask("%l%print,/par/cmr/base/desc"), "RE00D%l%{\"\",\"\",\"\"}\r\n");
    EXPECT_EQ(ask("%m%print,/par/sess/stat/time/next"), "RE010%m% __d__h__m__s\r\n");
    EXPECT_EQ(ask("%n%print,/par/sess/active/16"), "ER01B%n%{3,,wrong 1st parameter}\r\n");

    // This terminal's own subscriptions, through its device path (messages may follow: last).
    EXPECT_EQ(ask("%f%em,/cur/term,rvs/PV:1"), "RE003%f%\r\n");
    const std::string own = ask("%g%print,/par/out/cur/term:on");
    EXPECT_NE(own.find("={rvs/PV={1.00,0.00,0,0x"), std::string::npos) << own;
    EXPECT_NE(ask("%h%print,/par/out/cur/term/rvs/PV").find("%h%{1.00,0.00,0,0x"), std::string::npos);
}

TEST_F(BrandelPrintTest, TwoTerminalsShareOneLoadOfTheAntennaDatabase) {
    start(true);
    // Both ask at once, right after the start, while the state configuration may still be loading.
    e2e::TcpLine second(tcpPort);
    ASSERT_TRUE(second.login("admin", "e2e-pw")) << second.received;
    const std::string command = "print,/par/antdb/ids/id\r\n%end%print,/par/power\r\n";
    const auto answer = [](e2e::TcpLine& terminal) {
        EXPECT_TRUE(terminal.readUntilQuiet("%end% on\r\n", std::chrono::seconds(120))) << terminal.received;
        return terminal.take("%end% on\r\n");
    };
    std::string first;
    std::string other;
    for (int i = 0; i < 40; ++i) {
        line->send("%a%" + command);
        second.send("%b%" + command);
        first = answer(*line);
        other = answer(second);
        if (first.find("TRM57971.00     NONE") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_NE(first.find("TRM57971.00     NONE"), std::string::npos) << first;
    EXPECT_EQ(unframed(first, "%a%"), unframed(other, "%b%"));
    // The module's list of antennas was asked for once.
    EXPECT_EQ(control("received lai,overview"), "OK 1\n");
}

TEST_F(BrandelPrintTest, WithoutModuleTheModuleValuesEndThePrint) {
    start(false);
    // The link answers without reply lines: the SBAS leaves find no settings (1), the NMEA version
    // is left out (25), and the print of /par ends with the SBAS leaves' number.
    EXPECT_EQ(ask("%a%print,/par/waas/1/instead0"), "ER015%a%{1,,wrong command}\r\n");
    EXPECT_EQ(ask("%b%print,/par/nmea/ver"), "ER016%b%{25,,not supported}\r\n");
    EXPECT_EQ(ask("%c%print,/par:on"), "ER015%c%{1,,wrong command}\r\n");
    EXPECT_EQ(ask("%d%print,/par/time/utc/date/x"), "ER01B%d%{3,,wrong 1st parameter}\r\n");
}

TEST_F(BrandelPrintTest, NoPrintOrListShowsASecret) {
    const std::string marker = "Mk7qZw";
    std::vector<std::string> secretPaths;
    start(true, [&] {
        for (const char* name : {"TolkConfig.xml", "TolkPersistConfig.xml"}) {
            std::string xml = readFile(configFile(name));
            const auto paths = markSecrets(xml, marker, "e2e-pw");
            secretPaths.insert(secretPaths.end(), paths.begin(), paths.end());
            writeFile(configFile(name), xml);
        }
    });
    ASSERT_GE(secretPaths.size(), 10u);

    std::vector<std::string> commands;
    for (const std::string top : {"", "/app", "/cur", "/dev", "/log", "/msg", "/par"}) {
        commands.push_back("print," + (top.empty() ? "/" : top));
        commands.push_back("print," + (top.empty() ? "/" : top) + ":on");
        commands.push_back("list," + (top.empty() ? "/" : top));
    }
    for (const std::string parent : {"/par", "/app"}) {
        const std::string list = unframed(ask("%l%list," + parent), "%l%");
        const auto names = listedNames(list);
        ASSERT_GE(names.size(), 2u) << list;
        for (const auto& child : names) {
            commands.push_back("print," + parent + "/" + child + ":on");
            commands.push_back("list," + parent + "/" + child);
        }
    }
    for (const auto& path : secretPaths) {
        commands.push_back("print," + path);
        commands.push_back("print," + path + ":on");
        commands.push_back("list," + path);
    }
    for (const auto& command : commands) {
        const std::string answer = ask("%s%" + command);
        EXPECT_NE(answer.find("%s%"), std::string::npos) << command << ": no answer";
        EXPECT_EQ(answer.find(marker), std::string::npos) << command << ": " << answer;
        EXPECT_EQ(answer.find("e2e-pw"), std::string::npos) << command;
    }
    // What the web back end reads of the NTRIP caster.
    const std::string caster = ask("%c%print,/app/ntrip/caster:on");
    EXPECT_EQ(caster.rfind("RE", 0), 0u) << caster;
    EXPECT_NE(caster.find("mode=off"), std::string::npos) << caster;
    // A secret leaf named directly answers an error without text.
    for (const auto& path : secretPaths) {
        const std::string answer = ask("%p%print," + path);
        EXPECT_EQ(answer.rfind("ER", 0), 0u) << path << ": " << answer;
    }
}

TEST_F(BrandelPrintTest, SilentModuleEndsThePrintsWithAnError) {
    // The health monitor restarts the receiver when its query meets the silent module; it must not
    // poll while the prints wait (a loaded machine stretches them across its ten-second period).
    start(true, [this] {
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                                     "<health_poll_ms>3600000</health_poll_ms>"));
    });
    const std::string answered = ask("%a%print,/par:on");
    EXPECT_EQ(answered.rfind("RE", 0), 0u) << answered;
    EXPECT_EQ(answered.find("ER"), std::string::npos) << answered;

    // Replies later than the link waits for: every module leaf times out.
    ASSERT_EQ(control("delay 4000"), "OK\n");
    for (const char* command : {"print,/par", "print,/par:on", "print,/", "print,/:on"}) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string answer = ask(std::string("%b%") + command);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count() / 1000.0;
        EXPECT_EQ(answer.rfind("ER", 0), 0u) << command << " (" << seconds << " s): " << answer;
        EXPECT_EQ(answer.find("\r\n"), answer.size() - 2) << command << ": " << answer;
        std::cout << command << " with a silent module: " << answer.substr(0, answer.size() - 2) << " after " << seconds
                  << " s" << std::endl;
    }
    ASSERT_EQ(control("delay 0"), "OK\n");
}

// A caster on loopback that answers each connection with its source table.
class SourceTableCaster {
  public:
    explicit SourceTableCaster(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, 4) != 0) {
            throw std::runtime_error("caster: no port");
        }
        _thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(_fd, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                char request[1024];
                [[maybe_unused]] const auto n = ::recv(client, request, sizeof request, 0);
                const std::string table =
                    "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                    "STR;MP1;Lab;RTCM 3.3;1005(10),1077(1);2;GPS;SNIP;DEU;50.1;8.6;0;0;sim;none;N;N;0;\r\n"
                    "CAS;caster.example;2101;Lab;Zek;0;DEU;50.1;8.6;\r\nENDSOURCETABLE\r\n";
                [[maybe_unused]] const auto sent = ::send(client, table.data(), table.size(), MSG_NOSIGNAL);
                ::close(client);
                ++served;
            }
        });
    }
    ~SourceTableCaster() {
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
    }
    std::atomic<int> served{0};

  private:
    int _fd = -1;
    std::thread _thread;
};

TEST_F(BrandelPrintTest, NetworkSettingsClientsAndTheCastersSourceTable) {
    const int casterPort = testsupport::freeLoopbackPort();
    const int forwardPort = testsupport::freeLoopbackPort();
    SourceTableCaster caster(casterPort);
    start(true, [&] {
        // The module reaches the caster through the forward's relay on loopback.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                                     "<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr><ntrip_fwd_port>" +
                                         std::to_string(forwardPort) + "</ntrip_fwd_port>"));
        std::string tolk = readFile(configFile("TolkConfig.xml"));
        const std::string from = "<caster><protocol>ntrip1</protocol><addr></addr><port>2101</port>";
        const auto at = tolk.find(from);
        ASSERT_NE(at, std::string::npos);
        tolk.replace(at, from.size(),
                     "<caster><protocol>ntrip1</protocol><addr>127.0.0.1</addr><port>" + std::to_string(casterPort) +
                         "</port>");
        writeFile(configFile("TolkConfig.xml"), tolk);
        brandel->extraEnv["ZEK_FORWARD_RELAY"] = GNSS_FORWARD_RELAY_PATH;
    });
    EXPECT_EQ(ask("%a%print,/par/net/tcp/port"), "RE" + fmt3(std::to_string(tcpPort).size() + 4) + "%a% " +
                                                     std::to_string(tcpPort) + "\r\n");
    EXPECT_EQ(ask("%b%print,/par/net/tcp/pass"), "ER01B%b%{7,,wrong 2nd parameter}\r\n");
    const std::string tcp = ask("%c%print,/par/net/tcp:on");
    EXPECT_NE(tcp.find("login=admin"), std::string::npos) << tcp;
    EXPECT_EQ(tcp.find("pass"), std::string::npos) << tcp;
    // This terminal is the one client.
    const std::string clients = ask("%d%print,/par/net/stat/tcpd:on");
    EXPECT_TRUE(std::regex_match(clients, std::regex("RE[0-9A-F]{3}%d%/par/net/stat/tcpd=\\{1=\\{ip=127\\.0\\.0\\.1,"
                                                     "port=[0-9]+,dev=[a-j]\\}\\}\\r\\n")))
        << clients;
    EXPECT_EQ(ask("%e%print,/par/net/mosaic/web"), "RE005%e% 0\r\n");
    EXPECT_EQ(ask("%f%print,/par/net/mosaic:on"), "RE015%f%/par/net/mosaic={}\r\n");
    // One forward a port: the module's RxTools forward and the caster's port cannot take the web
    // forward's, and each reads back the port it holds.
    const std::string shared = std::to_string(testsupport::freeLoopbackPort());
    const std::string fmtShared = fmt3(shared.size() + 4);
    EXPECT_EQ(ask("%F%set,/par/net/mosaic/web," + shared), "RE003%F%\r\n");
    EXPECT_EQ(ask("%F%set,/par/net/mosaic/rxtools," + shared), "ER01A%F%{5,,value out of range}\r\n");
    EXPECT_EQ(ask("%F%set,/app/ntrip/caster/1/port," + shared), "ER01A%F%{5,,value out of range}\r\n");
    // The refusal names the setting that holds the port, in one line.
    const std::string said = "set: /par/net/mosaic/rxtools refused: port " + shared + " is forwarded by /par/net/mosaic/web";
    EXPECT_TRUE(e2e::waitFor([&] { return brandel->output().find(said) != std::string::npos; },
                             std::chrono::seconds(60)))
        << brandel->output().substr(0, 4000);
    EXPECT_EQ(ask("%F%print,/par/net/mosaic/web"), "RE" + fmtShared + "%F% " + shared + "\r\n");
    EXPECT_EQ(ask("%F%print,/par/net/mosaic/rxtools"), "RE005%F% 0\r\n");
    EXPECT_EQ(ask("%F%print,/app/ntrip/caster/1/port"), "RE008%F% 2101\r\n");
    EXPECT_EQ(ask("%F%set,/par/net/mosaic/web,0"), "RE003%F%\r\n");
    EXPECT_EQ(ask("%g%print,/par/ntrip/mode"), "RE007%g% off\r\n");
    // The reference station: the module's static position, the shipped empty catalogue.
    EXPECT_EQ(ask("%r%print,/par/ref/arp/gps/geo"),
              "RE035%r%{W84,N00d00m00.000000s,E000d00m00.000000s,+0.0000}\r\n");
    EXPECT_EQ(ask("%s%print,/par/ref/avg/list/pnts/count/free"), "RE007%s% 100\r\n");
    // No averaging has run: the engine's idle status.
    EXPECT_EQ(ask("%u%print,/par/ref/avg/status"), "RE005%u% 0\r\n");
    // Devices and the CPU, as the web back end reads them.
    EXPECT_EQ(ask("%w%print,/par/dev/blk/d/status/prog"), "RE007%w% 100\r\n");
    for (const char* letter : {"b", "c"}) {
        EXPECT_EQ(ask(std::string("%x%print,/par/dev/blk/") + letter + "/status/prog"),
                  "ER01B%x%{3,,wrong 1st parameter}\r\n");
    }
    EXPECT_EQ(ask("%y%print,/par/dev/modem/a/imode:on"), "RE01D%y%/par/dev/modem/a/imode=cmd\r\n");
    EXPECT_EQ(ask("%z%print,/par/out/dev/modem/a:on"), "RE01A%z%/par/out/dev/modem/a={}\r\n");
    EXPECT_EQ(ask("%A%print,/par/cpu/frq"), "RE00B%A% 1000.00\r\n");
    EXPECT_EQ(ask("%B%print,/par/dev/core/1/state"), "RE007%B% run\r\n");
    EXPECT_EQ(ask("%C%print,/par/dev/gps"), "ER01B%C%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%D%print,/par/imu/calib/state"), "RE00F%D% NotLaunched\r\n");
    EXPECT_EQ(ask("%E%print,/par/imu/test/imu/received"), "RE003%E%\r\n");
    EXPECT_EQ(ask("%F%print,/par/lband/stat/lock"), "RE007%F% off\r\n");
    EXPECT_EQ(ask("%H%print,/par/board/clock/corr/active/delta"), "RE005%H% 0\r\n");
    // Signal locks as the module reports them; the web marks a field without a node unsupported.
    EXPECT_EQ(ask("%J%print,/par/lock/gps/l1c:on"), "ER01B%J%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%K%print,/par/lock/gps/l1ca"), "RE006%K% on\r\n");
    EXPECT_EQ(ask("%L%print,/par/lock/elm"), "RE006%L% 10\r\n");
    EXPECT_EQ(ask("%M%print,/par/lock/notvis"), "RE007%M% off\r\n");
    EXPECT_EQ(control("received gnt").rfind("OK ", 0), 0u);
    const std::string lock = ask("%N%print,/par/lock:on");
    EXPECT_EQ(lock.rfind("RE", 0), 0u) << lock;
    for (const char* part : {"elm=10,", "l1cb=off,", "193=y,", "notvis=off,", "waas={l5=off,"}) {
        EXPECT_NE(lock.find(part), std::string::npos) << part << lock;
    }
    EXPECT_EQ(ask("%I%print,/par/ref/nbeam/vrms"), "RE00E%I% 1000.00000\r\n");
    // The shipped station list of stream 1; the print comes in three records.
    EXPECT_EQ(ask("%G%print,/par/vps/dec:on"),
              "RE01C%G%/par/vps/dec={bubble=off,\r\nRE062%G% sts={1=\"0081+0082+0080+0077+0079+0083+0062+0063+0064+"
              "0090+0089+0091+0092+0093+0094+0095+0099\",\r\nRE00B%G%  2=\"\"}}\r\n");
    const std::string ref = ask("%v%print,/par/ref:on");
    EXPECT_EQ(ref.rfind("RE", 0), 0u) << ref;
    EXPECT_NE(ref.find("setup=0"), std::string::npos) << ref;

    // What the web back end asks: the table's lines, then the tag alone.
    const std::string table = ask("%t%print,/par/ntrip/caster/table:on\r\n%t%");
    EXPECT_NE(table.find("STR;MP1;Lab;RTCM 3.3;"), std::string::npos) << table;
    EXPECT_NE(table.find("CAS;caster.example;2101;"), std::string::npos) << table;
    EXPECT_EQ(table.find("---->"), std::string::npos) << table;
    EXPECT_EQ(table.find("$-- BLOCK"), std::string::npos) << table;
    EXPECT_EQ(caster.served.load(), 1);
    EXPECT_EQ(table.substr(table.size() - 12), "\r\nRE003%t%\r\n") << table;
    // A print of the caster node never reaches the caster.
    const std::string node = ask("%h%print,/par/ntrip/caster:on");
    EXPECT_EQ(node.find("STR;"), std::string::npos) << node;
    EXPECT_EQ(caster.served.load(), 1);

    // The table's relay ends with the receiver (a restart by the health monitor is the same
    // SIGTERM), so that the next receiver can forward on that port.
    const std::string rules = std::string(dir / "root") + "/var/run/zek/mosaic-forward";
    auto relays = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(rules, ec))
            n += e.path().extension() == ".pid" ? 1 : 0;
        return n;
    };
    EXPECT_GE(relays(), 1);
    line.reset();
    EXPECT_EQ(brandel->stop(), SIGTERM);
    for (int i = 0; i < 300 && relays() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(relays(), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(forwardPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the relay still listens";
    ::close(fd);
}

// A caster on loopback that answers each request with its source table after `delay`, or never
// (a negative delay: it holds the connection until it goes).
class HeldCaster {
  public:
    HeldCaster(int port, std::chrono::milliseconds delay) : _delay(delay) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_fd, 4) != 0) {
            throw std::runtime_error("caster: no port");
        }
        _thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(_fd, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                ++requests;
                _clients.emplace_back([this, client] {
                    char request[1024];
                    [[maybe_unused]] const auto n = ::recv(client, request, sizeof request, 0);
                    std::unique_lock<std::mutex> lock(_mutex);
                    if (_delay.count() < 0) {
                        _stop.wait(lock, [this] { return _stopping; });
                    } else if (!_stop.wait_for(lock, _delay, [this] { return _stopping; })) {
                        const std::string table =
                            "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                            "STR;SLOW1;Lab;RTCM 3.3;1005(10);2;GPS;SNIP;DEU;50.1;8.6;0;0;sim;none;N;N;0;\r\n"
                            "ENDSOURCETABLE\r\n";
                        [[maybe_unused]] const auto sent =
                            ::send(client, table.data(), table.size(), MSG_NOSIGNAL);
                    }
                    ::close(client);
                });
            }
        });
    }
    ~HeldCaster() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _stop.notify_all();
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
        for (auto& c : _clients)
            c.join();
    }
    std::atomic<int> requests{0};

  private:
    std::chrono::milliseconds _delay;
    int _fd = -1;
    std::mutex _mutex;
    std::condition_variable _stop;
    bool _stopping = false;
    std::thread _thread;
    std::vector<std::thread> _clients;
};

// With the health poll running every 300 ms: a module command whose refusal comes seconds after
// its wait ran out, a caster that never answers and one that answers after a second. The late
// refusal is dropped and never taken for the health query's answer, the source table print answers
// 51 or the table, and the receiver keeps running (one process, one pid).
TEST_F(BrandelPrintTest, ASlowModuleOrCasterNeverRestartsTheReceiver) {
    const int silentPort = testsupport::freeLoopbackPort();
    const int slowPort = testsupport::freeLoopbackPort();
    const int forwardPort = testsupport::freeLoopbackPort();
    HeldCaster silent(silentPort, std::chrono::milliseconds(-1));
    HeldCaster slow(slowPort, std::chrono::seconds(1));
    start(true, [&] {
        ASSERT_TRUE(
            e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                             "<health_poll_ms>300</health_poll_ms><ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr>"
                             "<ntrip_fwd_port>" +
                                 std::to_string(forwardPort) + "</ntrip_fwd_port>"));
        brandel->extraEnv["ZEK_FORWARD_RELAY"] = GNSS_FORWARD_RELAY_PATH;
    });
    const int pid = brandel->process().pid();
    // The health queries the module has answered so far.
    const auto polls = [&] {
        const std::string answer = control("received lif,Error");
        return answer.rfind("OK ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
    };
    EXPECT_EQ(ask("%a%print,/par/ajm/wb"), "RE007%a% off\r\n");

    // The refusal of gwbi comes 3 s late: the print answers from its own wait, the health queries
    // of those seconds wait for the refusal and drop it.
    EXPECT_EQ(control("refuse gwbi"), "OK\n");
    EXPECT_EQ(control("late 3000 gwbi"), "OK\n");
    EXPECT_EQ(ask("%b%print,/par/ajm/wb"), "RE003%b%\r\n");
    EXPECT_TRUE(e2e::waitFor(
        [&] { return brandel->output().find("Dropped the late reply of gwbi") != std::string::npos; },
        std::chrono::seconds(60)))
        << brandel->output().substr(0, 4000);
    const int afterLate = polls();
    EXPECT_TRUE(e2e::waitFor([&] { return polls() >= afterLate + 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(control("late 0"), "OK\n");
    EXPECT_EQ(control("refuse none"), "OK\n");
    EXPECT_EQ(ask("%c%print,/par/ajm/wb"), "RE007%c% off\r\n");

    // A caster that never answers: the module gives up on it and the print says so.
    EXPECT_EQ(ask("%d%set,/par/ntrip/caster/addr,127.0.0.1"), "RE003%d%\r\n");
    EXPECT_EQ(ask("%e%set,/par/ntrip/caster/port," + std::to_string(silentPort)), "RE003%e%\r\n");
    const std::string none = ask("%f%print,/par/ntrip/caster/table");
    EXPECT_EQ(none.rfind("ER", 0), 0u) << none;
    EXPECT_NE(none.find("%f%{51,,unable to retrieve sourcetable}"), std::string::npos) << none;
    EXPECT_GE(silent.requests.load(), 1);
    // One that answers after a second, longer than a module command's own wait: the table.
    EXPECT_EQ(ask("%g%set,/par/ntrip/caster/port," + std::to_string(slowPort)), "RE003%g%\r\n");
    const std::string table = ask("%h%print,/par/ntrip/caster/table");
    EXPECT_NE(table.find("STR;SLOW1;Lab;"), std::string::npos) << table;
    EXPECT_EQ(slow.requests.load(), 1);
    // Two terminals at once: each gets the table; neither's forward is replaced under the other.
    e2e::TcpLine second(tcpPort);
    ASSERT_TRUE(second.login("admin", "e2e-pw")) << second.received;
    std::string other;
    std::thread beside([&] {
        other = e2e::askBefore(second, "%i%print,/par/ntrip/caster/table", "print,/par/power", " on\r\n");
    });
    const std::string mine = ask("%j%print,/par/ntrip/caster/table");
    beside.join();
    EXPECT_NE(mine.find("STR;SLOW1;Lab;"), std::string::npos) << mine;
    EXPECT_NE(other.find("STR;SLOW1;Lab;"), std::string::npos) << other;
    EXPECT_EQ(slow.requests.load(), 3);

    // Health polls went on meanwhile, and none restarted the receiver.
    const int afterTables = polls();
    EXPECT_TRUE(e2e::waitFor([&] { return polls() >= afterTables + 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(brandel->process().wait(std::chrono::milliseconds(0)).has_value());
    EXPECT_EQ(brandel->process().pid(), pid);
    const std::string out = brandel->output();
    EXPECT_EQ(out.find("REBOOT DETECTED"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("Call to Mosaic Failed"), std::string::npos) << out.substr(0, 4000);
}

TEST_F(BrandelPrintTest, SilentMcuWholePrintsComplete) {
    // The MCU's real waits: five tries half a second apart before a query gives up. The first
    // whole print meets the silence and the budget is spent once; from then on the MCU is known
    // silent to every thread, so a later print makes one try at most and gives up on the rest of
    // its MCU values instead of waiting for a budget (or a try) per value. The simulator's record
    // of attempts shows it whatever the load: the charge current is the first MCU value each of
    // these prints asks for, and after start-up only a print asks for it or the power-on mode,
    // while the monitors poll other commands at their own pace.
    constexpr std::uint8_t kChargeCurrent = 0x24;
    constexpr std::uint8_t kPowerOnMode = 0x26;
    start(true, [this] { brandel->extraEnv["ZEK_MCU_WAIT_SCALE"] = "1"; });
    std::size_t mark = brandel->mcu.attempts().size();
    brandel->mcu.injectFault(mcusim::Fault::Absent);
    bool first = true;
    for (const char* command : {"print,/par/pwr", "print,/par", "print,/:on"}) {
        const std::string answer = ask(std::string("%m%") + command);
        // The power leaves print their missing values; the rest of the tree answers as usual.
        EXPECT_EQ(answer.rfind("RE", 0), 0u) << command << ": " << answer;
        EXPECT_EQ(answer.find("ER"), std::string::npos) << command << ": " << answer;
        const std::vector<std::uint8_t> all = brandel->mcu.attempts();
        const std::vector<std::uint8_t> during(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        mark = all.size();
        std::ostringstream seen;
        for (const std::uint8_t c : during) seen << ' ' << std::hex << static_cast<int>(c);
        if (first) {
            EXPECT_GE(during.size(), 5u) << "the first print met the silence; attempts:" << seen.str();
            first = false;
            continue;
        }
        EXPECT_LE(std::count(during.begin(), during.end(), kChargeCurrent), 1)
            << command << " spent a budget on a silent MCU; attempts:" << seen.str();
        EXPECT_EQ(std::count(during.begin(), during.end(), kPowerOnMode), 0)
            << command << " went on after its first MCU value failed; attempts:" << seen.str();
    }
    EXPECT_EQ(ask("%f%print,/par/pwr/chdc"), "RE007%f% 0.0\r\n");
    brandel->mcu.clearFaults();
}

TEST_F(BrandelPrintTest, LogFilesAndTheirRootFolder) {
    start(false, [this] {
        // The log folder is a link to the user loggers' destination, made again at every start.
        const std::string folder = dir / "root/home/root/log/blk_d/a";
        std::filesystem::create_directories(folder);
        writeFile(folder + "/F.sbf", "0123456789");
    });
    const std::string one = ask("%a%print,/log/a/F.sbf");
    EXPECT_EQ(one.rfind("RE", 0), 0u) << one;
    EXPECT_TRUE(std::regex_search(one, std::regex("%a%\\{10,[0-9]{4}Y[0-9]{2}M[0-9]{2}D[0-9]{2}h[0-9]{2}m[0-9]{2}s\\}"))) << one;
    EXPECT_NE(ask("%b%print,/log/a/F.sbf&size:on").find("/log/a/F.sbf&size=10"), std::string::npos);
    EXPECT_NE(ask("%c%print,/log/a/none").find("{3,"), std::string::npos);
    EXPECT_NE(ask("%d%print,/log/../config/TolkConfig.xml").find("{3,"), std::string::npos);
    EXPECT_NE(ask("%e%list,/log").find("a={F.sbf}"), std::string::npos);
    const std::string all = ask("%f%print,/:on");
    EXPECT_EQ(all.find("log="), std::string::npos) << all;
}

TEST_F(BrandelPrintTest, LogWithoutItsRootFolderSetting) {
    start(false, [this] {
        for (const std::string& file : {configFile("AppFwConfig.xml"), configFile("DefAppFwConfig.xml"),
                                        dir / "root/home/root/application/etc/Brandel/DefAppFwConfig.xml"}) {
            std::string xml = readFile(file);
            xml = std::regex_replace(xml, std::regex("<zek_log_directory_base_path>[^<]*</zek_log_directory_base_path>"),
                                     "");
            writeFile(file, xml);
        }
    });
    EXPECT_EQ(ask("%a%print,/log"), "RE005%a%{}\r\n");
    EXPECT_NE(ask("%b%print,/log/etc/passwd").find("{3,"), std::string::npos);
    EXPECT_NE(ask("%c%print,/log/home/root/config/").find("{46,"), std::string::npos);
    const std::string list = ask("%d%list,/log");
    EXPECT_EQ(list.find("config"), std::string::npos) << list;
    EXPECT_EQ(list.find("passwd"), std::string::npos) << list;
}

}  // namespace

TEST_F(BrandelPrintTest, LoggerPrefixesPathsAndRotations) {
    start(true);
    // Loggers a and b run on the defaults, their prefixes empty.
    EXPECT_EQ(ask("%b%print,/par/cmd/create/pre/b").rfind("RE", 0), 0u);
    EXPECT_EQ(ask("%c%print,/par/cmd/create/pre/c"), "ER01B%c%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%d%print,/par/log/rot/count"), "RE005%d% 0\r\n");
    EXPECT_EQ(ask("%e%print,/par/log/sc/period"), "RE005%e% 1\r\n");
    EXPECT_EQ(ask("%f%print,/par/log/b/path/x"), "ER01B%f%{3,,wrong 1st parameter}\r\n");
    const std::string log = ask("%g%print,/par/log:on");
    EXPECT_EQ(log.rfind("RE", 0), 0u) << log;
    EXPECT_NE(log.find("rot={count=0"), std::string::npos) << log;
}
