/*
 * Turns JSON definitions, from files or from a session's text, and XML message sets into templates
 * registered in a TTemplateMap, and registers sub-templates under entry paths such as
 * /T/Volume/Left. For JSON, readRoot walks the root's members, parse handles one template, and
 * parseProperties descends into its entries, which end as pairs bound to basic objects or as
 * references to other templates. One Load travels through these calls with the maps, the error
 * count, the registered names and the estimated memory. Failures are counted there, and a count
 * above zero makes the callers take names back. Basic objects and referenced templates must be in
 * the maps before an entry names them, and x-permission must stand before properties.
 */
#include "Template/TemplateParser.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <unordered_map>

#include <cjson/cJSON.h>
#include <tinyxml2.h>

#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "common.h"
#include "logger/log.h"

namespace stdfs = std::filesystem;

namespace {

// Prefixes that decide where a reference is looked up: the rest of a "#/basic/" text is the key in
// the basic objects as it stands, while the rest of a "#/template/" text gets a leading "/" first,
// so "#/template/Gain" looks for "/Gain".
constexpr const char* BASIC_REF = "#/basic/";
constexpr const char* TEMPLATE_REF = "#/template/";


// Array elements and the root have no name in cJSON; they come out as the empty string, the same
// as a member whose name is empty.
std::string nameOf(const cJSON* node) { return node != nullptr && node->string != nullptr ? node->string : ""; }

// parseProperties relies on this before it reads property->child without a null check.
bool hasMembers(const cJSON* node) { return cJSON_IsObject(node) && node->child != nullptr; }

// Zero doubles as "unknown group", which setGroupMasks tests for. The match is case-sensitive, and
// epgRoot has no name here, so a definition cannot set root's rights.
std::uint16_t groupBit(const std::string& name) {
    if (name == "admin") return Permission::epgAdmin;
    if (name == "user") return Permission::epgUser;
    if (name == "guest") return Permission::epgGuest;
    return 0;
}

std::uint16_t methodBit(const std::string& name) {
    if (name == "GET") return Permission::eptGet;
    if (name == "POST") return Permission::eptPost;
    if (name == "PUT") return Permission::eptPut;
    if (name == "DELETE") return Permission::eptDelete;
    return 0;
}

// The OR of the known method names of one group's array; unknown names are counted.
std::uint16_t methodMask(const cJSON* array, std::uint32_t& errors) {
    // ["GET","PUT"] gives eptGet | eptPut, and naming a method twice changes nothing. The compact
    // text of a JSON string still has its quotes, so they are taken off before the lookup. An
    // unknown name adds no bit but raises errors, which for a template's own x-permission makes
    // the load fail.
    std::uint16_t mask = 0;
    for (const cJSON* e = array->child; e != nullptr; e = e->next) {
        std::string text = zek::cJSON_Compact(e);
        removeFirstAndLast('"', text);
        const std::uint16_t bit = methodBit(text);
        if (bit == 0) {
            zek::log::warn(ZEK_LOG_LOC, "Unknown permission: {}", text);
            ++errors;
        }
        mask |= bit;
    }
    return mask;
}

// Each group member of an "x-permission" object sets that group's whole mask. A template skips a
// group whose methods are not a non-empty array (forPair false); a pair takes no method for it.
// owner, when given, names the pair in the log.
void setGroupMasks(const cJSON* node, Permission& rights, std::uint32_t& errors, const std::string& owner,
                   bool forPair) {
    // node is the first group member, and the walk follows its siblings. A group that is not
    // mentioned keeps whatever rights held before the call.
    for (const cJSON* m = node; m != nullptr; m = m->next) {
        if (m->string == nullptr) {
            if (owner.empty()) {
                zek::log::warn(ZEK_LOG_LOC, "No x-permissions found in json");
            } else {
                zek::log::warn(ZEK_LOG_LOC, "No x-permissions found in json: {}", owner);
            }
            ++errors;
            continue;
        }
        const std::uint16_t group = groupBit(m->string);
        if (group == 0) {
            zek::log::warn(ZEK_LOG_LOC, "No group defined in x-permissions: {}", m->string);
            ++errors;
            continue;
        }
        // With "user": [] a template reports an error and leaves the user mask as it was, while a
        // pair goes on and gets mask 0 for user. A pair also gets 0 when the value is not an
        // array, such as "user": "GET".
        const bool methods = cJSON_IsArray(m) && (forPair || m->child != nullptr);
        if (!methods && !forPair) {
            zek::log::warn(ZEK_LOG_LOC, "No permission for group: {}", m->string);
            ++errors;
            continue;
        }
        rights.forceSinglePermission(group, methods ? methodMask(m, errors) : 0);
    }
}

// The heap a per-session template's objects take once read, as libstdc++ and glibc lay them out:
// a string's own buffer beyond its 15 inner bytes, a block's allocator overhead, the control
// block of make_shared, a map node, and a property's slot in a vector with room to grow.
constexpr std::size_t kBlock = 16;
// A length of 15 costs nothing extra; a length of 16 costs 16 + 1 for the terminator + 16 for the
// block, so 33.
constexpr std::size_t textBytes(std::size_t length) {
    return length < 16 ? 0 : length + 1 + kBlock;
}
template <typename T>
constexpr std::size_t sharedBytes() {
    return sizeof(T) + 2 * sizeof(long) + kBlock;
}
// Counted double because a vector that grows by doubling may hold nearly as many unused slots as
// used ones.
constexpr std::size_t kSlot = 2 * sizeof(std::shared_ptr<TemplateProperty>);
// Sized as a libstdc++ tree node: three links and the colour padded to a word, then the key string
// and the shared pointer.
constexpr std::size_t kMapNode =
    4 * sizeof(void*) + sizeof(std::string) + sizeof(std::shared_ptr<Template>) + kBlock;
// A registered name: the template, its rights, the map's node and two copies of the name.
std::size_t registeredBytes(std::size_t name, std::size_t sessionId) {
    // The two copies of the name are the map's key and the template's own m_name; the session id
    // is stored once more in the template.
    return sharedBytes<Template>() + sharedBytes<Permission>() + kMapNode + 2 * textBytes(name) +
           textBytes(sessionId);
}

// The largest value serves as "without end". plus() sticks to it instead of wrapping:
// plus(kEndless, 40) finds 40 > 0 and stays kEndless, while plus(5, 7) is 12. A wrapped sum would
// look small and slip under the limit.
constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();
constexpr std::size_t plus(std::size_t a, std::size_t b) {
    return b > kEndless - a ? kEndless : a + b;
}

// What the entries a reference names would take written out in the template itself (each entry's
// objects, its slots and its own registered name), through every level: a read makes every entry
// they stand for, however often one list is named. Entries are shared, so each list is counted
// once and its sum reused. kEndless when they hold a list still being read, which would then hold
// itself.
class Expansion {
  public:
    // open is kept by reference and the cache is keyed by raw entry pointers, so an Expansion may
    // live only as long as the Load's list and the entries it sums. It is built for one reference
    // and dropped at once.
    Expansion(std::size_t path, std::size_t sessionId, const std::vector<const TemplateProperty*>& open)
        : m_path(path), m_sessionId(sessionId), m_open(open) {}

