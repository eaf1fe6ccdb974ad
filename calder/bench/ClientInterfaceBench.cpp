// What the client interfaces cost: WebSocket answers through CWSInterface::send from one and from
// eight request threads (each write waits for the WebSocket thread), chunks of a chunked HTTP
// answer, and one client path resolved with its containment test.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>

#include "CHTTPInterface.h"
#include "ErrorStruct.h"
#include "WsRig.h"
#include "common.h"
#include "platform/RootPath.h"

namespace {

wsrig::Rig& rig() {
    static wsrig::Rig r;
    return r;
}

// Reads and drops every message of the rig's client.
struct Drain {
    Drain() {
        rig().roundTrip(R"({"request":"GET","url":"/api/v2/receiver/bench","body":{}})");
        ws = rig().server->interface(0);
        reader = std::thread([this] {
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            while (!ec) {
                rig().client.read(buffer, ec);
                buffer.consume(buffer.size());
                ++received;
            }
        });
    }
    ~Drain() {
        boost::system::error_code ec;
        rig().client.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        reader.join();
    }
    std::shared_ptr<CWSInterface> ws;
    std::thread reader;
    std::atomic<long> received{0};
};

Drain& drain() {
    static Drain d;
    return d;
}

void BM_WsAnswers(benchmark::State& state) {
    auto ws = drain().ws;
    const std::string body = R"({"position":{"lat":47.123456789,"lon":8.123456789,"h":512.25}})";
    for (auto _ : state) {
        if (!ws->send(body, "/api/v2/receiver/position", Permission::eptGet)) state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WsAnswers)->Threads(1)->Threads(8)->UseRealTime();

void BM_HttpChunks(benchmark::State& state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    auto session = std::make_shared<HttpSession>(boost::beast::tcp_stream(acceptor.accept()));
    std::thread runner([&] { io.run(); });
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        boost::system::error_code ec;
        while (!ec) peer.read_some(boost::asio::buffer(buffer), ec);
    });
    auto client = std::make_shared<CHTTPInterface>(session, UserInfo("admin", "S"));
    const std::string chunk(static_cast<std::size_t>(state.range(0)), 'c');
    client->send(HeaderMap{{"Transfer-Encoding", "chunked"}});
    for (auto _ : state) {
        client->send(chunk.data(), chunk.size());
        // The queue is drained every 64 chunks, so the figure is what leaves the socket.
        if (state.iterations() % 64 == 0) {
            std::promise<void> idle;
            session->whenIdle([&] { idle.set_value(); });
            idle.get_future().wait();
        }
    }
    std::promise<void> idle;
    session->whenIdle([&] { idle.set_value(); });
    idle.get_future().wait();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
    boost::asio::post(io, [&] {
        boost::system::error_code ec;
        session->stream().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    });
    reader.join();
    work.reset();
    io.stop();
    runner.join();
}
BENCHMARK(BM_HttpChunks)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_SanitizePath(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("path-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "mnt/sd/logs/2026");
    std::ofstream(root / "tmp/media_sd") << "/mnt/sd\n";
    const std::string old = platform::rootDir();
    platform::setRootDirForTesting(root.string());
    for (auto _ : state) {
        ErrorStructVector errors;
        std::string path = "media_sd/logs/2026/day1.sbf";
        if (!checkPathValidity(path, errors) || !sanitizePath(path, errors)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(path);
    }
    platform::setRootDirForTesting(old);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_SanitizePath);

}  // namespace
