// Fuzz target: SBF blocks into the PPP epoch conversion, with the navigation blocks in a real
// ephemeris store and an empty SSR store; every record handed over must hold finite values. The
// whole input is one block, and so is every CRC-valid block found in it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "ephemeris/SvEphManager.h"
#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"
#include "positioningCorrectionSubsystem/pppEngine/SbfToPppConverter.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "util/GnssTime.h"

namespace {

// The members are built in the order declared: the converter comes last because its constructor
// receives the manager and the address of the SSR store.
struct Chain {
    Chain() : converter(Poco::Logger::get("fuzz"), manager, &ssr) {
        manager.setInternalManager(&store);
        converter.setPrecise(true);
        converter.setSink([](const ppp::RecState& e, double clock, const Vect3d& v, int16_t, int32_t) {
            bool finite = std::isfinite(clock) && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
            // The loop bounds the count itself because its range is tested only afterwards: a
            // count above MAX_SAT must end in the abort below, not in a read past e.sat.
            for (int n = 0; n < e.count() && n < ppp::MAX_SAT; ++n) {
                const ppp::SatObsState& s = e.sat[n];
                if (s.hasPosition)
                    finite = finite && std::isfinite(s.satPosition.x) && std::isfinite(s.satClock);
            }
            if (e.count() < 0 || e.count() > ppp::MAX_SAT || !finite)
                std::abort();
        });
    }
    SvEphManager store{2};
    SvManager manager;
    vps::SsrStorage ssr;
    ppp::SbfToPppConverter converter;
};

void feed(Chain& c, std::vector<std::uint8_t> bytes) {
    Poco::AutoPtr<SbfNotification> n(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), Poco::Timestamp()));
    // Navigation blocks go into the store first, so that an epoch later in the same input can
    // already use their ephemerides.
    putSbfEphAny(n.get(), c.store);
    sbf::BlockView v(*n->block);
    // For a measurement epoch that carries a time, the approximations of all systems are renewed
    // at that time before the converter runs. The time of week is in milliseconds: 345600500 gives
    // 345600.5 s.
    if (v.number().value_or(0) == sbf::block::MeasEpoch && v.tow() && v.wnc()) {
        const util::DateTime t = util::GpsWeekSecond(*v.wnc(), *v.tow() / 1000.0).toDateTime();
        for (int sys = 0; sys < SAT_SYSTEMS; ++sys)
            c.store.approximation(t, static_cast<SatSys>(sys));
        c.manager.approximation(t);
    }
    c.converter.process(n.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The chain outlives the call, so the ephemerides stored from one input are still there for
    // the next.
    static Chain chain;
    const std::vector<std::uint8_t> input(data, data + size);
    feed(chain, input);
    for (auto& piece : sbf::splitStream(input))
        if (piece.isBlock)
            feed(chain, std::move(piece.bytes));
    return 0;
}