    // Null entries cost nothing. Once the sum is kEndless it cannot change any more, so the loop
    // ends early.
    std::size_t of(const std::vector<std::shared_ptr<TemplateProperty>>& entries) {
        std::size_t bytes = 0;
        for (const auto& e : entries) {
            if (e) {
                bytes = plus(bytes, of(*e));
            }
            if (bytes == kEndless) {
                break;
            }
        }
        return bytes;
    }

  private:
    // The registered name is the path, a "/" and the entry's name: a path of 10 characters and an
    // entry "ab" count as 13. The type decides which object is added, and it also guards the
    // static_cast to TemplateList further down.
    std::size_t of(const TemplateProperty& entry) {
        const std::size_t own = 2 * kSlot + textBytes(entry.getName().size()) +
                                registeredBytes(m_path + 1 + entry.getName().size(), m_sessionId);
        if (entry.getType() != TemplateProperty::etpList) {
            return own + sharedBytes<TemplatePair>() + sharedBytes<Permission>();
        }
        // A list is added to its parent template before its own entries are read, so an inner
        // entry can reach it again. If template /T has a list L, and an entry inside L names /T,
        // the entries of /T include L, which is still open here. Summing or reading that would not
        // come to an end.
        if (std::find(m_open.begin(), m_open.end(), &entry) != m_open.end()) {
            return kEndless;
        }
        // Without the cache the work would double with each level: twenty templates, each naming
        // the previous one twice, would lead to about a million visits of the lowest entries. With
        // it, a shared list is walked once and its sum is added wherever the list turns up.
        const auto known = m_known.find(&entry);
        if (known != m_known.end()) {
            return known->second;
        }
        // Marked while it is summed: shared lists never hold each other, but a guard costs nothing.
        m_known[&entry] = kEndless;
        const std::size_t bytes =
            plus(own + sharedBytes<TemplateList>(), of(static_cast<const TemplateList&>(entry).entries()));
        m_known[&entry] = bytes;
        return bytes;
    }

    std::size_t m_path;
    std::size_t m_sessionId;
    const std::vector<const TemplateProperty*>& m_open;
    std::unordered_map<const TemplateProperty*, std::size_t> m_known;
};

}  // namespace

// State of reading one source. The maps are held by reference, so templates appear in the caller's
// map while reading is still under way, and undoing relies on the recorded names. custom separates
// a session's text from the shipped files and makes several rules stricter.
struct TemplateParser::Load {
    Load(TTemplateMap& t, TBasicObjectMap& b, Template::ETemplateType ty, std::uint16_t g, bool c, std::string s)
        : templates(t), basics(b), type(ty), group(g), custom(c), sessionId(std::move(s)) {}

    TTemplateMap& templates;
    TBasicObjectMap& basics;
    Template::ETemplateType type;
    std::uint16_t group;
    bool custom;
    std::string sessionId;
    std::uint32_t errors = 0;
    // Names registered by the template being read: a rejection takes back exactly these.
    std::vector<std::string> inserted;
    // Every name the whole source registered.
    std::vector<std::string> all;
    // Name of the template most recently completed; loadTemplatesFromJsonStr returns it when the
    // load succeeds.
    std::string lastName;
    // The lists being filled, outermost first.
    std::vector<const TemplateProperty*> open;
    // The estimate only grows: taking a template back does not lower it. With the default limit
    // charge() cannot fail, since even kEndless is not above it.
    std::size_t cost = 0;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    bool over = false;
    // The first name found taken by a template of the store (taken()).
    std::string taken;
    // When set, a reference to a template that is not registered is noted in missing and its entry
    // left out, instead of counting as an error. Names in awaited are excepted: their absence
    // still fails the load. missing holds names with their leading "/", once for each reference,
    // so it may hold duplicates.
    bool leaveMissing = false;
    std::vector<std::string> awaited;
    std::vector<std::string> missing;

