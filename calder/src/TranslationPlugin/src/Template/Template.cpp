/*
 * Renders a template's tree of named pairs and lists to JSON, and walks the same tree to match a
 * request body with the objects it names. render chooses fillMerged or fill by m_mergeable, which
 * addProperty sets, and holds both the document and its text to kMaxRenderingBytes. The two
 * getAllBasicObjects overloads call each other, one for a level of entries and one for a single
 * entry; they consume the body as they go and charge what they gather to the shared collected
 * list. getTOLK then uses commandType to turn an object and a request method into command strings.
 */
#include "Template/Template.h"

#include <algorithm>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cjson/cJSON.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "BasicField/BasicField.h"
#include "BasicMessage/BasicMessage.h"
#include "JSONRequest.h"
#include "UserManagement.h"
#include "common.h"
#include "logger/log.h"

namespace {

TValue nameValue(const std::string& name, TDocument& doc) {
    // The allocator makes the value own a copy of the characters, so it stays valid after the
    // entry's name has gone.
    return TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator());
}

std::string lastPart(const std::string& name) {
    const auto slash = name.rfind('/');
    // "/a/b" gives "b"; a name without a slash comes back whole, and one ending in a slash gives
    // an empty string.
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A pair's object type text, "null" for anything that is not a field.
std::string typeText(const std::shared_ptr<TemplateProperty>& entry) {
    auto pair = std::dynamic_pointer_cast<TemplatePair>(entry);
    auto* field = pair ? dynamic_cast<BasicField*>(pair->getBasicObject().get()) : nullptr;
    return field != nullptr ? field->getType() : "null";
}

void describeInto(boost::property_tree::ptree& tree, const std::vector<std::shared_ptr<TemplateProperty>>& entries) {
    for (const auto& entry : entries) {
        if (!entry) {
            continue;
        }
        if (auto list = std::dynamic_pointer_cast<TemplateList>(entry)) {
            boost::property_tree::ptree sub;
            describeInto(sub, list->entries());
            // A dot in a name acts as a path separator in a ptree and nests the value. Of two
            // lists with the same name both are kept, while a repeated pair replaces the earlier
            // text.
            tree.add_child(entry->getName(), sub);
        } else {
            tree.put(entry->getName(), typeText(entry));
        }
    }
}

// The text of a writer, which stops at its limit and says so.
class BoundedText {
  public:
    using Ch = char;
    // The limit counts characters. Ch, Put and Flush are what rapidjson's Writer asks of an output
    // stream.
    explicit BoundedText(std::size_t limit) : m_limit(limit) {}
    void Put(char c) {
        // Characters past the limit are dropped while the writer runs on to its end, so the text
        // is usable only when cut() is false. With a limit of 3, "abcd" leaves "abc" and sets the
        // flag.
        if (m_buffer.GetSize() < m_limit) {
            m_buffer.Put(c);
        } else {
            m_cut = true;
        }
    }
    void Flush() {}
    bool cut() const { return m_cut; }
    std::string text() const { return {m_buffer.GetString(), m_buffer.GetSize()}; }

  private:
    rapidjson::StringBuffer m_buffer;
    std::size_t m_limit;
    bool m_cut = false;
};

// Counts what a read collected; past the bound the read is given up and drops what it holds.
bool spend(TBasicObjectsList& collected, std::size_t bytes) {
    // The bytes are added before the test, so the piece that crosses the bound is itself refused.
    // Callers must spend first and store only on true.
    collected.bytes += bytes;
    if (!collected.tooLarge && collected.bytes > Template::kMaxRenderingBytes) {
        collected.tooLarge = true;
        TBasicObjectsList none;
        // Swapping with an empty list hands the storage to a local that frees it at the end of the
        // block.
        collected.swap(none);
    }
    return !collected.tooLarge;
}

}  // namespace

std::string Template::shownName(const std::string& name, const std::string& sessionId) {
    // With an empty id the marker would be a bare "/" and match every slash in the name.
    if (sessionId.empty())
        return name;
    std::string shown = name;
    const std::string marker = "/" + sessionId;
    const std::string reference = "/session " + UserManagement::reference(sessionId);
    // The search resumes behind the inserted text, so a reference that happens to contain the
    // marker cannot be replaced again and the loop ends. With id "abc" and reference "7",
    // "/abc/pos" becomes "/session 7/pos".
    for (auto at = shown.find(marker); at != std::string::npos;
         at = shown.find(marker, at + reference.size())) {
        shown.replace(at, marker.size(), reference);
    }
    return shown;
}

