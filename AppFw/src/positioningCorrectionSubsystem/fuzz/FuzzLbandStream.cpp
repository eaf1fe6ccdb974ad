// libFuzzer target: bytes into the L-band decoder. An even first byte gives the rest as on-air
// bytes; an odd one gives it as message bits, framed, checked and scrambled by the service encoder,
// so that the fuzzer reaches the message assembly and the correction paths.
#include <cstddef>
#include <cstdint>

#include "gnsssim/LbandStream.h"
#include "positioningCorrectionSubsystem/fuzz/LbandFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lbandfuzz::OpenedDecoder* decoder = (lbandfuzz::makeRoot(), new lbandfuzz::OpenedDecoder());
    if (decoder->h == nullptr || size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        wadiff_processData(decoder->h, data + 1, static_cast<unsigned>(size - 1));
        return 0;
    }
    gnsssim::lband::FrameEncoder encoder(data[0] >> 1 & 0x0F);
    encoder.idle(3);
    gnsssim::lband::Bits bits;
    for (size_t i = 1; i < size; ++i)
        gnsssim::lband::put(bits, data[i], 8);
    encoder.add(bits);
    const auto stream = encoder.bytes(63 * (encoder.queuedBits() / 448 + 6));
    wadiff_processData(decoder->h, stream.data(), static_cast<unsigned>(stream.size()));
    return 0;
}