    // Adds to the estimate; false, and the load failed, once it passes the limit.
    bool charge(std::size_t bytes) {
        // With limit 1000 and cost 980, a charge of 33 gives 1013: over is set and one error
        // counted. Later charges also return false but add no further error. Callers that ignore
        // the result depend on over, which the property loops test before going on.
        cost = plus(cost, bytes);
        if (cost <= limit) {
            return true;
        }
        if (!over) {
            over = true;
            ++errors;
        }
        return false;
    }
};

// group counts only for custom templates; the others keep the creator set in the class, epgAdmin,
// whatever is passed.
std::shared_ptr<Template> TemplateParser::createNewTemplate(Template::ETemplateType type, std::uint16_t group,
                                                            bool custom) {
    auto t = std::make_shared<Template>(type);
    if (custom) {
        t->setCreator(group);
    }
    return t;
}

// Names that are not in the map are skipped, so a list may contain some that were taken back
// earlier. Only the map's share is dropped: a template someone else still holds lives on.
bool TemplateParser::removeTemplate(TTemplateMap& templates, const std::vector<std::string>& names) {
    bool any = false;
    for (const auto& name : names) {
        const auto found = templates.find(name);
        if (found != templates.end()) {
            zek::log::trace(
                ZEK_LOG_LOC, "Removing parameter template: {}",
                Template::shownName(name, found->second ? found->second->getSessionId() : std::string()));
            templates.erase(found);
            any = true;
        }
    }
    return any;
}

// Does not replace a registered template: on a name in use it returns false and leaves the map and
// both name lists alone. It returns true even when the charge passes the limit, because the name
// is registered by then and has to be listed to be undone.
bool TemplateParser::insert(Load& load, const std::shared_ptr<Template>& t, const std::string& name) {
    if (!load.templates.emplace(name, t).second) {
        return false;
    }
    load.inserted.push_back(name);
    load.all.push_back(name);
    load.charge(registeredBytes(name.size(), load.sessionId.size()));
    return true;
}

// True means the entry must not be built, and the error counted here makes the whole load fail. A
// name registered earlier by the same source is not taken, so a session's text may come back to
// its own paths.
bool TemplateParser::taken(Load& load, const std::string& name) {
    // The shipped files merge lists of one name; a session's add builds only what it names, so
    // a failed one leaves every stored template as it was.
    if (!load.custom || load.templates.count(name) == 0 ||
        std::find(load.all.begin(), load.all.end(), name) != load.all.end()) {
        return false;
    }
    zek::log::warn(ZEK_LOG_LOC, "Template name taken, not added: {}",
                   Template::shownName(name, load.sessionId));
    if (load.taken.empty()) {
        load.taken = name;
    }
    ++load.errors;
    return true;
}

// Wants all three members to be present but does not look at their values. It stops at the first
// one absent, so the log names just that one.
bool TemplateParser::checkJsonStruct(const cJSON* node) {
    for (const char* member : {"x-permission", "properties", "description"}) {
        if (cJSON_GetObjectItemCaseSensitive(node, member) == nullptr) {
            zek::log::debug(ZEK_LOG_LOC, std::string(member) == "x-permission" ? "No permission found"
                                         : std::string(member) == "properties" ? "No properties found"
                                                                               : "No description found");
            return false;
        }
    }
    return true;
}

// The error_code overloads make a path that does not exist or cannot be examined end in false
// instead of an exception.
bool TemplateParser::loadTemplates(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                                   Template::ETemplateType type) {
    std::error_code ec;
    if (path.empty()) {
        return false;
    }
    if (stdfs::is_directory(path, ec)) {
        return loadTemplatesFromDir(path, templates, basics, type);
    }
    if (stdfs::is_regular_file(path, ec)) {
        return loadTemplatesFromFile(path, templates, basics, type);
    }
    return false;
}

bool TemplateParser::loadTemplatesFromDir(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                                          Template::ETemplateType type) {
    zek::log::info(ZEK_LOG_LOC, "Entering directory: {}", path);
    bool any = false;
    for (const auto& file : BasicMessageParser::definitionFiles(path)) {
        // The call stands left of || so that each file is read. With any on the left, the first
        // success would short-circuit and the remaining files would be skipped. The order of the
        // files matters too, as a template reference is looked up among those registered so far.
        any = loadTemplatesFromFile(file, templates, basics, type) || any;
    }
    return any;
}

bool TemplateParser::loadTemplatesFromFile(const std::string& path, TTemplateMap& templates, TBasicObjectMap& basics,
                                           Template::ETemplateType type) {
    cJSON* root = zek::readJsonFile(path);
    if (root == nullptr) {
        return false;
    }
    // An array root names no template.
    const bool loadable = cJSON_IsObject(root);
    // True tells that the root was an object, not that its templates were accepted: readRoot's
    // result is not used. A rejected template ends the reading of this file, while those completed
    // before it stay registered.
    if (loadable) {
        Load load(templates, basics, type, Permission::epgAdmin, false, {});
        readRoot(load, root);
    }
    cJSON_Delete(root);
    return loadable;
}

