#include "TemplateManager/TemplateManager.h"

#include <algorithm>
#include <filesystem>

#include <tinyxml2.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParser.h"
#include "BasicField/HiddenSignalField.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BasicModem/BasicModem.h"
#include "Configurator.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;
namespace stdfs = std::filesystem;

TemplateManager& TemplateManager::getInstance() {
    static TemplateManager manager;
    return manager;
}

int TemplateManager::loadFieldDefinitions(const std::string& path, TBasicObjectMap& map, int kind) {
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    std::vector<std::string> files;
    if (stdfs::is_directory(path, ec)) {
        files = BasicMessageParser::definitionFiles(path);
    } else if (stdfs::is_regular_file(path, ec)) {
        files.push_back(path);
    }
    int count = 0;
    BasicFieldParser parser;
    for (const auto& file : files) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        if (doc.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS || doc.RootElement() == nullptr) {
            continue;
        }
        if (kind == 0) {
            parser.parse<BasicField, BasicFieldParam>(doc.RootElement(), map, 0);
        } else {
            parser.parse<BasicModem, BasicModemParam>(doc.RootElement(), map, 1);
        }
        ++count;
    }
    return count;
}

void TemplateManager::loadDefinitions() {
    auto& settings = Configurator::instance();
    const std::string fields = settings.getPathFromConfig(cst::BASIC_FIELDS_DIR_CONF_KEY);
    if (loadFieldDefinitions(fields, m_basicFields, 0) == 0) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic fields from: '{}' : cfg key '{}'", fields,
                        cst::BASIC_FIELDS_DIR_CONF_KEY);
    }
    const std::string modem = settings.getPathFromConfig(cst::BASIC_MODEM_DIR_CONF_KEY);
    if (loadFieldDefinitions(modem, m_basicModem, 1) == 0) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic modem from: '{}' : cfg key '{}'", modem,
                        cst::BASIC_MODEM_DIR_CONF_KEY);
    }
    loadCustomSignalBasicFields();
    std::string messages = settings.getPathFromConfig(cst::BASIC_MESSAGES_FILE_CONF_KEY);
    if (messages.empty()) {
        messages = "./basic_messages/";
    }
    if (!BasicMessageParser::loadBasicMessages(messages, m_basicMessages)) {
        zek::log::fatal(ZEK_LOG_LOC, "Unable to load basic messages from: '{}' : cfg key '{}'", messages,
                        cst::BASIC_MESSAGES_FILE_CONF_KEY);
    }
    zek::log::info(ZEK_LOG_LOC, "Definitions loaded: {} basic fields, {} basic modem settings, {} basic messages",
                   m_basicFields.size(), m_basicModem.size(), m_basicMessages.size());
}

std::shared_ptr<TBasicObject> TemplateManager::getBasicField(const std::string& key) {
    const auto found = m_basicFields.find(key);
    if (found == m_basicFields.end()) {
        zek::log::error(ZEK_LOG_LOC, "Cannot find key in basic fields map: {}", key);
        return nullptr;
    }
    return found->second;
}

std::vector<std::string> TemplateManager::getTOLK(TBasicObject::ECommandType command, const std::string& key,
                                                  const std::string& value, const std::string& requestBody,
                                                  std::string& errorText) {
    const auto found = m_basicFields.find(key);
    if (found == m_basicFields.end() || !found->second) {
        return {};
    }
    std::string tag;
    return found->second->getTOLKString(command, found->second->getName(), value, requestBody, tag, errorText, "", "",
                                        "");
}

std::shared_ptr<Template> TemplateManager::getMessageTemplate(const std::string& name, const std::string& sessionId) {
    const auto found = m_messageTemplates.find(name);
    if (found != m_messageTemplates.end()) {
        return found->second;
    }
    zek::log::error(ZEK_LOG_LOC, "Cannot find key in message templates map: {}", name);
    const std::string own = "/" + sessionId + name;
    const auto session = m_messageTemplates.find(own);
    if (session != m_messageTemplates.end()) {
        return session->second;
    }
    zek::log::error(ZEK_LOG_LOC, "Cannot find key in message templates map: {}", own);
    return nullptr;
}

bool TemplateManager::searchMessageTemplate(const std::list<std::shared_ptr<BasicMessage>>& messages,
                                            std::shared_ptr<Template>& found) {
    for (const auto& [name, t] : m_messageTemplates) {
        if (t && t->compare(messages)) {
            found = t;
            return true;
        }
    }
    return false;
}

void TemplateManager::hideBasicField(const std::string& key) {
    const auto found = m_basicFields.find(key);
    if (found == m_basicFields.end() || !found->second) {
        return;
    }
    found->second->setHidden(true);
    auto single = std::make_shared<Permission>();
    single->addSinglePermission(Permission::epgAdmin, Permission::eptGet | Permission::eptPost);
    if (!found->second->getPermission()) {
        found->second->setPermission(std::make_shared<Permission>());
    }
    found->second->getPermission()->addPermission(single);
}

void TemplateManager::loadCustomSignalBasicFields() {
    hideBasicField("Receiver/Satellites/Lock/GPS/L1C");
    m_basicFields.emplace("Receiver/Satellites/Lock/GPS/L1CD",
                          std::make_shared<HiddenSignalField>("/par/lock/gps/l1c", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/GPS/L5");
    m_basicFields.emplace("Receiver/Satellites/Lock/GPS/L5Q",
                          std::make_shared<GpsL5Q>("/par/lock/gps/l5", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/Galileo/E6");
    if (Configurator::instance().get_receiver_model() != cst::STELLAN_TARN) {
        m_basicFields.emplace("Receiver/Satellites/Lock/Galileo/E6B",
                              std::make_shared<GalileoE6B>("/par/lock/galileo/E6", 3, 1, std::vector<bool>{}));
    }
    hideBasicField("Receiver/Satellites/Lock/QZSS/L1C");
    m_basicFields.emplace("Receiver/Satellites/Lock/QZSS/L1CD",
                          std::make_shared<QzssL1CD>("/par/lock/qzss/l1c", 2, 1, std::vector<bool>{}));
    hideBasicField("Receiver/Satellites/Lock/QZSS/L5");
    m_basicFields.emplace("Receiver/Satellites/Lock/QZSS/L5Q",
                          std::make_shared<QzssL5Q>("/par/lock/qzss/l5", 2, 1, std::vector<bool>{}));
}
