#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "TestSupport.h"
#include "apps/JsonRpc.h"
#include "daemons/StatsMessages.h"
#include "framework/JsonRpc.h"
#include "framework/Log.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "statusdaemons/StatusDaemons.h"
#include "util/Spc.h"
#include "util/Stats.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
using orvelle::apps::JsonRpc;

Json::Value parsed(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

std::string socketName() {
    static int n = 0;
    return "@/zek-test/orvelle-seriald/" + std::to_string(::getpid()) + "/" + std::to_string(++n);
}

class OrvelleCellularStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        platform::setCommandRunner(&runner);
        runner.setAnswer("/sbin/ifconfig", 0, " 10.64.3.7 \n");
        fw::log::setSink([this](fw::log::Level, std::string_view, std::string_view text) {
            logged.emplace_back(text);
        });
        std::filesystem::create_directories(dir.path() + "/etc");
        std::filesystem::create_directories(dir.path() + "/var/run");
    }
    void TearDown() override {
        if (thread.joinable()) {
            daemons->stop();
            thread.join();
        }
        fw::log::setSink(nullptr);
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
    }
    void startDaemons(const std::string& values) {
        testsupport::writeFile(valuesFile, values);
        daemons = std::make_unique<StatusDaemons>(valuesFile, serial);
        std::string problem;
        ASSERT_TRUE(daemons->open(problem)) << problem;
        thread = std::thread([this] { daemons->run(); });
    }

    int mxipcFailures() const {
        int n = 0;
        for (const std::string& line : logged)
            n += line.rfind("mxipcClient.", 0) == 0;
        return n;
    }

    testsupport::TempDir dir{"orvelle-cellular"};
    platform::RecordingCommandRunner runner;
    std::vector<std::string> logged;
    const std::string serial = socketName();
    const std::string valuesFile = dir.path() + "/etc/status-daemons.conf";
    fw::Service service{fw::Settings::fromText(R"({"orvelle": {"seriald": {"socket": ")" + serial + R"("}}})")};
    JsonRpc rpc{service};
    std::unique_ptr<StatusDaemons> daemons;
    std::thread thread;
};

TEST_F(OrvelleCellularStatusTest, ModemAndPortFromTheDaemons) {
    startDaemons(R"(gprs.modem_type = EC25
gprs.mobile_number = +4915112345^A-0042
gprs.sim_ccid = 894900001
gprs.sim_status = 10
gprs.network_family = 2
gprs.access_technology = 7
gprs.band_frequency = 1800
gprs.signal_strength = 15
gprs.bit_error_rate = 2
gprs.network_name = <b>Net</b>
gprs.module_temperature = 41
gprs.connection_duration = 18001
gprs.ppp_bytes_received_total = 4000000000
port.0 = 2,1,2,shell
port.1 = -1,3,4,none
port.2 = 4,1234,5678,CONNECT 150000000
)");
    ASSERT_TRUE(util::Spc::Set("serial/port/gprs/function", "gprs_dialup"));
    const std::string reply = rpc.call(R"({"method":"cellular_status","params":[],"id":1})");
    const Json::Value v = parsed(reply)["result"];
    EXPECT_TRUE(v["have_gprs_stats"].asBool()) << reply;
    EXPECT_TRUE(v["gprs_dialup_enabled"].asBool());
    EXPECT_EQ(v["gprs_network_refresh"].asString(), "none");
    EXPECT_EQ(v["modem_type"].asString(), "EC25");
    EXPECT_EQ(v["mobile_number"].asString(), "+4915112345");
    EXPECT_EQ(v["assembly_number"].asString(), "A-0042");
    EXPECT_EQ(v["sim_status"].asString(), "Not inserted");
    EXPECT_EQ(v["sim_ccid"].asString(), "Unknown");
    EXPECT_EQ(v["connection_type"].asString(), "4G E-UTRAN (\u22481800MHz)");
    EXPECT_EQ(v["signal_strength"].asString(), "-83 dBm");
    EXPECT_EQ(v["bit_error_rate"].asString(), "0.8%");
    EXPECT_EQ(v["network"].asString(), "<b>Net</b>");  // the page inserts it as text
    EXPECT_EQ(v["module_temp_degrees"].asString(), "41&#176;C");
    EXPECT_EQ(v["connection_duration"].asString(), "5 hours");
    EXPECT_EQ(v["ppp_rx_bytes_total"].asUInt(), 4000000000u);
    EXPECT_EQ(v["ppp_ip_address"].asString(), "10.64.3.7");
    EXPECT_TRUE(v["have_serial_stats"].asBool());
    EXPECT_EQ(v["port_rx_packets_total"].asUInt(), 1234u);
    EXPECT_EQ(v["port_tx_packets_total"].asUInt(), 5678u);
    EXPECT_EQ(v["serial_message"].asString(), "CONNECT 150000000");
    EXPECT_EQ(mxipcFailures(), 0);

    // Without "^" there is no assembly number; no port of function 4: no port keys.
    testsupport::writeFile(valuesFile, "gprs.mobile_number = 0171\nport.0 = 2,1,2,shell\n");
    const Json::Value w = rpc.CellularStatus();
    EXPECT_EQ(w["mobile_number"].asString(), "0171");
    EXPECT_FALSE(w.isMember("assembly_number"));
    EXPECT_FALSE(w["have_serial_stats"].asBool());
    EXPECT_FALSE(w.isMember("port_rx_packets_total"));
}

