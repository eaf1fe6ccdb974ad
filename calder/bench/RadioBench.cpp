// Radio modem management: the heap allocations of one radio exchange, the command generators
// over every id, one parse per answer parser, and the Satel driver's connect and channel list
// against the stand-in radio beside the pauses they must spend (500 ms; 300 ms a channel).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "AllocationCounter.h"
#include "ModemParser.h"
#include "ModemParserAlinco.h"
#include "ModemParserAlincoXE9030EP.h"
#include "ModemParserSatel489.h"
#include "ModemSatel.h"
#include "radio/RadioManager.h"
#include "radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;

// A loopback peer that answers every line with 300 bytes.
class EchoPeer {
  public:
    // Port 0 lets the system choose a free one, which getsockname then reads back. The socket
    // listens before the thread starts, so a client may connect before accept is reached.
    EchoPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(listener_, nullptr, nullptr);
            // 298 letters and the line end make the 300 bytes the benchmark waits for.
            const std::string answer(298, 'A');
            const std::string reply = answer + "\r\n";
            char buf[256];
            ssize_t n = 0;
            // Serves a single connection until the other side closes it. A block of input with a
            // line end in it gets one answer, however many lines it holds.
            while ((n = ::read(c, buf, sizeof buf)) > 0) {
                if (std::string(buf, static_cast<std::size_t>(n)).find('\n') != std::string::npos) {
                    (void)!::write(c, reply.data(), reply.size());
                }
            }
            ::close(c);
        });
    }
    ~EchoPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // Returns only when the thread has left its read loop, so a client has to close its
        // connection before the peer is destroyed.
        thread_.join();
    }
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_ExchangeAllocations(benchmark::State& state) {
    EchoPeer peer;
    {
        // Lives in an inner block so that it is closed before the peer's destructor waits for the
        // thread; the other way round, the join would not end.
        AdapterConnection link(peer.address(), 5000ms);
        const std::string command = "SL%B?\r\n";
        long long allocations = 0;
        std::size_t bytes = 0;
        for (auto _ : state) {
            const long long before = rtkbench::allocations.load();
            std::string answer = link.writeModemWithResponse(command);
            // Only the exchange itself is counted. Reading the rest of a split answer below is
            // timed, but its allocations are left out.
            allocations += rtkbench::allocations.load() - before;
            // A burst that came in two parts: the rest waits for the next exchange.
            while (answer.size() < 300) {
                answer += link.readModem();
            }
            bytes += answer.size();
            benchmark::DoNotOptimize(answer);
        }
        // kAvgIterations divides the sum by the number of iterations, so the counter reads as
        // allocations for one exchange.
        state.counters["allocs_per_exchange"] =
            benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
        state.counters["answer_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_ExchangeAllocations);

// Last is the highest id and is included, so generators<43> covers 44 ids and builds 88 commands
// per iteration, a get and a set for each.
template <int Last>
void generators(benchmark::State& state, const char* model) {
    RadioData data(model);
    for (auto _ : state) {
        for (int id = 0; id <= Last; ++id) {
            benchmark::DoNotOptimize(data.generateCmd(id, radio::get, 0));
            // The same value, 5, is set for every id, whatever range the id has.
            benchmark::DoNotOptimize(data.generateCmd(id, radio::set, 5));
        }
    }
    // Reported so that the time of one iteration can be divided by the ids; the three models have
    // 44, 13 and 16.
    state.counters["ids"] = Last + 1;
}
void BM_GeneratorsSatel(benchmark::State& s) { generators<43>(s, "SATELTR489"); }
void BM_GeneratorsXE9030P(benchmark::State& s) { generators<12>(s, "XE9030P"); }
void BM_GeneratorsXE9030EP(benchmark::State& s) { generators<15>(s, "XE9030EP"); }
BENCHMARK(BM_GeneratorsSatel);
BENCHMARK(BM_GeneratorsXE9030P);
BENCHMARK(BM_GeneratorsXE9030EP);

// This and the next three benchmarks keep one parser for the whole run and give it the same answer
// each time, so a parser's construction is not in the figure.
void BM_ParseSatelUhf(benchmark::State& state) {
    ModemParserSatel489 p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.parseAnswerUHF("0001,0002,0003,0004\r\n", "tx1"));
    }
}
void BM_ParseSatelFh(benchmark::State& state) {
    ModemParserSatel489 p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.parseAnswerFH("extrlink=9600\r\n", "fhextrlink"));
    }
}
void BM_ParseAlinco(benchmark::State& state) {
    ModemParserAlinco p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.parseAnswer("1234\r\n", "netid"));
    }
}
void BM_ParseAlincoXE9030EP(benchmark::State& state) {
    ModemParserAlincoXE9030EP p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.parseAnswer("E12\r\n", "channel"));
    }
}
void BM_ParseModemLines(benchmark::State& state) {
    ModemParser p;
    for (auto _ : state) {
        // Parsing reads a stream to its end, so both streams are made anew each time and their
        // construction counts. One line carries a value, the other a bare OK, under the same tag.
        std::istringstream a("%5_2%rate=9600\r\n");
        std::istringstream b("%5_2%OK\r\n");
        p.parseAnswer(a);
        p.parseAnswer(b);
    }
}
BENCHMARK(BM_ParseSatelUhf);
BENCHMARK(BM_ParseSatelFh);
BENCHMARK(BM_ParseAlinco);
BENCHMARK(BM_ParseAlincoXE9030EP);
BENCHMARK(BM_ParseModemLines);

// The order of the members matters: the path comes first because both others use it, and the
// simulated radio stands before the manager, so it is there first and goes last.
struct SatelRig {
    std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("radio-bench-" + std::to_string(::getpid()));
    radiosim::RadioSim radio{radiosim::Model::satel, link.string()};
    std::unique_ptr<RadioManager> manager = std::make_unique<RadioManager>("SATELTR489", link.string(), 5000ms);
};

void BM_SatelConSettings(benchmark::State& state) {
    SatelRig rig;
    ModemSatel driver;
    for (auto _ : state) {
        // Runs the connect again on the same manager, so the iterations after the first meet a
        // radio that has already been set up.
        benchmark::DoNotOptimize(driver.conSettings(rig.manager));
    }
    // A constant, not a measurement: it stands beside the time so that the driver's own share can
    // be read off.
    state.counters["pause_sum_ms"] = 500;
}
void BM_SatelChannelList10(benchmark::State& state) {
    SatelRig rig;
    // Ten channels are set before the driver connects; they have to agree with the pause sum
    // below, 10 * 300 = 3000 ms.
    rig.radio.setChannelCount(10);
    ModemSatel driver;
    // Connecting is done outside the loop, so its pause is not in the time of the list.
    driver.conSettings(rig.manager);
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.getChannelsList(rig.manager));
    }
    state.counters["pause_sum_ms"] = 3000;
}
// The number of iterations is fixed because the driver mostly sleeps: judged by CPU time, the
// library would repeat these runs far too often. Three channel lists already take nine seconds or
// more.
BENCHMARK(BM_SatelConSettings)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SatelChannelList10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
