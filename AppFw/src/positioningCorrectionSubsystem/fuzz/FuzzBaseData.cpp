// libFuzzer target: RTCM 3 frames through the decoder and the positioning subsystem's client into
// the base decoder, its epoch buffer and the measurement packing of the RTK receiver.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"

namespace {

// Antenna requests are refused, as by a module that knows no antenna of that name.
struct NoModule : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return 1; }
};

struct Chain {
    Chain() : receiver(std::make_shared<SvEphManager>(2)) {
        receiver.setModuleInterface(&module);
        clients[0] = receiver.cpdClient(0);
        client.init(clients, nullptr);
        decoder = std::make_unique<RTCM3_Decoder>(nullptr, &client);
        front.setDecoder(decoder.get(), RCV_PORT_DEFAULT);
    }
    NoModule module;
    Receiver receiver;
    Rtcm3CpdClient* clients[1] = {};
    Rtcm3Client client;
    std::unique_ptr<RTCM3_Decoder> decoder;
    NAV_Decoder front;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Chain* chain = new Chain();
    Chain& c = *chain;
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
