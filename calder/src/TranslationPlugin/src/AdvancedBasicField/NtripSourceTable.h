// The source table of the caster the NTRIP client is set to: one object per stream record.
#pragma once

#include "TBasicObject.h"

class NtripSourceTable : public TBasicObject {
  public:
    NtripSourceTable();
    ~NtripSourceTable() override = default;
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    using TBasicObject::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
};
