#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"

// Per system and satellite, running means of the Melbourne-Wuebbena combination of bands 0/1 (wide lane)
// and 1/2 (extra-wide lane), in cycles, with their integer single differences fixed by bootstrapping
// against the best of a few reference candidates.
class MelbourneWoubbenaProcessor {
  public:
    class SystemProcessorBase {
      public:
        virtual ~SystemProcessorBase() = default;
        virtual bool process(mm::InterfaceCombinations2* wideLane,
                             mm::InterfaceCombinations2* extraWideLane) = 0;
    };

    class SystemProcessorAveraging final : public SystemProcessorBase {
      public:
        struct SortEntry {
            double variance;
            int candidate;
        };

        explicit SystemProcessorAveraging(int capacity);
        ~SystemProcessorAveraging() override;
        SystemProcessorAveraging(SystemProcessorAveraging const&) = delete;
        SystemProcessorAveraging& operator=(SystemProcessorAveraging const&) = delete;

        // Wide lane and extra-wide lane; either may be null. True when either pair gave a usable result.
        bool process(mm::InterfaceCombinations2* wideLane,
                     mm::InterfaceCombinations2* extraWideLane) override;
        // Averages one pair and fixes its ambiguities (e: extra-wide lane).
        bool processSatDiff(mm::InterfaceCombinations2& I, mm::Residuals& A, mm::Residuals& F, int* N,
                            bool e);
        // Builds and rounds the trial with reference slot r; returns its fixed count including r.
        int fillTempCombinationBootstrap(int r, unsigned short flags);
        // Drops every average, fix and count (signal change, reset).
        void clear();
        // Zero-difference variants: each satellite's average fixed to its nearest integer by itself, the
        // second after removing the fraction common to the long-averaged satellites.
        bool processZeroDiff(mm::InterfaceCombinations2& I);
        bool processZeroDiff2(mm::InterfaceCombinations2& I);
        // A reference trial fixed difference by difference; returns its entries, the reference included.
        int fillTempCombination(int r, rtkppp_utils::BitSet<mm::Residuals::StatusEnum, unsigned short> flags);

        static int cmpPairFunc(SortEntry const& a, SortEntry const& b);

        int memory = 0;
        mm::Residuals averagedWL;
        mm::Residuals averagedEWL;
        mm::Residuals fixedEWL;
        mm::Residuals fixedWL;
        mm::Residuals candidates;
        mm::Residuals trial;
        int maxReferenceTries = 0;
        SortEntry* sortTable = nullptr;
        double referenceFraction = 0.0;
        int* epochsWL = nullptr;
        int* epochsEWL = nullptr;
        int referenceIndex = -1;
        int referenceSlot = -1;
        double elevationMaskWL = 10.0;
        double elevationMaskEWL = 10.0;
        double varianceScale = 1.0;
        double epochInterval = 0.0;  // written by the scenario every epoch
        int zeroDiffEpochs = 0;

      private:
        bool fix(mm::InterfaceCombinations2& I, mm::Residuals& F);
        // One running-average step of slot i; false when it has no value or jumped (then restarted).
        bool averageZeroDiff(mm::InterfaceCombinations2& I, int i, int window, double scale);
        int slots = 0;
    };

    // Per satellite a two-state filter of the ambiguity and a decaying multipath term, fixed against the
    // most precise satellite.
    class SystemProcessorMultipathKF final : public SystemProcessorBase {
      public:
        struct MultipathSlotState {
            double ambiguityState = 0.0;
            double multipathState = 0.0;
            double pAA = 0.0, pAM = 0.0, pMM = 0.0;
            int epochs = 0;
            int gapEpochs = 0;
            int outliers = 0;
            double weightCount = 0.0;
            double residualVariance = 0.0;
            double residualCovariance = 0.0;
            double lastResidual = 0.0;
            double decay = 0.9900498337491681;  // the per-epoch factor of the prediction
            double residualSigma = 0.0;
        };

        explicit SystemProcessorMultipathKF(int capacity);
        ~SystemProcessorMultipathKF() override;
        SystemProcessorMultipathKF(SystemProcessorMultipathKF const&) = delete;
        SystemProcessorMultipathKF& operator=(SystemProcessorMultipathKF const&) = delete;

        bool process(mm::InterfaceCombinations2* wideLane, mm::InterfaceCombinations2*) override {
            return wideLane && process(*wideLane);
        }
        bool process(mm::InterfaceCombinations2& I);

        int memory = 0;
        mm::Residuals filteredSet;
        mm::Residuals fixedSet;
        mm::Residuals multipathSet;
        int referenceIndex = -1;
        int referenceSlot = -1;
        MultipathSlotState* slotStates = nullptr;

      private:
        void restart(int i);
        int slots = 0;
    };

    explicit MelbourneWoubbenaProcessor(mm::MeasurementManager& manager);
    virtual ~MelbourneWoubbenaProcessor();
    MelbourneWoubbenaProcessor(MelbourneWoubbenaProcessor const&) = delete;
    MelbourneWoubbenaProcessor& operator=(MelbourneWoubbenaProcessor const&) = delete;

    bool process();
    // Wavelength records of the interfaces from the manager's current bands.
    void updateWavelength();

    SystemProcessorAveraging* averaging(int s) const { return averagers[s]; }
    mm::InterfaceCombinations2* wideLane(int s) const { return wideLanes[s]; }
    mm::InterfaceCombinations2* extraWideLane(int s) const { return extraWideLanes[s]; }

    mm::MeasurementManager* manager;
    int memory = 0;

  private:
    SystemProcessorAveraging* averagers[4] = {};
    mm::InterfaceCombinations2* wideLanes[4] = {};
    mm::InterfaceCombinations2* extraWideLanes[4] = {};
};
