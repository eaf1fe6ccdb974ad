#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgTypes.h"

namespace TOLK {

// Marker of the payload records of fixed-layout messages.
class IZekMsgType {
  public:
    virtual ~IZekMsgType() = default;
};

// Fixed-layout binary messages. T is the payload record: it writes its transmitted fields in
// wire order with `appendTo` and keeps the checksum byte `cs`.
template <class T>
class AbstractZekMsgType {
  public:
    using IZekMsgType = TOLK::IZekMsgType;

    class AbstractZekMsg {
      public:
        explicit AbstractZekMsg(const ZekMsgTypes& descriptor)
            : id{descriptor.id[0], descriptor.id[1]},
              length(static_cast<std::uint16_t>(descriptor.fixedLength)) {}
        virtual ~AbstractZekMsg() = default;

        virtual void appendBody2ZekMsg() = 0;
        // Checksum over everything before it (identifier, length digits, payload).
        virtual void appendChecksum2ZekMsg() {
            data.cs = tolkChecksum(zekMsg);
            zekMsg.push_back(static_cast<char>(data.cs));
        }

        bool appendHeader2ZekMsg() { return appendZekHeader(zekMsg, id, length, lengthDigits); }

        // The whole frame; false (and an empty text) when L does not fit its field.
        bool generateZekMessage() {
            zekMsg.clear();
            if (!appendHeader2ZekMsg())
                return false;
            appendBody2ZekMsg();
            appendChecksum2ZekMsg();
            zekMsg.push_back('\n');
            return true;
        }

        char id[2];
        char lengthDigits[3] = {'0', '0', '0'};
        T data{};
        std::uint16_t length;
        std::string zekMsg;
    };

    class FixDataZekMsgType : public AbstractZekMsg {
      public:
        using AbstractZekMsg::AbstractZekMsg;
        void appendBody2ZekMsg() override { this->data.appendTo(this->zekMsg); }
    };
};

// "~~": time of day in ms.
struct RcvTime : IZekMsgType {
    std::uint32_t timeOfDay = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putU32(out, timeOfDay); }
};

class RcvTimeZekMsg : public AbstractZekMsgType<RcvTime>::FixDataZekMsgType {
  public:
    RcvTimeZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_RT) {}
    // Same epoch tag: equal time of day and equal checksum byte.
    bool hasEqualData(const RcvTimeZekMsg& other) const {
        return data.timeOfDay == other.data.timeOfDay && data.cs == other.data.cs;
    }
    void copy(const RcvTimeZekMsg& other) {
        data.timeOfDay = other.data.timeOfDay;
        data.cs = other.data.cs;
        length = other.length;
        zekMsg = other.zekMsg;
    }
};

// "RD": the date; `valid` is set by the converter and not transmitted.
struct RcvDate : IZekMsgType {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t base = 0;
    std::uint8_t valid = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU16(out, year);
        putU8(out, month);
        putU8(out, day);
        putU8(out, base);
    }
};

class RcvDateZekMsg : public AbstractZekMsgType<RcvDate>::FixDataZekMsgType {
  public:
    RcvDateZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_RD) {}
    bool hasEqualData(const RcvDateZekMsg& other) const {
        const RcvDate& a = data;
        const RcvDate& b = other.data;
        return a.year == b.year && a.month == b.month && a.day == b.day && a.base == b.base &&
               a.valid == b.valid && a.cs == b.cs;
    }
    void copy(const RcvDateZekMsg& other) {
        data = other.data;
        length = other.length;
        zekMsg = other.zekMsg;
    }
};

// "::" epoch time, "||" epoch end, "GT" GPS time, "TT".
struct EpochTime : IZekMsgType {
    std::uint32_t time = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putU32(out, time); }
};
struct EpochEnd : IZekMsgType {
    unsigned char cs = 0;
    void appendTo(std::string&) const {}
};
struct GPSTime : IZekMsgType {
    std::uint32_t tow = 0;
    std::uint16_t week = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU32(out, tow);
        putU16(out, week);
    }
};
struct TT : IZekMsgType {
    std::uint32_t value = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putU32(out, value); }
};

class EpochTimeZekMsg : public AbstractZekMsgType<EpochTime>::FixDataZekMsgType {
  public:
    EpochTimeZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_ET) {}
};
class EpochEndZekMsg : public AbstractZekMsgType<EpochEnd>::FixDataZekMsgType {
  public:
    EpochEndZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_EE) {}
};
class GPSTimeZekMsg : public AbstractZekMsgType<GPSTime>::FixDataZekMsgType {
  public:
    GPSTimeZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_GT) {}
};
class TTZekMsg : public AbstractZekMsgType<TT>::FixDataZekMsgType {
  public:
    TTZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_TT) {}
};

