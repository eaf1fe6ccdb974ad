// Decoders of the raw measurement messages: rX (RX layout) and rd into maps of the signals'
// carrier-to-noise densities per satellite, rS as text groups and as the signal-to-noise of the
// modernized signal slots per satellite.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BasicMessage/BasicMessage.h"

namespace satellite_message_consts {
// The receiver's 5-bit code of a signal kind, taken as read.
enum ESignalID : std::uint8_t {};
}  // namespace satellite_message_consts

// Universal satellite index -> signal code -> whole dB-Hz.
using TUsiSignalsMap = std::map<std::uint8_t, std::map<satellite_message_consts::ESignalID, std::uint32_t>>;

// Parses a body into m_record and reduces that to the signal map, the only decoded data it gives
// out.
class ModernizedRawMeasurementsMessageRX : public BasicMessage {
  public:
    // Follows the order of the message: first and flags, an optional time scale, the satellites,
    // then the trailer. The flags also decide which fields the nested parts contain.
    struct RawMeas {
        struct TimeScale {
            // The third word carries the number of entries that follow.
            std::uint32_t words[4]{};
            std::vector<std::uint16_t> entries;
            // Returns the bytes consumed, or -1 when the data is too short; the parsers in SvData
            // keep the same rule.
            int parse(const std::uint8_t* data, std::size_t length);
        };
        struct SvData {
            struct Header {
                std::uint32_t first = 0;
                // Type and number packed together; setValue splits them to work out the satellite
                // index.
                std::uint16_t satellite = 0;
                // Only the low four bits are used, as the number of signals less one.
                std::uint16_t signalCount = 0;
                std::int8_t extraA = 0;
                std::uint8_t extraB = 0;
                int parse(const std::uint8_t* data, std::size_t length, std::uint16_t flags);
            };
            // From extension on, a field is in the data only if its flag is set; otherwise parse
            // does not touch it.
            struct SignalRec {
                std::int16_t first = 0;
                std::uint32_t signal = 0;
                std::uint16_t extension = 0;
                std::uint16_t fieldC = 0;
                std::uint32_t fieldD = 0;
                std::int16_t fieldE = 0;
                std::uint32_t fieldF = 0;
                int parse(const std::uint8_t* data, std::size_t length, std::uint16_t flags);
            };
            Header header;
            // Holds at least one signal after a successful parse, since the count is stored less
            // one.
            std::vector<SignalRec> signals;
            int parse(const std::uint8_t* data, std::size_t length, std::uint16_t flags);
        };
        std::uint32_t first = 0;
        std::uint16_t flags = 0;
        TimeScale timeScale;
        std::vector<SvData> satellites;
        std::uint16_t trailer = 0;
        // True only when the body ends right after the trailer.
        bool parse(const std::uint8_t* data, std::size_t length);
    };

    ModernizedRawMeasurementsMessageRX();
    ~ModernizedRawMeasurementsMessageRX() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // The reference lasts as long as the message, but the next accepted body changes the map
    // behind it.
    const TUsiSignalsMap& usiWithSignalsMap() const { return m_signals; }

  private:
    // Reused from call to call. After a refused body it can be partly new while m_signals is still
    // the old map.
    RawMeas m_record;
    TUsiSignalsMap m_signals;
};

class ModernizedRawMeasurementsMessage : public BasicMessage {
  public:
    // The member order matters, because setValue fills the struct by position.
    struct RawData {
        std::string slotId, delrange, word1, flags, lock, word2, byte0, byte1;
    };
    // Replaced as a whole by each accepted body, so svid, slot and groups belong to the same
    // message.
    struct RawSlotsData {
        std::string svid, slot;
        std::vector<RawData> data;
    };

    ModernizedRawMeasurementsMessage();
    ~ModernizedRawMeasurementsMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getRawdataJsonValue(TDocument& doc, TValue& value, RawData group);

  private:
    RawSlotsData m_content;
};

// Keeps densities per satellite and slot, and gives them out as JSON one satellite at a time.
class ModernizedSignalToNoiseBasicMessage : public BasicMessage {
  public:
    // Has no named values; setValue stores only 3 to 7.
    enum ESlotID : std::uint8_t {};
    // The order must match the table in getMessageTypeString, and emtUnknown must stay last so
    // that it lies outside that table.
    enum EMessageType : std::uint8_t {
        emtL1C = 0, emtL2C, emtL3, emtL5, emtE5A, emtE5B, emtE5AltBoc, emtE6, emtB2, emtB2A, emtB3, emtL6P, emtUnknown
    };
    using TSlotMap = std::map<std::uint8_t, std::map<ESlotID, std::uint8_t>>;

    ModernizedSignalToNoiseBasicMessage();
    ~ModernizedSignalToNoiseBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    // The index runs from zero over the satellites in ascending order; this overload is the one
    // that writes data.
    void getRapidJsonValue(TDocument& doc, TValue& value, int index) override;
    bool isMergeable() override { return true; }
    int mergeableLength() override { return static_cast<int>(m_satellites.size()); }
    static std::string getMessageTypeString(EMessageType type);
    static std::string getMessageTypeString(ESlotID slot, int usi);
    void clearData();
    void updateMapKeys();
    // The decoded satellites, read by the satellite list.
    const TSlotMap& satelliteMap() const { return m_satellites; }

  private:
    TSlotMap m_satellites;
    // Copy of the map's keys that gives each satellite a position; it is current only after
    // updateMapKeys.
    std::vector<std::uint8_t> m_keys;
};

// Holds only the finished signal map; the parsed record lives no longer than setValue.
class RawMeasurmentsBasicMessage : public BasicMessage {
  public:
    // Variants 0 and 1 fill extension and second, and variant 0 alone fills last. Elsewhere they
    // are zero.
    struct SlotRec {
        std::uint16_t first = 0;
        std::uint32_t signal = 0;
        std::uint16_t extension = 0;
        std::uint16_t second = 0;
        std::uint32_t last = 0;
    };
    struct SvData {
        std::uint32_t first = 0;
        std::uint8_t usi = 0;
        // The low four bits hold the number of slots less one.
        std::uint8_t slotCount = 0;
        std::vector<SlotRec> slots;
    };
    // layout holds the satellite count and the record variant, fifth the number of entries.
    struct RawMeas {
        std::uint16_t first = 0, second = 0;
        std::uint32_t third = 0, layout = 0, fifth = 0;
        std::vector<std::uint16_t> entries;
        std::vector<SvData> satellites;
    };

    RawMeasurmentsBasicMessage();
    ~RawMeasurmentsBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    void parseSignals(const RawMeas& record);
    // Returns a copy, so a later message does not change the caller's map.
    TUsiSignalsMap usiWithSignalsMap() const { return m_signals; }

  private:
    TUsiSignalsMap m_signals;
};
