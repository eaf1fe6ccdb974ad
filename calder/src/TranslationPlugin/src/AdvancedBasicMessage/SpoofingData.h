// Decoder of the RF status text message X1: the overall status and the interference entries.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BasicMessage/BasicMessage.h"

class SpoofingData : public BasicMessage {
  public:
    struct Data {
        struct FilterData {
            std::uint32_t frequency = 0, band = 0, status = 0;
        };
        std::uint32_t leading = 0;
        std::uint32_t status = 0;
        std::vector<FilterData> entries;
    };

    SpoofingData();
    ~SpoofingData() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    using BasicMessage::getRapidJsonValue;

  private:
    std::optional<Data> m_data;
};
