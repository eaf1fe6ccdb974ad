// Bit-field reads with the bounds check against the unchecked form, over one correction-sized buffer.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/BitFields.h"

namespace {

constexpr int kWords = 512;
const int kWidths[] = {12, 6, 1, 30, 8, 22, 5, 32, 14, 3};

std::vector<int> buffer() {
    std::vector<int> words(kWords);
    std::mt19937 gen(7);
    for (auto& w : words) {
        w = static_cast<int>(gen());
    }
    return words;
}

// The reader as it was, without a bound: the baseline.
struct UncheckedReader {
    const int* words;
    int wordIndex = 0;
    int bitOffset = 0;
    std::uint32_t read_u(int width) {
        const std::uint32_t w = static_cast<std::uint32_t>(words[wordIndex]) << bitOffset;
        std::uint32_t v = width == 32 ? w : w >> (32 - width);
        const int end = bitOffset + width;
        if (end > 32) {
            v |= static_cast<std::uint32_t>(words[wordIndex + 1]) >> (64 - end);
            bitOffset = end - 32;
            ++wordIndex;
        } else if (end == 32) {
            bitOffset = 0;
            ++wordIndex;
        } else {
            bitOffset = end;
        }
        return v;
    }
};

template <typename Reader, typename Init>
void readAll(benchmark::State& state, Init init) {
    const auto words = buffer();
    std::int64_t fields = 0;
    for (auto _ : state) {
        Reader reader{};
        init(reader, words.data());
        int bits = 0;
        std::uint32_t sum = 0;
        for (int i = 0; bits + 32 <= kWords * 32; i = (i + 1) % 10) {
            sum += reader.read_u(kWidths[i]);
            bits += kWidths[i];
            ++fields;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(fields);
}

void BM_BitReaderUnchecked(benchmark::State& state) {
    readAll<UncheckedReader>(state, [](UncheckedReader& r, const int* w) { r.words = w; });
}
BENCHMARK(BM_BitReaderUnchecked);

void BM_BitReaderChecked(benchmark::State& state) {
    readAll<BitReader>(state, [](BitReader& r, const int* w) { r.init(w, 0, kWords * 32); });
}
BENCHMARK(BM_BitReaderChecked);

}  // namespace