// In a document with "swagger": "2.0", "info" and "definitions", the first member is no object, so
// it is skipped and documentForm is set; from then on only "definitions" is looked for. Its first
// definition is read by parse itself, so the walk moves down to the second one and treats the rest
// as plain templates. It does not climb back, so root members after "definitions" are not visited.
bool TemplateParser::readRoot(Load& load, const cJSON* root) {
    bool documentForm = false;
    for (const cJSON* m = root->child; m != nullptr;) {
        switch (parse(load, m, documentForm)) {
        case ecDone:
            m = m->next;
            documentForm = false;
            break;
        case ecSkipped:
            m = m->next;
            documentForm = true;
            break;
        case ecFirstDefinition:
            m = m->child->next;
            documentForm = false;
            break;
        default:
            return false;
        }
    }
    return true;
}

TemplateParser::ECode TemplateParser::parse(Load& load, const cJSON* member, bool documentForm) {
    const std::string name = nameOf(member);
    // Cleared for each member, so that a rejection here leaves the earlier templates of the same
    // source in place.
    load.inserted.clear();
    if (documentForm || !cJSON_IsObject(member)) {
        if (name != "definitions" || !cJSON_IsObject(member)) {
            return ecSkipped;
        }
        zek::log::trace(ZEK_LOG_LOC, "'{}' tag found! Probably this is a swagger file", name);
        auto t = createNewTemplate(load.type, load.group, load.custom);
        t->setSessionId(load.sessionId);
        // The template's name is the key of the first definition, known only once
        // readTemplateObject has descended into it. This form therefore registers the template
        // after reading, when its sub-templates are already in the map, and a name clash has to
        // take those back.
        readTemplateObject(load, t, member->child);
        if (load.errors == 0) {
            zek::log::trace(ZEK_LOG_LOC, "Saving new template in map with key: {}", Template::shownName(t->getName(false), t->getSessionId()));
            if (!insert(load, t, t->getName(false))) {
                zek::log::warn(ZEK_LOG_LOC, "Existing Template, not added {}", Template::shownName(t->getName(false), t->getSessionId()));
                removeTemplate(load.templates, load.inserted);
                return ecStop;
            }
            load.lastName = t->getName(false);
            return member->child != nullptr && member->child->next != nullptr ? ecFirstDefinition : ecDone;
        }
        zek::log::warn(ZEK_LOG_LOC, "Template not saved in map with key: {}", Template::shownName(t->getName(false), t->getSessionId()));
        removeTemplate(load.templates, load.inserted);
        return ecStop;
    }
    // A name already registered is never read into the registered template.
    if (load.templates.count(name) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Existing Template, not added {}", Template::shownName(name, load.sessionId));
        return ecDone;
    }
    auto t = createNewTemplate(load.type, load.group, load.custom);
    t->setName(name);
    t->setSessionId(load.sessionId);
    zek::log::trace(ZEK_LOG_LOC, "Saving new template in map with key: {}", Template::shownName(name, load.sessionId));
    // Registered before its entries are read, so that entries in nested lists can find it by name.
    // The result needs no check, as the name was found free just above.
    insert(load, t, name);
    readTemplateObject(load, t, member->child);
    // One whose every entry names a missing template is still kept.
    if (t->getPropertiesCount() == 0 && load.missing.empty()) {
        ++load.errors;
    }
    if (load.errors != 0) {
        removeTemplate(load.templates, load.inserted);
        return ecStop;
    }
    load.lastName = name;
    return ecDone;
}

// Rights have to come first, because a pair takes over the template's rights at the moment it is
// built, and reading ends after "properties" or "definitions". An object under another name
// renames the template and the walk goes down into it, without returning to its siblings.
void TemplateParser::readTemplateObject(Load& load, const std::shared_ptr<Template>& t, const cJSON* first) {
    for (const cJSON* m = first; m != nullptr;) {
        const std::string name = nameOf(m);
        zek::log::trace(ZEK_LOG_LOC, " parsing {}", name);
        if (name == "FriendlyName") {
            // Kept as JSON text, so a string keeps its quotes.
            t->setFriendlyName(zek::cJSON_Compact(m));
            m = m->next;
        } else if (name == "description") {
            m = m->next;
        } else if (name == "x-permission") {
            // For an empty x-permission the node itself is passed on; parsePermissions recognises
            // it by its name and reports that no groups were given.
            parsePermissions(m->child == nullptr ? m : m->child, t, load.errors);
            if (m->next == nullptr || load.errors != 0) {
                return;
            }
            m = m->next;
        } else if (name == "properties" || name == "definitions") {
            // Comparing with >= relies on the order of the ECode values. ecStop from
            // parseProperties may simply mean that this was the last property, so success is
            // judged by load.errors and not by this code.
            for (const cJSON* p = m->child; p != nullptr && !load.over; p = p->next) {
                if (parseProperties(load, t, nullptr, p) >= ecStop) {
                    break;
                }
            }
            return;
        } else if (cJSON_IsObject(m)) {
            t->setName(name);
            m = m->child;
        } else {
            m = m->next;
        }
    }
}

