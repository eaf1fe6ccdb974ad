#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "recstate/RecState.h"
#include "recstate/RecStateSafeBuf.h"

namespace Poco {
class Logger;
}
class SbfNotification;
class SvEphManager;

// Turns the module's MeasEpoch and PVTCartesian blocks (with GPSUtc and GPSIon as companions) into
// rover epochs of the RTK path, one RecState per measurement epoch, written into the rover ring.
class SbfToRecStateConverter {
  public:
    static constexpr std::size_t kMeasBlockSize = 20820;
    static constexpr std::size_t kPvtBlockSize = 96;
    static constexpr std::size_t kUtcBodySize = 32;
    static constexpr std::size_t kIonBodySize = 40;

    struct EpochTime {
        int32_t tow = -1;  // ms
        int16_t wn = -1;
    };

    // The interval is read from `config` (the process-wide store unless a test gives its own).
    SbfToRecStateConverter(std::shared_ptr<RecStateSafeBuf> buffer, Poco::Logger& logger);
    SbfToRecStateConverter(std::shared_ptr<RecStateSafeBuf> buffer, Poco::Logger& logger, ConfigUtil& config);
    virtual ~SbfToRecStateConverter();
    SbfToRecStateConverter(const SbfToRecStateConverter&) = delete;
    SbfToRecStateConverter& operator=(const SbfToRecStateConverter&) = delete;

    void process(SbfNotification* notification);
    // The same for bare block bytes.
    void process(const uint8_t* block, std::size_t size);

    bool isEpochReady() const { return epochReady; }
    EpochTime getEpochTime() const { return {lastEpochTow, lastEpochWn}; }
    bool isEpochComplete() const;
    void setUseBeidouSignal(SignalType_t signal, bool use);

    static void approximationSvManager(const std::shared_ptr<SvEphManager>& store, const RecState& epoch);
    static void fillSvPosAll(const std::shared_ptr<SvEphManager>& store, RecState& epoch, RecState* paired);

  protected:
    // For owners that assemble their own epochs: a fixed decimation interval, no ring.
    SbfToRecStateConverter(Poco::Logger& logger, uint32_t fixedIntervalMs);
    // Closes the pending epoch: the rover path fills a ring slot from it.
    virtual void releaseEpoch();
    bool hasPendingPvt() const { return hasPvt; }
    // The pending PVTCartesian block (kPvtBlockSize bytes) while hasPendingPvt().
    const uint8_t* pendingPvt() const { return pvtBlock; }
    bool hasPendingMeas() const { return hasMeas; }
    void dropPending() { hasMeas = hasPvt = false; }
    void fillPos(RecState& r);
    void fillMeasTime(RecState& r);
    void fillUtc(RecState& r);
    void fillIono(RecState& r);
    void fillMeas(RecState& r);
    void processMeas(const uint8_t* block, unsigned size);
    void processPvt(const uint8_t* block, unsigned size);
    // GPSUtc and GPSIon: bodies kept from epoch to epoch.
    void processCompanion(const uint8_t* block, unsigned size, uint8_t* body, std::size_t bodySize, bool& has,
                          const char* name, const char* towUnit);
    void logAccepted(const char* name, uint16_t wn, uint32_t tow, const char* towUnit);
    // A half just stored meets the other pending half: same time releases, another drops it.
    void meetOtherHalf(bool& otherPending, const uint8_t* otherBlock, uint16_t wn, uint32_t tow,
                       const char* invalidated);
    // Releases a pending half whose time differs from (wn, tow).
    void releaseOtherTime(uint16_t wn, uint32_t tow);
    bool measLayoutUsable(const uint8_t* block, unsigned size);

  private:
    std::shared_ptr<RecStateSafeBuf> buffer;
    Poco::Logger& logger;
    ConfigUtil& config;
    ConfigUtil::Cached<int> intervalSetting;
    uint32_t epochIntervalMs = 1000;
    bool fixedInterval = false;
    uint8_t pvtBlock[kPvtBlockSize] = {};
    bool hasPvt = false;
    uint8_t utcBody[kUtcBodySize] = {};
    bool hasUtc = false;
    uint8_t ionBody[kIonBodySize] = {};
    bool hasIon = false;
    uint8_t measBlock[kMeasBlockSize] = {};
    unsigned measSize = 0;
    bool hasMeas = false;
    int32_t lastEpochTow = -1;
    int16_t lastEpochWn = -1;
    bool epochReady = false;
    std::set<SignalType_t> excludedBdsSignals;
    struct MeasScratch;
    std::unique_ptr<MeasScratch> scratch;
};
