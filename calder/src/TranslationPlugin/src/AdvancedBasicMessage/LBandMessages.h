// Decoders of the L-band correction-service messages: service status (S1), subscription (S2)
// and tracking information (LB).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BasicMessage/BasicMessage.h"

namespace lband {

class S1Message : public BasicMessage {
  public:
    struct Block {
        std::uint8_t serviceType = 0;
        std::uint8_t reserved = 0;
        std::uint32_t status = 0;
        std::uint16_t solutionMode = 0;
        std::uint16_t stationId = 0;
        std::uint16_t goodMessages = 0;
        std::uint16_t badMessages = 0;
    };
    S1Message();
    ~S1Message() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getLBandBlockJsonValue(TDocument& doc, TValue& value, const Block& block);
    void addStatus(TDocument& doc, TValue& value, std::uint32_t status, const std::map<std::string, std::int32_t>& names);
    void addOmniStarSolutionMode(TDocument& doc, TValue& value, std::uint16_t code);
    void addTerraStarSolutionMode(TDocument& doc, TValue& value, std::uint16_t code);
    void addOmniStarStationId(TDocument& doc, TValue& value, std::uint16_t code);
    void addTerraStarStationId(TDocument& doc, TValue& value, std::uint16_t code);

  private:
    std::int32_t blockCount = 0;
    std::vector<Block> blocks;
};

class S2Message : public BasicMessage {
  public:
    struct Block {
        std::uint8_t serviceType = 0;
        std::uint8_t reserved = 0;
        std::uint16_t flags = 0;
        std::uint32_t expirationSeconds = 0;
        std::string subscriptionId;
        std::string engineVersion;
    };
    S2Message();
    ~S2Message() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getLBandBlockJsonValue(TDocument& doc, TValue& value, const Block& block);
    void addService(TDocument& doc, TValue& value, char serviceType, std::int16_t flags);
    void addPositionModes(TDocument& doc, TValue& value, char serviceType, std::int16_t flags);
    void addSatelliteSystems(TDocument& doc, TValue& value, std::int16_t flags);
    void addExpirationDate(TDocument& doc, TValue& value, std::uint16_t flags, std::uint32_t seconds);
    void addSubscriptionId(TDocument& doc, TValue& value, const std::string& text);
    void addEngineVersion(TDocument& doc, TValue& value, const std::string& text);

  private:
    std::int32_t blockCount = 0;
    std::vector<Block> blocks;
};

class LBMessage : public BasicMessage {
  public:
    LBMessage();
    ~LBMessage() override = default;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
};

}  // namespace lband
