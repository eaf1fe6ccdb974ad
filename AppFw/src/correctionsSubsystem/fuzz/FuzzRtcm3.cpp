// libFuzzer target: the RTCM 3 frame machine with every message decoder behind it. The first byte
// picks the mode: a raw stream, or the rest taken as the payload of a CRC-valid frame of one of
// the decoded message numbers (so the decoders, not the CRC, see most inputs).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "ephemeris/Crc24q.h"

namespace {

// Reads every record it is given, so a stale or out-of-range field shows up under the sanitizers.
class TouchingClient : public RTCM3_Decoder_Client {
  public:
    // Reads the object byte by byte through a volatile pointer so that the loads can't be
    // optimised away. A pointer passed here would have only its own bytes read, so text needs a
    // walk of its own.
    template <class Rec>
    void touch(const Rec& r) {
        const auto* p = reinterpret_cast<const volatile unsigned char*>(&r);
        unsigned sum = 0;
        for (std::size_t i = 0; i < sizeof r; ++i) sum += p[i];
        sink += sum;
    }
    void update_SSR_ORBIT(const RTCM3_Decoder::SSR_ORBIT_CORR& r, int) override { touch(r); }
    void update_SSR_CLOCK(const RTCM3_Decoder::SSR_CLOCK_CORR& r, int) override { touch(r); }
    void update_SSR_CODE_BIAS(const RTCM3_Decoder::SSR_CODE_BIAS& r, int) override { touch(r); }
    void update_SSR_COMBINED(const RTCM3_Decoder::SSR_COMBINED_CORR& r, int) override { touch(r); }
    void update_SSR_URA(const RTCM3_Decoder::SSR_URA& r, int) override { touch(r); }
    void update_SSR_HIGH_CLOCK(const RTCM3_Decoder::SSR_HIGH_CLOCK_CORR& r, int) override { touch(r); }
    void update_SSR_PHASE_BIAS(const RTCM3_Decoder::SSR_PHASE_BIAS& r, int) override { touch(r); }
    void update_SSR_IONO(const RTCM3_Decoder::SSR_IONO& r) override { touch(r); }
    void update_VelcorPcv(const RTCM3_Decoder::VELCOR_PCV& r) override { touch(r); }
    void updateRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort) override { touch(r); }
    void updatePhysRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort) override { touch(r); }
    void updateAntDesc(const RTCM3_Decoder::ANT_DESC& r, tRcvPort) override { touch(r); }
    // Follows the record's own counts: satCount satellites, then for each one signalCount entries
    // of the shared sigs array starting at firstSignal. A wrong count or start index so turns into
    // a bad read here.
    void updateRtkData(const RTCM3_Decoder::RawData& r, tRcvPort) override {
        touch(r.refId);
        for (int i = 0; i < r.satCount; ++i) {
            const auto& s = r.sats[i];
            touch(s);
            for (unsigned k = 0; k < s.signalCount; ++k) touch(r.sigs[s.firstSignal + static_cast<int>(k)]);
        }
    }
    // Walks to the terminator and ignores the length argument, so the text must end in a NUL.
    void updateRcvDescAndBias(const char* text, int, tRcvPort) override {
        for (; *text != '\0'; ++text) sink += static_cast<unsigned char>(*text);
    }
    unsigned sink = 0;
};

// The index is an input byte modulo the number of entries, so adding or moving one changes which
// message a saved input stands for.
constexpr std::uint16_t kNumbers[] = {1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1067, 1068,
                                      1240, 1243, 1246, 1251, 1252, 1258, 1259, 1264, 1265, 1267, 1270,
                                      4073, 4077, 4081, 4091, 1005, 4076, 1001, 1004, 1010, 1012,
                                      1006, 1008, 1032, 1033, 1230, 1071, 1074, 1077, 1085, 1086,
                                      1097, 1107, 1117, 1124, 1127, 1137, 1141};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Client, decoder and front end are built anew for each input; only frames of the same input
    // share their state.
    TouchingClient client;
    RTCM3_Decoder kernel(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    if (data[0] & 1) {
        front.putData(data + 1, static_cast<int>(size - 1));
        return 0;
    }
    // Several frames in a row, so message sets and mask states carry over.
    std::size_t pos = 1;
    // A round needs two bytes, the number selector and the length byte; a single byte left at the
    // end is ignored.
    while (pos + 1 < size) {
        const std::uint16_t number = kNumbers[data[pos] % (sizeof kNumbers / sizeof kNumbers[0])];
        // Length byte 0 asks for 1 body byte, 255 for 1 + 255 * 4 = 1021.
        const std::size_t len = std::min<std::size_t>(size - pos - 1, 1 + data[pos + 1] * 4u);
        pos += 2;
        // The limit above was taken before the two selector bytes were skipped and can be one too
        // high; body may come out as 0.
        const std::size_t body = std::min<std::size_t>(len, size - pos);
        // The 12-bit number fills one byte and a half: 1058 is 0x422 and gives 0x42, 0x20.
        std::vector<std::uint8_t> frame = {0xD3, 0, 0, static_cast<std::uint8_t>(number >> 4),
                                           static_cast<std::uint8_t>(number << 4)};
        frame.insert(frame.end(), data + pos, data + pos + body);
        // The free low half of that byte takes the first four body bits, which then appear again
        // in frame[5].
        if (body > 0) frame[4] |= frame[5] >> 4;
        // The two number bytes and at most 1021 body bytes make 1023, the most a 10-bit length can
        // hold.
        const std::size_t payload = std::min<std::size_t>(frame.size() - 3, 1023);
        frame.resize(payload + 3);
        frame[1] = static_cast<std::uint8_t>(payload >> 8);
        frame[2] = static_cast<std::uint8_t>(payload);
        // The CRC covers the header too, so both length bytes must be set before this; crc24q
        // takes its length in bits.
        const unsigned crc = crc24q(0, reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()) * 8);
        frame.push_back(static_cast<std::uint8_t>(crc >> 16));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        frame.push_back(static_cast<std::uint8_t>(crc));
        front.putData(frame.data(), static_cast<int>(frame.size()));
        pos += body;
    }
    return 0;
}
