// Owner of every definition the web back end serves: the basic fields, modem settings and
// messages, the parameter, modem and message templates, the message sets, the per-session
// templates and the Free Event values. Built once (the whole load runs in the constructor); its
// destructor writes the per-session data back.
//
// One reader-writer lock guards the maps: look-ups and name lists share it; adding, removing and
// describing per-session templates take it alone. Rendering a template is serialised by the
// template's own mutex, not by this lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "TBasicObject.h"
#include "Template/Template.h"
#include "Template/TemplateParser.h"
#include "TemplateSerializer/TemplateSerializer.h"

class BasicMessage;

class TemplateManager {
  public:
    static TemplateManager& getInstance();
    // Destroys the instance as at exit (its stores are written); the next getInstance builds it
    // again from the configuration. For tests.
    static void resetInstance();

    TemplateManager();
    ~TemplateManager();
    TemplateManager(const TemplateManager&) = delete;
    TemplateManager& operator=(const TemplateManager&) = delete;

    bool isInitialized() const { return m_initialized; }
    std::string getInternalSessionID() const { return m_internal_session_id; }

    std::shared_ptr<TBasicObject> getBasicField(const std::string& key) const;
    // The same without the log line of a miss.
    std::shared_ptr<TBasicObject> findBasicField(const std::string& key) const;
    std::shared_ptr<TBasicObject> getBasicMessage(const std::string& key) const;
    std::shared_ptr<TBasicObject> getBasicModem(const std::string& key) const;
    std::shared_ptr<Template> getTemplate(const std::string& name) const;
    std::shared_ptr<Template> getTemplate(const std::string& name, const std::string& sessionId) const;
    std::shared_ptr<Template> getMessageTemplate(const std::string& name) const;
    std::shared_ptr<Template> getMessageTemplate(const std::string& name, const std::string& sessionId) const;
    bool searchMessageTemplate(const std::vector<std::shared_ptr<BasicMessage>>& messages,
                               std::shared_ptr<Template>& out) const;

    bool templateIsPresent(const std::string& name, int type) const;
    bool templateIsPresent(const std::string& name, const std::string& sessionId, int type) const;
    std::vector<std::string> getTemplatesNames(int type, const std::string& sessionId, bool strip) const;
    std::vector<std::string> getParameterTemplatesNames(const std::string& sessionId, bool strip) const;
    std::vector<std::string> getMessageTemplatesNames(const std::string& sessionId, bool strip) const;
    std::vector<std::string> getBasicFieldsNames() const;
    std::vector<std::string> getBasicMessagesNames() const;
    std::vector<std::string> getBasicModemNames() const;

    // An add or a removal is true once the store file holds it; when the store's bounds or its
    // save refuse it, nothing changes and refusal (when given) says why.
    using SRefusal = TemplateSerializer::SRefusal;
    bool addTemplate(const std::string& json, std::uint16_t creatorGroup, const std::string& sessionId,
                     int type, SRefusal* refusal = nullptr);
    bool addParameterTemplate(const std::string& json, std::uint16_t creatorGroup,
                              const std::string& sessionId, SRefusal* refusal = nullptr);
    bool addModemTemplate(const std::string& json, std::uint16_t creatorGroup, const std::string& sessionId,
                          SRefusal* refusal = nullptr);
    bool addMessageTemplate(const std::string& json, std::uint16_t creatorGroup, const std::string& sessionId,
                            SRefusal* refusal = nullptr);
    bool removeTemplate(const std::string& name, int type, SRefusal* refusal = nullptr);
    // Removes the per-session templates of every session that is no longer active (logged out,
    // ended, evicted or expired), from the registry and the store files; the registry names
    // removed. An add does it first, so the stores' bounds count live sessions only.
    std::size_t forgetEndedSessions();
    bool removeParameterTemplate(const std::string& name, SRefusal* refusal = nullptr);
    bool removeMessageTemplate(const std::string& name, SRefusal* refusal = nullptr);
    // Gives `field` the Free Event value the receiver has taken and writes the values; true when
    // written, when no file is configured, or when `field` is no field of this registry (so not
    // kept). A value that cannot be written is undone.
    bool storeFreeEvent(TBasicObject* field, const std::string& value);
    std::string describeTemplate(const std::string& name, const std::string& sessionId, int type);
    std::string describeParameterTemplate(const std::string& name, const std::string& sessionId);
    std::string describeMessageTemplate(const std::string& name, const std::string& sessionId);

    std::vector<std::string> getTOLK(TBasicObject::ECommandType command, const std::string& key,
                                     const std::string& value, const std::string& requestBody,
                                     std::string& errorText);
    std::vector<std::string> getBasicFieldsCommandOfDefMsgSet() const;
    void cleanCache();
    void hideBasicField(const std::string& key);

    void dumpBasicFields() const;
    void dumpTemplates() const;
    void dumpBasicMessages() const;

    // Reads every regular file below path (sorted), or the one file path names, as field (kind 0)
    // or modem (kind 1) definitions; the number of files read.
    static int loadFieldDefinitions(const std::string& path, TBasicObjectMap& map, int kind);

    // The maps themselves, without the lock: for the start-up steps and tests only.
    TBasicObjectMap& basicFields() { return m_basic_fields; }
    TBasicObjectMap& basicMessages() { return m_basic_messages; }
    TBasicObjectMap& basicModem() { return m_basic_modem; }
    void loadCustomSignalBasicFields();

  private:
    void initializeInternalSessionID();
    void loadAdvancedBasicFields();
    void loadCustomDefaultValues();
    void loadAdvancedBasicMessages();
    void loadAdvancedMessageTemplates();
    void buildAndLoadExportTemplate();
    bool addSessionTemplate(const std::string& json, std::uint16_t creatorGroup, const std::string& sessionId,
                            Template::ETemplateType type, SRefusal* refusal);
    bool removeSessionTemplates(TTemplateMap& templates, const std::string& name, bool message,
                                SRefusal* refusal);
    std::size_t forgetEndedSessionsLocked();
    // The stored templates, other than those named, whose references reach target; empty if none.
    std::string storedUsersOf(bool message, const std::string& target,
                              const std::vector<std::string>& names) const;
    // The first stored template of the session that names `name` (through any level) and that,
    // read again as the next start reads it, would pass the bound of one template; empty when none.
    std::string overgrownReferrer(const TTemplateMap& templates, TBasicObjectMap& basics,
                                  Template::ETemplateType type, const std::string& sessionId,
                                  const std::string& name) const;
    // The names from `name` back to itself ("/a -> /b -> /a") when the template `json` names, by
    // name and through the session's stored templates, leads back to it: a start, which reads
    // each stored template after those it names, could then read none of them. Empty when not.
    std::string referenceCycle(Template::ETemplateType type, const std::string& sessionId,
                               const std::string& name, const std::string& json) const;

    TBasicObjectMap m_basic_fields;
    TTemplateMap m_templates;
    TBasicObjectMap m_basic_messages;
    TTemplateMap m_message_templates;
    TBasicObjectMap m_basic_modem;
    TemplateSerializer m_serializer;
    bool m_initialized = false;
    std::string m_internal_session_id;
    mutable std::shared_mutex m_lock;
    // One Free Event save at a time, so that an older snapshot never lands after a newer one.
    std::mutex m_eventLock;
};
