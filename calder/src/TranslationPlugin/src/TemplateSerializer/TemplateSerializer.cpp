#include "TemplateSerializer/TemplateSerializer.h"

#include <algorithm>
#include <iterator>

#include <cjson/cJSON.h>
#include <rapidjson/document.h>

#include "Template/Template.h"
#include "UserManagement.h"
#include "common.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"
#include "platform/TextCheck.h"

bool TemplateSerializer::addCustomTemplate(TStore& store, const std::string& name, std::uint16_t creator,
                                           const std::string& body, const std::string& sessionId,
                                           std::size_t held) {
    if (store.count(name) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Parameter template already present {}",
                       Template::shownName(name, sessionId));
        return false;
    }
    store.emplace(name, STemplateDescriptor{creator, body, sessionId, held});
    return true;
}

TemplateSerializer::SRefusal TemplateSerializer::tooLarge() {
    return SRefusal{413, "Template too large: at most " + std::to_string(kMaxTemplateBytes) + " bytes"};
}

bool TemplateSerializer::admits(const TStore& store, std::size_t bytes, const std::string& sessionId,
                                SRefusal* refusal) {
    const auto refuse = [&](int code, std::string details) {
        if (refusal != nullptr)
            *refusal = SRefusal{code, std::move(details)};
        return false;
    };
    if (bytes > kMaxTemplateBytes) {
        if (refusal != nullptr)
            *refusal = tooLarge();
        return false;
    }
    std::size_t total = 0;
    std::size_t own = 0;
    std::size_t ownBytes = 0;
    for (const auto& [name, d] : store) {
        total += d.held;
        if (d.sessionId == sessionId) {
            ++own;
            ownBytes += d.held;
        }
    }
    if (own >= kMaxSessionTemplates) {
        return refuse(409,
                      "Too many templates: at most " + std::to_string(kMaxSessionTemplates) + " per session");
    }
    if (ownBytes + bytes > kMaxSessionBytes) {
        return refuse(
            409, "Templates too large: at most " + std::to_string(kMaxSessionBytes) + " bytes per session");
    }
    if (total + bytes > kMaxStoreBytes) {
        return refuse(409,
                      "Template store full: at most " + std::to_string(kMaxStoreBytes) + " bytes in all");
    }
    return true;
}

bool TemplateSerializer::addAndSave(TStore& store, const std::string& path, const std::string& name,
                                    std::uint16_t creator, const std::string& body,
                                    const std::string& sessionId, SRefusal* refusal,
                                    std::size_t parsedBytes) {
    const std::size_t held = body.size() + parsedBytes;
    if (!admits(store, held, sessionId, refusal)) {
        return false;
    }
    if (!addCustomTemplate(store, name, creator, body, sessionId, held)) {
        return false;
    }
    // Answered as stored only once the file holds it.
    if (!saveCustomTemplate(store, path)) {
        store.erase(name);
        if (refusal != nullptr)
            *refusal = SRefusal{500, "Unable to save the template"};
        return false;
    }
    return true;
}

bool TemplateSerializer::deleteAndSave(TStore& store, const std::string& path,
                                       const std::vector<std::string>& names, SRefusal* refusal) {
    TStore removed;
    for (const auto& name : names) {
        const auto found = store.find(name);
        if (found == store.end()) {
            // The name may hold a session id.
            zek::log::warn(ZEK_LOG_LOC, "Parameter template to delete not present");
            continue;
        }
        removed.insert(store.extract(found));
    }
    if (removed.empty()) {
        return false;
    }
    if (!saveCustomTemplate(store, path)) {
        store.merge(removed);
        if (refusal != nullptr)
            *refusal = SRefusal{500, "Unable to save the template store"};
        return false;
    }
    return true;
}

bool TemplateSerializer::addParameterTemplate(const std::string& name, std::uint16_t creator,
                                              const std::string& body, const std::string& sessionId,
                                              SRefusal* refusal, std::size_t parsedBytes) {
    return addAndSave(m_parameters, m_parameterFile, name, creator, body, sessionId, refusal, parsedBytes);
}

