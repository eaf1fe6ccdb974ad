#include "TemplateSerializer/TemplateSerializer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "Template/Template.h"
#include "UserManagement.h"
#include "common.h"
#include "logger/log.h"

namespace zek::calder::files {

bool writeWhole(const std::string& path, const std::string& text) {
    if (path.empty()) {
        return false;
    }
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace zek::calder::files


bool TemplateSerializer::addCustomTemplate(TStore& store, const std::string& name, std::uint16_t creator,
                                           const std::string& body, const std::string& sessionId) {
    if (store.count(name) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Parameter template already present {}",
                       Template::shownName(name, sessionId));
        return false;
    }
    store.emplace(name, STemplateDescriptor{creator, body, sessionId});
    return true;
}

bool TemplateSerializer::deleteCustomTemplate(TStore& store, const std::string& name) {
    if (store.erase(name) == 0) {
        // The name may hold a session id.
        zek::log::warn(ZEK_LOG_LOC, "Parameter template to delete not present");
        return false;
    }
    return true;
}

bool TemplateSerializer::addParameterTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                                              const std::string& sessionId) {
    if (!addCustomTemplate(m_parameters, name, creator, body, sessionId)) {
        return false;
    }
    saveParameterTemplate();
    return true;
}

bool TemplateSerializer::addMessageTemplate(const std::string& name, std::uint16_t creator, const std::string& body,
                                            const std::string& sessionId) {
    if (!addCustomTemplate(m_messages, name, creator, body, sessionId)) {
        return false;
    }
    saveMessageTemplate();
    return true;
}

bool TemplateSerializer::deleteParameterTemplate(const std::string& name) {
    if (!deleteCustomTemplate(m_parameters, name)) {
        return false;
    }
    saveParameterTemplate();
    return true;
}

bool TemplateSerializer::deleteMessageTemplate(const std::string& name) {
    if (!deleteCustomTemplate(m_messages, name)) {
        return false;
    }
    saveMessageTemplate();
    return true;
}

std::string TemplateSerializer::describeCustomTemplate(const TStore& store, const std::string& plainName,
                                                       const std::string& sessionId) {
    const auto found = store.find("/" + sessionId + plainName);
    if (found == store.end() || found->second.sessionId != sessionId) {
        return {};
    }
    cJSON* body = cJSON_Parse(found->second.body.c_str());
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
    cJSON* array = cJSON_CreateArray();
    for (const auto& [name, d] : store) {
        cJSON* element = cJSON_CreateObject();
        cJSON_AddStringToObject(element, "sessionId", d.sessionId.c_str());
        cJSON_AddNumberToObject(element, "creator", d.creator);
        cJSON* body = cJSON_Parse(d.body.c_str());
        cJSON_AddItemToObject(element, "body", body != nullptr ? body : cJSON_CreateObject());
        cJSON_AddItemToArray(array, element);
    }
    const std::string text = zek::cJSON_Compact(array);
    cJSON_Delete(array);
    if (!zek::calder::files::writeWhole(path, text)) {
        zek::log::warn(ZEK_LOG_LOC, "Error open file: {}", path);
        return false;
    }
    return true;
}

bool TemplateSerializer::restoreCustomTemplate(TStore& store, const std::string& path, Template::ETemplateType type,
                                               TTemplateMap& templates, TBasicObjectMap& basics) {
    std::ifstream probe(path, std::ios::binary);
    if (path.empty() || !probe) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to open file, maybe it does not exists: {}", path);
        return false;
    }
    probe.close();
    cJSON* root = zek::readJsonFile(path);
    if (root == nullptr) {
        return false;
    }
    TemplateParser parser;
    for (const cJSON* e = cJSON_IsArray(root) ? root->child : nullptr; e != nullptr; e = e->next) {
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
        const auto group = static_cast<std::uint16_t>(creator->valuedouble);
        const std::string name =
            parser.loadTemplatesFromJsonStr(bodyText, type, templates, basics, group, session);
        if (!name.empty()) {
            addCustomTemplate(store, name, group, bodyText, session);
        }
    }
    cJSON_Delete(root);
    return true;
}

bool TemplateSerializer::restoreParameterTemplate(TTemplateMap& templates, TBasicObjectMap& basics) {
    const bool ok = restoreCustomTemplate(m_parameters, m_parameterFile, Template::ettParameter, templates, basics);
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
    cJSON* root = cJSON_CreateObject();
    for (const auto& [key, object] : basics) {
        if (!object || object->getRequest() != TBasicObject::ectEvent) {
            continue;
        }
        std::string value = object->getValue();
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        cJSON_AddStringToObject(root, key.c_str(), value.c_str());
    }
    const std::string text = zek::cJSON_Compact(root);
    cJSON_Delete(root);
    if (!zek::calder::files::writeWhole(m_freeEventFile, text)) {
        zek::log::warn(ZEK_LOG_LOC, "Error open file {}", m_freeEventFile);
        return false;
    }
    return true;
}

bool TemplateSerializer::restoreFreeEvent(TBasicObjectMap& basics) {
    std::string text;
    if (m_freeEventFile.empty() || !std::ifstream(m_freeEventFile, std::ios::binary)) {
        zek::log::info(ZEK_LOG_LOC, "Unable to open file, maybe it does not exists {}", m_freeEventFile);
        return false;
    }
    if (!zek::readWholeFile(m_freeEventFile, text)) {
        return false;
    }
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr) {
        return false;
    }
    if (!cJSON_IsObject(root)) {
        zek::log::warn(ZEK_LOG_LOC, "Free Event file is not an object: {}", m_freeEventFile);
        cJSON_Delete(root);
        return false;
    }
    for (const cJSON* m = root->child; m != nullptr; m = m->next) {
        const auto found = basics.find(m->string);
        if (found == basics.end() || !found->second) {
            zek::log::warn(ZEK_LOG_LOC, "BasicField not Found: {}", m->string);
            continue;
        }
        found->second->setValue(zek::cJSON_Compact(m));
    }
    cJSON_Delete(root);
    return true;
}
