// Fuzz target: the outside texts and blocks of the base side. The input is read as the module's
// static-position reply line and as a catalogue position text, and as SBF blocks through the
// receiver-state filling of the integrity monitor (MeasEpoch and PVTCartesian of one epoch).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Poco/Logger.h>

#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "recstate/RecState.h"

namespace {

// Fills a receiver state from every complete epoch, as the monitor's release does.
class StateFill : public SbfToRecStateConverter {
  public:
    StateFill() : SbfToRecStateConverter(Poco::Logger::get("FuzzAutoBaseSentry"), 1000) {}

  protected:
    void releaseEpoch() override {
        if (hasPendingPvt() && hasPendingMeas()) {
            state->reset(false);
            fillPos(*state);
            fillMeasTime(*state);
            fillUtc(*state);
            fillIono(*state);
            fillMeas(*state);
        }
        dropPending();
    }

  private:
    std::unique_ptr<RecState> state = std::make_unique<RecState>(false, false);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double v[3];
    std::string datum;
    AutoSeedEngine::readStaticPosLine(text, v, datum);
    AutoSeedEngine::readXyzText(text, v);

    static StateFill fill;
    // The whole input as one block, then every block that a sync and a length frame in it.
    fill.process(data, size);
    for (std::size_t at = 0; at + 8 <= size; ++at) {
        if (data[at] != '$' || data[at + 1] != '@')
            continue;
        const std::size_t length = static_cast<std::size_t>(data[at + 6] | (data[at + 7] << 8));
        if (length >= 8 && at + length <= size)
            fill.process(data + at, length);
    }
    return 0;
}
