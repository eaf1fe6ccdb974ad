// A stand-in for libFuzzer's main where the compiler has no libFuzzer (the GCC test builds): runs
// a fuzz target on every seed file and then on seeded random mutations of them, so the suite's
// smoke run of each target works under the sanitizers of any build. The long runs use libFuzzer.
//   <target> [-runs=N] [-max_len=N] [-seed=N] [FILE_OR_DIR ...]
#include <algorithm>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEK_FUZZ_DRIVER_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZEK_FUZZ_DRIVER_HAS_LSAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Input = std::vector<std::uint8_t>;

void collect(const std::filesystem::path& path, std::vector<Input>& seeds) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) collect(file, seeds);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (in) seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const Input& input) {
    // A copy of exactly the input's size, so a read past its end is seen by the sanitizer.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

Input mutate(const std::vector<Input>& seeds, std::mt19937& rng, std::size_t maxLen) {
    Input out = seeds.empty() ? Input{} : seeds[rng() % seeds.size()];
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = out.empty() ? 0 : rng() % out.size();
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (!out.empty()) out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                if (!out.empty()) out[at] = static_cast<std::uint8_t>(rng());
                break;
            case 2:  // insert bytes, often a boundary value
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 4,
                           static_cast<std::uint8_t>(rng() % 2 ? rng() : (rng() % 2 ? 0xff : 0)));
                break;
            case 3:  // cut
                if (!out.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                                            out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + 1 + rng() % 16)));
                break;
            case 4:  // splice a piece of another seed
                if (!seeds.empty()) {
                    const Input& other = seeds[rng() % seeds.size()];
                    if (!other.empty()) {
                        const std::size_t from = rng() % other.size();
                        const std::size_t n = std::min<std::size_t>(other.size() - from, 1 + rng() % 64);
                        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                                   other.begin() + static_cast<std::ptrdiff_t>(from + n));
                    }
                }
                break;
            default:  // truncate
                out.resize(out.empty() ? 0 : rng() % (out.size() + 1));
                break;
        }
    }
    if (out.size() > maxLen) out.resize(maxLen);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    long runs = 2000;
    std::size_t maxLen = 4096;
    unsigned seed = 1;
    std::vector<Input> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::atol(arg.c_str() + 6);
        } else if (arg.rfind("-max_len=", 0) == 0) {
            maxLen = static_cast<std::size_t>(std::atol(arg.c_str() + 9));
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = static_cast<unsigned>(std::atol(arg.c_str() + 6));
        } else if (!arg.empty() && arg[0] == '-') {
            // libFuzzer options that have no meaning here.
        } else {
            collect(arg, seeds);
        }
    }
    for (const auto& input : seeds) run(input);
    run({});
    std::mt19937 rng(seed);
    for (long i = 0; i < runs; ++i) run(mutate(seeds, rng, maxLen));
    std::cout << "fuzz driver: " << seeds.size() << " seeds, " << runs << " mutated inputs, no fault" << std::endl;
    // Targets keep their world (and its threads) alive for the whole process: running the static
    // destructors under a thread that still logs would be a fault of the driver, not the target.
#if defined(__SANITIZE_ADDRESS__) || defined(ZEK_FUZZ_DRIVER_HAS_LSAN)
    __lsan_do_leak_check();
#endif
    std::_Exit(0);
}
