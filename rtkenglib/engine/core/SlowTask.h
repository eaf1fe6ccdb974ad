#pragma once

#include <cstdint>
#include <memory>

#include "core/EpochData.h"
#include "core/SlowTaskSettings.h"
#include "mathadv/AmbSearch.h"
#include "mathadv/SlowTaskFilter.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

class FreqData;

// The carrier-phase part of the engine: a square-root information filter over the position (plus
// the heading and troposphere states when switched on) and the single-difference ambiguities of
// every used frequency, kept in step with the channels from epoch to epoch. Everything is allocated
// at construction for the largest case; an epoch allocates nothing.
class SlowTask {
  public:
    SlowTask(EpochData& data, bool heading, bool halfCapacity, bool wideLaneOnly);
    SlowTask(const SlowTask&) = delete;
    SlowTask& operator=(const SlowTask&) = delete;
    ~SlowTask() = default;

    void reset();

    // One epoch; non-zero when it ends with an accepted fix (or, with a weak fix, a pending search).
    int run(bool verify);
    // Adopts a fix found elsewhere.
    void switchToFix();
    static int getContrasLevel(int level);
    void cLevelIncrement();
    double getMinContrast(int level);

    // Steps of a run.
    void prepareTask(bool verify);
    void prepareMeasStatus();
    bool getSolSF(Vect3d& position);
    bool checkBaseLine(const Vect3d& position) const;
    void fixCheck();
    void updateFixLevel(double contrast, double rni);
    void compareAmbMem();
    void prepareDataForResolution(bool afterSearch);
    void selectBest();
    int runSearch();
    void fillSemiFixAmb();
    int runFixation();
    void updateFreqStatus();
    int stop();

    // Filter upkeep.
    void init();
    void predict();
    void predictFreq(int freq);
    void predictFreqHeading(int freq);
    void store();
    void update();
    void prepareFreq(int freq);
    void getEstimates();
    void getRms();
    // Largest position change (m) when the ambiguities take their fixed values; a and b are work
    // vectors of at least the state count.
    double calcRNI(Matrix3& a, Matrix3& b) const;
    void updateFilterStructure(int age);
    void updateFilterSemiFix();

    // Filter states of a frequency, and the state of one of its channels (-1: none).
    int statesOf(int freq) const { return stateStart[freq + 1] - stateStart[freq]; }
    int stateOf(int freq, int channel) const;
    int ambiguityCapacity() const { return ambCapacity; }

    int epochCount = 0;
    double rms = 1.0;
    double fixReliability = 0.0;
    int fixLevel = 0;
    bool weakFix = false;
    int memoryBytes = 0;
    Vect3d estPosition;
    bool updateFailed = true;
    int searchStarted = 0;
    int contrastLevel = 2;
    bool tropoPriorDone = false;
    const bool heading;
    const bool wideLaneOnly;
    int baseStateCount;

    SlowTaskSettings settings;
    RTKSettings& rtkSettings;
    EpochData& epochData;
    Vect3d refPosition;
    bool tropoStates = false;

    std::unique_ptr<uint8_t[]> fixedMask;     // per filter state
    std::unique_ptr<double[]> fixedValue;     // per filter state
    std::unique_ptr<int8_t[]> curStatus;      // per frequency and channel
    std::unique_ptr<int8_t[]> prevStatus;     // per frequency and channel, at the last store
    std::unique_ptr<uint8_t[]> prevChannels;  // per frequency: the ambiguity list at the last store
    std::unique_ptr<int[]> savedAmbCount;     // per frequency; 0 when it was not used

    bool accepted = false;
    bool verifyMode = false;
    int epochsSinceStart = 0;
    int ambCount = 0;

    FreqData* freqData[EpochData::kRecords] = {};  // GLONASS first, then the others
    int freqCount = 0;
    int refSelection[EpochData::kRecords] = {};

