// The text messages DL, RP and TX: the code tables, the block parser and their decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BasicMessage/BasicMessage.h"

namespace rvs_message_types {
// The four code functions return the code itself when it is not in their table, so callers need no
// error path.
std::string getDataLinkId(const std::string& code);
std::string getDataLinkDecoderId(const std::string& code);
std::string getReferenceStatoionDecoderId(const std::string& code);
std::string getTextMessageDecoderId(const std::string& code);
// Returns 0 both for an announced count of zero and for a text whose count can't be read.
std::int32_t getBlockCount(const std::string& text);
// As lexical_cast to a 32-bit unsigned: an optional sign and decimal digits, nothing else.
bool toUnsigned(const std::string& text, std::uint32_t& out);
// Returns one field list per block, in text order; lists may differ in length, so callers must
// check the size before indexing.
std::vector<std::vector<std::string>> getBlocksWithParameters(const std::string& text);
}  // namespace rvs_message_types

class DataLinkMessage : public BasicMessage {
  public:
    // The identifiers hold translated names, not the raw code letters.
    struct DLBlock {
        std::string dataLinkIdentifier, decoderIdentifier, referenceStation;
        std::uint32_t elapsedTime = 0, receivedMsg = 0, corruptedMsg = 0, quality = 0;
    };
    DataLinkMessage();
    ~DataLinkMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    // Public because the free template renderBlocks in the source file calls it on each decoder;
    // the name and signature must stay alike in all three classes.
    void getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& block);

  private:
    // Replaced as a whole by each setValue and read by getRapidJsonValue.
    std::vector<DLBlock> m_blocks;
};

class RefStationMessage : public BasicMessage {
  public:
    struct DLBlock {
        // setValue initialises these members by position, so their order must match the list
        // there.
        std::string geodeticId, latitude, longitude, altitude, antennaHeight, offsetAntennaENvalidator, offsetAntennaN,
            offsetAntennaE, decoderId, dataLinkId, RefStationId, antennaId, receiverType, fwVersion, PhyRefStationID;
    };
    RefStationMessage();
    ~RefStationMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& block);

  private:
    std::vector<DLBlock> m_blocks;
};

class TextMessage : public BasicMessage {
  public:
    struct DLBlock {
        std::string date, utc, stringvalue, decoderId, datalinkId, refstationId;
        // Compares all six texts, so a member added here also takes part in the duplicate check of
        // setValue.
        bool operator==(const DLBlock&) const = default;
    };
    TextMessage();
    ~TextMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& block);

  private:
    std::vector<DLBlock> m_blocks;
};
