// WebSocket answers per second of a running calder (through nginx's /ws or at calder's own port)
// for 1, 10 and 50 clients, each with one periodic message request of 0.1 s. The server and the
// session cookie come from the environment (scripts/bench/ws-bench.sh sets them up):
//   ZEK_WS_BENCH_HOST (127.0.0.1), ZEK_WS_BENCH_PORT, ZEK_WS_BENCH_PATH (/ws), ZEK_WS_BENCH_COOKIE,
//   ZEK_WS_BENCH_SECONDS (10), ZEK_WS_BENCH_URL (/api/v2/message/calder/position).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A variable that is set but empty counts as unset and gives the fallback.
std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Pending reads hold a pointer to this object, so it must stay at one address until its read chain
// has ended; the benchmark keeps each client on the heap for that.
struct Client {
    explicit Client(boost::asio::io_context& io) : ws(io) {}
    // Each completed read starts the next from its handler, so one read is pending at a time.
    // Answers outside the counting window are still read, which keeps the socket drained. An error
    // ends the chain without a new read.
    void readNext(std::atomic<long>& answers, const std::atomic<bool>& counting) {
        ws.async_read(buffer, [this, &answers, &counting](const boost::system::error_code& ec, std::size_t) {
            if (ec) return;
            // async_read appends to the buffer, so the old message has to go first.
            buffer.consume(buffer.size());
            if (counting) ++answers;
            readNext(answers, counting);
        });
    }
    websocket::stream<tcp::socket> ws;
    boost::beast::flat_buffer buffer;
};

void BM_WsPeriodicAnswers(benchmark::State& state) {
    const std::string port = env("ZEK_WS_BENCH_PORT", "");
    if (port.empty()) {
        state.SkipWithError("set ZEK_WS_BENCH_PORT and ZEK_WS_BENCH_COOKIE (scripts/bench/ws-bench.sh)");
        return;
    }
    const std::string host = env("ZEK_WS_BENCH_HOST", "127.0.0.1");
    const std::string path = env("ZEK_WS_BENCH_PATH", "/ws");
    const std::string cookie = env("ZEK_WS_BENCH_COOKIE", "");
    const std::string url = env("ZEK_WS_BENCH_URL", "/api/v2/message/calder/position");
    const double seconds = std::atof(env("ZEK_WS_BENCH_SECONDS", "10").c_str());
    const std::string start = R"({"request":"GET","url":")" + url + R"(","body":{"period":0.1,"count":-1}})";
    const std::string end = R"({"request":"GET","url":")" + url + R"(","body":{"period":0.1,"count":0}})";

    for (auto _ : state) {
        // Declared before the clients, so that their sockets are destroyed while the context still
        // exists.
        boost::asio::io_context io;
        tcp::resolver resolver(io);
        const auto where = resolver.resolve(host, port);
        std::vector<std::unique_ptr<Client>> clients;
        std::atomic<long> answers{0};
        std::atomic<bool> counting{false};
        for (int i = 0; i < state.range(0); ++i) {
            auto c = std::make_unique<Client>(io);
            boost::asio::connect(c->ws.next_layer(), where);
            // The decorator edits the upgrade request, so it must be set before the handshake.
            c->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
                if (!cookie.empty()) req.set(boost::beast::http::field::cookie, cookie);
            }));
            c->ws.handshake(host + ":" + port, path);
            c->ws.write(boost::asio::buffer(start));
            // Queued before the thread starts: run() would return at once if it found no work.
            c->readNext(answers, counting);
            clients.push_back(std::move(c));
        }
        std::thread runner([&] { io.run(); });
        // The first answers come after the requests' start-up: count from one second on.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        counting = true;
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        counting = false;
        // The measured time is the divisor because a sleep may overrun. With 50 clients, 5000
        // answers in 10 s give 500 per second and 10 per client, the full rate for a period of 0.1
        // s.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        state.counters["answers_per_s"] = static_cast<double>(answers.load()) / took;
        state.counters["per_client_per_s"] = static_cast<double>(answers.load()) / took / static_cast<double>(state.range(0));
        // Posted so that the streams are touched only by the thread running their reads. Closing a
        // socket fails its pending read, which ends that chain; once all have ended, run() returns
        // and the join completes. Errors are ignored so that one dead connection does not keep the
        // others open.
        boost::asio::post(io, [&] {
            for (auto& c : clients) {
                boost::system::error_code ec;
                // Ends the periodic request before the connection goes.
                c->ws.write(boost::asio::buffer(end), ec);
                c->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
                c->ws.next_layer().close(ec);
            }
        });
        runner.join();
    }
}
// The counters are overwritten in each iteration, so a single one is run. Its time also includes
// the connecting and the first second; the rates are in the counters.
BENCHMARK(BM_WsPeriodicAnswers)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
