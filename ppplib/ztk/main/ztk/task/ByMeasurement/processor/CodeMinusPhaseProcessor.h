#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"

// Per system and satellite, the running mean and variance of the ionosphere-free code-minus-phase
// combination since the satellite's last reset; a jump beyond four standard deviations marks the whole
// satellite anomalous (cycle slip or code outlier).
class CodeMinusPhaseProcessor {
  public:
    class SystemProcessorFiltering {
      public:
        explicit SystemProcessorFiltering(int capacity);
        virtual ~SystemProcessorFiltering();
        SystemProcessorFiltering(SystemProcessorFiltering const&) = delete;
        SystemProcessorFiltering& operator=(SystemProcessorFiltering const&) = delete;

        // False when the interface formed nothing this epoch.
        virtual bool process(mm::InterfaceCombinations2& i);

        mm::Residuals statistics;  // value: mean, sigma: variance (m^2)
        int* epochs = nullptr;
        int memory = 0;
    };

    explicit CodeMinusPhaseProcessor(mm::MeasurementManager& manager);
    virtual ~CodeMinusPhaseProcessor();
    CodeMinusPhaseProcessor(CodeMinusPhaseProcessor const&) = delete;
    CodeMinusPhaseProcessor& operator=(CodeMinusPhaseProcessor const&) = delete;

    bool process();

    int memory = 0;
    SystemProcessorFiltering* filtering[4] = {};
    mm::InterfaceCombinations2* interfaces[4] = {};
};
