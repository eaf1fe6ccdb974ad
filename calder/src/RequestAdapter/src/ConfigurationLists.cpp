// The configuration API's definition lists and per-session templates, the predefined message
// sets, the receiver's vendor and model, the version, the log threshold and the licence list.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include "BasicMessage/BasicMessage.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "IFirmwareAdapter.h"
#include "Licenses.h"
#include "RequestTexts.h"
#include "TemplateManager/TemplateManager.h"
#include "UserManagement.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

#ifndef CALDER_VERSION
#define CALDER_VERSION "unknown"
#endif

namespace cst = zek::calder::constants;

namespace {
using request_texts::jsonString;
using request_texts::kRefused;

struct JsonTree {
    explicit JsonTree(const std::string& text) : node(zek::parseCJson(text)) {}
    ~JsonTree() { cJSON_Delete(node); }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    cJSON* node;
};

const char* kindWord(int kind) {
    switch (kind) {
        case Template::ettParameter:
            return "parameter";
        case Template::ettModem:
            return "modem";
        default:
            return "message";
    }
}

const char* kindUrl(int kind) {
    switch (kind) {
        case Template::ettParameter:
            return cst::CALDER_PARAMETERS_URL;
        case Template::ettModem:
            return cst::CALDER_MODEM_URL;
        default:
            return cst::CALDER_MESSAGES_URL;
    }
}

void eraseAll(std::string& text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

std::string requestBody(const std::shared_ptr<ClientRequest>& request) {
    const auto json = request->getJson();
    return json ? json->body() : std::string();
}

// Two significant digits in the general notation: 1, 0.5, 15, 1e+02, 1.2.
std::string twoDigits(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

std::string joinLines(const std::vector<std::string>& items) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", \n";
        out += items[i];
    }
    out += "\n]";
    return out;
}
}  // namespace

void CConfigurationManager::registerListRows() {
    using P = Permission;
    const std::uint16_t templateMethods = P::eptGet | P::eptPost | P::eptDelete;
    const std::uint16_t getPost = P::eptGet | P::eptPost;
    registerOpen(cst::CALDER_BASIC_FIELDS_URL, P::eptGet, &CConfigurationManager::HandleBasicFieldsList);
    registerOpen(cst::CALDER_BASIC_MESSAGES_URL, P::eptGet, &CConfigurationManager::HandleBasicMessagesList);
    registerOpen(cst::CALDER_MODEM_LIST_URL, P::eptGet, &CConfigurationManager::HandleMessageList);
    registerOpen(cst::CALDER_MESSAGE_LIST_URL, P::eptGet, &CConfigurationManager::HandleBasicModemList);
    registerOpen(cst::CALDER_TEMPLATE_LIST_URL, P::eptGet, &CConfigurationManager::HandleParameterList);
    registerOpen(cst::CALDER_DEFAULT_LIST_URL, P::eptGet, &CConfigurationManager::HandleDefaultList);
    registerOpen(cst::CALDER_PARAMETERS_URL, templateMethods, &CConfigurationManager::HandleParameter);
    registerOpen(cst::CALDER_MESSAGES_URL, templateMethods, &CConfigurationManager::HandleMessage);
    registerOpen(cst::CALDER_MODEM_URL, templateMethods, &CConfigurationManager::HandleModem);
    // Stopping the link's message output, and silencing the log, are the administrator's.
    registerRestricted(cst::CALDER_CLEAN_CACHE, P::eptPost, Permission(P::eptPost, P::eptPost, 0, 0),
                       &CConfigurationManager::HandleCleanCache);
    registerOpen(cst::CALDER_PREDEFINED_URL, P::eptGet, &CConfigurationManager::HandlePredefinedMessageSet);
    registerOpen(cst::CALDER_RECEIVER_INFORMATION, P::eptGet | P::eptPost | P::eptPut | P::eptDelete,
                 &CConfigurationManager::HandleInformation);
    registerOpen(cst::CALDER_VERSION_URL, P::eptGet, &CConfigurationManager::HandleVersion);
    registerRestricted(cst::CALDER_LOGLEVEL_URL, getPost, Permission(getPost, getPost, P::eptGet, P::eptGet),
                       &CConfigurationManager::HandleLogLevel);
    registerOpen(cst::CALDER_LOGSYSTEM_URL, getPost, &CConfigurationManager::HandleLogSystem);
    registerOpen(cst::OPEN_SRC_LICENSES_URL, P::eptGet, &CConfigurationManager::HandleOpenSrcLicenses);
}