// The first child decides what a property is. In "Volume": {"Left": {"field": "#/basic/L"}}, the
// first child of Volume is an object, so Volume becomes a list; the first child of Left is a
// string, so Left goes to buildProperty. t is the template of the enclosing path, and list is the
// enclosing list, or null at the top level.
TemplateParser::ECode TemplateParser::parseProperties(Load& load, const std::shared_ptr<Template>& t,
                                                      const std::shared_ptr<TemplateList>& list,
                                                      const cJSON* property) {
    const std::string name = nameOf(property);
    if (!hasMembers(property)) {
        return property->next != nullptr ? ecNext : ecNone;
    }
    if (cJSON_IsObject(property->child)) {
        if (!load.charge(sharedBytes<TemplateList>() + textBytes(name.size()))) {
            return ecStop;
        }
        auto sublist = std::make_shared<TemplateList>(name);
        zek::log::trace(ZEK_LOG_LOC, "Adding new list {} to template {}", name, Template::shownName(t->getName(false), t->getSessionId()));
        const std::string subName = t->getName(false) + "/" + name;
        // In the shipped files sub may be a template that already exists, and this list's entries
        // are then merged into it. Null means that the name belongs to a stored template that a
        // session may not change.
        auto sub = addNewTemplate(load, t, sublist, subName);
        if (!sub) {
            return ecStop;
        }
        // Marks the list as being filled, so that Expansion notices a reference leading back into
        // it. The push and the pop have to stay paired: the loop is left by break and not by
        // return for that reason.
        load.open.push_back(sublist.get());
        for (const cJSON* p = property->child; p != nullptr && !load.over; p = p->next) {
            if (parseProperties(load, sub, sublist, p) >= ecStop) {
                break;
            }
        }
        load.open.pop_back();
        if (load.over) {
            return ecStop;
        }
        if (sublist->getPropertiesSize() != 0) {
            if (list) {
                load.charge(kSlot);
                list->addProperty(sublist);
            }
            zek::log::trace(ZEK_LOG_LOC, "List {} added  to template {}", name, Template::shownName(t->getName(false), t->getSessionId()));
        } else {
            zek::log::trace(ZEK_LOG_LOC, "List {} not added  to template {}", name, Template::shownName(t->getName(false), t->getSessionId()));
            // Takes back just a sub-template that the current template registered itself. One that
            // was there before, and was only to be merged into, is not in load.inserted and stays.
            const auto own = std::find(load.inserted.begin(), load.inserted.end(), subName);
            if (own != load.inserted.end()) {
                load.templates.erase(subName);
                load.inserted.erase(own);
            }
        }
    } else if (!buildProperty(load, t, list, property)) {
        zek::log::trace(ZEK_LOG_LOC, "Property {} has not been added, perhaps is only documentation", name);
    }
    return property->next != nullptr ? ecNext : ecStop;
}

// Only the first member is examined as the tag, so "field" or "title" has to come first; with
// another tag the property is passed over without an error. x-permission may stand at any position
// in the property. False does not stop the reading; failures show in load.errors.
bool TemplateParser::buildProperty(Load& load, const std::shared_ptr<Template>& t,
                                   const std::shared_ptr<TemplateList>& list, const cJSON* property) {
    const std::string name = nameOf(property);
    const cJSON* tagNode = property->child;
    const std::string tag = nameOf(tagNode);
    std::string reference = zek::cJSON_Compact(tagNode);
    const cJSON* own = cJSON_GetObjectItemCaseSensitive(property, "x-permission");
    if (own != nullptr) {
        zek::log::trace(ZEK_LOG_LOC, "Find sub-x-permission {}", zek::cJSON_Compact(own));
    }
    if (tag != "field" && tag != "title") {
        zek::log::trace(ZEK_LOG_LOC, "Unhandled tag name: {}:{}", tag, reference);
        return false;
    }
    removeFirstAndLast('"', reference);
    if (reference.rfind(TEMPLATE_REF, 0) == 0) {
        return buildTemplateReference(load, t, list, name, reference.substr(std::string(TEMPLATE_REF).size()));
    }
    if (reference.rfind(BASIC_REF, 0) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Reference basic or template not found: {} -> {}", Template::shownName(t->getName(false), t->getSessionId()), reference);
        ++load.errors;
        return false;
    }
    const std::string key = reference.substr(std::string(BASIC_REF).size());
    const auto found = load.basics.find(key);
    if (found == load.basics.end() || !found->second) {
        zek::log::warn(ZEK_LOG_LOC, "not existing TBasicObject: {}:{}", name, key);
        // A session's text fails when it names an unknown object. A shipped definition goes on
        // without the entry.
        if (load.custom) {
            zek::log::warn(ZEK_LOG_LOC, "not existing TBasicObject causes failure");
            ++load.errors;
            return false;
        }
        return true;
    }
    zek::log::trace(ZEK_LOG_LOC, "TBasicObject: {}:{}", name, key);
    if (!load.charge(sharedBytes<TemplatePair>() + sharedBytes<Permission>() + textBytes(name.size()))) {
        return false;
    }
    const auto object = found->second;
    auto pair = std::make_shared<TemplatePair>(name, object);
    const auto objectRights = object->getPermission();
    const auto templateRights = t->getPermission();
    // A user's own template never gives a group more than the object grants it; admin's stand.
    const bool narrowed = load.custom && load.group != Permission::epgAdmin && load.group != Permission::epgRoot;
    // For shipped templates rights flow towards the object: the template's rights, and the entry's
    // own if it has them, are added to the basic object's. Those object rights are what narrowed
    // templates are later cut down to.
    if (!load.custom) {
        if (objectRights && templateRights) {
            objectRights->addPermission(templateRights);
        }
        if (own != nullptr) {
            auto rights = std::make_shared<Permission>(0, 0, 0);
            pair->setPermission(rights);
            // Problems in an entry's own x-permission are logged, but their count is dropped and
            // the load goes on. The pair then keeps what could be read, starting from
            // Permission(0, 0, 0).
            std::uint32_t ignored = 0;
            parsePermissions(own->child == nullptr ? own : own->child, pair, ignored);
            if (objectRights) {
                objectRights->addPermission(rights);
            }
        } else if (templateRights) {
            pair->getPermission()->addPermission(templateRights);
        }
    } else if (own != nullptr) {
        auto rights = std::make_shared<Permission>(0, 0, 0);
        pair->setPermission(rights);
        std::uint32_t ignored = 0;
        parsePermissions(own->child == nullptr ? own : own->child, pair, ignored);
        // Cuts each named group to the bits it shares with the object: an entry asking GET and PUT
        // for user, on an object that grants user GET, ends with GET. An object without a
        // Permission leaves 0.
        if (narrowed) {
            for (const std::uint16_t g : {Permission::epgAdmin, Permission::epgUser, Permission::epgGuest}) {
                const std::uint16_t b = objectRights ? objectRights->getGroupPermissions(g) : 0;
                rights->forceSinglePermission(g, rights->getGroupPermissions(g) & b);
            }
        }
    } else if (templateRights) {
        zek::log::trace(ZEK_LOG_LOC, "Updating permissions");
        const std::uint16_t g = t->getCreator();
        const std::uint16_t b = objectRights ? objectRights->getGroupPermissions(g) : 0;
        const std::uint16_t tm = templateRights->getGroupPermissions(g);
        // The result is written back into the template's own Permission, which its sub-templates
        // share. If the template has GET and PUT and the first object grants GET, the mask becomes
        // GET, and the next entry without its own x-permission starts from GET.
        const std::uint16_t mask = narrowed ? static_cast<std::uint16_t>(tm & b) : tm;
        zek::log::trace(ZEK_LOG_LOC, " old perms: {} new: {}", b, mask);
        templateRights->forceSinglePermission(g, mask);
        pair->setPermission(templateRights);
    }
    placePair(load, t, list, pair);
    return true;
}

