// Reading and proving an update package: the part walk and the full check (signature and the
// SHA-256 of every part) over the mapped file, in MB/s, with the heap allocations of one call;
// these stay the same whatever the package's size, since nothing is copied.
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchMain.h"
#include "ItbPackage.h"
#include "PackageBuilder.h"
#include "PackageCheck.h"
#include "TestSupport.h"

namespace {

// Raised by operator new and by the OpenSSL hooks. Relaxed order is enough, as only the total
// matters and no other data is published through it.
std::atomic<long long> g_allocations{0};

void* countedMalloc(std::size_t size, const char*, int) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* countedRealloc(void* p, std::size_t size, const char*, int) {
    // Counts as one allocation even when the block grows in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, size);
}
void countedFree(void* p, const char*, int) { std::free(p); }

// Builds a package the first time its size is asked for and keeps the path for later runs. The one
// builder signs them all and also gives the public key, so get() has to be called before builder
// is used. References returned by get() stay valid, since a std::map does not move its entries.
struct Packages {
    testsupport::TempDir dir{"quor-bench"};
    std::unique_ptr<quortest::PackageBuilder> builder;
    std::map<int, std::string> bySize;

    const std::string& get(int megabytes) {
        auto it = bySize.find(megabytes);
        if (it != bySize.end()) return it->second;
        if (!builder) builder = std::make_unique<quortest::PackageBuilder>(dir.path());
        // For 30 this is 31457280 bytes: 3145728 go into the GNSS part and the other 28311552 into
        // base.
        const std::size_t total = static_cast<std::size_t>(megabytes) << 20;
        std::string base(total - (total / 10), '\x5a');
        std::string gnss(total / 10, '\xa5');
        const std::string path = dir / ("p" + std::to_string(megabytes) + ".itb");
        builder->buildSigned(path, {{"info.mosaic_firmware", gnss}, {"base", base}});
        return bySize.emplace(megabytes, path).first->second;
    }
};

Packages& packages() {
    static Packages p;
    return p;
}

void BM_GetItbParts(benchmark::State& state) {
    const std::string& path = packages().get(static_cast<int>(state.range(0)));
    quor::getItbParts(path, "");  // the mapping is made once per run
    // Read after the first call, so what the mapping allocates is not counted.
    long long before = g_allocations.load();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto parts = quor::getItbParts(path, "");
        // The walk goes over the tree without reading the parts' contents, so the rate tells how
        // much package is covered per second, not how much is read.
        for (const auto& p : parts) bytes += p.size;
        // Keeps the compiler from dropping a result nobody uses.
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocations_per_call"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_VerifyPackage(benchmark::State& state) {
    const std::string& path = packages().get(static_cast<int>(state.range(0)));
    const std::string key = packages().builder->publicKey();
    // One untimed check first, so that first-call costs stay out of the figures.
    quor::verifyPackage(path, key);
    long long before = g_allocations.load();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto verdict = quor::verifyPackage(path, key);
        // A rejected package may end the check early, and its speed would say nothing about a full
        // one.
        if (!verdict.accepted) state.SkipWithError(verdict.reason.c_str());
        bytes += static_cast<std::size_t>(std::filesystem::file_size(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocations_per_call"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

// The argument is the package size in megabytes. A tenfold step shows whether the allocations per
// call stay the same.
BENCHMARK(BM_GetItbParts)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyPackage)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

// Counting replacements of the global allocation functions; their frees match their mallocs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a lack of memory, while operator new must
    // give a real pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// OpenSSL accepts its memory functions only before its first allocation, so they are set ahead of
// everything else.
int main(int argc, char** argv) {
    // OpenSSL's own allocations count too.
    CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree);
    return benchdata::runBenchmarks(argc, argv);
}