// Messages built by hand: the owner sets the fields, calls calcBodySize, then
// generateZekMessage; the frame is in zekMsg. D supplies calcBodySize and appendBody2ZekMsg;
// Trailer appends the checksum and line end of the frame form.
template <class D, class Check, Check (*Trailer)(std::string&)>
class BuiltZekMsg {
  public:
    bool appendHeader2ZekMsg() {
        const auto l = static_cast<unsigned>(length > kMaxZekLength ? kMaxZekLength + 1 : length);
        return appendZekHeader(zekMsg, id, l, lengthDigits);
    }
    void appendChecksum2ZekMsg() { cs = Trailer(zekMsg); }

    // False (and an empty text) when L does not fit its field.
    bool generateZekMessage() {
        zekMsg.clear();
        zekMsg.reserve(length + 6);
        if (!appendHeader2ZekMsg())
            return false;
        static_cast<D*>(this)->appendBody2ZekMsg();
        appendChecksum2ZekMsg();
        return true;
    }

    char id[2];
    char lengthDigits[3] = {'0', '0', '0'};
    std::size_t length = 0;
    Check cs = 0;
    std::string zekMsg;

  protected:
    explicit BuiltZekMsg(const char* identifier) : id{identifier[0], identifier[1]} {}
};

// Binary form: one checksum byte, then "\n".
template <class D>
using HandBuiltZekMsg = BuiltZekMsg<D, unsigned char, appendBinaryTrailer>;

// "==": an event with up to 64 bytes of text.
class EventZekMsg : public HandBuiltZekMsg<EventZekMsg> {
  public:
    static constexpr std::size_t kMaxText = 64;
    EventZekMsg() : BuiltZekMsg("==") {}
    void calcBodySize() { length = static_cast<std::uint16_t>(textSize() + 6); }
    void appendBody2ZekMsg();

    std::uint32_t time = 0;
    std::uint8_t kind = 0;
    std::string text;

  private:
    std::size_t textSize() const { return text.size() < kMaxText ? text.size() : kMaxText; }
};

// "SS": one status byte per satellite and the solution type.
class NavStatusZekMsg : public HandBuiltZekMsg<NavStatusZekMsg> {
  public:
    NavStatusZekMsg() : BuiltZekMsg("SS") {}
    void calcBodySize() { length = static_cast<std::uint16_t>(satCount + 2); }
    // Throws std::out_of_range when satCount exceeds the status bytes held.
    void appendBody2ZekMsg();

    std::vector<std::uint8_t> status;
    std::uint8_t solType = 0;
    std::uint8_t satCount = 0;
};

// "BB": base-band samples.
class BBZekMsg : public HandBuiltZekMsg<BBZekMsg> {
  public:
    BBZekMsg() : BuiltZekMsg("BB") {}
    void calcBodySize() { length = static_cast<std::uint16_t>(2u * N + 19); }
    // Writes the first N samples; N must not exceed the samples held.
    void appendBody2ZekMsg();

    std::uint8_t Lead = 0;
    std::uint32_t TOW = 0;
    std::uint8_t Info = 0;
    std::uint32_t SampleFreq = 0;
    std::uint32_t LOFreq = 0;
    std::uint8_t Fixed1 = 0;
    std::uint8_t Fixed0 = 0;
    std::uint16_t N = 0;
    std::vector<std::uint16_t> samples;
};

// "RN": antenna and receiver-type descriptors of the reference station.
class RefStationZekMsg : public HandBuiltZekMsg<RefStationZekMsg> {
  public:
    RefStationZekMsg() : BuiltZekMsg("RN") {}
    // From the list sizes, not the counters.
    void calcBodySize() { length = static_cast<std::uint16_t>(antenna.size() + receiver.size() + 3); }
    void appendBody2ZekMsg();

    std::uint8_t antennaCount = 0;
    std::vector<std::uint8_t> antenna;
    std::uint8_t receiverCount = 0;
    std::vector<std::uint8_t> receiver;
};

// "ST": the solution time.
class SolutionTimeZekMsg : public HandBuiltZekMsg<SolutionTimeZekMsg> {
  public:
    SolutionTimeZekMsg() : BuiltZekMsg("ST") {}
    void calcBodySize() { length = 8; }
    void appendBody2ZekMsg();

