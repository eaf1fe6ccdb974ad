// Owner of every basic object of the back end: the receiver settings, radio settings and
// messages read from their definition files at start, and the hidden signal fields. The
// template side here is the small form the object model needs; the template classes extend it.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TBasicObject.h"
#include "Template/Template.h"

class BasicMessage;

using TBasicObjectMap = std::map<std::string, std::shared_ptr<TBasicObject>>;

class TemplateManager {
  public:
    static TemplateManager& getInstance();

    // Reads the definition folders named in the configuration.
    void loadDefinitions();

    std::shared_ptr<TBasicObject> getBasicField(const std::string& key);
    std::vector<std::string> getTOLK(TBasicObject::ECommandType command, const std::string& key,
                                     const std::string& value, const std::string& requestBody, std::string& errorText);
    std::shared_ptr<Template> getMessageTemplate(const std::string& name, const std::string& sessionId);
    bool searchMessageTemplate(const std::list<std::shared_ptr<BasicMessage>>& messages,
                               std::shared_ptr<Template>& found);
    void hideBasicField(const std::string& key);
    void loadCustomSignalBasicFields();

    TBasicObjectMap& basicFields() { return m_basicFields; }
    TBasicObjectMap& basicModem() { return m_basicModem; }
    TBasicObjectMap& basicMessages() { return m_basicMessages; }
    std::map<std::string, std::shared_ptr<Template>>& messageTemplates() { return m_messageTemplates; }

    // Reads every regular file below path (sorted), or the one file path names, as field (kind 0)
    // or modem (kind 1) definitions; the number of files read.
    static int loadFieldDefinitions(const std::string& path, TBasicObjectMap& map, int kind);

  private:
    TemplateManager() = default;

    TBasicObjectMap m_basicFields;
    TBasicObjectMap m_basicModem;
    TBasicObjectMap m_basicMessages;
    std::map<std::string, std::shared_ptr<Template>> m_messageTemplates;
};