std::string CConfigurationManager::convertNamesToJson(const std::vector<std::string>& names) {
    try {
        std::vector<std::string> quoted;
        quoted.reserve(names.size());
        // A per-session name is client text: escaped, a quote in it cannot end the string.
        for (const auto& name : names)
            quoted.push_back(jsonString(name));
        return joinLines(quoted);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        return {};
    }
}

std::string CConfigurationManager::convertJsonsToJsonArray(const std::vector<std::string>& elements) {
    try {
        return joinLines(elements);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        return {};
    }
}

std::string CConfigurationManager::renameDynamicTemplate(const std::string& body,
                                                         const std::string& sessionId) {
    JsonTree tree(body);
    if (tree.node == nullptr || tree.node->child == nullptr || tree.node->child->string == nullptr) {
        return {};
    }
    cJSON* first = tree.node->child;
    const std::string renamed = Template::addSessionId(sessionId, first->string);
    char* name = static_cast<char*>(cJSON_malloc(renamed.size() + 1));
    if (name == nullptr)
        return {};
    std::copy(renamed.c_str(), renamed.c_str() + renamed.size() + 1, name);
    if ((first->type & cJSON_StringIsConst) == 0)
        cJSON_free(first->string);
    first->string = name;
    first->type &= ~cJSON_StringIsConst;
    return zek::cJSON_Compact(tree.node);
}

bool CConfigurationManager::HandleBasicFieldsList(const std::string&, Permission::EPermissionType,
                                                  std::shared_ptr<ClientRequest> request) {
    request->setResult(convertNamesToJson(m_templateManager.getBasicFieldsNames()));
    return true;
}

bool CConfigurationManager::HandleBasicMessagesList(const std::string&, Permission::EPermissionType,
                                                    std::shared_ptr<ClientRequest> request) {
    request->setResult(convertNamesToJson(m_templateManager.getBasicMessagesNames()));
    return true;
}

bool CConfigurationManager::HandleBasicModemList(const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> request) {
    request->setResult(convertNamesToJson(m_templateManager.getBasicModemNames()));
    return true;
}

bool CConfigurationManager::HandleDefaultList(const std::string&, Permission::EPermissionType,
                                              std::shared_ptr<ClientRequest> request) {
    request->setResult(convertNamesToJson(m_templateManager.getBasicFieldsCommandOfDefMsgSet()));
    return true;
}

bool CConfigurationManager::HandleMessageList(const std::string& text, Permission::EPermissionType method,
                                              std::shared_ptr<ClientRequest> request) {
    return HandleTemplateList(text, method, std::move(request), Template::ettMessage);
}

bool CConfigurationManager::HandleParameterList(const std::string& text, Permission::EPermissionType method,
                                                std::shared_ptr<ClientRequest> request) {
    return HandleTemplateList(text, method, std::move(request), Template::ettParameter);
}

bool CConfigurationManager::HandleParameter(const std::string& text, Permission::EPermissionType method,
                                            std::shared_ptr<ClientRequest> request) {
    return HandleTemplate(text, method, std::move(request), Template::ettParameter);
}

bool CConfigurationManager::HandleMessage(const std::string& text, Permission::EPermissionType method,
                                          std::shared_ptr<ClientRequest> request) {
    return HandleTemplate(text, method, std::move(request), Template::ettMessage);
}

bool CConfigurationManager::HandleModem(const std::string& text, Permission::EPermissionType method,
                                        std::shared_ptr<ClientRequest> request) {
    return HandleTemplate(text, method, std::move(request), Template::ettModem);
}

bool CConfigurationManager::HandleTemplateList(const std::string&, Permission::EPermissionType,
                                               std::shared_ptr<ClientRequest> request, int kind) {
    std::string sessionId = request->getUserInfo().sessionId;
    // The empty id selects every session's templates.
    if (UserManagement::instance()->isSuperAdminUser(sessionId))
        sessionId.clear();
    request->setResult(convertNamesToJson(m_templateManager.getTemplatesNames(kind, sessionId, true)));
    return true;
}

