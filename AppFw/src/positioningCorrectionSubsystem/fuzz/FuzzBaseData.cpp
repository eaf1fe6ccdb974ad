// libFuzzer target: RTCM 3 frames through the decoder and the positioning subsystem's client into
// the base decoder, its epoch buffer and the measurement packing of the RTK receiver.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "positioningCorrectionSubsystem/tests/BaseDataChain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BaseDataChain* chain = new BaseDataChain();
    BaseDataChain& c = *chain;
    // The rover's time: the day of the station-25 recording, hour from the first byte.
    const int hour = size > 0 ? data[0] % 24 : 0;
    c.receiver.setActualTime(util::DateTime(util::Date(2024, 8, 18), util::Time(hour, 0, 0)));
    c.front.putData(data, static_cast<int>(size));
    RecState state;
    c.receiver.packObs(state);
    c.receiver.packBias(state, true);
    c.receiver.setBuffer(-1);
    c.client.reset(RCV_PORT_DEFAULT);
    return 0;
}
