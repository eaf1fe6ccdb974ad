// The blocks of a recorded SBF log, for process tests that compare what calder decodes with them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sbf/Sbf.h"

namespace calderdecoders {

// The log's blocks of one SBF number, each with its time of week in milliseconds.
struct SbfBlock {
    std::uint32_t tow;
    std::string bytes;
};

// Only CRC-valid blocks: a sync pattern inside a damaged block must not swallow the next one.
inline std::vector<SbfBlock> sbfBlocks(const std::string& file, unsigned number) {
    const std::string bytes = testsupport::readFile(file);
    std::vector<SbfBlock> out;
    for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        const sbf::BlockView v(p.bytes);
        if (!p.isBlock || v.number() != number || !v.tow()) continue;
        out.push_back({*v.tow(), std::string(p.bytes.begin(), p.bytes.end())});
    }
    return out;
}

template <class T>
inline T field(const std::string& block, std::size_t at) {
    T v;
    std::memcpy(&v, block.data() + at, sizeof v);
    return v;
}

}  // namespace calderdecoders
