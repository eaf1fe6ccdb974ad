// libFuzzer target: the own message stream parser with the message filter and an unknown-message
// client that takes foreign lines. The first byte sets the piece size and the buffer size.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "correctionsSubsystem/rvf/RVFParser.h"
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"

namespace {

struct Touching : RvsMsgClient, RvsUnknownMsgClient {
    unsigned sink = 0;
    void touch(const char* data, int length) {
        for (int i = 0; i < length; ++i)
            sink += static_cast<unsigned char>(data[i]);
    }
    bool foreign(const char* data, int length, int) override {
        touch(data, length);
        return true;
    }
    // The answer follows the low bit of the id, so the input steers both outcomes.
    bool announce(const RVFMessage& m) override { return m.id & 1; }
    bool message(const RVFMessage& m) override {
        // Reads five bytes more than m.length, so data must span both.
        touch(m.data, 5 + m.length);
        return m.length & 1;
    }
    // The downcast holds because the handlers below are registered with a Touching object.
    static bool take(RvsMsgClient* c, const RVFMessage& m) {
        static_cast<Touching*>(c)->touch(m.data, 5 + m.length);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    Touching client;
    RvsMsgFilter filter(256);
    for (const char* id : {"PV", "PM", "rA", "SI", "RE"}) {
        // Packs the two letters high byte first: "PV" becomes 0x5056.
        filter.setHandler(static_cast<unsigned short>(id[0] << 8 | id[1]), &client, &Touching::take);
    }
    if (data[0] & 0x80)
        filter.setUnknownClient(&client);
    // First byte 0xC5, for example, sets the unknown-message client, a 24-byte buffer and pieces
    // of 1 + 5 = 6 bytes.
    const int bufferSize = (data[0] & 0x40) ? 24 : 256;
    RVFParser parser(nullptr, bufferSize, &filter);
    const std::size_t piece = 1 + data[0] % 32;
    // Small pieces make messages straddle process() calls, so the parser has to keep its state
    // between them.
    for (std::size_t at = 1; at < size; at += piece) {
        parser.process(data + at, static_cast<int>(std::min(piece, size - at)));
    }
    return 0;
}
