// A receiver setting: builds the TOLK lines that read, write, enable or disable it, and renders
// the receiver's reply through its first parameter.
#pragma once

#include <string>
#include <vector>

#include "BasicFieldParam.h"
#include "TBasicObject.h"

class BasicField : public TBasicObject {
  public:
    // Its value is the receiver's (a Free Event's, with no time-out, is calder's own).
    BasicField() { setFollowsReceiver(true); }

    void setValue(const std::string& value) override;
    std::string getValue() override;
    void setFriendlyName(const std::string& t) override { m_friendlyName = t; }
    std::string getFriendlyName() override { return m_friendlyName; }
    void setExportByDefault(const std::string& t) override { m_exportByDefault = t; }
    std::string getExportByDefault() override { return m_exportByDefault; }
    void setImportByDefault(const std::string& t) override { m_importByDefault = t; }
    std::string getImportByDefault() override { return m_importByDefault; }
    void setReadOnly(const std::string& t) override { m_readOnly = t; }
    std::string getReadOnly() override { return m_readOnly; }
    void setWriteOnly(const std::string& t) override { m_writeOnly = t; }
    std::string getWriteOnly() override { return m_writeOnly; }
    std::string getTOLKCommand() override;
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    bool takeWritten(const std::string& value, std::string& errorText) override;
    void dump() override;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    using TBasicObject::getRapidJsonValue;

    void setType(const std::string& type) { m_type = type; }
    std::string getType() const { return m_type; }
    static int typeFromStringToEnum(const std::string& text);
    int getTypeEnum() const { return typeFromStringToEnum(m_type); }

    bool jsonBodyToTOLK(const std::string& requestBody, const std::string& value,
                        const std::shared_ptr<TBasicParam>& parameter, std::string& out);
    void appendCustomEvents(std::vector<std::string>& lines);
    void appendCustomFreeEvent(const std::string& key, std::vector<std::string>& lines);
    // A request member's value as a Free Event keeps it: a JSON string's text, anything else as
    // its JSON text ("1.5", "true").
    static std::string eventText(const std::string& member);

  protected:
    BasicFieldParam* firstParam() const;

  private:
    std::vector<std::string> buildLines(ECommandType command, const std::string& objectName, const std::string& value,
                                        const std::string& requestBody, std::string& replyTag, std::string& errorText,
                                        const std::string& instance, const std::string& portPath,
                                        const std::string& sessionId);
    void buildSet(std::vector<std::string>& lines, const std::string& objectName, const std::string& value,
                  const std::string& requestBody, std::string& replyTag, std::string& errorText,
                  const std::string& instance, const std::string& portPath, const std::string& sessionId);

    // The path of the last print line: Brandel's verbose print echoes it before the value.
    std::string m_printedPath;
    std::string m_eventText;
    std::string m_friendlyName;
    std::string m_type;
    std::string m_exportByDefault;
    std::string m_importByDefault;
    std::string m_readOnly;
    std::string m_writeOnly;
};
