#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"

// Carrier smoothing (Hatch filter) of the codes of bands 0 and 1, driven by the change of the
// ionosphere-free phase. The smoothed code replaces the measured one in the measurement records, so every
// later code interface of the epoch reads it.
class CodeSmoothingProcessor {
  public:
    class CodeProcessorFiltering {
      public:
        explicit CodeProcessorFiltering(int capacity);
        virtual ~CodeProcessorFiltering();
        CodeProcessorFiltering(CodeProcessorFiltering const&) = delete;
        CodeProcessorFiltering& operator=(CodeProcessorFiltering const&) = delete;

        // The interface's residuals must be built for the epoch; band is 0 or 1 (position in its access).
        virtual bool process(mm::InterfaceCombinations2& i, types::Band band);

        mm::Residuals smoothed;
        int* epochs = nullptr;
        double* previousPhase = nullptr;
        double interval = 1.0;
        int smoothingTime = 200;
        int memory = 0;
    };

    explicit CodeSmoothingProcessor(mm::MeasurementManager& manager);
    virtual ~CodeSmoothingProcessor();
    CodeSmoothingProcessor(CodeSmoothingProcessor const&) = delete;
    CodeSmoothingProcessor& operator=(CodeSmoothingProcessor const&) = delete;

    bool process();

    int memory = 0;
    CodeProcessorFiltering* filtering[8] = {};  // system s: band 0 at 2s, band 1 at 2s + 1
    mm::InterfaceCombinations2* interfaces[4] = {};
};