TEST_F(OrvelleCellularStatusTest, ScanCountdown) {
    startDaemons("gprs.modem_type = EC25\n");
    ASSERT_TRUE(util::Spc::Set("gprs/network/refresh", "yes"));
    Json::Value v = rpc.CellularStatus();
    EXPECT_EQ(v["gprs_network_refresh"].asString(), "progress");
    EXPECT_FALSE(v["have_gprs_stats"].asBool());  // the modem is not asked while it scans
    EXPECT_FALSE(v.isMember("modem_type"));
    ASSERT_TRUE(util::Spc::Set("gprs/network/refresh", "no"));
    std::vector<std::string> seen;
    for (int i = 0; i < 7; ++i)
        seen.push_back(rpc.CellularStatus()["gprs_network_refresh"].asString());
    EXPECT_EQ(seen, (std::vector<std::string>{"complete", "complete", "complete", "complete", "complete",
                                              "complete", "none"}));
}

TEST_F(OrvelleCellularStatusTest, WithoutTheDaemons) {
    const Json::Value v = rpc.CellularStatus();
    EXPECT_FALSE(v["have_gprs_stats"].asBool());
    EXPECT_FALSE(v["have_serial_stats"].asBool());
    EXPECT_FALSE(v["gprs_dialup_enabled"].asBool());
    EXPECT_FALSE(v.isMember("modem_type"));
    EXPECT_EQ(mxipcFailures(), 1);
    EXPECT_EQ(logged.back(), R"(mxipcClient.Send("seriald", cMXIPCMsgRequestGPRSStats) failed)");
    // Our endpoint cannot be opened at all: the call ends with 404 and no answer.
    std::filesystem::remove_all(dir.path() + "/var/run/mxipc");
    testsupport::writeFile(dir.path() + "/var/run/mxipc", "not a folder");
    EXPECT_THROW(rpc.call(R"({"method":"cellular_status","params":[],"id":1})"), fw::HttpStatusError);
    EXPECT_EQ(logged.back(), "mxipcClient.GetFd() failed");
}

