// A setting of the fitted radio modem: Satel and Alinco radios get their own command texts,
// the maker's radios TOLK lines; the radio's answer renders through the first parameter.
#pragma once

#include <memory>
#include <string>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParam.h"
#include "radio/RadioData.h"

class BasicModemParam : public BasicFieldParam {
  public:
    BasicModemParam() = default;
    void getRapidJsonValue(TDocument& doc, TValue& value, const std::string& replyText) override;
    using BasicFieldParam::getRapidJsonValue;
    bool toTOLK(const std::string& in, std::string& out) override;
    bool listToTolk(std::string& value, std::string& out);
};

class BasicModem : public BasicField {
  public:
    BasicModem();
    // Tests give the model and the generators of their own.
    BasicModem(std::string model, std::unique_ptr<RadioData> radio);

    std::string getValue() override;
    void setValue(const std::string& value) override;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    using BasicField::getRapidJsonValue;
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    std::string genSetCommand(std::shared_ptr<TBasicParam> param, const std::string& value) const;
    std::string genGetCommand(std::shared_ptr<TBasicParam> param) const;

  private:
    std::string modemModel;
    std::unique_ptr<RadioData> radioData;
};