    std::uint32_t time = 0;
    std::uint8_t solType = 0;
    std::uint8_t ageGPS = 0;
    std::uint8_t ageGLN = 0;
};

// "PW": power state. `reserved` belongs to the record but is not transmitted.
class PWZekMsg : public HandBuiltZekMsg<PWZekMsg> {
  public:
    PWZekMsg() : BuiltZekMsg("PW") {}
    void calcBodySize() { length = 17; }
    void appendBody2ZekMsg();

    std::uint8_t value = 0;
    std::uint8_t powerStatus = 0;
    float externalVoltage = 0;
    std::uint8_t reserved[8] = {};
    float packAVoltage = 0;
    std::uint8_t packACapacity = 0;
    float packBVoltage = 0;
    std::uint8_t packBCapacity = 0;
};

// "RV": log-file identification, 80 blank-padded characters after "RLOGF", no checksum.
class RVFileIdZekMsg {
  public:
    static constexpr std::size_t kTextSize = 80;
    RVFileIdZekMsg() = default;
    void appendHeader2ZekMsg();
    void appendBody2ZekMsg();
    void generateZekMessage();

    char id[2] = {'R', 'V'};
    char lengthDigits[3] = {'0', '5', '5'};
    std::uint16_t length = 85;
    char tag[5] = {'R', 'L', 'O', 'G', 'F'};
    std::string text = " RVS Stellan Quor Receiver Log File";
    std::string zekMsg;
};

// Another message's bytes carried inside a text frame (">>" with a marker character).
class WrappingDataZekMsg {
  public:
    explicit WrappingDataZekMsg(const char* identifier = ">>") : id{identifier[0], identifier[1]} {}
    void calcBodySize() { length = static_cast<std::uint16_t>(data.size() + 3); }
    bool appendHeader2ZekMsg();
    void appendBody2ZekMsg();
    void appendChecksum2ZekMsg() { cs = appendTextTrailer(zekMsg); }
    // Sets L itself; false (and an empty text) when the data is too long for the frame.
    bool generateZekMessage();

    char id[2];
    char marker = 0;
    std::vector<unsigned char> data;
    std::size_t length = 0;
    unsigned char cs = 0;
    std::string zekMsg;
};

// Text messages: the owner sets the body and L (body length + 2), then generates.
class TextZekMsg {
  public:
    void reset();
    // Sets the body and L together.
    void setBody(std::string text);
    // L from the body as it stands (for a body written in place).
    void setLengthFromBody();
    bool appendHeader2ZekMsg() { return appendZekHeader(zekMsg, id, length, lengthDigits); }
    void appendBody2ZekMsg() { zekMsg += body; }
    void appendChecksum2ZekMsg() { cs = appendTextTrailer(zekMsg); }
    // L is not computed here; false (and an empty text) when it does not fit its field.
    bool generateZekMessage();

    char id[2];
    char lengthDigits[3] = {'0', '0', '0'};
    std::uint16_t length = 0;
    std::string zekMsg;
    std::string body;
    unsigned char cs = 0;

  protected:
    explicit TextZekMsg(const char* identifier) : id{identifier[0], identifier[1]} {}
};

#define ZEK_TEXT_MSG(Name, Id)       \
    class Name : public TextZekMsg { \
      public:                        \
        Name() : TextZekMsg(Id) {}   \
    };
ZEK_TEXT_MSG(DLZekMsg, "DL")
ZEK_TEXT_MSG(CLZekMsg, "CL")
ZEK_TEXT_MSG(TXZekMsg, "TX")
ZEK_TEXT_MSG(RPZekMsg, "RP")
ZEK_TEXT_MSG(PMZekMsg, "PM")
ZEK_TEXT_MSG(wdZekMsg, "wd")
ZEK_TEXT_MSG(WSZekMsg, "WS")
ZEK_TEXT_MSG(QSZekMsg, "QS")
ZEK_TEXT_MSG(LSZekMsg, "LS")
ZEK_TEXT_MSG(BSZekMsg, "BS")
ZEK_TEXT_MSG(GSZekMsg, "GS")
ZEK_TEXT_MSG(NSZekMsg, "NS")
ZEK_TEXT_MSG(IsZekMsg, "Is")
ZEK_TEXT_MSG(ABZekMsg, "AB")
ZEK_TEXT_MSG(NPZekMsg, "NP")
#undef ZEK_TEXT_MSG

}  // namespace TOLK
