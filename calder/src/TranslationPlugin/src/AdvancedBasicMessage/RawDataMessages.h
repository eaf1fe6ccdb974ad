// Decoders that render raw bytes as decimal texts: the pseudorange smoothing corrections (C1,
// CC, C2, C3), the raw navigation data (GD, LD, BN, IN, MD) and the SBAS raw data (WD).
#pragma once

#include <string>
#include <vector>

#include "BasicMessage/BasicMessage.h"

// Six-byte groups (two bytes of correction, four of interval) and the checksum byte.
class SmoothingCorrectionsMessageBase : public BasicMessage {
  public:
    // Both members are decimal texts rather than numbers, and one Smooth stands for one six-byte
    // group of the body.
    struct Smooth {
        std::string value, interval;
    };
    struct S_L2C {
        std::vector<Smooth> smooth;
    };
    using BasicMessage::setValue;
    // The using-declaration before this keeps any other base overloads of setValue callable on
    // this class; without it this override would hide them by name. The same pairing is repeated
    // for getRapidJsonValue and in the other decoders.
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getS_L2CJsonValue(TDocument& doc, TValue& value, Smooth smooth);

  protected:
    // Protected, so the base exists only as part of a derived decoder, which has to supply its
    // message name.
    explicit SmoothingCorrectionsMessageBase(const char* name) { setName(name); }

  private:
    S_L2C m_content;
};

// The generated decoders differ only in class name and message name. Parsing and rendering stay in
// the base, so a change there reaches all four. The macro is undefined after its last use, which
// keeps it out of the files that include this header.
#define ZEK_SMOOTHING_DECODER(Class, Name)                                  \
    class Class : public SmoothingCorrectionsMessageBase {                  \
      public:                                                               \
        Class() : SmoothingCorrectionsMessageBase(Name) {}                  \
        ~Class() override = default;                                        \
    };
ZEK_SMOOTHING_DECODER(PseudorangeSmoothingCorrectionsMessage, "rvs/C1")
ZEK_SMOOTHING_DECODER(L1PseudorangeSmoothingCorrectionsMessage, "rvs/CC")
ZEK_SMOOTHING_DECODER(L2PseudorangeSmoothingCorrectionsMessage, "rvs/C2")
ZEK_SMOOTHING_DECODER(GPSL2CGlonassL2CAPseudorangeSmoothingCorrectionsMessage, "rvs/C3")
#undef ZEK_SMOOTHING_DECODER

// A record-size byte, records of S bytes (satellite, count, S - 2 data bytes), the checksum byte.
class RawNavDataMessageBase : public BasicMessage {
  public:
    struct SatData {
        std::string satellite, count, data;
    };
    // recordSize is a text of its own, separate from m_size, the number that the constructor fixes
    // for each decoder.
    struct NavData {
        std::string recordSize;
        std::vector<SatData> records;
    };
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    // The derived classes expose this one renderer under their own method names, so a change here
    // shows in all of them.
    void getRecordJsonValue(TDocument& doc, TValue& value, SatData record);

  protected:
    // firstKey is kept as a bare pointer and not copied, so it must outlive the object; the
    // derived classes pass string literals, which do. recordSize includes the satellite and count
    // bytes: 42 leaves 40 data bytes.
    RawNavDataMessageBase(const char* name, const char* firstKey, std::size_t recordSize)
        : m_firstKey(firstKey), m_size(recordSize) {
        setName(name);
    }

  private:
    const char* m_firstKey;
    std::size_t m_size;
    NavData m_content;
};

class GpsRawNavDataMessage : public RawNavDataMessageBase {
  public:
    using GlnNavData = NavData;
    GpsRawNavDataMessage() : RawNavDataMessageBase("rvs/GD", "prn", 42) {}
    void getGlnNavJsonValue(TDocument& doc, TValue& value, SatData record) { getRecordJsonValue(doc, value, record); }
};
// Records of 18 bytes leave 16 data bytes. The first key is "fnc" here, where the other four
// decoders pass "prn".
class GlonassRawNavDataMessage : public RawNavDataMessageBase {
  public:
    using GlnNavData = NavData;
    GlonassRawNavDataMessage() : RawNavDataMessageBase("rvs/LD", "fnc", 18) {}
    void getGlnNavJsonValue(TDocument& doc, TValue& value, SatData record) { getRecordJsonValue(doc, value, record); }
};
// Records of 34 bytes leave 32 data bytes.
class BeiDouRawNavigationDataMessage : public RawNavDataMessageBase {
  public:
    using BDSNavData = NavData;
    BeiDouRawNavigationDataMessage() : RawNavDataMessageBase("rvs/BN", "prn", 34) {}
    void getBDSNavJsonValue(TDocument& doc, TValue& value, SatData record) { getRecordJsonValue(doc, value, record); }
};
// Passes the same key and record size as the GPS decoder; of the three base arguments only the
// message name differs.
class IrnssL5SpsRawBitStreamMessage : public RawNavDataMessageBase {
  public:
    using BDSNavData = NavData;
    IrnssL5SpsRawBitStreamMessage() : RawNavDataMessageBase("rvs/IN", "prn", 42) {}
    void getBDSNavJsonValue(TDocument& doc, TValue& value, SatData record) { getRecordJsonValue(doc, value, record); }
};
// Records of 66 bytes leave 64 data bytes.
class GalileoCommercialServiceNavigationDataMessage : public RawNavDataMessageBase {
  public:
    using GalileoE6BNavData = NavData;
    GalileoCommercialServiceNavigationDataMessage() : RawNavDataMessageBase("rvs/MD", "prn", 66) {}
    void getGalileoE6BNavJsonValue(TDocument& doc, TValue& value, SatData record) {
        getRecordJsonValue(doc, value, record);
    }
};

// Holds one fixed set of five texts instead of a list of records, so it derives from BasicMessage
// directly.
class SbasRawDataMessage : public BasicMessage {
  public:
    struct SbasRawMessage {
        std::string sys1, sys2, type, time, data;
    };
    SbasRawDataMessage() { setName("rvs/WD"); }
    ~SbasRawDataMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;

  private:
    SbasRawMessage m_content;
};
