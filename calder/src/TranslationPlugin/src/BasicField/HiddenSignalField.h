// One element of a signal-lock list shown as a boolean setting of its own: read with the whole
// list, written as the whole list with the other elements at fixed states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TBasicObject.h"

class HiddenSignalField : public TBasicObject {
  public:
    HiddenSignalField(std::string path, std::uint32_t count, std::uint32_t index, std::vector<bool> states);

    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    using TBasicObject::getRapidJsonValue;
    void setValue(const std::string& value) override;

  private:
    std::string m_path;
    std::uint32_t m_count;
    std::uint32_t m_index;
    std::vector<bool> m_states;
};

class GpsL5Q : public HiddenSignalField {
    using HiddenSignalField::HiddenSignalField;
};
class QzssL1CD : public HiddenSignalField {
    using HiddenSignalField::HiddenSignalField;
};
class QzssL5Q : public HiddenSignalField {
    using HiddenSignalField::HiddenSignalField;
};
class GalileoE6B : public HiddenSignalField {
    using HiddenSignalField::HiddenSignalField;
};
