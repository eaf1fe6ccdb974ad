#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationCenter.h>
#include <Poco/Util/AbstractConfiguration.h>

#include "config/TermNames.h"
#include "notification/MsgType.h"

namespace Poco {
class Logger;
}

// The process-wide configuration store over the application, TOLK and TOLK persistent files.
class ConfigUtil {
public:
    struct ConfigBasics {
        bool loaded = false;
        std::string path;
        Poco::AutoPtr<Poco::Util::AbstractConfiguration> xmlConfig;
        std::vector<std::string> defaults;
        std::vector<std::string> backups;
    };

    static ConfigUtil& getInstance();
    virtual ~ConfigUtil();

    int ConfigInitialize(const std::string& path);
    int TolkInitialize(const std::string& path);
    int TolkPersistInitialize(const std::string& path);
    void initLogger();
    void UnInitialize();

    int getString(const std::string& key, std::string& value);
    int getInt(const std::string& key, int& value);
    int getBool(const std::string& key, bool& value);
    int setString(const std::string& key, const std::string& value, bool save);
    bool has(const std::string& key);

    int setNotificationCenter(const eMsgType& type, const std::shared_ptr<Poco::NotificationCenter>& center);
    int getNotificationCenter(const eMsgType& type, std::shared_ptr<Poco::NotificationCenter>& center);
    void requestReinitialize(const std::string& key);

    int WriteToConfigFile(ConfigBasics& record);

    TermNames termNames;

private:
    ConfigUtil();
    int Initialize(ConfigBasics& record, const std::string& path);
    ConfigBasics* route(const std::string& key);
    void logError(const std::string& text);

    ConfigBasics appFile;
    ConfigBasics tolkFile;
    ConfigBasics tolkPersistFile;
    std::map<int, std::shared_ptr<Poco::NotificationCenter>> centers;
    Poco::Logger* logger = nullptr;
    std::recursive_mutex mutex;
};
