// Reader of the JSON template files and of one per-session template text, and of the XML message
// sets. It keeps no state: every operation works on the registries it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TBasicObject.h"
#include "Template/Template.h"

struct cJSON;
namespace tinyxml2 {
class XMLElement;
}

using TTemplateMap = std::map<std::string, std::shared_ptr<Template>>;
using TBasicObjectMap = std::map<std::string, std::shared_ptr<TBasicObject>>;

class TemplateParser {
  public:
    // A folder (every regular file below it, in byte order of the paths) or one file.
    bool loadTemplates(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                       Template::ETemplateType type);
    bool loadTemplatesFromDir(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                              Template::ETemplateType type);
    bool loadTemplatesFromFile(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                               Template::ETemplateType type);
    // What one per-session template holds once read, beyond its text: an estimate of the heap its
    // objects, their names and the map's nodes take.
    struct SCost {
        // Reading stops, and nothing is added, once the estimate passes the limit.
        std::size_t limit = std::numeric_limits<std::size_t>::max();
        std::size_t bytes = 0;
        // An own path of the template that another template already holds: the add is refused
        // rather than grow that one.
        std::string taken;
        // Set, a reference to a template that is not there is left out rather than fail the
        // load, unless it names one of awaited (templates read later); each one left out is named
        // in missing.
        bool leaveMissing = false;
        std::vector<std::string> awaited;
        std::vector<std::string> missing;
        bool over() const { return bytes > limit; }
    };
    // One per-session template; its registry name, empty when nothing was added. inserted, when
    // given, receives every name the load registered; cost, when given, bounds the load and
    // receives what it took.
    std::string loadTemplatesFromJsonStr(const std::string& text, Template::ETemplateType type,
                                         TTemplateMap& templates, TBasicObjectMap& basics,
                                         std::uint16_t group, const std::string& sessionId,
                                         std::vector<std::string>* inserted = nullptr, SCost* cost = nullptr);
    bool checkJsonStruct(const cJSON* node);

    std::shared_ptr<Template> createNewTemplate(Template::ETemplateType type, std::uint16_t group, bool custom);
    // Erases exactly the given names.
    bool removeTemplate(TTemplateMap& templates, const std::vector<std::string>& names);

    bool loadMessageSetsFromFile(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics);
    void parseMessageSets(const tinyxml2::XMLElement* root, TTemplateMap& templates, TBasicObjectMap& basics);
    std::shared_ptr<Template> xmlElementToTemplate(const tinyxml2::XMLElement* set, TBasicObjectMap& basics);

  private:
    struct Load;
    enum ECode { ecNext = 0, ecDone = 1, ecSkipped = 2, ecDescend = 3, ecFirstDefinition = 4, ecStop = 5, ecNone = 6 };

    bool readRoot(Load& load, const cJSON* root);
    ECode parse(Load& load, const cJSON* member, bool documentForm);
    void readTemplateObject(Load& load, const std::shared_ptr<Template>& t, const cJSON* first);
    ECode parseProperties(Load& load, const std::shared_ptr<Template>& t, const std::shared_ptr<TemplateList>& list,
                          const cJSON* property);
    bool buildProperty(Load& load, const std::shared_ptr<Template>& t, const std::shared_ptr<TemplateList>& list,
                       const cJSON* property);
    bool buildTemplateReference(Load& load, const std::shared_ptr<Template>& t,
                                const std::shared_ptr<TemplateList>& list, const std::string& name,
                                const std::string& reference);
    void placePair(Load& load, const std::shared_ptr<Template>& t, const std::shared_ptr<TemplateList>& list,
                   const std::shared_ptr<TemplatePair>& pair);
    void parsePermissions(const cJSON* node, const std::shared_ptr<Template>& t, std::uint32_t& errors);
    void parsePermissions(const cJSON* node, const std::shared_ptr<TemplatePair>& pair, std::uint32_t& errors);
    std::shared_ptr<Template> addNewTemplate(Load& load, const std::shared_ptr<Template>& parent,
                                             const std::shared_ptr<TemplateProperty>& entry, const std::string& name);
    bool insert(Load& load, const std::shared_ptr<Template>& t, const std::string& name);
    // Whether a per-session load meets a name that it did not register itself.
    bool taken(Load& load, const std::string& name);
};