bool CConfigurationManager::HandleTemplate(const std::string& text, Permission::EPermissionType method,
                                           std::shared_ptr<ClientRequest> request, int kind) {
    const std::string sessionId = request->getUserInfo().sessionId;
    const auto refuse = [&](calder_errors::EErrorType code, const std::string& details) {
        request->setErrorVector(code, kRefused, details);
        return false;
    };
    if (method == Permission::eptGet) {
        std::string name = text;
        eraseAll(name, kindUrl(kind));
        // A name is any text: it stands percent-encoded in the URL.
        if (char* decoded = curl_unescape(name.c_str(), static_cast<int>(name.size()))) {
            name = decoded;
            curl_free(decoded);
        }
        if (name.empty())
            return refuse(calder_errors::eBadRequest, "Insert Template in the url ");
        const std::string description = m_templateManager.describeTemplate(name, sessionId, kind);
        if (description.empty())
            return refuse(calder_errors::eBadRequest, "Unexisting Template requested: " + name);
        request->setResult(description);
        return true;
    }
    // Below the base URL the first argument is the URL: the template travels in the body.
    const std::string body = requestBody(request);
    if (body.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Template request without a body: {}", kindWord(kind));
        return refuse(calder_errors::eBadRequest, "Body empty");
    }
    JsonTree tree(body);
    if (method == Permission::eptPost) {
        if (tree.node != nullptr && cJSON_IsArray(tree.node)) {
            return refuse(calder_errors::eBadRequest, "Invalid parameters");
        }
        if (tree.node == nullptr || !cJSON_IsObject(tree.node) || tree.node->child == nullptr) {
            return refuse(calder_errors::eBadRequest, "");
        }
        const std::string name = tree.node->child->string;
        if (name.empty() || name.front() != '/') {
            zek::log::warn(ZEK_LOG_LOC, "Missing starter character / on template URL");
            return refuse(calder_errors::eBadRequest, "Missing starter character / on template URL");
        }
        if (m_templateManager.templateIsPresent(name.substr(1), sessionId, kind)) {
            zek::log::warn(ZEK_LOG_LOC, "Template already present");
        }
        const std::string bound = renameDynamicTemplate(body, sessionId);
        TemplateManager::SRefusal why;
        if (m_templateManager.addTemplate(bound, static_cast<std::uint16_t>(request->getUserGroup()),
                                          sessionId, kind, &why)) {
            return true;
        }
        zek::log::warn(ZEK_LOG_LOC, "Unable to add template type: {}", kindWord(kind));
        if (why.code != 0) {
            return refuse(static_cast<calder_errors::EErrorType>(why.code), why.details);
        }
        return refuse(calder_errors::eBadRequest,
                      std::string("Unable to add template type: ") + kindWord(kind));
    }
    if (method == Permission::eptDelete) {
        if (tree.node == nullptr)
            return refuse(calder_errors::eBadRequest, "Invalid parameters");
        const cJSON* member =
            cJSON_IsObject(tree.node) ? cJSON_GetObjectItemCaseSensitive(tree.node, "name") : nullptr;
        const std::string name = cJSON_IsString(member) ? member->valuestring : "";
        if (name.empty() || name.front() != '/') {
            zek::log::warn(ZEK_LOG_LOC, "Missing starter character / on template URL");
            return refuse(calder_errors::eBadRequest, "Missing starter character / on template URL");
        }
        TemplateManager::SRefusal why;
        if (!m_templateManager.removeTemplate(Template::addSessionId(sessionId, name), kind, &why)) {
            zek::log::warn(ZEK_LOG_LOC, "Unable to remove template type: {}", kindWord(kind));
            // Kept because its store could not be written, or not there at all.
            if (why.code != 0)
                return refuse(static_cast<calder_errors::EErrorType>(why.code), why.details);
            return refuse(calder_errors::eNotFound, "Template not found: " + name);
        }
        return true;
    }
    return refuse(calder_errors::eMethodNotAllowed, "Invalid method");
}

bool CConfigurationManager::HandleCleanCache(const std::string& body, Permission::EPermissionType,
                                             std::shared_ptr<ClientRequest> request) {
    if (body.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Body empty");
        return false;
    }
    if (body == "true") {
        if (m_tolkManager != nullptr)
            m_tolkManager->pushRequest("dm\r\n", false);
        m_templateManager.cleanCache();
    }
    return true;
}

