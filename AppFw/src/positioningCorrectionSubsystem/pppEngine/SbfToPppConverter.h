#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "pppRecState.h"

class SvManager;
enum tSvType : int32_t;
namespace vps {
class SsrStorage;
}

namespace ppp {

// The PPP engines' epochs from the module's blocks: the RTK path's MeasEpoch and PVTCartesian
// intake, then the PPP record with the satellites' states (broadcast, or precise from the SSR store)
// and the stored biases.
class SbfToPppConverter : public SbfToRecStateConverter {
  public:
    // The epoch, the receiver clock offset (s) and velocity (ECEF, m/s), GPS week and ms.
    using Sink = std::function<void(const RecState&, double, const Vect3d&, int16_t, int32_t)>;

    // The manager follows its owner's ephemeris store; the store may be null (broadcast only).
    SbfToPppConverter(Poco::Logger& logger, SvManager& manager, const vps::SsrStorage* ssr);
    ~SbfToPppConverter() override;

    void setSink(Sink sink) { _sink = std::move(sink); }
    // Whether the SSR store's corrections are applied.
    void setPrecise(bool on) { _precise = on; }

    // One RTK-path record (rover or packed base epoch) as a PPP record. Without a position in `in`
    // the record's position stays invalid.
    void fill(const ::RecState& in, RecState& out);

    // The engine's place of the SSR store's code or phase bias slot of a system; -1 for none.
    static int biasPlace(tSvType sys, int storeSlot, bool phase);

  protected:
    void releaseEpoch() override;

  private:
    bool satellite(const ::SatObsState& in, SatObsState& out, ExtSatObs& ext, const ::RecState& epoch);

    SvManager& _manager;
    const vps::SsrStorage* _ssr;
    bool _precise = false;
    Sink _sink;
    std::unique_ptr<::RecState> _rtk;
    std::unique_ptr<RecState> _epoch;
};

}  // namespace ppp
