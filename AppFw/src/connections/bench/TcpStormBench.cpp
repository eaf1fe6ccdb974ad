// A bounded connection storm on the loopback TCP server: connect, log in, one command, close.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <Poco/AutoPtr.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/NotificationCenter.h>

#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "connections/TCPConnectionSubsystem.h"
#include "platform/RootPath.h"

namespace {

const char* const kConfig =
    "<config><par><net><tcp><port>0</port><idle>10</idle><nodelay>off</nodelay><noauth>off</noauth>"
    "<login>user</login><pass>secret</pass></tcp></net></par></config>";

void loadOnce() {
    static bool loaded = [] {
        char pattern[] = "/tmp/stormcfg-XXXXXX";
        const std::string dir = ::mkdtemp(pattern);
        platform::setRootDirForTesting(dir);
        std::filesystem::create_directories(dir + "/home/root/config");
        const auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
        write(dir + "/app.xml",
              "<config><flush_interval>0</flush_interval><velcor_config><tcp_ports>5</tcp_ports>"
              "</velcor_config></config>");
        write(dir + "/tolk.xml", kConfig);
        write(dir + "/persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<Poco::NotificationCenter>());
        return c.ConfigInitialize(dir + "/app.xml") == 0 && c.TolkInitialize(dir + "/tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir + "/persist.xml") == 0;
    }();
    if (!loaded) throw std::runtime_error("configuration not loaded");
}

void BM_LoginCommandClose(benchmark::State& state) {
    loadOnce();
    Poco::AutoPtr<TCPConnectionSubsystem> subsystem(new TCPConnectionSubsystem);
    subsystem->setBindHostForTesting("127.0.0.1");
    subsystem->setup();
    subsystem->start();
    const unsigned short port = subsystem->ports().at(0);
    for (auto _ : state) {
        Poco::Net::DialogSocket s(Poco::Net::SocketAddress("127.0.0.1", port));
        std::string line;
        char buf[64];
        s.receiveRawBytes(buf, 7);  // "Login: "
        s.sendMessage("user");
        s.receiveRawBytes(buf, 10);  // "Password: "
        s.sendMessage("secret");
        s.receiveMessage(line);  // greeting
        s.sendMessage("print,/par/none");
        s.receiveMessage(line);
        s.close();
    }
    subsystem->uninitialize();
}

BENCHMARK(BM_LoginCommandClose)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
