// libFuzzer target: SSR frames through the RTCM 3 decoder and the positioning subsystem's client
// into the SSR store, then a correction query for every satellite: finite or absent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "correctionsSubsystem/NavDecoder.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"

namespace {

struct Chain {
    // The global store pointer is set to this object's member, so the chain must stay alive while
    // frames are decoded; the target creates it once and keeps it.
    Chain() : decoder(nullptr, &client) {
        vps::_ssrStorage = &store;
        front.setDecoder(&decoder, RCV_PORT_DEFAULT);
    }
    vps::SsrStorage store;
    Rtcm3Client client;
    RTCM3_Decoder decoder;
    NAV_Decoder front;
};

// A value counts only when its query reported success.
void check(bool ok, double v) {
    if (ok && !std::isfinite(v))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Chain* chain = new Chain();
    Chain& c = *chain;
    c.front.putData(data, static_cast<int>(size));
    // Time of day in seconds from the first byte: at most 255 * 337 = 85935, still below the 86400
    // of a day.
    const double tod = size > 0 ? data[0] * 337.0 : 0.0;
    for (int sys = SV_GPS; sys <= SV_QZSS; ++sys) {
        for (int n = 1; n <= 202; ++n) {
            const auto s = static_cast<tSvType>(sys);
            vps::SsrStorage::Terms t;
            const bool ok = c.store.terms(s, n, tod, t);
            check(ok, t.clock);
            // The sum stands for all three terms: one NaN or infinity among them leaves it
            // non-finite.
            check(ok, t.orbit[0] + t.orbit[1] + t.orbit[2]);
            for (int slot = 0; slot < 8; ++slot) {
                float bias = 0.0f;
                c.store.codeBias(s, n, slot, bias);
                vps::ISsrStorage::PhaseBiasSlot p;
                c.store.phaseBias(s, n, slot, p);
            }
            double mm = 0.0;
            check(c.store.satPcv(s, n, vps::PCV_F1, 0.1, mm), mm);
        }
    }
    // Corrections stay in the store between inputs, so later inputs can meet a filled one; a last
    // byte of 0xff empties it.
    if (size > 0 && data[size - 1] == 0xff)
        c.store.clear();
    return 0;
}
