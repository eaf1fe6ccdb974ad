// rS and rX come every epoch, up to 10 Hz: decoding and rendering a 60-satellite, 4-signal body.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"

namespace {

// Writes the least significant byte first: put(b, 0x6D00 | 60, 2) appends 3C and then 6D.
void put(std::vector<std::uint8_t>& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 60 satellites (GPS, Galileo, BeiDou) of 4 signals, records of 15 bytes, two checksum bytes.
std::vector<std::uint8_t> rsBody() {
    // The body is 3724 bytes long: a count of 2, 60 satellites of 2 + 4 * 15 bytes, and the 2
    // bytes at the end.
    std::vector<std::uint8_t> b;
    put(b, 60, 2);
    for (int s = 0; s < 60; ++s) {
        // Gives 1 to 30 for the first thirty satellites, 71 to 90 for the next twenty and 223 to
        // 232 for the last ten.
        b.push_back(static_cast<std::uint8_t>(s < 30 ? s + 1 : s < 50 ? s + 41 : s + 173));
        b.push_back(3);
        for (int k = 0; k < 4; ++k) {
            b.push_back(static_cast<std::uint8_t>(3 + k));
            put(b, 0, 2);
            // The four signals of a satellite carry 40, 41, 42 and 43, so they stay
            // distinguishable after decoding.
            put(b, 40 + k, 4);
            put(b, 0, 8);
        }
    }
    put(b, 0, 2);
    return b;
}

// The same sky in the RX layout as the receiver writes it: time scale, extra header bytes, and
// the extension word and fields C and D in every signal record.
std::vector<std::uint8_t> rxBody() {
    // Here the header takes 22 bytes and a satellite 10 + 4 * 14 = 66, so the whole body is 22 +
    // 60 * 66 + 2 = 3984 bytes.
    std::vector<std::uint8_t> b;
    put(b, 0, 4);
    // The number of satellites shares its word with the bits 0x6D00; together they are 0x6D3C.
    put(b, 0x6D00 | 60, 2);
    put(b, 0, 16);
    for (int s = 0; s < 60; ++s) {
        const unsigned system = s < 30 ? 1 : s < 50 ? 4 : 5;
        put(b, 0, 4);
        // The system sits above the low ten bits, which hold the number. For s = 35 that is 4 <<
        // 10 | 6, or 4102.
        put(b, system << 10 | static_cast<unsigned>(s % 30 + 1), 2);
        put(b, 3, 2);
        put(b, 0, 2);
        for (int k = 0; k < 4; ++k) {
            put(b, 0, 2);
            // The low seven bits hold 40 + k and the signal code lies above them: k = 2 gives 15
            // << 7 | 42, or 1962.
            put(b, static_cast<std::uint32_t>((k * 7 + 1) << 7 | (40 + k)), 4);
            put(b, 0, 8);
        }
    }
    put(b, 0, 2);
    return b;
}

// One message object is decoded into again and again, as a live stream would do it. The values are
// built with the allocator of doc, so doc has to outlive them until the writer has run.
void BM_SignalToNoiseDecodeAndMergedRendering(benchmark::State& state) {
    ModernizedSignalToNoiseBasicMessage m;
    auto body = rsBody();
    for (auto _ : state) {
        m.setValue(body);
        TDocument doc;
        TValue all(rapidjson::kArrayType);
        for (int i = 0; i < m.mergeableLength(); ++i) {
            TValue one(rapidjson::kObjectType);
            m.getRapidJsonValue(doc, one, i);
            // PushBack moves the value into the array and leaves one null, so a new object is
            // needed for each element.
            all.PushBack(one, doc.GetAllocator());
        }
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        all.Accept(writer);
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_SignalToNoiseDecodeAndMergedRendering);

// The same body without the JSON part; the difference from the benchmark above is the cost of
// rendering.
void BM_SignalToNoiseDecodeOnly(benchmark::State& state) {
    ModernizedSignalToNoiseBasicMessage m;
    auto body = rsBody();
    for (auto _ : state) {
        m.setValue(body);
        benchmark::DoNotOptimize(m.mergeableLength());
    }
}
BENCHMARK(BM_SignalToNoiseDecodeOnly);

void BM_RxDecodeAndMapRead(benchmark::State& state) {
    ModernizedRawMeasurementsMessageRX m;
    auto body = rxBody();
    for (auto _ : state) {
        m.setValue(body);
        // What the satellite list reads per satellite.
        unsigned sum = 0;
        for (const auto& [usi, signals] : m.usiWithSignalsMap()) {
            for (const auto& [code, cn0] : signals) sum += cn0 + code + usi;
        }
        // The sum is handed over so that the compiler can't drop the map loops as dead code.
        benchmark::DoNotOptimize(sum);
    }
    // Taken from the last decode, so a decoder that loses satellites shows up beside its time.
    state.counters["satellites"] = static_cast<double>(m.usiWithSignalsMap().size());
}
BENCHMARK(BM_RxDecodeAndMapRead);

// Feeds the same body to the other message class and renders it as one value instead of element by
// element.
void BM_RsTextDecodeAndRendering(benchmark::State& state) {
    ModernizedRawMeasurementsMessage m;
    auto body = rsBody();
    for (auto _ : state) {
        m.setValue(body);
        TDocument doc;
        TValue v;
        m.getRapidJsonValue(doc, v);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        v.Accept(writer);
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_RsTextDecodeAndRendering);

}  // namespace