bool TemplateSerializer::addMessageTemplate(const std::string& name, std::uint16_t creator,
                                            const std::string& body, const std::string& sessionId,
                                            SRefusal* refusal, std::size_t parsedBytes) {
    return addAndSave(m_messages, m_messageFile, name, creator, body, sessionId, refusal, parsedBytes);
}

std::vector<std::string> TemplateSerializer::forgetSessions(
    const std::function<bool(const std::string& sessionId)>& ended) {
    std::vector<std::string> forgotten;
    const auto forget = [&](TStore& store, const std::string& path) {
        const std::size_t before = forgotten.size();
        for (auto it = store.begin(); it != store.end();) {
            if (ended(it->second.sessionId)) {
                forgotten.push_back(it->first);
                it = store.erase(it);
            } else {
                ++it;
            }
        }
        // A file that keeps them is harmless: a start takes no template of a session that is not
        // active.
        if (forgotten.size() != before && !saveCustomTemplate(store, path)) {
            zek::log::warn(ZEK_LOG_LOC, "Templates of ended sessions not removed from {}", path);
        }
    };
    forget(m_parameters, m_parameterFile);
    forget(m_messages, m_messageFile);
    return forgotten;
}

bool TemplateSerializer::deleteParameterTemplates(const std::vector<std::string>& names, SRefusal* refusal) {
    return deleteAndSave(m_parameters, m_parameterFile, names, refusal);
}

bool TemplateSerializer::deleteMessageTemplates(const std::vector<std::string>& names, SRefusal* refusal) {
    return deleteAndSave(m_messages, m_messageFile, names, refusal);
}

std::string TemplateSerializer::describeCustomTemplate(const TStore& store, const std::string& plainName,
                                                       const std::string& sessionId) {
    const auto found = store.find("/" + sessionId + plainName);
    if (found == store.end() || found->second.sessionId != sessionId) {
        return {};
    }
    cJSON* body = zek::parseCJson(found->second.body);
    if (body == nullptr) {
        return {};
    }
    std::string text = zek::cJSON_Compact(body);
    cJSON_Delete(body);
    const std::string prefix = "/" + sessionId;
    const auto at = text.find(prefix);
    if (at != std::string::npos) {
        text.erase(at, prefix.size());
    }
    return text;
}

std::string TemplateSerializer::describeParameterTemplate(const std::string& plainName,
                                                          const std::string& sessionId) const {
    return describeCustomTemplate(m_parameters, plainName, sessionId);
}

std::string TemplateSerializer::describeMessageTemplate(const std::string& plainName,
                                                        const std::string& sessionId) const {
    return describeCustomTemplate(m_messages, plainName, sessionId);
}

bool TemplateSerializer::saveCustomTemplate(const TStore& store, const std::string& path) {
    // Without a file the templates live until the next start.
    if (path.empty()) {
        return true;
    }
    cJSON* array = cJSON_CreateArray();
    for (const auto& [name, d] : store) {
        cJSON* element = cJSON_CreateObject();
        cJSON_AddStringToObject(element, "sessionId", d.sessionId.c_str());
        cJSON_AddNumberToObject(element, "creator", d.creator);
        cJSON* body = zek::parseCJson(d.body);
        cJSON_AddItemToObject(element, "body", body != nullptr ? body : cJSON_CreateObject());
        cJSON_AddItemToArray(array, element);
    }
    const std::string text = zek::cJSON_Compact(array);
    cJSON_Delete(array);
    if (!zek::writeWholeFile(path, text)) {
        zek::log::warn(ZEK_LOG_LOC, "Error open file: {}", path);
        return false;
    }
    return true;
}

