// A 1 GiB general upload over loopback into a folder on tmpfs (/dev/shm): the rate at which the
// upload route takes a body from the connection into the file, and the process's peak resident
// size before and after (the body streams through a buffer of 32 KiB plus what came with the head,
// so the peak must not grow with the upload).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <string>

#include <thread>

#include "CHTTPManager.h"
#include "Configurator.h"
#include "WsRig.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace {

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Upload1GiBToTmpfs(benchmark::State& state) {
    const fs::path root = fs::path("/dev/shm") / ("calder-upload-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "tmp/x");
    platform::setRootDirForTesting(root.string());
    Configurator::instance().set_conf_value("upload.limit", "4294967295");
    // A Dispatcher with the administrator's session "RIG", and the HTTP server in front of it.
    static wsrig::Rig rig;
    Configurator::instance().set_conf_value("service.http_port", "0");
    CHTTPManager http(rig.dispatcher.get());
    http.configureServer();
    std::thread runner([&] { http.start(); });
    while (http.boundPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::uint64_t fileSize = 1ULL << 30;
    const std::string head =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--b--\r\n";
    const std::uint64_t length = head.size() + fileSize + tail.size();
    const std::string chunk(1 << 20, 'u');
    const long before = peakKiB();
    for (auto _ : state) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), http.boundPort()});
        boost::asio::write(
            socket, boost::asio::buffer(
                        "POST /upload/default/x HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: User=token:RIG\r\n"
                        "Content-Type: multipart/form-data; boundary=b\r\n"
                        "Content-Length: " +
                        std::to_string(length) + "\r\n\r\n" + head));
        for (std::uint64_t sent = 0; sent < fileSize; sent += chunk.size()) {
            boost::asio::write(socket, boost::asio::buffer(chunk));
        }
        boost::asio::write(socket, boost::asio::buffer(tail));
        std::string reply;
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(reply), "\r\n\r\n");
        if (reply.compare(0, 12, "HTTP/1.1 200") != 0)
            state.SkipWithError(reply.c_str());
        state.PauseTiming();
        fs::remove(root / "tmp/x/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    state.counters["peak_rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_rss_after_MiB"] = static_cast<double>(peakKiB()) / 1024.0;
    http.stop();
    runner.join();
    fs::remove_all(root);
}
BENCHMARK(BM_Upload1GiBToTmpfs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
