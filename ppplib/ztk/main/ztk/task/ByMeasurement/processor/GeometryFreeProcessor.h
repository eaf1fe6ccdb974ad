#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"

class MelbourneWoubbenaProcessor;

// Phase discontinuities on the geometry-free phase (bands 0 and 1): each satellite's value is tracked by a
// growing-memory linear predictor, and a departure of more than 6 cm is an anomaly.
class GeometryFreeProcessor {
  public:
    class SystemProcessorFiltering {
      public:
        explicit SystemProcessorFiltering(int capacity);
        virtual ~SystemProcessorFiltering();
        SystemProcessorFiltering(SystemProcessorFiltering const&) = delete;
        SystemProcessorFiltering& operator=(SystemProcessorFiltering const&) = delete;

        virtual bool process(mm::InterfaceCombinations2& interface);
        void clear();

        mm::Residuals smoothed;
        int* counts = nullptr;
        double* rates = nullptr;
        double rateScale = 10.0;
        int maxCount = 15;
        int memory = 0;
    };

    explicit GeometryFreeProcessor(mm::MeasurementManager& manager);
    virtual ~GeometryFreeProcessor();
    GeometryFreeProcessor(GeometryFreeProcessor const&) = delete;
    GeometryFreeProcessor& operator=(GeometryFreeProcessor const&) = delete;

    bool process();

    int memory = 0;
    SystemProcessorFiltering* filters[4] = {};
    mm::InterfaceCombinations2* interfaces[4] = {};
};

// Ionosphere estimates on the geometry-free phase from the converged ionosphere-free float ambiguities
// and the fixed wide-lane integers, and the inverse: ionosphere-free ambiguities restored from the
// geometry-free phase and those estimates (or the correction service's ionosphere) after a restart.
class GeometryFreeProcessor_IF {
  public:
    class SystemProcessorFiltering {
      public:
        SystemProcessorFiltering(mm::MeasurementManager& manager, int system, int capacity,
                                 mm::Residuals* wideLaneFixed);
        virtual ~SystemProcessorFiltering();
        SystemProcessorFiltering(SystemProcessorFiltering const&) = delete;
        SystemProcessorFiltering& operator=(SystemProcessorFiltering const&) = delete;

        virtual bool restore(mm::InterfaceCombinations2& interface, long time, int& count, double& quality);
        virtual bool estimate(mm::InterfaceCombinations2& interface, long time, double scale,
                              bool skipReferenceTerm);
        void reset();

        mm::Residuals ifAmbiguities;
        mm::BasicCorrections ionoEstimates;
        int referenceSlot = -1;
        mm::MeasurementManager* manager;
        mm::Residuals* wideLaneFixed;
        bool hasWideLane;
        mm::Residuals* integerTerm = nullptr;
        mm::Residuals* floatTerm = nullptr;
        double* weights = nullptr;
        // Band constants with a = nominal wavelength of band 1 / band 0.
        double a = 0, invA = 0, a2 = 0, u = 0, f = 0, d = 0, aPrime = 0, e = 0, g = 0;
        double rho = 0;
        int memory = 0;

      private:
        double narrowLane = 0;
    };

    GeometryFreeProcessor_IF(mm::MeasurementManager& manager,
                             MelbourneWoubbenaProcessor const* melbourneWubbena);
    virtual ~GeometryFreeProcessor_IF();
    GeometryFreeProcessor_IF(GeometryFreeProcessor_IF const&) = delete;
    GeometryFreeProcessor_IF& operator=(GeometryFreeProcessor_IF const&) = delete;

    void reset();
    // positionVariance: sum of the solution's position variances (m^2).
    bool estimate(long time, double positionVariance, bool skipReferenceTerm);
    bool restore(long time, int& count, double& quality);
    mm::Residuals const& IFAmbiguities(types::System s) const;
    mm::BasicCorrections const& getIonoEstimates(types::System s) const;

    mm::MeasurementManager* manager;
    int memory = 0;
    SystemProcessorFiltering* filters[4] = {};
    mm::InterfaceCombinations2* interfaces[4] = {};

  private:
    mm::Residuals empty;
    mm::BasicCorrections emptyEstimates{0};
};
