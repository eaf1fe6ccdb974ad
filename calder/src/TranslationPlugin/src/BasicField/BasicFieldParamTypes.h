// The typed parameters of receiver settings: each renders the receiver's reply (or one item of
// a parsed reply) as JSON and turns a request value into TOLK value text.
#pragma once

#include <string>
#include <vector>

#include "BasicFieldParam.h"

#define ZEK_BFP_TYPE(Name, Enum)                                                                   \
    class Name : public BasicFieldParam {                                                          \
      public:                                                                                      \
        Name() { setType(Enum); }                                                                  \
        void getRapidJsonValue(TDocument& doc, TValue& value, const std::string& replyText) override; \
        void getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) override;               \
        bool toTOLK(const std::string& in, std::string& out) override;                             \
    };

ZEK_BFP_TYPE(BasicFieldParam_efbtBoolean, efbtBoolean)
ZEK_BFP_TYPE(BasicFieldParam_efbtInteger, efbtInteger)
ZEK_BFP_TYPE(BasicFieldParam_efbtFloat, efbtFloat)
ZEK_BFP_TYPE(BasicFieldParam_efbtMessage, efbtMessage)
ZEK_BFP_TYPE(BasicFieldParam_efbtString, efbtString)
ZEK_BFP_TYPE(BasicFieldParam_efbtQString, efbtQString)
ZEK_BFP_TYPE(BasicFieldParam_efbtArrayBoolean, efbtArrayBoolean)
ZEK_BFP_TYPE(BasicFieldParam_efbtArrayInteger, efbtArrayInteger)
ZEK_BFP_TYPE(BasicFieldParam_efbtArrayFloat, efbtArrayFloat)
ZEK_BFP_TYPE(BasicFieldParam_efbtArrayString, efbtArrayString)
ZEK_BFP_TYPE(BasicFieldParam_efbtList, efbtList)
ZEK_BFP_TYPE(BasicFieldParam_efbtArrayList, efbtArrayList)
ZEK_BFP_TYPE(BasicFieldParam_efbtDate, efbtDate)
ZEK_BFP_TYPE(BasicFieldParam_efbtTime, efbtTime)
ZEK_BFP_TYPE(BasicFieldParam_efbtArray, efbtArray)
ZEK_BFP_TYPE(BasicFieldParam_efbtObject, efbtObject)

#undef ZEK_BFP_TYPE

class BasicMessage;

class BasicFieldParam_efbtArrayMessage : public BasicFieldParam {
  public:
    BasicFieldParam_efbtArrayMessage() { setType(efbtArrayMessage); }
    void getRapidJsonValue(TDocument& doc, TValue& value, const std::string& replyText) override;
    void getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) override;
    bool toTOLK(const std::string& in, std::string& out) override;
    // Groups of five tokens (name, period, phase, count, flags) as an indented JSON object.
    std::string tolkTokensToJson(std::vector<std::string>& tokens);
    bool jsonToVector(const std::string& json, std::vector<std::string>& texts);
};

// The typed parameter that a type text selects; the String class for an unknown text.
std::shared_ptr<BasicFieldParam> makeBasicFieldParam(BasicFieldParam::EBasicFieldType type);
