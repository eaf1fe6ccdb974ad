// libFuzzer target: unit-control messages with valid check words and random content: the first
// byte is the type, the second the content flags, the rest the sections.
#include <cstddef>
#include <cstdint>

#include "gnsssim/LbandStream.h"
#include "positioningCorrectionSubsystem/fuzz/LbandFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lbandfuzz::OpenedDecoder* decoder = (lbandfuzz::makeRoot(), new lbandfuzz::OpenedDecoder());
    if (decoder->h == nullptr || size < 2)
        return 0;
    namespace lb = gnsssim::lband;
    lb::Bits message;
    lb::put(message, 0, 20);
    lb::put(message, 0, 4);
    lb::put(message, 0, 4);
    lb::put(message, data[0] & 0x0F, 4);
    lb::put(message, data[1], 8);
    for (size_t i = 2; i < size && message.size() < 4000; ++i)
        lb::put(message, data[i], 8);
    lb::put(message, lb::checkWord(message), 16);
    lb::Bits body;
    lb::put(body, 2, 4);
    lb::put(body, 0, 2);
    lb::append(body, message);
    lb::FrameEncoder encoder(1);
    encoder.idle(3);
    encoder.add(lb::longMessage(3, body));
    const auto stream = encoder.bytes(63 * (encoder.queuedBits() / 448 + 6));
    wadiff_processData(decoder->h, stream.data(), static_cast<unsigned>(stream.size()));
    beamTable_s table;
    wadiff_getBeamTable(decoder->h, &table);
    char text[1024];
    wadiff_getMessage(decoder->h, text, sizeof text);
    return 0;
}
