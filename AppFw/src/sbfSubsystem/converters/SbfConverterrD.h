#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sbfSubsystem/converters/SbfRawRecordConverter.h"
#include "zekMessages/RawZekMsgs.h"

// MeasEpoch, PVTCartesian and ChannelStatus of one epoch -> "rD", in consecutive messages when
// the epoch does not fit one.
class SbfConverterrD : public SbfRawRecordConverter<SbfConverterrD> {
  public:
    // What one rD can carry: a 6-bit satellite count and L of at most 4090.
    static constexpr std::size_t kMaxSatellites = 63;
    static constexpr std::size_t kMaxLength = 4090;

    SbfConverterrD();

    // False for a refused block (nothing of it is used).
    bool convertMeasEpochBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    void publishZekMessage();

    // The records of the current epoch, one per message.
    void rDgenerateRawMeasData();
    TOLK::rDDataType::SlotRec packDatarD(bool isReference, const SignalKey& key, SatelliteSystem system,
                                         double referencePseudorange) const;

    // Frames of the last publication.
    const std::vector<std::string>& frames() const { return _frames; }
    std::uint16_t sequence() const { return _sequence; }

  private:
    std::uint16_t _maxLockTime = 1023;
    std::uint16_t _weekNumber = 0;
    std::uint32_t _towMs = 0;
    std::uint32_t _refoffs = 0;
    std::uint16_t _sequence = 0;
    std::vector<TOLK::rDDataType::rDRawMeas> _records;
    std::vector<std::string> _frames;
    TOLK::rDZekMsgType _rDMsg;
    // Kept between epochs so that their buffers are reused.
    rawrec::Spares<TOLK::rDDataType::rDRawMeas> _spareRecords;
    rawrec::Spares<TOLK::rDDataType::SvData> _spareSvData;
};
