// A template: the named, ordered set of entries that one API path addresses. It renders itself
// as JSON for a user group, and turns a request body into the basic objects it addresses and
// their TOLK command lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Permission.h"
#include "TBasicObject.h"
#include "Template/TemplateProperty.h"

class BasicMessage;
class JSONRequest;
struct cJSON;

// One collected object: the object, then its part of the body (JSON text) and its path.
using TBasicObjectEntry = std::pair<std::shared_ptr<TBasicObject>, std::pair<std::string, std::string>>;
// What one read collects. Entries that name templates stand for many, so the read counts what it
// makes as it goes and gives up whole at Template::kMaxRenderingBytes.
struct TBasicObjectsList : std::vector<TBasicObjectEntry> {
    // The collected objects' slots and texts, the refusals' and the paths' texts.
    std::size_t bytes = 0;
    // Given up: nothing was kept, and nothing is to be used of it.
    bool tooLarge = false;
};

class Template {
  public:
    // Also the keys of the request managers; 2, 3, 5 and 6 name no template.
    enum ETemplateType : std::int32_t {
        ettMessage = 0,
        ettParameter = 1,
        ettStdTerminal = 2,
        ettExclTerminal = 3,
        ettModem = 4,
        ettConfiguration = 5,
        ettImportExport = 6
    };

    explicit Template(ETemplateType type);
    virtual ~Template() = default;
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;

    // The registry name of a per-session template.
    static std::string addSessionId(const std::string& sessionId, const std::string& name) {
        return "/" + sessionId + name;
    }
    // A registry name fit for a log line: the session's id shown by its short reference.
    static std::string shownName(const std::string& name, const std::string& sessionId);

    // What one rendering may take: the document it builds, and then its text. The shipped
    // templates render far less; entries that repeat a large value, or name a template whose
    // entries do, would otherwise render many times the template's own size.
    static constexpr std::size_t kMaxRenderingBytes = 4 * 1024 * 1024;
    struct SRendering {
        // Compact JSON; empty when nothing is readable for the group, or when too large.
        std::string text;
        // Abandoned at kMaxRenderingBytes: nothing of it is kept.
        bool tooLarge = false;
    };
    // The rendering for the group, built in doc. The template keeps nothing of it. Callers hold
    // renderMutex(): renderings of one template take turns.
    SRendering render(TDocument& doc, std::uint16_t group);
    // What a client is told of a rendering that was too large.
    static std::string tooLargeDetails() {
        return "Reply too large: at most " + std::to_string(kMaxRenderingBytes) + " bytes";
    }
    // Its text alone.
    std::string getJSON(TDocument& doc, std::uint16_t group) { return render(doc, group).text; }
    std::mutex& renderMutex() { return m_renderMutex; }

    void setType(ETemplateType type) { m_type = type; }
    ETemplateType getType() const { return m_type; }
    void setName(const std::string& name) { m_name = name; }
    // strip: without the "/" + session id prefix.
    std::string getName(bool strip) const;
    void setFriendlyName(const std::string& name) { m_friendlyName = name; }
    std::string getFriendlyName() const { return m_friendlyName; }
    void setPermission(std::shared_ptr<Permission> permission) { m_permission = std::move(permission); }
    std::shared_ptr<Permission> getPermission() const { return m_permission; }
    void setCreator(std::uint16_t group) { m_creator = group; }
    std::uint16_t getCreator() const { return m_creator; }
    void setSessionId(const std::string& id) { m_sessionId = id; }
    std::string getSessionId() const { return m_sessionId; }
    bool isDynamic() const { return !m_sessionId.empty(); }

    bool addProperty(std::shared_ptr<TemplateProperty> entry);
    std::vector<std::shared_ptr<TemplateProperty>> getPropertiesList() const { return m_entries; }
    int getPropertiesCount() const { return m_count; }
    bool isMergeable() const { return m_mergeable; }

    int mergeableCount();
    bool compare(const std::vector<std::shared_ptr<BasicMessage>>& messages) const;
    std::string describe() const;
    void dump() const;

    // Collects the objects that entries address, with their part of body; members used are
    // taken out of body. Refusals go to errors. Past kMaxRenderingBytes, collected says
    // tooLarge and holds nothing.
    void getAllBasicObjects(TBasicObjectsList& collected, const std::vector<std::shared_ptr<TemplateProperty>>& entries,
                            std::string prefix, std::vector<std::string>& errors, bool& taken,
                            const std::shared_ptr<JSONRequest>& request, std::uint16_t group, cJSON* body);
    void getAllBasicObjects(TBasicObjectsList& collected, const std::shared_ptr<TemplateProperty>& entry,
                            std::string prefix, std::vector<std::string>& errors, bool& taken,
                            const std::shared_ptr<JSONRequest>& request, std::uint16_t group, cJSON* part);
    // The command type for the method, then the object's lines for it.
    std::vector<std::string> getTOLK(const std::shared_ptr<TBasicObject>& object, std::uint16_t method,
                                     const std::string& value, const std::string& body, std::string& text1,
                                     std::string& text2, std::string text3, const std::string& user);
    int commandType(const std::shared_ptr<TBasicObject>& object, std::uint16_t method) const;

  protected:
    // The document of the rendering: the entries' members, or the merged records' array.
    void fill(TDocument& doc, std::uint16_t group);
    void fillMerged(TDocument& doc, std::uint16_t group);

    ETemplateType m_type;
    std::string m_name;
    std::string m_friendlyName;
    std::vector<std::shared_ptr<TemplateProperty>> m_entries;
    int m_count = 0;
    std::shared_ptr<Permission> m_permission;
    std::uint16_t m_creator = Permission::epgAdmin;
    bool m_mergeable = false;
    std::string m_sessionId;
    std::mutex m_renderMutex;
};
