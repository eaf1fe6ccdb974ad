#pragma once

#include <cstdint>
#include <memory>

#include "core/ReceiverData.h"
#include "mathlib/3dUtil.h"
#include "recstate/RtkTypes.h"

class SysData;
class Matrix3;

// Everything the engine knows per channel of one system and one frequency type in the current epoch:
// acceptance, single differences, status and lock counts, ambiguities, the reference channel, the
// channel lists and the ambiguity memory kept by satellite slot. The owner links the settings values
// it reads; until then each points at its default.
class FreqData {
  public:
    FreqData(int channels, int slots, TYPES::FreqType type, bool extendedTask, bool variant);
    FreqData(const FreqData&) = delete;
    FreqData& operator=(const FreqData&) = delete;

    // Epoch preparation.
    void init();
    void initChan(int channel);
    bool procTTimePreamInfo(int channel) const;
    void usePream(int channel);
    void makeRes();

    // Channel lists and the reference.
    void formInd(TYPES::ChanType chanType, TYPES::FreqSelection selection);
    void defineRef(TYPES::FreqSelection selection);
    void refreshRef() { defineRef(TYPES::Own); }
    static int isMembChan(int channel, const unsigned char* list, int n);
    void resetChan(int channel);

    // Lifecycle.
    void clean(bool clearLocks);
    void reset();
    void store();
    void checkTau();
    void catchBase();
    double getBaseTime(bool irnss) const;

    // Consistency with the previous epoch and the ambiguity memory.
    void compare(int& agree, int& disagree) const;
    void updateAfterCompare();
    void resetAmbMem();
    void updateAmbMem();
    void compareAmbMem(const double* values, const bool* mask, int& agree, int& disagree, bool all) const;

    // Integer bookkeeping from the float between-satellite values.
    void checkAmbSize();
    void iUpdate(double tol);
    void tIUpdate();
    void tryLastFix();

    // Decaying double-difference correction.
    void updateDDC(long long maxCount);
    void resetRes();

    void exclude(TYPES::SignalType s);

    bool isSysGPS() const { return system == TYPES::GPS; }
    bool isSysGLN() const { return system == TYPES::GLN; }
    bool isSysBDS() const { return system == TYPES::BDS; }
    bool isSysGAL() const { return system == TYPES::GAL; }
    bool isSysIRNSS(int channel) const;
    bool isSysQZSS(int channel) const;
    bool isTypeWL() const { return type > TYPES::L3; }
    double evalLamda(int channel) const;
    uint8_t semiIntAmb() const { return semiInteger[signal]; }
    double wPhaseZ() const { return phaseZenithWeight[signal]; }
    double wRangeZ() const { return rangeZenithWeight[signal]; }
    bool biasKnown() const { return *glnBiasKnown != 0; }

    // Weights, measurements and matrices.
    float weight(int channel, OPT::Task task, OPT::AdvPos adv) const;
    double getSatMeas(unsigned char channel, OPT::Task task);
    double getSatMeas(unsigned char channel, OPT::Task task, OPT::AdvPos adv, double& value,
                      double& wavelength);
    void formMeasMat(TYPES::ChanType chanType, OPT::Task task, bool weighted, OPT::AdvPos adv);
    double getMeas(double* row, unsigned char channel, OPT::Task task, OPT::AdvPos adv, bool withLambda);
    void formWGeomMat(TYPES::ChanType chanType, OPT::Task task, OPT::AdvPos adv, bool tropo);
    void formWGeomMeasMat(TYPES::ChanType chanType, OPT::Task task, OPT::AdvPos adv, bool tropo,
                          bool extraColumn);
    void getWMat(TYPES::ChanType chanType, OPT::Task task, bool doppler, OPT::AdvPos adv, bool tropo,
                 bool extraColumn);
    void updateToWMeasDopMat(OPT::AdvPos adv, OPT::Task task);
    void updateTo2If();
    void formCholForAmbRes(OPT::Task task);
    void getMatIST();
    int separateRange(Matrix3& m) const;
    bool getBiasDevel(TYPES::GnssDevelopers& roverDev, TYPES::GnssDevelopers& baseDev);
    double cTauGet(int k) const;
    static double dnormpdf(double x, double var);
    bool observedWindUp() const;

    // Detector values of a channel: the geometry-free value and the wind-up change of this band
    // against the first band, and the rover's phase change less geometry since the last store.
    double gfValue(int channel) const;
    double windUpSlow(int channel) const;
    double getDpcResSlow(int channel) const;
    // Channels whose between-satellite phase, less the clock term and the geometry at the seed
    // position, is near an integer.
    void checkSpoofing(int& consistent, int& examined);

    // The system record and its band-0 record; null until linked.
    FreqData* band0() const;

    int channelCount;
    int slotCount;
    TYPES::FreqType type;
    int system = 0;
    int signal = 0;
    int prevSignal = 0;
    bool extendedTask;
    SysData* sys = nullptr;
    ReceiverFreqData rover;
    ReceiverFreqData base;