Template::Template(ETemplateType type) : m_type(type), m_permission(std::make_shared<Permission>(0, 0, 0)) {}

std::string Template::getName(bool strip) const {
    if (!strip) {
        return m_name;
    }
    // For session "abc", "/abc/pos" gives "/pos". Without a session the prefix is just "/", so
    // "/pos" gives "pos".
    const std::string prefix = "/" + m_sessionId;
    if (m_name.compare(0, prefix.size(), prefix) == 0) {
        return m_name.substr(prefix.size());
    }
    return m_name;
}

// m_mergeable only ever goes from false to true here: one mergeable pair or list is enough to make
// render produce an array. A list is asked at the moment it is added, so it should be filled
// before that.
bool Template::addProperty(std::shared_ptr<TemplateProperty> entry) {
    if (!entry) {
        return false;
    }
    m_entries.push_back(entry);
    ++m_count;
    if (entry->getType() == TemplateProperty::etpPair) {
        auto pair = std::static_pointer_cast<TemplatePair>(entry);
        if (pair->getBasicObject() && pair->getBasicObject()->isMergeable()) {
            m_mergeable = true;
        }
    } else if (entry->getType() == TemplateProperty::etpList && entry->isMergeable()) {
        m_mergeable = true;
    }
    return true;
}

void Template::fill(TDocument& doc, std::uint16_t group) {
    const std::string last = lastPart(m_name);
    if (m_entries.empty()) {
        zek::log::error(ZEK_LOG_LOC, "Template is empty: {}", m_name);
        doc.SetNull();
        return;
    }
    doc.SetObject();
    for (const auto& entry : m_entries) {
        // Once the allocator has passed its limit, more entries would only add to a document that
        // render is going to discard.
        if (doc.GetAllocator().over()) {
            return;
        }
        if (!entry) {
            continue;
        }
        // A lone entry named like the template writes straight into the document, without a member
        // of its own name around it. For template "/abc/pos" with the single entry "pos" the name
        // is not repeated as a wrapper.
        if (m_entries.size() == 1 && entry->getName() == last) {
            entry->getPropertyListRapidJson(doc, doc, group);
            continue;
        }
        TValue v;
        entry->getRapidJson(doc, v, group);
        // Null means the entry had nothing to give, so its name is left out of the object
        // altogether.
        if (v.IsNull()) {
            zek::log::trace(ZEK_LOG_LOC, "Property is empty: {}", entry->getName());
            continue;
        }
        doc.AddMember(nameValue(entry->getName(), doc), v, doc.GetAllocator());
    }
}

int Template::mergeableCount() {
    int count = 0;
    for (const auto& entry : m_entries) {
        if (!entry) {
            continue;
        }
        // -1 stands for "no length"; only positive lengths take part in the count below.
        int m = -1;
        if (entry->getType() == TemplateProperty::etpPair) {
            auto object = std::static_pointer_cast<TemplatePair>(entry)->getBasicObject();
            const std::string name = object ? object->getName() : std::string();
            if (object && object->isMergeable()) {
                auto* message = dynamic_cast<BasicMessage*>(object.get());
                m = message != nullptr ? message->mergeableLength() : -1;
                zek::log::trace(ZEK_LOG_LOC, "Mergeable pair: {} length: {}", name, m);
            } else {
                zek::log::trace(ZEK_LOG_LOC, "Non-Mergeable pair: {} length: {}", name, m);
            }
        } else if (entry->getType() == TemplateProperty::etpList) {
            m = entry->mergeableLength();
            zek::log::trace(ZEK_LOG_LOC, "Template List: {} length: {}", entry->getName(), m);
        }
        if (m > 0) {
            // The first positive length sets the count and a differing one resets it: lengths 3
            // and 3 give 3, lengths 3 and 4 give 0.
            if (count == 0) {
                count = m;
            } else if (m != count) {
                count = 0;
            }
        }
    }
    zek::log::debug(ZEK_LOG_LOC, "Template : {} length: {}", m_name, count);
    return count;
}

