#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zekMessages/ZekMsgBuilders.h"

// Raw-measurement messages, protected by the 16-bit checksum.
namespace TOLK {

namespace rSDataType {
struct RawData {  // 15 bytes on the wire
    std::uint8_t slotId = 0;
    std::int16_t delrange = 0;
    std::uint32_t word1 = 0;
    std::uint16_t flags = 0;
    std::uint16_t lock = 0;
    std::uint32_t word2 = 0;
};
struct RawSlotsData {
    std::uint8_t svid = 0;
    std::uint8_t signalCountMinusOne = 0;
    std::vector<RawData> records;
};
struct RawMeas {
    std::uint16_t header = 0;
    std::vector<RawSlotsData> satellites;
};
}  // namespace rSDataType

namespace rDDataType {
struct SlotRec {  // 14 bytes on the wire
    std::uint16_t delrange = 0;
    std::uint32_t word1 = 0;
    std::uint16_t lock = 0;
    std::uint16_t flags = 0;
    std::uint32_t word2 = 0;
};
struct SvData {
    std::uint32_t pseudorange = 0;
    std::uint8_t svId = 0;
    std::uint8_t extraSlots = 0;
    std::vector<SlotRec> slots;
};
struct rDRawMeas {
    std::uint16_t sequence = 0;
    std::uint16_t gpsTimeScale = 0;
    std::uint32_t gpsReftime = 0;
    std::uint32_t flags1 = 0;
    std::uint32_t refoffs = 0;
    std::vector<std::int16_t> systemClockOffsets;
    std::vector<SvData> svData;
    std::uint16_t checksum = 0;
    std::uint16_t length = 0;
    std::uint8_t numSvs = 0;  // records the frame carries
};
}  // namespace rDDataType

namespace rXDataType {
struct SignalRec {  // 14 bytes on the wire
    std::int16_t delrange = 0;
    std::uint32_t word1 = 0;
    std::uint16_t lock = 0;
    std::uint16_t flags = 0;
    std::int32_t word2 = 0;
};
struct SvData {
    std::uint32_t pseudorange = 0;
    std::uint16_t sv_sys = 0;
    std::uint16_t misc1 = 0;
    std::int8_t elevation = 0;
    std::uint8_t azimuth = 0;
    std::vector<SignalRec> signals;
};
struct rXRawMeas {
    std::uint32_t reftime = 0;
    std::uint16_t layoutFlags = 0;
    std::uint32_t scale = 0;
    std::uint32_t scale2 = 0;
    std::uint32_t refoffs = 0;
    float clockDrift = 0;
    std::vector<std::int16_t> systemClockOffsets;
    std::vector<SvData> svData;
};
}  // namespace rXDataType

// Raw form: the CRC low byte first, then "\n".
template <class D>
using RawZekMsg = BuiltZekMsg<D, std::uint16_t, appendRawTrailer>;

class rSZekMsgType : public RawZekMsg<rSZekMsgType> {
  public:
    rSZekMsgType() : BuiltZekMsg("rS") {}
    void calcBodySize(const rSDataType::RawMeas& meas);
    void appendBody2ZekMsg();

    const std::size_t itemSize = 15;
    rSDataType::RawMeas record;
};

class rDZekMsgType : public RawZekMsg<rDZekMsgType> {
  public:
    rDZekMsgType() : BuiltZekMsg("rD") {}
    void calcBodySize(const rDDataType::rDRawMeas& meas);
    void appendBody2ZekMsg();

    const std::size_t itemSize = 14;
    rDDataType::rDRawMeas record;
    std::size_t lastRecordOffset = 0;
};

class rEZekMsgType : public RawZekMsg<rEZekMsgType> {
  public:
    rEZekMsgType() : BuiltZekMsg("rE") {}
    void calcBodySize() { length = 10; }
    void appendBody2ZekMsg();

    std::uint16_t word1 = 0;
    std::uint16_t word2 = 0;
    std::uint32_t word3 = 0;
};

class rVZekMsgType : public RawZekMsg<rVZekMsgType> {
  public:
    rVZekMsgType() : BuiltZekMsg("rV") {}
    void calcBodySize() { length = 42; }
    void appendBody2ZekMsg();

    std::uint16_t sample = 0;
    std::uint16_t delta = 0;
    std::uint32_t word[9] = {};
};

class rXZekMsgType : public RawZekMsg<rXZekMsgType> {
  public:
    rXZekMsgType() : BuiltZekMsg("rX") {}
    void calcBodySize(const rXDataType::rXRawMeas& meas);
    void appendBody2ZekMsg();

    const std::size_t itemSize = 14;
    rXDataType::rXRawMeas record;
    std::uint8_t numSvs = 0;  // records the frame carries
    std::size_t lastRecordOffset = 0;
};

}  // namespace TOLK
