#pragma once

#include <cstdint>

#include "core/ReceiverData.h"
#include "recstate/RtkTypes.h"
#include "utils/FiltersUtils.h"

// Carrier wavelengths of one system: current (per channel number), nominal and step ratio of each
// frequency type.
class Lambda {
  public:
    explicit Lambda(TYPES::SysType sys);
    void init(TYPES::SysType sys);
    // Wavelength of a frequency type for channel number k (GLONASS FDMA channel, or the alternative
    // BeiDou second-band or Galileo third-band signal); kept as the type's current one.
    double evalLamda(int k, int type);

    double current[5];
    double nominal[5];
    double stepRatio[5];
};

// Per-slot record of the geometry-free scintillation filter.
struct Gefs {
    Gefs() = default;
    // Restarts the filter; diff and offset keep their values.
    void reset();

    uint16_t count = 0;
    float last = 0.0f;
    float diff = 0.0f;
    float avg = 0.0f;
    float var = 1e-4f;
    float offset = 0.0f;
    float rate = 0.0f;
};

class FreqData;

// What belongs to one satellite system rather than to one frequency: the channel-to-slot map, the
// masks, the combined channel weights, the wide-lane conversions, the Melbourne-Wuebbena filters
// and the synchronisation of the residual corrections. The owner links its five frequency records,
// the wavelengths, positions, models and settings.
class SysData {
  public:
    SysData(int channelCount, int slotCount, TYPES::SysType sys, bool extendedTask, bool receiverFlag);
    SysData(const SysData&) = delete;
    SysData& operator=(const SysData&) = delete;

    // Wires the five frequency records (type order) and the wavelengths to this record and its
    // receiver halves.
    void link(FreqData* const records[5], Lambda* wavelengths);

    int getSVCell(int slot, int freqNumber, unsigned char tag);
    void resetChan(int channel);
    void clean();
    void checkChans();
    void rUpdateGeom(int channel);
    void formWeight(int channel);
    bool checkAzim(double x, double y) const;
    int getNumSV(const bool* freqMask, TYPES::ChanType chanType) const;
    void floatL1WLtoL2(TYPES::FreqType wl);
    int ambL1WLtoL2(TYPES::FreqType wl);
    void scinReset();
    int updateMW();
    void resetMW();
    void syncResCor();
    bool isSysGLN() const { return sys == TYPES::GLN; }
    bool isSysBDS() const { return sys == TYPES::BDS; }
    bool isSysGAL() const { return sys == TYPES::GAL; }

    int channelCount;
    int slotCount;
    TYPES::SysType sys;
    bool extendedTask;
    Lambda* lambda = nullptr;
    FreqData* freq[5] = {};

    // Settings (linked by the owner).
    const uint8_t* baseGeometry;
    const uint8_t* markerFlag;
    const uint8_t* highElevationExclusion;
    const uint8_t* baseMarkFlag;
    const uint8_t* weightOverride;
    const double* elevationMask;        // sine
    const double* highElevationLimit;   // sine
    const double* azimuthMaskStart;     // radians
    const double* azimuthMaskEnd;       // radians
    const int* wideLaneSignal;          // per wide-lane type: the second component's signal
    // Troposphere models and the filter's zenith estimates the phase tasks subtract (null: none).
    const ATM::Tropo* tropoRover = nullptr;
    const ATM::Tropo* tropoBase = nullptr;
    const double* zenithRover = nullptr;
    const double* zenithBase = nullptr;

    ReceiverSysData rover;
    ReceiverSysData base;

    std::unique_ptr<float[]> weight;
    std::unique_ptr<int32_t[]> freqNumber;
    std::unique_ptr<int32_t[]> slotOf;
    std::unique_ptr<uint8_t[]> channelTag;
    std::unique_ptr<uint8_t[]> suspicionMark;
    std::unique_ptr<int32_t[]> iodPrev;
    std::unique_ptr<FilterMW[]> mw[2];    // second and third band
    std::unique_ptr<Gefs[]> gefs[2];      // per slot, second and third band
    std::unique_ptr<uint8_t[]> scinMark;  // per slot
    // Combination factor of each band with the first (ionosphere-free weight), set per epoch.
    double combFactor[3] = {1.0, 1.0, 1.0};

    bool highElevation = false;
    int bestMwChannel[2] = {-1, -1};
    int memoryBytes = 0;

  private:
    bool inUse(int channel) const { return slotOf[channel] >= 0; }
    void drop(int channel) { slotOf[channel] = -1; }
    bool belowMask(float sinElevation) const;
    // Wide-lane conversion of one channel's ambiguity onto the second component.
    double convertedAmb(int g, int ref, TYPES::FreqType wl, int second, double refAmbSecond) const;
    bool signalsAgree(TYPES::FreqType wl, int second) const;
};