void Template::fillMerged(TDocument& doc, std::uint16_t group) {
    doc.SetArray();
    if (m_entries.empty()) {
        zek::log::error(ZEK_LOG_LOC, "Template is empty: {}", m_name);
        return;
    }
    auto& allocator = doc.GetAllocator();
    const int n = mergeableCount();
    // Element i gathers the i-th part of each entry into one object. A count of 0 leaves the array
    // empty, which render treats as nothing to show.
    for (int i = 0; i < n && !allocator.over(); ++i) {
        TValue element(rapidjson::kObjectType);
        for (const auto& entry : m_entries) {
            if (entry) {
                entry->getRapidJson(doc, element, i, group);
            }
        }
        // Empty elements are skipped, so the array can be shorter than n and its positions need
        // not match i.
        if (element.IsObject() && element.MemberCount() > 0) {
            doc.PushBack(element, allocator);
        } else {
            zek::log::trace(ZEK_LOG_LOC, "Property is empty: {}", m_name);
        }
    }
}

Template::SRendering Template::render(TDocument& doc, std::uint16_t group) {
    auto& allocator = doc.GetAllocator();
    // The limit is set relative to what the allocator has already handed out, so a document that
    // was used before still gets the full allowance.
    allocator.limitTo(allocator.handedOut() + kMaxRenderingBytes);
    if (m_mergeable) {
        fillMerged(doc, group);
    } else {
        fill(doc, group);
    }
    SRendering out;
    // The flag is read before the limit is lifted, while it still tells about this rendering.
    out.tooLarge = allocator.over();
    allocator.unlimit();
    // An empty result is not a refusal: the text stays empty and tooLarge stays false, so the
    // caller can tell the two apart.
    const bool nothing =
        doc.IsNull() || (doc.IsObject() && doc.MemberCount() == 0) || (doc.IsArray() && doc.Empty());
    if (!out.tooLarge && !nothing) {
        // The text needs its own bound because escaping can make it longer than the values in
        // memory; one control character may take six characters.
        BoundedText text(kMaxRenderingBytes);
        rapidjson::Writer<BoundedText> writer(text);
        doc.Accept(writer);
        out.tooLarge = text.cut();
        // Text that was cut would be broken JSON, so it is dropped whole.
        if (!out.tooLarge) {
            out.text = text.text();
        }
    }
    if (out.tooLarge) {
        // Nothing of it outlives the refusal, the document included.
        doc.SetNull();
    }
    return out;
}

// Compares by position: the n-th message must match the n-th entry, so the same messages in
// another order do not match.
bool Template::compare(const std::vector<std::shared_ptr<BasicMessage>>& messages) const {
    if (messages.size() != m_entries.size()) {
        zek::log::debug(ZEK_LOG_LOC, "Template size is different");
        return false;
    }
    for (std::size_t n = 0; n < m_entries.size(); ++n) {
        auto pair = std::dynamic_pointer_cast<TemplatePair>(m_entries[n]);
        if (!pair || pair->getType() != TemplateProperty::etpPair) {
            zek::log::debug(ZEK_LOG_LOC, "Predefined template do not have lists");
            return false;
        }
        const auto object = pair->getBasicObject();
        const auto& message = messages[n];
        // A dynamic template expects a period of exactly 1, others the object's predefined one.
        // The comparison is exact, without a tolerance.
        const float period = isDynamic() ? 1.0F : (object ? object->getPredefinedPeriod() : 0.0F);
        if (!object || !message || object->getName() != message->getName() || period != message->getPeriod()) {
            zek::log::debug(ZEK_LOG_LOC, "Message name or period are different");
            return false;
        }
    }
    return true;
}

std::string Template::describe() const {
    boost::property_tree::ptree tree;
    describeInto(tree, m_entries);
    boost::property_tree::ptree outer;
    outer.add_child(m_name, tree);
    std::ostringstream out;
    // write_json throws when the tree cannot be written. The error is logged and whatever reached
    // the stream so far is still returned.
    try {
        boost::property_tree::write_json(out, outer, true);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Excetpion: {} on {}", e.what(), 882);
    }
    std::string text = out.str();
    // write_json writes each slash as "\/", so a name such as "/pos" reads properly only after the
    // backslashes are gone. All other backslashes go with them.
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    return text;
}

void Template::dump() const {
    zek::log::trace(ZEK_LOG_LOC, "Name: {}, Friendly name: {}, Type: {}", m_name, m_friendlyName,
                    static_cast<int>(m_type));
    int i = 0;
    for (const auto& entry : m_entries) {
        // The index also counts null entries, so it matches the position in m_entries.
        zek::log::trace(ZEK_LOG_LOC, "         Property {}", i++);
        if (entry) {
            entry->dump();
        }
    }
}