bool CConfigurationManager::HandlePredefinedMessageSet(const std::string& text, Permission::EPermissionType,
                                                       std::shared_ptr<ClientRequest> request) {
    std::string name = text;
    eraseAll(name, cst::CALDER_PREDEFINED_URL);
    eraseAll(name, "/");
    for (auto at = name.find("%20"); at != std::string::npos; at = name.find("%20", at + 1)) {
        name.replace(at, 3, " ");
    }
    const auto set = m_templateManager.getMessageTemplate(name);
    if (!set) {
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Invalid URL requested: " + name);
        return false;
    }
    std::vector<std::string> elements;
    // A set's periods are its messages' predefined periods; the plain period is that of a poll.
    for (const auto& property : set->getPropertiesList()) {
        const auto message =
            std::dynamic_pointer_cast<BasicMessage>(m_templateManager.getBasicMessage(property->getName()));
        if (!message) {
            zek::log::warn(ZEK_LOG_LOC, "Message set {} names no known message: {}; left out", name,
                           property->getName());
            continue;
        }
        elements.push_back("{\"name\": \"" + message->getName() +
                           "\", \"period\": " + twoDigits(message->getPredefinedPeriod()) +
                           ", \"phase\": " + twoDigits(message->getPhase()) +
                           ", \"count\": " + std::to_string(message->getCount()) +
                           ", \"flags\": " + std::to_string(message->getFlags()) + "}");
    }
    request->setResult(convertJsonsToJsonArray(elements));
    return true;
}

bool CConfigurationManager::HandleInformation(const std::string&, Permission::EPermissionType,
                                              std::shared_ptr<ClientRequest> request) {
    auto& settings = Configurator::instance();
    request->setResult("{ \"vendor\" : \"" + settings.get_receiver_vendor() + "\" ,\"model\" : \"" +
                       settings.get_receiver_model() + "\" }");
    return true;
}

bool CConfigurationManager::HandleVersion(const std::string&, Permission::EPermissionType,
                                          std::shared_ptr<ClientRequest> request) {
    request->setResult(std::string("\"") + CALDER_VERSION + "\"");
    return true;
}

bool CConfigurationManager::HandleLogLevel(const std::string& body, Permission::EPermissionType method,
                                           std::shared_ptr<ClientRequest> request) {
    if (method == Permission::eptGet) {
        std::string name = zek::log::level2name(zek::log::get_level());
        if (name == zek::log::level2name(zek::log::LOG_LEVEL_CRITICAL))
            name = "alert";
        for (auto& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        request->setResult("{ \"logLevel\" : \"" + name + "\" }");
        return true;
    }
    if (body.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "HandleLogLevel: request body is empty");
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Body empty");
        return false;
    }
    JsonTree tree(body);
    if (tree.node == nullptr)
        tree.node = cJSON_CreateObject();
    std::string value;
    searchJsonKeyReturnValue(tree.node, "level", value);
    eraseAll(value, "\"");
    std::list<std::string> keys;
    if (tree.node->child != nullptr)
        getKeysTree(tree.node->child, "", keys, "");
    for (const auto& key : keys) {
        const std::string details = "Invalid key for: " + key;
        zek::log::warn(ZEK_LOG_LOC, "Invalid input: {}", details);
        request->setErrorVector(calder_errors::eBadRequest, kRefused, details);
    }
    if (!keys.empty())
        return false;
    // Only the capital word: "alert" in small letters is no level name.
    if (value == "ALERT")
        value = "fatal";
    const auto level = zek::log::name2level(value);
    if (static_cast<unsigned>(level) > 6) {
        zek::log::info(ZEK_LOG_LOC, "log level in request: {} : {} : {} : {}", value,
                       static_cast<unsigned>(zek::log::get_level()), static_cast<unsigned>(level), 7);
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Invalid Log Level");
        return false;
    }
    zek::log::set_level(level);
    zek::log::info(ZEK_LOG_LOC, "Changed log level to {}", value);
    return true;
}

bool CConfigurationManager::HandleLogSystem(const std::string& body, Permission::EPermissionType method,
                                            std::shared_ptr<ClientRequest> request) {
    if (method == Permission::eptGet) {
        request->setResult("0");
        return true;
    }
    if (!body.empty()) {
        errno = 0;
        char* end = nullptr;
        const long number = std::strtol(body.c_str(), &end, 10);
        const bool ok = end != body.c_str() && errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX;
        if (!ok) {
            zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", "not a number", body);
            const std::string details = "Invalid key for: " + body;
            zek::log::warn(ZEK_LOG_LOC, "Invalid input: {}", details);
            request->setErrorVector(calder_errors::eBadRequest, kRefused, details);
        }
    }
    // The switch cannot be changed here.
    request->setErrorVector(calder_errors::eBadRequest, kRefused, "Body empty");
    return false;
}

bool CConfigurationManager::HandleOpenSrcLicenses(const std::string&, Permission::EPermissionType,
                                                  std::shared_ptr<ClientRequest> request) {
    request->setResult(m_licenses ? m_licenses->getOpenSrcLicensesJson() : "[]");
    return true;
}