// Puts the pair into the enclosing list, into t and into the template of its own path.
// addNewTemplate does the second step, and only if the path is new. A pair L in /T yields /T/L, a
// template with that one entry; if /T/L exists already in a shipped load, the pair is added to it.
void TemplateParser::placePair(Load& load, const std::shared_ptr<Template>& t,
                               const std::shared_ptr<TemplateList>& list, const std::shared_ptr<TemplatePair>& pair) {
    if (list) {
        zek::log::trace(ZEK_LOG_LOC, "Adding Property {} to PropertyList {}", pair->getName(), list->getName());
        load.charge(kSlot);
        list->addProperty(pair);
    } else {
        zek::log::trace(ZEK_LOG_LOC, "Adding Property {} to Template {}", pair->getName(), Template::shownName(t->getName(false), t->getSessionId()));
    }
    auto sub = addNewTemplate(load, t, pair, t->getName(false) + "/" + pair->getName());
    if (sub && sub != t) {
        load.charge(kSlot);
        sub->addProperty(pair);
    }
}

bool TemplateParser::buildTemplateReference(Load& load, const std::shared_ptr<Template>& t,
                                            const std::shared_ptr<TemplateList>& list, const std::string& name,
                                            const std::string& reference) {
    zek::log::trace(ZEK_LOG_LOC, "Template of templates {}", reference);
    // In session 42 the reference "Gain" is tried as "/Gain" and as "/42/Gain", and the session's
    // own template wins when both exist. A template is not usable as a reference to itself, even
    // though it may be in the map by now.
    const std::string r = "/" + reference;
    const std::string s = "/" + t->getSessionId() + r;
    const std::string self = t->getName(false);
    const auto usable = [&](const std::string& key) {
        const auto found = load.templates.find(key);
        return found != load.templates.end() && found->second && key != self;
    };
    if (!usable(r) && !usable(s)) {
        const auto isAwaited = [&](const std::string& key) {
            return std::find(load.awaited.begin(), load.awaited.end(), key) != load.awaited.end();
        };
        if (load.leaveMissing && !isAwaited(r) && !isAwaited(s)) {
            load.missing.push_back(r);
            return true;
        }
        zek::log::warn(ZEK_LOG_LOC, "Reference template not found: {} -> {}", Template::shownName(self, t->getSessionId()), r);
        ++load.errors;
        return false;
    }
    zek::log::trace(ZEK_LOG_LOC, "Found referenced template for: {}", Template::shownName(self, t->getSessionId()));
    // operator[] adds no empty entry here, because usable() has confirmed that the key exists.
    const auto referenced = usable(s) ? load.templates[s] : load.templates[r];
    const auto entries = referenced->getPropertiesList();
    // The referred template's entries are shared, yet a read makes every one they stand for: a
    // short reference costs what it expands to.
    const std::size_t expanded =
        Expansion(self.size() + 1 + name.size(), load.sessionId.size(), load.open).of(entries);
    if (expanded == kEndless) {
        zek::log::warn(ZEK_LOG_LOC, "Reference template holds the entry naming it: {} -> {}",
                       Template::shownName(self, t->getSessionId()), r);
        // Counts the error exactly once in both cases: under a finite limit charge() fails and
        // counts it itself, while with the default limit kEndless passes and it has to be counted
        // here.
        if (load.charge(expanded)) {
            ++load.errors;
        }
        return false;
    }
    if (!load.charge(
            plus(expanded, sharedBytes<TemplateList>() + textBytes(name.size()) +
                               static_cast<std::size_t>(referenced->getPropertiesCount()) * kSlot))) {
        return false;
    }
    std::shared_ptr<TemplateProperty> entry;
    // In a session's template, a reference to a template with a single pair becomes a pair under
    // the new name, so "Vol" naming /Gain with its one pair Main gives the pair Vol. Otherwise a
    // list is built whose members are the same entry objects as in the referenced template. A
    // single entry that is itself a list fails the cast and takes that second way.
    auto onlyPair = entries.size() == 1 ? std::dynamic_pointer_cast<TemplatePair>(entries.front()) : nullptr;
    if (onlyPair && t->isDynamic()) {
        auto pair = std::make_shared<TemplatePair>(name, onlyPair->getBasicObject());
        pair->setPermission(onlyPair->getPermission());
        entry = pair;
    } else {
        auto holder = std::make_shared<TemplateList>(name);
        for (const auto& e : entries) {
            holder->addProperty(e);
        }
        entry = holder;
    }
    const std::string subName = self + "/" + name;
    // Tested before t or list is touched, so a refused name leaves both without the entry.
    if (taken(load, subName)) {
        return false;
    }
    load.charge(kSlot);
    if (list) {
        zek::log::trace(ZEK_LOG_LOC, "Adding Property {} to PropertyList {}", name, list->getName());
        list->addProperty(entry);
    } else {
        zek::log::trace(ZEK_LOG_LOC, "Adding Property {} to Template {}", name, Template::shownName(self, t->getSessionId()));
        t->addProperty(entry);
        if (load.templates.count(subName) == 0) {
            auto sub = createNewTemplate(t->getType(), t->getCreator(), load.custom);
            sub->setName(subName);
            sub->setSessionId(t->getSessionId());
            sub->setPermission(t->getPermission());
            insert(load, sub, subName);
            zek::log::trace(ZEK_LOG_LOC, "Adding new Template in map with key:  >> {}", Template::shownName(subName, t->getSessionId()));
        }
    }
    // Only an entry inside a list gets here with the name still free, since the other branch has
    // registered it by now. addNewTemplate also adds the entry to t, which that branch did
    // directly.
    if (load.templates.count(subName) == 0) {
        addNewTemplate(load, t, entry, subName);
    }
    return true;
}