void Template::getAllBasicObjects(TBasicObjectsList& collected,
                                  const std::vector<std::shared_ptr<TemplateProperty>>& entries, std::string prefix,
                                  std::vector<std::string>& errors, bool& taken,
                                  const std::shared_ptr<JSONRequest>& request, std::uint16_t group, cJSON* body) {
    // A null body means there is nothing to match and every entry is collected; with a body,
    // entries are matched by member name.
    if (entries.empty() || collected.tooLarge) {
        return;
    }
    // Takes the member out once nothing of it is left for another entry.
    const auto useMember = [&](const std::shared_ptr<TemplateProperty>& entry) {
        cJSON* member = cJSON_GetObjectItemCaseSensitive(body, entry->getName().c_str());
        if (member == nullptr) {
            return false;
        }
        getAllBasicObjects(collected, entry, prefix, errors, taken, request, group, member);
        // The child list is empty once a pair has taken the value or a list has used up its
        // members. A plain number or string never has children, so it is removed at once. member
        // must not be used after the deletion.
        if (member->child == nullptr) {
            cJSON_DeleteItemFromObjectCaseSensitive(body, entry->getName().c_str());
        }
        return true;
    };
    if (entries.size() == 1) {
        const auto& entry = entries.front();
        if (!entry) {
            return;
        }
        if (body == nullptr) {
            getAllBasicObjects(collected, entry, prefix, errors, taken, request, group, nullptr);
        } else if (!useMember(entry) && prefix.empty()) {
            getAllBasicObjects(collected, entry, prefix, errors, taken, request, group, body);
            if (taken) {
                cJSON_DeleteItemFromObjectCaseSensitive(body, entry->getName().c_str());
            }
        }
        return;
    }
    for (const auto& entry : entries) {
        if (collected.tooLarge) {
            return;
        }
        if (!entry) {
            continue;
        }
        if (body == nullptr) {
            getAllBasicObjects(collected, entry, prefix, errors, taken, request, group, nullptr);
        } else {
            useMember(entry);
        }
    }
    // Members still left were not fully used by any entry, so the first of them is tried as a
    // wrapper. For entries a and b, {"w":{"a":1}} finds nothing at the outer level and finds a
    // inside w. Each step goes one level deeper, so the depth of the body limits the recursion.
    if (body != nullptr && body->child != nullptr) {
        getAllBasicObjects(collected, entries, prefix, errors, taken, request, group, body->child);
    }
}

void Template::getAllBasicObjects(TBasicObjectsList& collected, const std::shared_ptr<TemplateProperty>& entry,
                                  std::string prefix, std::vector<std::string>& errors, bool& taken,
                                  const std::shared_ptr<JSONRequest>& request, std::uint16_t group, cJSON* part) {
    if (!entry || collected.tooLarge) {
        return;
    }
    zek::log::trace(ZEK_LOG_LOC, "name: {} type: {} templateName: {}", entry->getName(),
                    static_cast<int>(entry->getType()), prefix);
    if (entry->getType() == TemplateProperty::etpList) {
        zek::log::trace(ZEK_LOG_LOC, "found etptList {}", entry->getName());
        auto list = std::static_pointer_cast<TemplateList>(entry);
        std::string path = prefix + entry->getName() + "/";
        // The path is charged even if the list yields no object, so deep nesting with long names
        // counts against the bound too.
        if (!spend(collected, path.size())) {
            return;
        }
        // The same body part goes along, since the list's entries are looked up among its members.
        getAllBasicObjects(collected, list->entries(), std::move(path), errors, taken, request, group, part);
        return;
    }
    if (entry->getType() != TemplateProperty::etpPair) {
        zek::log::error(ZEK_LOG_LOC, "Unhandled template type: {}", static_cast<int>(m_type));
        return;
    }
    auto pair = std::static_pointer_cast<TemplatePair>(entry);
    const auto object = pair->getBasicObject();
    if (!object) {
        return;
    }
    std::string value;
    // Without a request there is no method to check, and the object is added with an empty value.
    if (request) {
        const std::uint16_t method = request->request();
        // A pair without a permission object is refused.
        const bool allowed = pair->getPermission() && pair->getPermission()->checkPermissions(group, method);
        const bool enabled = object->isRcvEnabled();
        zek::log::debug(ZEK_LOG_LOC, "l_request: {} permission: {} user enabled: {} rcv enabled: {}", method, group,
                        allowed ? "true" : "false", enabled ? "true" : "false");
        if (part != nullptr) {
            // The text must be made before the children are deleted below.
            value = zek::cJSON_Compact(part);
            if (part->child != nullptr) {
                taken = true;
                // Emptying the part marks it as used, so useMember can remove it from its parent.
                // This happens before the refusal test, so a refused value is consumed as well and
                // not offered to another entry.
                while (part->child != nullptr) {
                    cJSON_Delete(cJSON_DetachItemViaPointer(part, part->child));
                }
            }
        }
        // A refusal is noted and the walk goes on with the other entries. Refusals are charged to
        // the same bound, so errors cannot grow without limit either.
        if (!(allowed && enabled)) {
            std::string refusal = "Invalid permission for: " + prefix + entry->getName();
            if (spend(collected, sizeof(std::string) + refusal.size())) {
                errors.push_back(std::move(refusal));
            }
            return;
        }
    }
    zek::log::debug(ZEK_LOG_LOC, "Add BasicObject: {} template: {}", object->getName(), entry->getName());
    std::string path = prefix + entry->getName();
    // The sizes are added up before value and path are moved from; after the move they would no
    // longer be known.
    if (spend(collected, sizeof(TBasicObjectEntry) + value.size() + path.size())) {
        collected.emplace_back(object, std::make_pair(std::move(value), std::move(path)));
    }
}

