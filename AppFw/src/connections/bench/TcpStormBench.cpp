// A bounded connection storm on the loopback TCP server: connect, log in, one command, close.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <Poco/AutoPtr.h>
#include <Poco/Net/DialogSocket.h>

#include "BenchConfig.h"
#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "connections/TCPConnectionSubsystem.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace {

void BM_LoginCommandClose(benchmark::State& state) {
    benchconfig::loadOnce();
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
