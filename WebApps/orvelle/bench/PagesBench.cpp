// Latency of the general page and of its status call through nginx, with digest login and
// keep-alive, by one and four clients; the cellular status with the status daemons answering and
// silent, and how long a general status call waits behind a silent one. The stack is started by
// bench/run-bench.sh, which gives its address, password and root in ORVELLE_BENCH_URL,
// ORVELLE_BENCH_PASSWORD and ORVELLE_BENCH_ROOT.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// A logged-in handle for one address; a POST of `body` (kept alive by the caller) when not empty.
CURL* client(const std::string& url, const std::string& password, const std::string& path, const std::string& body,
             curl_slist* headers) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (url + path).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(curl, CURLOPT_USERPWD, ("admin:" + password).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    return curl;
}

void measure(benchmark::State& state, const std::string& path, const std::string& body) {
    const char* url = std::getenv("ORVELLE_BENCH_URL");
    const char* password = std::getenv("ORVELLE_BENCH_PASSWORD");
    if (!url || !password) {
        state.SkipWithError("ORVELLE_BENCH_URL and ORVELLE_BENCH_PASSWORD not set (see bench/run-bench.sh)");
        return;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    CURL* curl = client(url, password, path, body, headers);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
            state.SkipWithError("request failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&micros](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}

void BM_GeneralPage(benchmark::State& state) {
    measure(state, "/config/", "");
}
void BM_GeneralDynamicStatus(benchmark::State& state) {
    measure(state, "/async/rpc", R"({"method":"general_dynamic_status","params":[],"id":2})");
}

// The status daemons' stand-in answers as its values file says: all of them, or none.
void daemonsAnswer(bool answer) {
    const char* root = std::getenv("ORVELLE_BENCH_ROOT");
    if (!root)
        return;
    const std::string path = std::string(root) + "/etc/status-daemons.conf";
    static std::string original;
    if (original.empty()) {
        std::ifstream in(path);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(path + ".tmp") << original << (answer ? "" : "silent = seriald serial\n");
    std::rename((path + ".tmp").c_str(), path.c_str());
}

const char* const kCellular = R"({"method":"cellular_status","params":[],"id":3})";
const char* const kGeneral = R"({"method":"general_dynamic_status","params":[],"id":2})";

void BM_CellularStatus(benchmark::State& state) {
    daemonsAnswer(state.range(0) != 0);
    measure(state, "/async/rpc", kCellular);
    daemonsAnswer(true);
}

// How long a general status call waits while a cellular status call waits for silent daemons.
void BM_GeneralBehindCellular(benchmark::State& state) {
    const char* url = std::getenv("ORVELLE_BENCH_URL");
    const char* password = std::getenv("ORVELLE_BENCH_PASSWORD");
    if (!url || !password) {
        state.SkipWithError("ORVELLE_BENCH_URL and ORVELLE_BENCH_PASSWORD not set (see bench/run-bench.sh)");
        return;
    }
    daemonsAnswer(false);
    const auto call = [&](const std::string& body) {
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        CURL* curl = client(url, password, "/async/rpc", body, headers);
        const auto start = std::chrono::steady_clock::now();
        curl_easy_perform(curl);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return us;
    };
    std::vector<double> waits;
    for (auto _ : state) {
        std::thread cellular([&] { call(kCellular); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waits.push_back(call(kGeneral));
        cellular.join();
    }
    daemonsAnswer(true);
    std::sort(waits.begin(), waits.end());
    state.counters["general_p50_us"] = waits[waits.size() / 2];
}

BENCHMARK(BM_GeneralPage)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GeneralDynamicStatus)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CellularStatus)->Arg(1)->Arg(0)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GeneralBehindCellular)->UseRealTime()->Iterations(5);

}  // namespace
