// The parameter of a receiver setting: one parameter element of a definition file, with its
// type, filters, value texts and the conversions between JSON request values, TOLK value texts
// and TOLK replies.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "TBasicObject.h"

class BasicFieldParam : public TBasicParam {
  public:
    enum EBasicFieldType {
        efbtNone = 0,
        efbtBoolean = 1,
        efbtInteger = 2,
        efbtFloat = 3,
        efbtMessage = 4,
        efbtString = 5,
        efbtQString = 6,
        efbtArrayBoolean = 7,
        efbtArrayInteger = 8,
        efbtArrayFloat = 9,
        efbtArrayMessage = 10,
        efbtArrayString = 11,
        efbtList = 12,
        efbtArrayList = 13,
        efbtDate = 14,
        efbtTime = 15,
        efbtArray = 16,
        efbtObject = 17
    };

    BasicFieldParam() = default;

    void getRapidJsonValue(TDocument& doc, TValue& value, const std::string& replyText) override;
    void getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) override;
    std::string get_receiver_model() const override { return m_receiverModels; }
    bool toTOLK(const std::string& in, std::string& out) override;
    void dump() override;

    void set_firmware_version(const std::string& t) { m_firmwareVersions = t; }
    std::string get_firmware_version() const { return m_firmwareVersions; }
    void set_board_model(const std::string& t) { m_boardModels = t; }
    std::string get_board_model() const { return m_boardModels; }
    void set_receiver_model(const std::string& t) { m_receiverModels = t; }
    void setTrue(const std::string& t) { m_true = t; }
    std::string getTrue() const { return m_true; }
    void setFalse(const std::string& t) { m_false = t; }
    std::string getFalse() const { return m_false; }
    void setTest(const std::string& t) { m_test = t; }
    std::string getTest() const { return m_test; }
    void setDefault(const std::string& t) { m_default = t; }
    std::string getDefault() const { return m_default; }
    void setHasKey(const std::string& t) { m_hasKey = t; }
    std::string getHasKey() const { return m_hasKey; }
    void setJsonType(const std::string& t) { m_jsonType = t; }
    std::string getJsonType() const { return m_jsonType; }
    void setRadix() { m_radix = true; }
    bool isRadix() const { return m_radix; }
    void setIndex(const std::string& text);
    int getIndex() const { return m_index; }
    void setType(EBasicFieldType type) { m_type = type; }
    void setType(const std::string& text) { m_type = typeFromStringToEnum(text); }
    std::string getType() const { return typeFromEnumToString(m_type); }
    EBasicFieldType getTypeEnum() const { return m_type; }
    void setLastValue(const std::string& value);
    std::string getLastValue() const { return m_lastValue; }
    const std::string& lastValue() const { return m_lastValue; }
    // The last value as the receiver answered it, its quotes kept: a text's own quotes.
    const std::string& lastText() const { return m_lastText; }

    static EBasicFieldType typeFromStringToEnum(const std::string& text);
    static std::string typeFromEnumToString(int type);

    // Request side: JSON value text to TOLK value text, appended to out.
    bool scalarToTolk(const std::string& value, std::string& out);
    bool booleanToTolk(const std::string& value, std::string& out);
    bool arrayNumericToTolk(const std::string& value, std::string& out);
    bool arrayBooleanToTolk(const std::string& value, std::string& out);
    bool arrayMessageToTolk(const std::string& value, std::string& out);
    bool listToTolk(std::string& in, std::string& out);
    bool nameToTolk(cJSON* node, std::string& out);
    bool nameToTolk(const std::string& text, std::string& out);
    bool nameArrayToTolk(const std::string& text, std::list<std::string>& out);
    bool fileToTolk(const std::string& text, std::string& out);
    bool messageToTolk(cJSON* node, std::string& out, std::string separator);
    bool messageToTolk(const std::string& text, std::string& out, const std::string& separator);
    bool messageArrayToTolk(const std::string& text, std::list<std::string>& out, const std::string& separator);
    bool messageSetToTolk(const std::string& text, std::list<std::string>& out);
    bool portToTolk(const std::string& text, std::list<std::string>& out);

    // Reply side.
    static void tolkArrayPreprocess(std::string& text);
    static void tolkStringTokenize(std::string& text, std::vector<std::string>& out);
    static std::vector<std::string> listToJSON(std::string& text);
    static void dateToJSON(std::string& in, std::string& out);
    // Throws boost::bad_lexical_cast on a text that is not a 32-bit integer.
    static void timeToJSON(const std::string& in, std::string& out);
    static bool jsonToPair(const std::string& text, const std::string& key, std::pair<std::string, std::string>& out);

  protected:
    std::string m_firmwareVersions;
    std::string m_boardModels;
    std::string m_receiverModels;
    std::string m_true;
    std::string m_false;
    bool m_radix = false;
    int m_index = -1;
    std::string m_test;
    std::string m_default;
    EBasicFieldType m_type = efbtNone;
    std::string m_lastValue;
    std::string m_lastText;
    std::string m_hasKey = "false";
    std::string m_jsonType;
};

namespace zek::calder::text {
void eraseAll(std::string& text, const std::string& what);
void replaceAll(std::string& text, const std::string& what, const std::string& with);
// Cut at any of seps; empty pieces kept unless compressed.
std::vector<std::string> split(const std::string& text, const std::string& seps, bool compress = false);
std::string trim(const std::string& text);
// One complete JSON text by RapidJSON's default rules into a copy made with doc's allocator;
// null when it does not parse.
void parseInto(TDocument& doc, TValue& value, const std::string& text);
}  // namespace zek::calder::text