// The calls that ask a status daemon go to the service's lane; the others stay on the event thread.
TEST(OrvelleStatusLane, PicksTheCallsThatAskADaemon) {
    const auto asks = [](const std::string& body) {
        fw::Request r;
        r.body = body;
        return JsonRpc::asksAStatusDaemon(r);
    };
    for (const char* method : {"cellular_status", "openvpn_status", "meshtra3d_status"})
        EXPECT_TRUE(asks(std::string(R"({"method":")") + method + R"(","params":[],"id":2})")) << method;
    for (const char* body : {R"({"method":"general_dynamic_status","params":[],"id":1})", "cellular_status",
                             "", R"({"method":["cellular_status"]})"})
        EXPECT_FALSE(asks(body)) << body;
}

TEST(OrvelleModemStatus, FieldTexts) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    struct Case {
        std::uint32_t family, technology;
        std::int32_t frequency;
        std::int32_t signal;
        std::uint32_t ber;
        std::uint32_t duration;
        std::int32_t temperature, indication, sim;
        const char *type, *signalText, *berText, *durationText, *temperatureText, *indicationText, *simText;
    };
    const Case cases[] = {
        {2, 1, 0, 99, 0, 300, INT32_MIN, 0, 1, "Unknown", "Not known or not detectable", "< 0.2%", "300 seconds",
         "Unknown", "Normal operating temperature", "Ready"},
        {3, 3, 850, -70, 7, 301, -5, -2, -1, "CDMA - EVDO (\u2248850MHz)", "-70 dBm", "> 8.0%", "5 minutes",
         "-5&#176;C", "Below lowest temp limit (shutdown)", "SIM error"},
        {3, 1, 0, 0, 8, 18000, 0, 2, 0, "CDMA - 1xRTT", "-113 dBm or less", "Unknown", "300 minutes", "0&#176;C",
         "Above uppermost temp limit (shutdown)", "Waiting for status query"},
        {3, 5, -1, 1, 0, 0, 1, 3, 7, "CDMA - Unknown", "-111 dBm", "< 0.01%", "0 seconds", "1&#176;C", "Unknown",
         "Unknown"},
        {5, 0, 900, 31, 1, 18001, 2, -1, 10, "Unknown (\u2248900MHz)", "-51 dBm or greater", "Unknown", "5 hours",
         "2&#176;C", "Below low temp alert limit", "Not inserted"},
        {2, 8, 0, 32, 9, 0, 0, 1, 1, "Unknown", "Not known or not detectable", "Unknown", "0 seconds", "0&#176;C",
         "Above upper temp alert limit", "Ready"},
    };
    for (const Case& c : cases) {
        cMXIPCMsgGPRSStats g;
        g.networkFamily = c.family;
        g.accessTechnology = c.technology;
        g.bandFrequency = c.frequency;
        g.signalStrength = c.signal;
        g.bitErrorRate = c.ber;
        g.connectionDuration = c.duration;
        g.moduleTemperature = c.temperature;
        g.temperatureIndication = c.indication;
        g.simStatus = c.sim;
        g.simCcid = "8949";
        Json::Value v(Json::objectValue);
        JsonRpc::ModemStatus(g, v);
        EXPECT_EQ(v["connection_type"].asString(), c.type);
        EXPECT_EQ(v["signal_strength"].asString(), c.signalText);
        EXPECT_EQ(v["bit_error_rate"].asString(), c.berText);
        EXPECT_EQ(v["connection_duration"].asString(), c.durationText);
        EXPECT_EQ(v["module_temp_degrees"].asString(), c.temperatureText);
        EXPECT_EQ(v["module_temp_indication"].asString(), c.indicationText);
        EXPECT_EQ(v["sim_status"].asString(), c.simText);
        EXPECT_EQ(v["sim_ccid"].asString(), c.sim == 10 ? "Unknown" : "8949");
    }
    cMXIPCMsgGPRSStats g;
    g.signalStrength = 15;
    Json::Value v(Json::objectValue);
    JsonRpc::ModemStatus(g, v);
    EXPECT_EQ(v["signal_strength"].asString(), "-83 dBm");
    EXPECT_EQ(v["sim_ccid"].asString(), "Unknown");  // empty CCID
    platform::setCommandRunner(nullptr);
}

}  // namespace