std::shared_ptr<Template> TemplateParser::addNewTemplate(Load& load, const std::shared_ptr<Template>& parent,
                                                         const std::shared_ptr<TemplateProperty>& entry,
                                                         const std::string& name) {
    // The name is looked up as given and with the session prefix in front. When a template is
    // found, it is returned and the entry is not added to the parent, so callers that merge must
    // add to the returned template themselves.
    for (const std::string& key : {name, "/" + parent->getSessionId() + name}) {
        const auto found = load.templates.find(key);
        if (found != load.templates.end()) {
            if (taken(load, key)) {
                return nullptr;
            }
            zek::log::warn(ZEK_LOG_LOC, "Existing Template, not added {}", Template::shownName(key, parent->getSessionId()));
            return found->second;
        }
    }
    auto sub = createNewTemplate(parent->getType(), parent->getCreator(), load.custom);
    sub->setName(name);
    sub->setSessionId(parent->getSessionId());
    insert(load, sub, name);
    load.charge(kSlot);
    parent->addProperty(entry);
    // Parent and sub-template share one Permission object, so a later change to the parent's mask
    // applies to the sub-template as well.
    sub->setPermission(parent->getPermission());
    zek::log::trace(ZEK_LOG_LOC, "Adding new Template in map with key:  >> {}", Template::shownName(name, parent->getSessionId()));
    return sub;
}

void TemplateParser::parsePermissions(const cJSON* node, const std::shared_ptr<Template>& t, std::uint32_t& errors) {
    const auto rights = t->getPermission();
    if (!rights) {
        zek::log::error(ZEK_LOG_LOC, "Unable to set permissions for Template holding nullptr Permission");
        ++errors;
        return;
    }
    // node is the first member, or the empty object itself.
    if (node == nullptr || node->string == nullptr || std::string(node->string) == "x-permission") {
        zek::log::warn(ZEK_LOG_LOC, "No x-permissions found in json, defaults ");
        ++errors;
        return;
    }
    setGroupMasks(node, *rights, errors, "", false);
}

// Follows the template version, but the groups are read with forPair set, so an empty method array
// is a valid way to give a group no methods.
void TemplateParser::parsePermissions(const cJSON* node, const std::shared_ptr<TemplatePair>& pair,
                                      std::uint32_t& errors) {
    const auto rights = pair->getPermission();
    if (!rights) {
        zek::log::error(ZEK_LOG_LOC, "Unable to set permissions for Template holding nullptr Permission: {}",
                        pair->getName());
        ++errors;
        return;
    }
    if (node == nullptr || node->string == nullptr || std::string(node->string) == "x-permission") {
        zek::log::warn(ZEK_LOG_LOC, "No x-permissions found in json, defaults: {}", pair->getName());
        ++errors;
        return;
    }
    setGroupMasks(node, *rights, errors, pair->getName(), true);
}