    SlowTaskFilter3 filter;
    AmbSearch search;
    Bootstrapper bootstrapper;
    AmbSearch::AmbId ambIds[24];
    std::unique_ptr<AmbSearch::AmbId[]> allAmbIds;  // per filter state
    Matrix3 rowWork;    // one frequency's rows: clock, base states and its ambiguities
    Matrix3 stackWork;  // states x states: the stacked measurement system
    Matrix3 vecWork;    // states x 1
    Matrix3 vecWork2;   // states x 1
    Matrix3 rowRhs;     // right-hand side of rowWork

    bool selectedFreq[EpochData::kRecords] = {};
    bool usedFreq[EpochData::kRecords] = {};
    int stateStart[EpochData::kRecords + 1] = {};
    int refIndex[EpochData::kRecords] = {};
    int refChannel[EpochData::kRecords] = {};
    int refSatIds[EpochData::kRecords] = {};
    uint8_t prevIcbFlag[EpochData::kRecords] = {};
    double prevIcbValue[EpochData::kRecords] = {};
    uint8_t prevSemi[EpochData::kRecords] = {};

    int lastInitTime = 0;
    int lastSearchTime = 0;
    int firstAcceptTime = -1;
    int lastFixationTime = 0;

    // Subset selection work arrays, sized for the ambiguity capacity.
    std::unique_ptr<PairIntDouble[]> candidates;
    std::unique_ptr<PairIntDouble[]> orderedCandidates;
    std::unique_ptr<uint8_t[]> placed;
    std::unique_ptr<int[]> candFreq;
    std::unique_ptr<int[]> candSat;

    int memoryMatches = 0;
    int memoryMismatches = 0;

    // The filter state of each column of the ambiguity factor handed to the search.
    std::unique_ptr<int[]> columnState;

  private:
    int8_t* curStatusOf(int freq) const { return curStatus.get() + freq * maxChannels; }
    int8_t* prevStatusOf(int freq) const { return prevStatus.get() + freq * maxChannels; }
    uint8_t* prevChannelsOf(int freq) const { return prevChannels.get() + freq * maxChannels; }
    // States a saved ambiguity list of n channels had.
    int savedStates(int freq) const;
    // The frequency's ambiguity list is the formed list of its reference choice.
    bool hasList(int freq) const;
    int currentStates(int freq) const;
    bool troposphereWanted() const;
    bool initPosApplies() const;
    void seedPosition();
    TYPES::FreqSelection selectionOf(int freq) const;
    // Moves the states of a frequency by its channels' share of an inter-channel bias change.
    void correctBias(int freq);
    // Brings a frequency's states from the channels marked in inOld to those in inNew.
    void walkStates(int s0);
    // Appends the triangle of the rows in rowWork (columns from first on) to the stacked system at
    // the given state columns.
    void appendRows(Matrix3& rows, Matrix3& rhs, int rowCount, const int* columns, int columnCount);
    // Appends the frequency's rows left in its matrices, triangularised for the base states (clock and,
    // with rangeGroups, the range-group columns eliminated outside a heading task).
    void appendBaseRows(FreqData& d, bool rangeGroups);
    // Fills columnMap with the base states of a design's columns after the clock; returns how many.
    int mapBaseColumns();
    // Ambiguity p leaves the search factor as an unknown: its information is integrated out, so the
    // others keep their marginal precision (removing it from the end of the factor would treat its
    // float value as exact).
    void dropColumn(int p);
    int channelOfState(int state, int& freq) const;
    int elapsedSince(int timeMs) const;
    // A channel that started after the last fixation.
    bool isNewSince(int startTime) const;

    int maxChannels = 0;
    int ambCapacity;
    int stateCapacity;
    std::unique_ptr<uint8_t[]> inOld;  // per channel: work marks of predictFreq
    std::unique_ptr<uint8_t[]> inNew;
    std::unique_ptr<int[]> columnMap;     // per row column: the state it belongs to
    std::unique_ptr<double[]> memValues;  // per channel: fixed values compared with the memory
    std::unique_ptr<bool[]> memMask;
    uint8_t savedTropo = 0;
};