bool TemplateSerializer::restoreCustomTemplate(TStore& store, const std::string& path,
                                               Template::ETemplateType type, TTemplateMap& templates,
                                               TBasicObjectMap& basics) {
    std::string text;
    if (path.empty() || zek::readStartFile(path, text) != zek::StartFile::read) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to open file, maybe it does not exists: {}", path);
        return false;
    }
    cJSON* root = zek::parseCJson(text);
    if (root == nullptr) {
        return false;
    }
    TemplateParser parser;
    std::size_t dropped = 0;
    // Stored in name order, so a template may come before one it names: those not loaded are
    // tried again after the others, as long as a pass loads any. When none does, the first left
    // names a template that is gone (an older run let it be deleted): it is kept whole in the
    // store, and read without the entries naming it.
    std::vector<const cJSON*> pending;
    for (const cJSON* e = cJSON_IsArray(root) ? root->child : nullptr; e != nullptr; e = e->next) {
        pending.push_back(e);
    }
    std::vector<const cJSON*> unloaded;
    // Lenient: 0 reads strictly, 1 leaves out references to templates that are not still to
    // come, 2 (a circle of references in a hand-edited file) leaves out any.
    std::vector<std::string> awaited;
    for (int lenient = 0, loaded = 1; !pending.empty(); pending.swap(unloaded)) {
        lenient = loaded != 0 ? 0 : lenient + 1;
        if (lenient > 2)
            break;
        awaited.clear();
        for (const cJSON* e : lenient == 1 ? pending : std::vector<const cJSON*>()) {
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(e, "body");
            if (body != nullptr && body->child != nullptr && body->child->string != nullptr)
                awaited.emplace_back(body->child->string);
        }
        loaded = 0;
        unloaded.clear();
        for (const cJSON* e : pending) {
            if (lenient != 0 && loaded != 0) {
                unloaded.push_back(e);
                continue;
            }
            const cJSON* creator = cJSON_GetObjectItemCaseSensitive(e, "creator");
            const cJSON* sessionId = cJSON_GetObjectItemCaseSensitive(e, "sessionId");
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(e, "body");
            if (creator == nullptr || sessionId == nullptr || body == nullptr) {
                continue;
            }
            if (!cJSON_IsString(sessionId) || !cJSON_IsNumber(creator)) {
                zek::log::warn(ZEK_LOG_LOC, "Stored template without a session id text skipped");
                continue;
            }
            const std::string session = sessionId->valuestring;
            if (!UserManagement::instance()->isUserActive(session)) {
                zek::log::warn(ZEK_LOG_LOC, "Template not added because the user does not exist");
                continue;
            }
            const std::string bodyText = zek::cJSON_Compact(body);
            // An older run took text that is no UTF-8: every answer naming it would be no JSON.
            if (const std::string fault = platform::utf8Fault(bodyText); !fault.empty()) {
                zek::log::warn(ZEK_LOG_LOC, "A stored template holds {} of its text: left out", fault);
                continue;
            }
            const auto group = static_cast<std::uint16_t>(creator->valuedouble);
            // A file of an older run may hold more than the bounds allow now, counted as they are
            // counted at an add.
            if (!admits(store, bodyText.size(), session, nullptr)) {
                ++dropped;
                continue;
            }
            TemplateParser::SCost cost;
            cost.limit = kMaxTemplateBytes - bodyText.size();
            cost.leaveMissing = lenient != 0;
            cost.awaited = awaited;
            std::vector<std::string> inserted;
            const std::string name = parser.loadTemplatesFromJsonStr(bodyText, type, templates, basics, group,
                                                                     session, &inserted, &cost);
            if (cost.over()) {
                ++dropped;
                continue;
            }
            if (name.empty()) {
                unloaded.push_back(e);
                continue;
            }
            const std::size_t held = bodyText.size() + cost.bytes;
            if (!admits(store, held, session, nullptr) ||
                !addCustomTemplate(store, name, group, bodyText, session, held)) {
                parser.removeTemplate(templates, inserted);
                ++dropped;
                continue;
            }
            if (!cost.missing.empty()) {
                std::string missing;
                for (const auto& m : cost.missing)
                    missing += (missing.empty() ? "" : ", ") + m;
                zek::log::warn(ZEK_LOG_LOC,
                               "Stored template {} names templates that are missing ({}): kept, "
                               "read without those entries",
                               Template::shownName(name, session), missing);
            }
            loaded = 1;
        }
    }
    cJSON_Delete(root);
    if (dropped != 0) {
        zek::log::warn(ZEK_LOG_LOC, "{} stored templates beyond the store's bounds dropped: {}", dropped,
                       path);
    }
    return true;
}