// All or nothing: returns the name of the last template completed, or an empty string with every
// name registered by this text removed again. The checks come before the Load is made, so a text
// refused by them leaves the map and the caller's cost untouched. There is no return between
// parsing and cJSON_Delete, which keeps the tree from leaking.
std::string TemplateParser::loadTemplatesFromJsonStr(const std::string& text, Template::ETemplateType type,
                                                     TTemplateMap& templates, TBasicObjectMap& basics,
                                                     std::uint16_t group, const std::string& sessionId,
                                                     std::vector<std::string>* inserted, SCost* cost) {
    cJSON* root = zek::parseCJson(text);
    if (root == nullptr) {
        return {};
    }
    std::string result;
    const cJSON* first = cJSON_IsObject(root) ? root->child : nullptr;
    if (first == nullptr || !checkJsonStruct(first)) {
        zek::log::warn(ZEK_LOG_LOC, "JSON Struct check failed");
    } else if (first->string == nullptr || *first->string == '\0') {
        zek::log::warn(ZEK_LOG_LOC, "JSON root not found");
    } else if (templates.count(first->string) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Existing Template, not added {}", first->string);
    } else {
        // Every template of the text lies under its session's own names.
        const std::string own = "/" + sessionId + "/";
        bool underSession = true;
        for (const cJSON* m = root->child; m != nullptr; m = m->next) {
            if (cJSON_IsObject(m) && (m->string == nullptr || std::string(m->string).rfind(own, 0) != 0)) {
                underSession = false;
            }
        }
        if (!underSession || sessionId.empty()) {
            zek::log::warn(ZEK_LOG_LOC, "Template name outside its session refused");
        } else {
            Load load(templates, basics, type, group, true, sessionId);
            // Without a cost there is no limit, and a reference to an unregistered template is an
            // error.
            if (cost != nullptr) {
                load.limit = cost->limit;
                load.leaveMissing = cost->leaveMissing;
                load.awaited = cost->awaited;
            }
            readRoot(load, root);
            // Filled in on failure as well, so the caller can tell a passed limit, a taken name
            // and missing references apart.
            if (cost != nullptr) {
                cost->bytes = load.cost;
                cost->taken = load.taken;
                cost->missing = load.missing;
            }
            if (load.errors != 0) {
                if (!load.all.empty()) {
                    zek::log::warn(ZEK_LOG_LOC,
                                   "It was not possible to add all the requested BasicMessages. (Missing:{}). "
                                   "Reverting back...",
                                   load.errors);
                }
                // Uses load.all and not load.inserted, so templates of this text completed before
                // the failing one go as well.
                removeTemplate(templates, load.all);
            } else {
                result = load.lastName;
                if (inserted != nullptr) {
                    *inserted = load.all;
                }
            }
        }
    }
    cJSON_Delete(root);
    return result;
}

// Whitespace in text nodes is kept as written. True means that the file had a root element; it may
// still have held no sets.
bool TemplateParser::loadMessageSetsFromFile(const std::string& path, TTemplateMap& templates,
                                             TBasicObjectMap& basics) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (path.empty() || !zek::loadStartXml(doc, path)) {
        zek::log::error(ZEK_LOG_LOC, "Unable to load xml file!");
        return false;
    }
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) {
        return false;
    }
    parseMessageSets(root, templates, basics);
    return true;
}

void TemplateParser::parseMessageSets(const tinyxml2::XMLElement* root, TTemplateMap& templates,
                                      TBasicObjectMap& basics) {
    for (const auto* set = root->FirstChildElement("Set"); set != nullptr; set = set->NextSiblingElement("Set")) {
        auto t = xmlElementToTemplate(set, basics);
        // The first set of a name wins: emplace drops a later one, although its messages have been
        // entered in basics by then.
        templates.emplace(t->getName(false), t);
    }
}

std::shared_ptr<Template> TemplateParser::xmlElementToTemplate(const tinyxml2::XMLElement* set,
                                                               TBasicObjectMap& basics) {
    auto t = createNewTemplate(Template::ettMessage, Permission::epgAdmin, false);
    for (const auto* a = set->FirstAttribute(); a != nullptr; a = a->Next()) {
        zek::log::trace(ZEK_LOG_LOC, "xmlElementToTemplate: {}:{}", a->Name(), a->Value());
        if (std::string(a->Name()) == "Name") {
            t->setName(a->Value());
            break;
        }
    }
    for (const auto* m = set->FirstChildElement("Message"); m != nullptr; m = m->NextSiblingElement("Message")) {
        std::shared_ptr<TBasicObject> message = BasicMessageParser::xmlElementToBasicMessage(m);
        if (!message) {
            continue;
        }
        const std::string name = message->getName();
        // If basics already has an object of this name, it is kept and the pair refers to it; the
        // message just read is dropped. Sets that list the same message therefore share one
        // object.
        const auto found = basics.emplace(name, message).first;
        t->addProperty(std::make_shared<TemplatePair>(name, found->second));
    }
    return t;
}
