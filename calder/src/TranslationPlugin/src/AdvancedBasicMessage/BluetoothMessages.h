// Decoders of the Bluetooth messages: link status (Bs), device discovery (BD), service
// discovery (SD) and client events (BE). The last three collect until the next rendering.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "BasicMessage/BasicMessage.h"

namespace bt {

// At most this many entries wait for a rendering; older ones go.
constexpr std::size_t kMaxCollected = 256;

class BsMessage : public BasicMessage {
  public:
    struct Block {
        std::uint32_t portType = 0;
        char portLetter = 0;
        std::string address;
        std::int16_t rssi = 0;
        std::uint16_t sq = 0;
    };
    BsMessage();
    ~BsMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getBsBlockJsonValue(TDocument& doc, TValue& value, const Block& block);

  private:
    std::int32_t blockCount = 0;
    std::vector<Block> blocks;
};

// The collecting decoders' list with its bound.
template <class Block>
class Collected {
  public:
    void add(Block b);
    std::deque<Block> take() { return std::exchange(m_blocks, {}); }
    std::size_t size() const { return m_blocks.size(); }

  private:
    std::deque<Block> m_blocks;
    bool m_warned = false;
};

class BDMessage : public BasicMessage {
  public:
    struct Block {
        std::string address;
        std::string name;
        std::uint32_t deviceclass = 0;
        std::int8_t rssi = 0;
        std::uint8_t sq = 0;
    };
    BDMessage();
    ~BDMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getBDBlockJsonValue(TDocument& doc, TValue& value, const Block& block);
    static Block getBtDevice(const std::vector<std::uint8_t>& body);
    std::size_t pending() const { return blocks.size(); }

  private:
    Collected<Block> blocks;
};

class SDMessage : public BasicMessage {
  public:
    struct Block {
        std::uint8_t format = 0;
        std::string address;
        double curLat = 0, curLon = 0, curH = 0;
        std::uint8_t validBase = 0;
        std::uint8_t linksAllowed = 0;
        double baseLat = 0, baseLon = 0, baseH = 0;
        std::uint16_t baseId = 0;
        std::uint8_t commentLength = 0;
        std::string comment;
    };
    SDMessage();
    ~SDMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getSDBlockJsonValue(TDocument& doc, TValue& value, const Block& block);
    bool discoveryFinished = false;
    std::size_t pending() const { return blocks.size(); }

  private:
    Collected<Block> blocks;
};

class BEMessage : public BasicMessage {
  public:
    struct Block {
        std::uint8_t eventOriginator = 0;
        std::string address;
        std::string eventType;
        std::string code;
    };
    BEMessage();
    ~BEMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getBEBlockJsonValue(TDocument& doc, TValue& value, const Block& block);
    static std::string getEventType(std::uint8_t number);
    static std::string getCode(std::uint8_t number);
    std::size_t pending() const { return blocks.size(); }

  private:
    Collected<Block> blocks;
};

}  // namespace bt
