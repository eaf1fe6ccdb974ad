// The per-session template store: the JSON text of every template a web session added, kept so
// that its owner can read it back and so that it is made again after a restart, and the Free
// Event values. Each store file is written whole (temporary, synced, renamed) after every change
// and before the change is answered, since on the receiver a restart is usually a power cut; a
// change that cannot be written is undone and refused.
//
// Sessions can only add to the template stores, so each is bounded: an entry's size, the entries
// and bytes of one session, and the bytes of the whole store. A template's size is what it holds
// in memory: its text and what reading it made. Only live sessions' templates are kept: those of
// an ended session go with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Template/TemplateParser.h"

class TemplateSerializer {
  public:
    struct STemplateDescriptor {
        std::uint16_t creator = 0;
        std::string body;
        std::string sessionId;
        // Its text and what reading it made (not stored: counted again at every start).
        std::size_t held = 0;
    };
    using TStore = std::map<std::string, STemplateDescriptor>;

    // The bounds of each of the two template stores (bytes a template holds, its text included).
    static constexpr std::size_t kMaxTemplateBytes = 256 * 1024;
    static constexpr std::size_t kMaxSessionTemplates = 32;
    static constexpr std::size_t kMaxSessionBytes = 1024 * 1024;
    static constexpr std::size_t kMaxStoreBytes = 4 * 1024 * 1024;

    // Why an add or a delete was refused: an HTTP status and the text for the client.
    struct SRefusal {
        int code = 0;
        std::string details;
    };

    void setTemplateParameterFile(const std::string& path) { m_parameterFile = path; }
    void setTemplateMessageFile(const std::string& path) { m_messageFile = path; }
    void setFreeEventFile(const std::string& path) { m_freeEventFile = path; }

    // True once the store file holds the template; otherwise nothing changed and refusal (when
    // given) says why. parsedBytes is what reading body made, counted with its text.
    bool addParameterTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                              const std::string& sessionId, SRefusal* refusal = nullptr,
                              std::size_t parsedBytes = 0);
    bool addMessageTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                            const std::string& sessionId, SRefusal* refusal = nullptr,
                            std::size_t parsedBytes = 0);
    // Whether an add of a template of `bytes` by the session would stay inside the parameter (or
    // message) store's bounds; before anything is parsed, with the text's bytes alone.
    bool admitsParameterTemplate(std::size_t bytes, const std::string& sessionId, SRefusal* refusal) const {
        return admits(m_parameters, bytes, sessionId, refusal);
    }
    bool admitsMessageTemplate(std::size_t bytes, const std::string& sessionId, SRefusal* refusal) const {
        return admits(m_messages, bytes, sessionId, refusal);
    }
    // What the parameter (or message) store holds, by registry name.
    const TStore& parameterStore() const { return m_parameters; }
    const TStore& messageStore() const { return m_messages; }
    // The 413 refusal of a template beyond kMaxTemplateBytes.
    static SRefusal tooLarge();
    // Forgets the templates of both stores whose session `ended` names and writes each store file
    // that lost one; the names forgotten, of either store.
    std::vector<std::string> forgetSessions(const std::function<bool(const std::string& sessionId)>& ended);
    // Forgets the descriptors under the names and writes the file once; false when none was
    // recorded, or (with refusal set) when the file could not be written and every one stays.
    bool deleteParameterTemplates(const std::vector<std::string>& names, SRefusal* refusal = nullptr);
    bool deleteMessageTemplates(const std::vector<std::string>& names, SRefusal* refusal = nullptr);
    bool deleteParameterTemplate(const std::string& name) { return deleteParameterTemplates({name}); }
    bool deleteMessageTemplate(const std::string& name) { return deleteMessageTemplates({name}); }
    std::string describeParameterTemplate(const std::string& plainName, const std::string& sessionId) const;
    std::string describeMessageTemplate(const std::string& plainName, const std::string& sessionId) const;
    bool saveParameterTemplate() const { return saveCustomTemplate(m_parameters, m_parameterFile); }
    bool saveMessageTemplate() const { return saveCustomTemplate(m_messages, m_messageFile); }
    bool restoreParameterTemplate(TTemplateMap& templates, TBasicObjectMap& basics);
    bool restoreMessageTemplate(TTemplateMap& templates, TBasicObjectMap& basics);
    bool saveFreeEvent(const TBasicObjectMap& basics) const;
    bool restoreFreeEvent(TBasicObjectMap& basics);
    // Why a stored Free Event value cannot be taken at a start (no UTF-8, a control character
    // the event line cannot carry); empty when it can.
    static std::string freeEventFault(const std::string& value);

  private:
    static bool addCustomTemplate(TStore& store, const std::string& name, std::uint16_t creator,
                                  const std::string& body, const std::string& sessionId, std::size_t held);
    static bool admits(const TStore& store, std::size_t bytes, const std::string& sessionId,
                       SRefusal* refusal);
    static bool addAndSave(TStore& store, const std::string& path, const std::string& name,
                           std::uint16_t creator, const std::string& body, const std::string& sessionId,
                           SRefusal* refusal, std::size_t parsedBytes);
    static bool deleteAndSave(TStore& store, const std::string& path, const std::vector<std::string>& names,
                              SRefusal* refusal);
    static std::string describeCustomTemplate(const TStore& store, const std::string& plainName,
                                              const std::string& sessionId);
    static bool saveCustomTemplate(const TStore& store, const std::string& path);
    static bool restoreCustomTemplate(TStore& store, const std::string& path, Template::ETemplateType type,
                                      TTemplateMap& templates, TBasicObjectMap& basics);

    TStore m_parameters;
    TStore m_messages;
    std::string m_parameterFile;
    std::string m_messageFile;
    std::string m_freeEventFile;
};
