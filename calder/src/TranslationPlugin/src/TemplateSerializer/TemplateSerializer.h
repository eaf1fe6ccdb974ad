// The per-session template store: the JSON text of every template a web session added, kept so
// that its owner can read it back and so that it is made again after a restart, and the Free
// Event values. Each store file is written whole after every change (and at exit), since on the
// receiver a restart is usually a power cut.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Template/TemplateParser.h"

class TemplateSerializer {
  public:
    struct STemplateDescriptor {
        std::uint16_t creator = 0;
        std::string body;
        std::string sessionId;
    };
    using TStore = std::map<std::string, STemplateDescriptor>;

    void setTemplateParameterFile(const std::string& path) { m_parameterFile = path; }
    void setTemplateMessageFile(const std::string& path) { m_messageFile = path; }
    void setFreeEventFile(const std::string& path) { m_freeEventFile = path; }

    bool addParameterTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                              const std::string& sessionId);
    bool addMessageTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                            const std::string& sessionId);
    bool deleteParameterTemplate(const std::string& name);
    bool deleteMessageTemplate(const std::string& name);
    std::string describeParameterTemplate(const std::string& plainName, const std::string& sessionId) const;
    std::string describeMessageTemplate(const std::string& plainName, const std::string& sessionId) const;
    bool saveParameterTemplate() const { return saveCustomTemplate(m_parameters, m_parameterFile); }
    bool saveMessageTemplate() const { return saveCustomTemplate(m_messages, m_messageFile); }
    bool restoreParameterTemplate(TTemplateMap& templates, TBasicObjectMap& basics);
    bool restoreMessageTemplate(TTemplateMap& templates, TBasicObjectMap& basics);
    bool saveFreeEvent(const TBasicObjectMap& basics) const;
    bool restoreFreeEvent(TBasicObjectMap& basics);

  private:
    static bool addCustomTemplate(TStore& store, const std::string& name, std::uint16_t creator,
                                  const std::string& body, const std::string& sessionId);
    static bool deleteCustomTemplate(TStore& store, const std::string& name);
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

namespace zek::calder::files {
// Writes text to path through a temporary file in the same folder and a rename, so that a cut
// leaves the old file or the new one whole.
bool writeWhole(const std::string& path, const std::string& text);
}  // namespace zek::calder::files
