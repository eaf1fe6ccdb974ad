// Fuzz target: SBF blocks through the navigation-block conversions (into a real ephemeris store)
// and the phase-centre rewrite of the PVT blocks. The whole input is one block, and so is every
// CRC-valid block found in it (the real logs of the seeds).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Poco/AutoPtr.h>

#include "ephemeris/SvEphManager.h"
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

struct Engines {
    Engines() {
        recalculation.setMarkerOffset({0.1, 0.2, 1.5});
        recalculation.setArpOffset({0.0, 0.0, 0.06});
    }
    PosRecalculationEngine recalculation;
    SvEphManager store{4};
};

void feed(Engines& e, std::vector<std::uint8_t> bytes) {
    Poco::AutoPtr<SbfNotification> n(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), Poco::Timestamp()));
    putSbfEphAny(n.get(), e.store);
    e.recalculation.recalcToPC(n.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Engines engines;
    const std::vector<std::uint8_t> input(data, data + size);
    feed(engines, input);
    for (auto& piece : sbf::splitStream(input))
        if (piece.isBlock)
            feed(engines, std::move(piece.bytes));
    return 0;
}