namespace {

TEST_F(OrvelleCellularStatusTest, VpnAndCloudStatusFromTheirDaemonsAndTheCertificate) {
    // No daemon answers: "Unknown" throughout; no configuration: the store's files or "Missing".
    Json::Value vpn = parsed(rpc.call(R"({"method":"openvpn_status","params":[],"id":1})"))["result"];
    EXPECT_EQ(vpn["isConnected"].asString(), "Unknown");
    EXPECT_EQ(vpn["configurationFile"].asString(), "Missing");
    EXPECT_EQ(vpn["clientKey"].asString(), "Missing");
    EXPECT_EQ(vpn["server"].asString(), "");
    const Json::Value silent = parsed(rpc.call(R"({"method":"meshtra3d_status","params":[],"id":1})"))["result"];
    EXPECT_EQ(silent["isConnected"].asString(), "Unknown");
    EXPECT_EQ(silent["serverAddress"].asString(), "Unknown");

    // A bare certificate file named by the store gives no names; one between <cert> and </cert> does.
    const std::string pki = dir.path() + "/pki";
    std::filesystem::create_directories(pki);
    ASSERT_EQ(std::system(("cd '" + pki + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 "
                                          "-subj '/C=DE/O=Velcor/CN=vpn-ca' > /dev/null 2>&1").c_str()),
              0);
    ASSERT_TRUE(util::Spc::Set("net/openvpn/client_crt", "/pki/c.pem"));
    ASSERT_TRUE(util::Spc::Set("net/openvpn/ca_crt", "/pki/ca.pem"));
    std::filesystem::create_directories(dir.path() + "/etc/openvpn");
    testsupport::writeFile(dir.path() + "/etc/openvpn/client.conf", "client\n");
    vpn = parsed(rpc.call(R"({"method":"openvpn_status","params":[],"id":1})"))["result"];
    EXPECT_EQ(vpn["configurationFile"].asString(), "/etc/openvpn/client.conf");
    EXPECT_EQ(vpn["caCertificate"].asString(), "/pki/ca.pem");
    EXPECT_EQ(vpn["clientKey"].asString(), "Missing");
    EXPECT_EQ(vpn["organization"].asString(), "");
    testsupport::writeFile(pki + "/client.ovpn", "client\n<cert>\n" + testsupport::readFile(pki + "/c.pem") + "</cert>\n");
    ASSERT_TRUE(util::Spc::Set("net/openvpn/client_ovpn", "/pki/client.ovpn"));

    startDaemons("vpn.connected = 0\nvpn.time_in_state = 301\nvpn.status = RECONNECTING\n"
                 "server.connected = 0\nserver.address = 192.168.7.40\n");
    vpn = parsed(rpc.call(R"({"method":"openvpn_status","params":[],"id":1})"))["result"];
    EXPECT_FALSE(vpn["isConnected"].asBool());
    EXPECT_EQ(vpn["connectionStatus"].asString(), "RECONNECTING");
    EXPECT_EQ(vpn["currentStateTimeString"].asString(), "5 minutes");
    EXPECT_EQ(vpn["configurationFile"].asString(), "/pki/client.ovpn");
    EXPECT_EQ(vpn["clientCertificate"].asString(), "Embedded in /pki/client.ovpn");
    // Only the certificate is in the file: the key and the CA are not said to be.
    EXPECT_EQ(vpn["caCertificate"].asString(), "Missing");
    EXPECT_EQ(vpn["clientKey"].asString(), "Missing");
    EXPECT_EQ(vpn["server"].asString(), "vpn");
    EXPECT_EQ(vpn["organization"].asString(), "Velcor");
    EXPECT_EQ(vpn["organizationalUnit"].asString(), "");
    EXPECT_EQ(vpn["client"].asString(), "vpn-ca");
    // A CA beside the file, named by its line, and a key inline ("key-direction" is another line).
    testsupport::writeFile(pki + "/client.ovpn", "client\nkey-direction 1\nca  ca.crt \n<key>\nx\n</key>\n");
    vpn = parsed(rpc.call(R"({"method":"openvpn_status","params":[],"id":1})"))["result"];
    EXPECT_EQ(vpn["caCertificate"].asString(), "ca.crt");
    EXPECT_EQ(vpn["clientCertificate"].asString(), "Missing");
    EXPECT_EQ(vpn["clientKey"].asString(), "Embedded in /pki/client.ovpn");
    const Json::Value cloud = parsed(rpc.call(R"({"method":"meshtra3d_status","params":[],"id":1})"))["result"];
    EXPECT_FALSE(cloud["isConnected"].asBool());
    EXPECT_EQ(cloud["serverAddress"].asString(), "192.168.7.40");
}

}  // namespace
