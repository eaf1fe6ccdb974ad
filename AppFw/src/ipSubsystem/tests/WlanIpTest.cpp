/*
 * Runs IpSubsystem and WlanSubsystem together on a temporary root directory, with a recorder that
 * lists the commands in place of running them. The suite's set-up loads the configuration once,
 * and the tests then share it along with the notification centre, the recorder and the parameter
 * store, so values and command counts carry over from one test to the next. A typical test changes
 * settings with set, announces them with post, and then checks the configuration, the store,
 * wlan.conf and the recorded commands.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ipSubsystem/IpSubsystem.h"
#include "notification/NotificationCenter.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"
#include "util/ReceiverInfo.h"
#include "wlanSubsystem/WlanSubsystem.h"

namespace {

using namespace std::chrono_literals;

// The network address and the access point's address differ on purpose, so the first pass shows
// which side wins. The access point's name and password are empty so that the start has to fill
// them in.
const char* const kTolk =
    "<config><par><rcv><model>Rover A2</model></rcv>"
    "<pwr><wifi_bt><power>on</power></wifi_bt></pwr>"
    "<net><ip><addr>192.168.1.10</addr><mask>255.255.255.0</mask><hostname>quor</hostname><gw>192.168.1.1</gw>"
    "<dns>192.168.1.1</dns></ip><tcp><port>8002</port></tcp></net>"
    "<wlan><mode>ap</mode><ap><name></name><passwd></passwd><ip>192.168.10.1</ip><mask>255.255.255.0</mask>"
    "<hidessid>off</hidessid></ap><client><network></network><username></username><passwd></passwd></client></wlan>"
    "</par></config>";

// Counts only the exact group key "par.net.ip.", which the subsystems post after an exchange. The
// tests' own posts, such as "par.net.ip.addr", do not count. The counter is atomic because
// deliveries can run on several threads.
struct Posts {
    void on(const Poco::AutoPtr<SysReinitNotification>& n) {
        if (n->getKey() == "par.net.ip.") {
            ++netIp;
        }
    }
    std::atomic<int> netIp{0};
};

Poco::Util::Application& app() {
    // Never deleted, so no Application destructor runs at exit among the other statics.
    static auto* application = new Poco::Util::Application();
    return *application;
}

// Waits made through platform::Clock return at once, while now() still follows real time.
class NoWait : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds) override {}
};

class WlanIpTest : public ::testing::Test {
  protected:
    // The order matters: the root directory and the clock are in place before the configuration
    // loads, and the notification centre is set before any subsystem asks for it in initialize.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("wlanip");
        root() = dir.path();
        platform::setRootDirForTesting(dir.path());
        static NoWait clock;
        platform::setClock(&clock);
        const std::string config = dir.path() + "/home/root/config/";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dir.path() + "/home/root/log");
        std::filesystem::create_directories(dir.path() + "/sys/class/gpio/gpio134");
        testsupport::writeFile(dir.path() + "/sys/class/gpio/gpio134/value", "1\n");
        // The script paths are written without the root directory; the recorded commands carry it
        // in front, and ran() adds it before comparing.
        testsupport::writeFile(
            config + "AppFwConfig.xml",
            "<config><flush_interval>0</flush_interval><wlan_config><wifi_script>/sbin/wifi.sh</wifi_script>"
            "<wlan_conf_file>/home/root/config/wlan.conf</wlan_conf_file><ap_if>uap0</ap_if><cli_if>mlan0</cli_if>"
            "<br_if>br0</br_if><wifi_bt_fw_reload_script>/sbin/fw.sh</wifi_bt_fw_reload_script></wlan_config>"
            "</config>");
        testsupport::writeFile(config + "TolkConfig.xml", kTolk);
        testsupport::writeFile(config + "TolkPersistConfig.xml", "<config><par/></config>");
        ConfigUtil& store = ConfigUtil::getInstance();
        ASSERT_EQ(store.ConfigInitialize(config + "AppFwConfig.xml"), 0);
        ASSERT_EQ(store.TolkInitialize(config + "TolkConfig.xml"), 0);
        ASSERT_EQ(store.TolkPersistInitialize(config + "TolkPersistConfig.xml"), 0);
        store.setNotificationCenter(eMsgType::SYSTEM, centre());
        platform::setCommandRunner(&runner());
    }
    static std::string& root() {
        static std::string r;
        return r;
    }
    static std::shared_ptr<zek::NotificationCenter>& centre() {
        static auto c = std::make_shared<zek::NotificationCenter>();
        return c;
    }
    static platform::RecordingCommandRunner& runner() {
        static platform::RecordingCommandRunner r;
        return r;
    }
    static std::string confPath() { return root() + "/home/root/config/wlan.conf"; }
    static std::string get(const std::string& key) {
        std::string v;
        ConfigUtil::getInstance().getString(key, v);
        return v;
    }
    // ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the test
    // itself goes on.
    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
    static void post(const std::string& key) { centre()->postNotification(new SysReinitNotification(key)); }
    // Opens the store anew for each read, so the answer does not come from a subsystem's copy.
    // "(none)" tells a failed read from an empty value.
    static std::string spc(const std::string& name) {
        cSpcLib store(9);
        std::string value;
        return store.getPar(name, value) == 0 ? value : "(none)";
    }
    // Compares the whole command with its arguments, so "/sbin/fw.sh load" and "/sbin/fw.sh
    // unload" are counted apart.
    std::size_t ran(const std::string& command) const {
        std::size_t n = 0;
        for (const auto& c : runner().commands()) {
            n += c == root() + command ? 1 : 0;
        }
        return n;
    }

    void SetUp() override { centre()->addObserver(observer); }
    // The observer refers to this fixture's posts, while the centre outlives the test, so it has
    // to be removed before the fixture goes.
    void TearDown() override { centre()->removeObserver(observer); }

    // Declared before the observer, which is constructed with a reference to it.
    Posts posts;
    Poco::NObserver<Posts, SysReinitNotification> observer{posts, &Posts::on};
};

TEST_F(WlanIpTest, StartUpDefaultsAndExchange) {
    {
        // One parameter present and one missing, so the start below goes through both branches of
        // the exchange with the store.
        cSpcLib store(9);
        store.setPar("net/lan_gateway", "10.9.9.1");
        store.delPar("net/lan_dns1");
    }
    set("par.net.ip.hostname", "");
    // AutoPtr takes over the reference that the new object starts with, so no release is needed.
    Poco::AutoPtr<WlanSubsystem> wlan(new WlanSubsystem());
    Poco::AutoPtr<IpSubsystem> ip(new IpSubsystem());
    EXPECT_STREQ(wlan->name(), "Wlan_subsystem");
    wlan->initialize(app());
    std::string serial = zek::ReceiverInfo::instance().sn();
    if (serial.empty()) {
        serial = zek::ReceiverInfo::instance().id(5);
    }
    EXPECT_EQ(get("par.wlan.ap.name"), "Rover-A2-AP-" + serial);
    EXPECT_EQ(get("par.wlan.ap.passwd"), serial);
    // The forced pass: the file, the script, and the access point's address in the network keys.
    const std::string file = testsupport::readFile(confPath());
    EXPECT_NE(file.find("net_update=\"yes\"\n"), std::string::npos) << file;
    // An absolute count, which holds as long as no earlier test in the process has started a
    // WlanSubsystem; the later checks compare with a saved count instead.
    EXPECT_EQ(ran("/sbin/wifi.sh"), 1u);
    EXPECT_EQ(get("par.net.ip.addr"), "192.168.10.1");

    ip->initialize(app());
    EXPECT_EQ(get("par.net.ip.gw"), "10.9.9.1");  // the store's gateway replaces the configured one
    EXPECT_EQ(get("par.net.ip.dns"), "0.0.0.0");
    EXPECT_EQ(spc("net/lan_dns1"), "0.0.0.0");
    EXPECT_EQ(get("par.net.ip.hostname"), "rover-a2-" + serial);
    EXPECT_EQ(spc("net/hostname"), "rover-a2-" + serial);

    // A new network address: the access point follows, once.
    testsupport::LogCapture log("IpSubsystem");
    // Start-up made posts of its own, so the counter begins again here.
    posts.netIp = 0;
    const auto scripts = ran("/sbin/wifi.sh");
    set("par.net.ip.addr", "192.168.20.1");
    set("par.net.ip.gw", "192.168.20.254");
    post("par.net.ip.addr");
    EXPECT_EQ(get("par.wlan.ap.ip"), "192.168.20.1");
    EXPECT_EQ(spc("net/lan_gateway"), "192.168.20.254");
    // Our own post, then the Wi-Fi subsystem's after it rewrote the file.
    EXPECT_EQ(posts.netIp.load(), 2);
    EXPECT_EQ(ran("/sbin/wifi.sh"), scripts + 1);
    EXPECT_EQ(log.count("reinit: "), 3u);  // the change pass, its nested pass, the Wi-Fi post's pass
    posts.netIp = 0;
    post("par.net.ip.addr");
    // The address equals the one last exchanged, so the repeated post causes neither another post
    // nor a script run. Reading the counter straight away relies on the delivery ending inside
    // postNotification.
    EXPECT_EQ(posts.netIp.load(), 0);
    EXPECT_EQ(ran("/sbin/wifi.sh"), scripts + 1);

    // From the other side: the access point's address moves the network address.
    set("par.wlan.ap.ip", "192.168.30.1");
    post("par.wlan.ap.ip");
    EXPECT_EQ(get("par.net.ip.addr"), "192.168.30.1");
    EXPECT_EQ(get("par.wlan.ap.ip"), "192.168.30.1");
    EXPECT_EQ(posts.netIp.load(), 2);  // the Wi-Fi subsystem's, then ours once
    EXPECT_NE(testsupport::readFile(confPath()).find("net_update=\"no\"\n"), std::string::npos);

    // The key filters.
    posts.netIp = 0;
    post("par.ref.pos.gps.geo");
    // This key passes IpSubsystem's prefix test, but neither address nor mask has changed, so
    // nothing is posted; the key before it is turned away by the prefix test itself.
    post("par.net.tcp.port");
    EXPECT_EQ(posts.netIp.load(), 0);

    set("par.wlan.mode", "client");
    post("par.wlan.mode");
    EXPECT_NE(testsupport::readFile(confPath()).find("net_update=\"yes\"\n"), std::string::npos);

    // Power alone: the drivers and the line, no file and no script.
    const auto before = ran("/sbin/wifi.sh");
    set("par.pwr.wifi_bt.power", "off");
    post("par.pwr.wifi_bt.power");
    EXPECT_EQ(ran("/sbin/fw.sh unload"), 1u);
    EXPECT_EQ(testsupport::readFile(root() + "/sys/class/gpio/gpio134/value"), "0\n");
    EXPECT_EQ(ran("/sbin/wifi.sh"), before);
    set("par.pwr.wifi_bt.power", "on");
    post("par.pwr.wifi_bt.power");
    EXPECT_EQ(ran("/sbin/fw.sh load"), 1u);
    EXPECT_EQ(testsupport::readFile(root() + "/sys/class/gpio/gpio134/value"), "1\n");
}

TEST_F(WlanIpTest, ValuesReadBackThroughTheShellAndTheFileIsPrivate) {
    // An older file open to everyone must not keep its mode.
    testsupport::writeFile(confPath(), "old");
    ::chmod(confPath().c_str(), 0644);
    Poco::AutoPtr<WlanSubsystem> wlan(new WlanSubsystem());
    wlan->initialize(app());
    // Each value tries another piece of shell syntax: double quotes, a trailing backslash,
    // variables, command substitution, and a single quote followed by a semicolon.
    const std::vector<std::string> values = {"say \"hi\"", "back\\slash\\", "$HOME and ${PATH}", "`id` $(id)",
                                             "it's; rm -rf x"};
    set("par.wlan.ap.passwd", values[0]);
    set("par.wlan.ap.name", values[1]);
    set("par.wlan.client.network", values[2]);
    set("par.wlan.client.passwd", values[3]);
    set("par.wlan.client.username", values[4]);
    // The five values were set without a notification, so this single post has to carry all of
    // them into the file.
    post("par.wlan.ap.passwd");
    struct stat st {};
    ASSERT_EQ(::stat(confPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = testsupport::readFile(confPath());
    // Pins the number of lines, so a dropped entry or a value spilling onto another line shows up
    // here.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 14);
    platform::SystemCommandRunner shell;
    // A real shell sources the file and prints each variable on its own line. The && keeps printf
    // from running if sourcing fails.
    const auto out = shell.captureShell(". " + platform::shellQuote(confPath()) +
                                        " && printf '%s\\n' \"$ap_pass\" \"$ap_name\" \"$cli_network\" \"$cli_pass\" "
                                        "\"$cli_user\" \"$ap_iface\"");
    EXPECT_EQ(out.output, values[0] + "\n" + values[1] + "\n" + values[2] + "\n" + values[3] + "\n" + values[4] +
                              "\nuap0\n");
}

// The store holds host name, gateway and DNS server: a change of another setting never writes
// the configuration's copies over what the pages saved there, and the pages' save reaches the copies.
TEST_F(WlanIpTest, ASaveInTheStoreIsNeverUndoneAndReachesTheSettings) {
    set("par.net.ip.hostname", "quor");
    set("par.net.ip.gw", "192.168.1.1");
    set("par.net.ip.dns", "192.168.1.1");
    {
        // Store and configuration start out equal, so any later difference comes from the saves
        // made below.
        cSpcLib store(9);
        store.setPar("net/hostname", "quor");
        store.setPar("net/lan_gateway", "192.168.1.1");
        store.setPar("net/lan_dns1", "192.168.1.1");
    }
    Poco::AutoPtr<IpSubsystem> ip(new IpSubsystem());
    ip->initialize(app());
    post("");
    {
        cSpcLib store(9);
        store.setPar("net/hostname", "pages");
        store.setPar("net/lan_dns1", "1.0.0.1");
    }
    // Another network setting, the same value set again, and the pass of all keys.
    for (const char* key : {"par.net.tcp.port", "par.wlan.mode", "par.net.ip.", ""}) {
        SCOPED_TRACE(key);
        post(key);
        EXPECT_EQ(spc("net/hostname"), "pages");
        EXPECT_EQ(spc("net/lan_dns1"), "1.0.0.1");
        EXPECT_EQ(get("par.net.ip.hostname"), "pages");
        EXPECT_EQ(get("par.net.ip.dns"), "1.0.0.1");
    }
    // A gateway set on a terminal goes to the store and takes nothing else with it.
    set("par.net.ip.gw", "192.168.1.254");
    // The gateway's own key is posted and its value has moved, so the configuration wins for this
    // entry, while the host name saved by the pages stays.
    post("par.net.ip.gw");
    EXPECT_EQ(spc("net/lan_gateway"), "192.168.1.254");
    EXPECT_EQ(spc("net/hostname"), "pages");

    // A save with no notification at all reaches the settings through the watch on the store.
    {
        cSpcLib store(9);
        store.setPar("net/hostname", "later");
        store.setPar("net/lan_gateway", "10.1.1.1");
    }
    // The watch reports in its own time, so the test polls and stops as soon as both values have
    // arrived. Both are tested because they are taken over one after the other. The sleep is a
    // real one, not that of the replaced clock.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((get("par.net.ip.hostname") != "later" || get("par.net.ip.gw") != "10.1.1.1") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(get("par.net.ip.hostname"), "later");
    EXPECT_EQ(get("par.net.ip.gw"), "10.1.1.1");
    // A later pass for another key must not bring the older values back into the store.
    post("par.net.ip.addr");
    EXPECT_EQ(spc("net/hostname"), "later");
    EXPECT_EQ(spc("net/lan_gateway"), "10.1.1.1");
 }
 
// Deliveries on two threads that each change one side never deadlock and end with both equal.
TEST_F(WlanIpTest, AddressExchangeFromTwoThreads) {
    Poco::AutoPtr<WlanSubsystem> wlan(new WlanSubsystem());
    Poco::AutoPtr<IpSubsystem> ip(new IpSubsystem());
    wlan->initialize(app());
    ip->initialize(app());
    auto side = [](const char* key, const char* prefix) {
        return std::async(std::launch::async, [key, prefix] {
            for (int i = 0; i < 50; ++i) {
                ConfigUtil::getInstance().setString(key, prefix + std::to_string(i), false);
                centre()->postNotification(new SysReinitNotification(key));
            }
        });
    };
    auto a = side("par.wlan.ap.ip", "10.1.0.");
    auto b = side("par.net.ip.addr", "10.2.0.");
    ASSERT_EQ(a.wait_for(120s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(120s), std::future_status::ready);
    // Which thread's address comes last is open, so only the equality of the two sides is checked.
    EXPECT_EQ(get("par.wlan.ap.ip"), get("par.net.ip.addr"));
    EXPECT_EQ(get("par.wlan.ap.mask"), get("par.net.ip.mask"));
}

}  // namespace

namespace {

// What the configuration pages stored and a setting cannot hold (a control character, bytes that
// are no UTF-8) is said and left out at the start: the configured values stay and every later save
// works.
TEST_F(WlanIpTest, AStoredValueASettingCannotHoldIsSaidAndLeftOut) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // A first start sets up the loggers, so that the capture below holds their lines.
    {
        Poco::AutoPtr<IpSubsystem> first(new IpSubsystem());
        first->initialize(app());
    }
    set("par.net.ip.hostname", "quor");
    set("par.net.ip.gw", "192.168.1.1");
    set("par.net.ip.dns", "192.168.1.1");
    // The first host name uses the octal escape \001 because a hexadecimal one would take the
    // following b as a further digit.
    const struct {
        const char* hostname;
        const char* gateway;
        const char* dns;
    } stores[] = {{"a\001b", "10.0.0.1\x7f", "8.8.8.8\x01"}, {"bad\xff\xfe", "10.0.0.1\n", "8.8.\xed\xa0\x80"}};
    for (const auto& stored : stores) {
        SCOPED_TRACE(stored.hostname);
        {
            cSpcLib store(9);
            ASSERT_EQ(store.setPar("net/hostname", stored.hostname), 0);
            ASSERT_EQ(store.setPar("net/lan_gateway", stored.gateway), 0);
            ASSERT_EQ(store.setPar("net/lan_dns1", stored.dns), 0);
        }
        // A new object each round, because the values are taken and the warnings given in the
        // start-up pass.
        Poco::AutoPtr<IpSubsystem> ip(new IpSubsystem());
        testsupport::LogCapture log("IpSubsystem");
        ip->initialize(app());
        EXPECT_EQ(get("par.net.ip.hostname"), "quor");
        EXPECT_EQ(get("par.net.ip.gw"), "192.168.1.1");
        EXPECT_EQ(get("par.net.ip.dns"), "192.168.1.1");
        // Exactly one warning for each parameter: a count of 0 would mean it was dropped without a
        // word.
        for (const char* name : {"net/hostname", "net/lan_gateway", "net/lan_dns1"})
            EXPECT_EQ(log.count(std::string("the parameter store's ") + name + " holds "), 1u) << log.all();
        // Saving is the step that a value of this kind would block, had it reached the
        // configuration.
        EXPECT_EQ(config.saveSettingsNow(), 0);
        EXPECT_FALSE(config.settingsUnsaved());
        // The change pass puts the configured values back into the store.
        post("par.net.ip.");
        // The configuration did not change; the write happens because reading the stored value
        // gives 2, and any result other than 0 sends the member back to the store.
        EXPECT_EQ(spc("net/hostname"), "quor");
        EXPECT_EQ(spc("net/lan_dns1"), "192.168.1.1");
    }
}

}  // namespace
