// libFuzzer target: navigation words of the module's raw blocks. The first byte picks the reader
// (HAS page, B2b frame, B1C frame) and the satellite; the rest are the words, so short and odd
// sizes reach the length checks. Restored HAS messages and 4077 frames go through the RTCM 3
// decoder behind them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/b2b/BeiDouB2bEngine.h"
#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"
#include "correctionsSubsystem/has/GalileoHasEngine.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "ephemeris/SvEphManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static RTCM3_Decoder_Client client;
    static RTCM3_Decoder kernel(nullptr, &client);
    static auto front = [] {
        auto f = std::make_shared<NAV_Decoder>();
        f->setDecoder(&kernel, RCV_PORT_DEFAULT);
        return f;
    }();
    static HasConverter has;
    static BeiDouB2bEngine b2b(front);
    static NavDataDecoderBds1D b1c(std::make_shared<SvEphManager>(4));

    // Several frames of up to 64 words in a row, so slots and progress words carry over.
    std::size_t pos = 0;
    while (pos < size) {
        const unsigned head = data[pos++];
        const std::size_t bytes = std::min<std::size_t>(size - pos, 4u * (1 + (head >> 2) % 64));
        std::vector<unsigned> words((bytes + 3) / 4, 0);
        for (std::size_t i = 0; i < bytes; ++i) words[i / 4] |= static_cast<unsigned>(data[pos + i]) << (24 - 8 * (i % 4));
        pos += bytes;
        const int count = static_cast<int>(words.size());
        switch (head & 3) {
            case 0:
            case 3:
                if (has.putData(words.data(), count, 100.0 * (head >> 2)) && has.process(has.completed())) {
                    if (has.frameLength() != 0) {
                        front->putData(has.frame(), has.frameLength());
                    } else {
                        std::lock_guard<std::mutex> lock(front->feedMutex());
                        kernel.decodeHasMessage(has.message(), has.messageLength());
                    }
                }
                break;
            case 1:
                b2b.putData(words.data(), head >> 2, count);
                break;
            default: {
                int timeMs = 0;
                b1c.decode(static_cast<unsigned char>(head >> 2), timeMs, static_cast<unsigned short>(head * 7),
                           reinterpret_cast<const int*>(words.data()), count);
                break;
            }
        }
    }
    return 0;
}
