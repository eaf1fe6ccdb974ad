// Lines per second from bytes to command objects and replies, and input-mode matching on an
// rvs stream. Run with the release preset.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tolkInterpreter/AimModeHandler.h"
#include "tolkParser/ParseDriver.h"
#include "tolkParser/TOLKConverter.h"
#include "tolkParser/TolkShell.h"

namespace {

const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = {
        "set,/par/pos/elm,10",
        "%7%print,/par/pos:on@29",
        "em,/cur/term,/msg/rvs/{PV:1,SI}",
        "set,/par/dev/ser/a/rvs/1,{nscmd,35,on,/dev/ser/b}",
        "print,/par/rcv/ver;print,/par/rcv/id&&%t%",
        "set,/par/net/ip,\"10.0.0.1\"",
        "set,/par/x,0x1F,017,-12,2.5e3,off",
        "%abc%",
    };
    return l;
}

std::size_t bytes(const std::vector<std::string>& l) {
    std::size_t n = 0;
    for (const auto& s : l) {
        n += s.size();
    }
    return n;
}

// Scanner, parser and driver only: the baseline of the full road below.
void BM_ParseLines(benchmark::State& state) {
    const auto& l = lines();
    for (auto _ : state) {
        for (const auto& line : l) {
            tolk::parsedriver d;
            d.parse(line);
            benchmark::DoNotOptimize(d.results);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes(l)));
}
BENCHMARK(BM_ParseLines);

// The whole road: parse, one session and command object per command, replies joined.
void BM_ConvertLines(benchmark::State& state) {
    const auto& l = lines();
    TolkShell term;
    tolk::TOLKConverter converter;
    for (auto _ : state) {
        for (const auto& line : l) {
            std::string reply;
            converter.convert(line, reply, term);
            benchmark::DoNotOptimize(reply);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes(l)));
}
BENCHMARK(BM_ConvertLines);

AIM_Mode_Spec spec(const std::string& mode, int id, bool skip) {
    AIM_Mode_Spec s;
    s.setMode(mode);
    s.id = id;
    s.anyId = id == -1;
    s.skip = skip;
    return s;
}

// An rvs stream of framed corrections and commands with unframed command lines between them,
// cut the way a port in mode rvs cuts it: each specification in turn, one byte dropped when
// none matches.
void BM_RvsStream(benchmark::State& state) {
    std::string stream;
    for (int i = 0; i < 200; ++i) {
        stream += ">>0405" + std::string(0x40 - 1, 'r');  // identifier 5, then the body
        stream += "#set,/par/x," + std::to_string(i) + "\r\n";
        stream += ">>010Aprint,/par/abc\n";  // 16 bytes of body
    }
    const std::vector<AIM_Mode_Spec> specs = {spec("rtcm3", -1, true), spec("nscmd", 35, true)};
    std::size_t messages = 0;
    for (auto _ : state) {
        messages = 0;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const std::string buffer = stream.substr(pos, 512);
            int action = 0;
            unsigned consumed = 0;
            for (const auto& s : specs) {
                unsigned start = 0;
                unsigned length = static_cast<unsigned>(buffer.size());
                consumed = 0;
                action = AIM_Mode_Handler::ProcessMessageWithAIMModeSpec(buffer, "ser_a", s, false, start, length,
                                                                         consumed);
                if (action != 0) {
                    break;
                }
            }
            if (action >= 2) {
                ++messages;
                pos += consumed;
            } else {
                pos += 1;
            }
        }
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages));
    state.counters["messages_per_pass"] = static_cast<double>(messages);
}
BENCHMARK(BM_RvsStream);

}  // namespace