bool TemplateSerializer::restoreParameterTemplate(TTemplateMap& templates, TBasicObjectMap& basics) {
    const bool ok =
        restoreCustomTemplate(m_parameters, m_parameterFile, Template::ettParameter, templates, basics);
    // What expired is gone from the file at once.
    if (ok) {
        saveParameterTemplate();
    }
    return ok;
}

bool TemplateSerializer::restoreMessageTemplate(TTemplateMap& templates, TBasicObjectMap& basics) {
    const bool ok = restoreCustomTemplate(m_messages, m_messageFile, Template::ettMessage, templates, basics);
    if (ok) {
        saveMessageTemplate();
    }
    return ok;
}

bool TemplateSerializer::saveFreeEvent(const TBasicObjectMap& basics) const {
    // Without a file the values live until the next start.
    if (m_freeEventFile.empty()) {
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    for (const auto& [key, object] : basics) {
        if (!object || object->getRequest() != TBasicObject::ectEvent) {
            continue;
        }
        // The text as it was sent, as one JSON string: read back the same at every start.
        cJSON_AddStringToObject(root, key.c_str(), object->getValue().c_str());
    }
    const std::string text = zek::cJSON_Compact(root);
    cJSON_Delete(root);
    if (!zek::writeWholeFile(m_freeEventFile, text)) {
        zek::log::warn(ZEK_LOG_LOC, "Error open file {}", m_freeEventFile);
        return false;
    }
    return true;
}

std::string TemplateSerializer::freeEventFault(const std::string& value) {
    // The receiver refuses a command line longer than this ("input is too long"), the event line
    // that carries the value among them: no value longer than it was ever taken.
    constexpr std::size_t kReceiverLine = 4096;
    if (value.size() > kReceiverLine) {
        return std::to_string(value.size()) + " bytes, more than one command line to the receiver takes";
    }
    std::string fault = platform::utf8Fault(value);
    if (!fault.empty()) {
        return fault;
    }
    // As a request's value is refused before its event line goes out (the line itself would be
    // refused, and every request that sends the events with it).
    if (const std::size_t i = platform::lineControlAt(value); i != std::string_view::npos) {
        return "a control character at byte " + std::to_string(i + 1);
    }
    return {};
}

bool TemplateSerializer::restoreFreeEvent(TBasicObjectMap& basics) {
    std::string text;
    if (m_freeEventFile.empty() || zek::readStartFile(m_freeEventFile, text) != zek::StartFile::read) {
        zek::log::info(ZEK_LOG_LOC, "Unable to open file, maybe it does not exists {}", m_freeEventFile);
        return false;
    }
    // Read with the strings' lengths: a NUL inside one is seen, not where the value ends.
    rapidjson::Document root;
    platform::parseJson(root, text);
    if (root.HasParseError()) {
        return false;
    }
    if (!root.IsObject()) {
        zek::log::warn(ZEK_LOG_LOC, "Free Event file is not an object: {}", m_freeEventFile);
        return false;
    }
    for (const auto& m : root.GetObject()) {
        const std::string key(m.name.GetString(), m.name.GetStringLength());
        const auto found = basics.find(key);
        if (found == basics.end() || !found->second) {
            zek::log::warn(ZEK_LOG_LOC, "BasicField not Found: {}", key);
            continue;
        }
        // The file holds what the writes took, each a JSON string (the backslashes an earlier start
        // doubled stay doubled, as they cannot be told from typed ones, but no start doubles them
        // again); what a write would have refused is left out.
        if (!m.value.IsString()) {
            zek::log::warn(ZEK_LOG_LOC, "The stored Free Event value of {} is no text: left out", key);
            continue;
        }
        const std::string value(m.value.GetString(), m.value.GetStringLength());
        const std::string fault = freeEventFault(value);
        if (!fault.empty()) {
            zek::log::warn(ZEK_LOG_LOC, "The stored Free Event value of {} holds {}: left out", key, fault);
            continue;
        }
        found->second->setValue(value);
    }
    return true;
}