// Returns -1 when the template type has no command for the method. A null object counts as a print
// request with alt -1, so neither the special requests nor the alt cases apply to it.
int Template::commandType(const std::shared_ptr<TBasicObject>& object, std::uint16_t method) const {
    const int request = object ? static_cast<int>(object->getRequest()) : TBasicObject::ectPrint;
    const int alt = object ? object->getAlt() : -1;
    int type = -1;
    switch (m_type) {
    case ettParameter:
        if (method == Permission::eptGet) {
            type = request == TBasicObject::ectList ? TBasicObject::ectList : TBasicObject::ectPrint;
        } else if (method == Permission::eptPost) {
            type = request == TBasicObject::ectInit   ? TBasicObject::ectInit
                   : request == TBasicObject::ectLset ? TBasicObject::ectLset
                                                      : TBasicObject::ectSet;
        } else if (method == Permission::eptPut) {
            // An alt of 1 or 5 is tested first and wins over an event request: put creates and
            // delete removes. Other alt values switch a message with ectEm or ectDm.
            type = (alt == 1 || alt == 5)                ? TBasicObject::ectCreate
                   : request == TBasicObject::ectEvent ? TBasicObject::ectEvent
                                                       : TBasicObject::ectEm;
        } else if (method == Permission::eptDelete) {
            type = (alt == 1 || alt == 5) ? TBasicObject::ectRemove : TBasicObject::ectDm;
        }
        zek::log::debug(ZEK_LOG_LOC, "Parameter: {} alt: {} req: {} -> {}", method, alt, request, type);
        break;
    case ettModem:
        if (method == Permission::eptGet) {
            type = request == TBasicObject::ectList ? TBasicObject::ectList : TBasicObject::ectPrint;
        } else if (method == Permission::eptPost) {
            // Put and delete leave type at -1 for a modem template.
            type = TBasicObject::ectSet;
        }
        zek::log::debug(ZEK_LOG_LOC, "Modem: {} alt: {} req: {} -> {}", method, alt, request, type);
        break;
    case ettMessage:
        // Every method other than get ends in ectDm, not just delete.
        type = method == Permission::eptGet ? TBasicObject::ectEm : TBasicObject::ectDm;
        zek::log::debug(ZEK_LOG_LOC, "Message: {} alt: {} req: {} -> {}", method, alt, request, type);
        break;
    default:
        zek::log::error(ZEK_LOG_LOC, "Unhandled Template type: {}", static_cast<int>(m_type));
        break;
    }
    return type;
}

std::vector<std::string> Template::getTOLK(const std::shared_ptr<TBasicObject>& object, std::uint16_t method,
                                           const std::string& value, const std::string& body, std::string& text1,
                                           std::string& text2, std::string text3, const std::string& user) {
    if (!object) {
        return {};
    }
    // No command type: 15, the first value the enumeration holds that names no command.
    const int chosen = commandType(object, method);
    // Delete on a modem template, for example, arrives here as -1 and is passed on as 15.
    const auto type = static_cast<TBasicObject::ECommandType>(chosen < 0 ? 15 : chosen);
    return object->getTOLKString(type, object->getName(), value, body, text1, text2, std::move(text3), "", user);
}
