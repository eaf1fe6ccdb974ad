#pragma once

#include <cstdint>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

// The SSR correction storage as the RTCM 3 client reaches it. The positioning subsystem sets the
// pointer to its store before decoding starts and clears it before the store goes; while it is null
// the client drops its SSR records.
namespace vps {

enum tPCVFrequencyId : uint8_t { PCV_F1 = 0, PCV_F2 = 1, PCV_F3 = 2 };

class VeriposPCV {
  public:
    void setPCV(const int32_t* values, uint8_t count, uint8_t step) {
        n = count > 18 ? 18 : count;
        for (int i = 0; i < n; ++i)
            value[i] = values[i];
        stepValue = step;
    }
    uint8_t count() const { return n; }
    int32_t at(int i) const { return value[i]; }
    uint8_t step() const { return stepValue; }

  private:
    int32_t value[18] = {};
    uint8_t n = 0;
    uint8_t stepValue = 0;
};

class ISsrStorage {
  public:
    struct CodeBiasSlot {
        float value = 0.0f;
        uint8_t valid = 0;
        uint8_t header = 0;
    };
    struct PhaseBiasSlot {
        uint8_t valid = 0;
        uint8_t integer = 0;
        uint8_t header = 0;
        uint8_t discontinuity = 0;
        float value = 0.0f;
    };
    // One update entry; for the grid (128) and STEC (1024) kinds the first entry carries the record.
    struct UpdData {
        uint16_t sat = 0;
        uint16_t iode = 0;
        uint32_t iodCrc = 0;
        double orbit[6] = {};  // radial, along, cross, and their rates
        double c0 = 0.0, c1 = 0.0, c2 = 0.0;
        double highRateClock = 0.0;
        double ura = 0.0;
        CodeBiasSlot codeBias[8];
        PhaseBiasSlot phaseBias[8];
        const RTCM3_Decoder::CSSR_GRID* grid = nullptr;
        const RTCM3_Decoder::CSSR_STEC* stec = nullptr;
    };

    virtual ~ISsrStorage() = default;
    virtual void update(int32_t timeMs, uint16_t solutionId, tSvType sys, unsigned kind, int count,
                        const UpdData* entries, uint8_t last) = 0;
    virtual void clearCorrection(int32_t timeS, tSvType sys, const uint8_t* present, int count) = 0;
    virtual void updatePcv(tSvType sys, uint8_t sat, tPCVFrequencyId frequency, const VeriposPCV& pcv) = 0;
};

extern ISsrStorage* _ssrStorage;

}  // namespace vps