    // Settings of the record's system and type, and engine values (linked by the owner).
    uint8_t* signalUse;               // C, P; init may switch one off for the epoch
    const uint8_t* semiInteger;       // C, P
    const uint8_t* semiIntegerPrev;   // C, P
    const double* phaseZenithWeight;  // C, P; per metre
    const double* rangeZenithWeight;  // C, P; per metre
    const uint8_t* qualityThreshold;  // C, P
    const int* minLockSec;
    const double* ambSizeTol;
    const uint8_t* glnBiasKnown;
    const double* glnBias;
    const uint8_t* qzssFix;
    const uint8_t* codeOnly;
    const uint8_t* velocityOutput;
    const uint8_t* usePreamble;
    const uint8_t* lockRising;
    const uint8_t* lockOverride;
    const int* lockOverrideMs;
    const uint8_t* lockBlock;
    const uint8_t* ionoOn;
    const uint8_t* tropoStates;
    const uint8_t* residualCorrections;
    const int* debugFlags;
    const int* resetCount;
    const int* epochTimeMs;
    const uint8_t* fixWideLane;
    const uint8_t* skipBand0Check;
    const int* roverDeveloper;  // TYPES::GnssDevelopers
    const int* baseDeveloper;
    const uint8_t* roverDeveloperKnown;
    const uint8_t* baseDeveloperKnown;
    const Vect3d* spoofingReference = nullptr;
    const uint8_t* spoofNoBaseRange;
    Matrix3* design = nullptr;  // 81 x 7
    Matrix3* square = nullptr;  // 7 x 7
    Matrix3* meas = nullptr;    // 81 x 2
    Matrix3* wl = nullptr;      // 80 x 1

    uint8_t usable = 1;
    uint8_t usedMark = 0;    // set by the ambiguity task when it used the record
    uint8_t ambDerived = 0;  // set by the ambiguity task when it derived the ambiguities

    std::unique_ptr<uint8_t[]> presentList;
    int presentCount = 0;
    std::unique_ptr<uint8_t[]> usedList;
    int usedCount = 0;
    std::unique_ptr<uint8_t[]> formedList;
    int formedCount = 0;

    std::unique_ptr<int8_t[]> status;
    std::unique_ptr<int8_t[]> statusPrev;
    std::unique_ptr<int32_t[]> lockCount;
    std::unique_ptr<int32_t[]> startTime;
    std::unique_ptr<uint8_t[]> mark;
    std::unique_ptr<double[]> rangeSdRaw;
    std::unique_ptr<double[]> phaseSdRaw;
    std::unique_ptr<double[]> rangeSd;
    std::unique_ptr<double[]> phaseSd;
    std::unique_ptr<double[]> phaseSdPrev;
    std::unique_ptr<double[]> roverPhaseGeomPrev;
    std::unique_ptr<double[]> basePhaseGeomPrev;
    std::unique_ptr<double[]> rollOver;
    std::unique_ptr<double[]> amb;
    std::unique_ptr<double[]> ambPrev;
    std::unique_ptr<double[]> ambFloat;
    std::unique_ptr<double[]> ambAux;
    std::unique_ptr<float[]> rangeWeight;
    std::unique_ptr<float[]> phaseWeight;

    int refChannel = -1;
    int refPos = -1;

    std::unique_ptr<uint8_t[]> memKnown;  // per slot
    std::unique_ptr<double[]> memAmb;     // per slot, cycles

    std::unique_ptr<double[]> ddcValue;  // per slot, cycles
    std::unique_ptr<int32_t[]> ddcCount;
    std::unique_ptr<int32_t[]> ddcTime;
    int ddcRefSlot = -1;
    uint8_t ddcResetRequest = 1;

    double cTau = 0.0;
    uint8_t cTauValid = 0;
    const double* selectedDoppler = nullptr;

    int bytesUsed = 0;

  private:
    int slotOf(int channel) const;
    int freqNumber(int channel) const;
    bool hasChannels() const { return status != nullptr; }
    double roverGeomRange(int channel) const;
    double baseGeomRange(int channel) const;
    float roverElevation(int channel) const;
    bool excludedQzss(int channel) const;
    void removeFromList(uint8_t* list, int& n, int channel);
    // Rounded between-satellite values in cycles of the used channels, with a reference; false when
    // the record's bias is unknown or no reference exists.
    bool prepareIntegers();
    // Weight of a geometry row: the plain weight, combined with the first band's for the
    // ionosphere-free and narrow-lane rows of the other bands.
    float geomWeight(int channel, OPT::Task task, OPT::AdvPos adv) const;
    bool halvedWavelength(OPT::Task task, OPT::AdvPos adv) const;
    TYPES::FreqSelection selectionFor(OPT::AdvPos adv) const;
    void putGeometry(int row, int col, int channel, double w, bool tropo);
    bool mixedFrequencyNumbers() const;

    uint8_t ownSignalUse[2] = {1, 0};
};
