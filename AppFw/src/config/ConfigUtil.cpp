#include "config/ConfigUtil.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/XMLConfiguration.h>

#include "notification/SysNotification.h"
#include "platform/RootPath.h"

namespace {

bool isTolkKey(const std::string& key) {
    if (key.rfind("extra", 0) == 0) {
        return true;
    }
    const std::string head = key.substr(0, 3);
    return head == "par" || head == "app" || head == "msg" || head == "dev";
}

bool parseBool(const std::string& text) {
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "on" || lower == "y" || lower == "true";
}

}  // namespace

ConfigUtil& ConfigUtil::getInstance() {
    static ConfigUtil instance;
    return instance;
}

ConfigUtil::ConfigUtil() {
    appFile.path = platform::resolve("~/config/AppFwConfig.xml");
    tolkFile.path = platform::resolve("~/config/TolkConfig.xml");
    tolkPersistFile.path = platform::resolve("/home/root/config/TolkPersistConfig.xml");
}

ConfigUtil::~ConfigUtil() { UnInitialize(); }

int ConfigUtil::ConfigInitialize(const std::string& path) { return Initialize(appFile, path); }
int ConfigUtil::TolkInitialize(const std::string& path) { return Initialize(tolkFile, path); }
int ConfigUtil::TolkPersistInitialize(const std::string& path) { return Initialize(tolkPersistFile, path); }

int ConfigUtil::Initialize(ConfigBasics& record, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (record.loaded) {
        return 0;
    }
    record.loaded = true;
    record.path = platform::resolve(path);
    try {
        record.xmlConfig = new Poco::Util::XMLConfiguration(record.path);
    } catch (const Poco::Exception& e) {
        std::cout << "Error loading XML configuration: " << e.displayText() << std::endl;
        return 1;
    }
    if (appFile.loaded && tolkFile.loaded && tolkPersistFile.loaded) {
        termNames.init();
    }
    return 0;
}

void ConfigUtil::initLogger() {
    if (logger == nullptr) {
        logger = &Poco::Logger::get("ConfigUtil");
    }
}

void ConfigUtil::logError(const std::string& text) {
    if (logger != nullptr) {
        logger->error(text);
    } else {
        std::cout << text << std::endl;
    }
}

void ConfigUtil::UnInitialize() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!appFile.loaded && !tolkFile.loaded && !tolkPersistFile.loaded) {
        return;
    }
    WriteToConfigFile(tolkFile);
    appFile.loaded = tolkFile.loaded = tolkPersistFile.loaded = false;
}

int ConfigUtil::WriteToConfigFile(ConfigBasics& record) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!record.loaded || record.xmlConfig.isNull()) {
        return 0;
    }
    auto* xml = dynamic_cast<Poco::Util::XMLConfiguration*>(record.xmlConfig.get());
    if (xml == nullptr) {
        return 1;
    }
    try {
        const std::string side = record.path + ".tmp";
        xml->save(side);
        std::filesystem::rename(side, record.path);
    } catch (const std::exception& e) {
        logError(std::string("ConfigUtil::WriteToConfigFile() EXCEPTION ") + e.what());
        return 1;
    }
    return 0;
}

ConfigUtil::ConfigBasics* ConfigUtil::route(const std::string& key) {
    return isTolkKey(key) ? &tolkFile : &appFile;
}

bool ConfigUtil::has(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ConfigBasics* record = route(key);
    return !record->xmlConfig.isNull() && record->xmlConfig->has(key);
}

int ConfigUtil::getString(const std::string& key, std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ConfigBasics* record = route(key);
    if (record->xmlConfig.isNull()) {
        return 3;
    }
    if (!record->xmlConfig->has(key)) {
        logError("ConfigUtil::getString() FAILED. Tag(" + key + ") does not exist");
        return 6;
    }
    value = record->xmlConfig->getRawString(key);
    return 0;
}

int ConfigUtil::getInt(const std::string& key, int& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ConfigBasics* record = route(key);
    if (record->xmlConfig.isNull()) {
        return 3;
    }
    if (!record->xmlConfig->has(key)) {
        logError("ConfigUtil::getInt() FAILED. Tag does not exist: " + key);
        return 6;
    }
    try {
        value = record->xmlConfig->getInt(key);
    } catch (const Poco::Exception& e) {
        logError("ConfigUtil::getInt " + key + " Syntax EXCEPTION: " + e.displayText());
        return 1;
    }
    return 0;
}

int ConfigUtil::getBool(const std::string& key, bool& value) {
    std::string text;
    int rc = getString(key, text);
    if (rc == 0) {
        value = parseBool(text);
    }
    return rc;
}

int ConfigUtil::setString(const std::string& key, const std::string& value, bool save) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ConfigBasics* record = route(key);
    if (record->xmlConfig.isNull()) {
        return 3;
    }
    if (!record->xmlConfig->has(key)) {
        logError("ConfigUtil::setString(key=" + key + ", value=" + value + ") FAILED. Tag does not exist");
        return 1;
    }
    record->xmlConfig->setString(key, value);
    if (save) {
        WriteToConfigFile(*record);
    }
    return 0;
}

int ConfigUtil::setNotificationCenter(const eMsgType& type, const std::shared_ptr<Poco::NotificationCenter>& center) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int value = static_cast<int>(type);
    if (value < 0 || value > 6) {
        logError("setNotificationCenter: msg type is out of range: " + std::to_string(value));
        return 5;
    }
    centers[value] = center;
    return 0;
}

int ConfigUtil::getNotificationCenter(const eMsgType& type, std::shared_ptr<Poco::NotificationCenter>& center) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int value = static_cast<int>(type);
    if (value < 0 || value > 6) {
        logError("getNotificationCenter: msg type is out of range: " + std::to_string(value));
        return 5;
    }
    auto it = centers.find(value);
    if (it == centers.end()) {
        logError("ConfigUtil::getNotificationCenter() ERROR: Key not found in the map.");
        return 6;
    }
    center = it->second;
    return 0;
}

void ConfigUtil::requestReinitialize(const std::string& key) {
    std::shared_ptr<Poco::NotificationCenter> center;
    if (getNotificationCenter(eMsgType::SYSTEM, center) != 0) {
        return;
    }
    center->postNotification(new SysReinitNotification(key));
}
