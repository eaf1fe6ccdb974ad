#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <Poco/Timer.h>
#include <Poco/Util/XMLConfiguration.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"

namespace configtest {

// A store of its own over files in a scratch root folder.
class TestStore : public ConfigUtil {
  public:
    TestStore() = default;
    ConfigBasics& app() { return appFile; }
    ConfigBasics& tolk() { return tolkFile; }
    ConfigBasics& persist() { return tolkPersistFile; }
    std::string receiverIdForToml() override {
        return idOverride.empty() ? ConfigUtil::receiverIdForToml() : idOverride;
    }
    void flushNow() {
        Poco::Timer timer;
        onTimerCallback(timer);
    }
    void serialise(Poco::Util::XMLConfiguration& xml, std::ostream& out) override {
        if (writer) {
            writer(xml, out);
        } else {
            ConfigUtil::serialise(xml, out);
        }
    }
    platform::FileWrite writeDurably(const std::string& side, const std::string& target,
                                     const std::string& text, const std::string& keep) override {
        if (beforeWrite) {
            beforeWrite();
        }
        if (!failWrite.empty()) {
            platform::FileWrite failed;
            failed.error = failWrite;
            return failed;
        }
        return ConfigUtil::writeDurably(side, target, text, keep);
    }
    long long roomFor(const std::string& path) override {
        return room == kRealRoom ? ConfigUtil::roomFor(path) : room;
    }
    std::string idOverride;
    static constexpr long long kRealRoom = -2;
    // The free bytes the store sees; kRealRoom: the file system's.
    long long room = kRealRoom;
    // A disk write that fails with this text, as a full disk's does; empty: the real write.
    std::string failWrite;
    std::function<void(Poco::Util::XMLConfiguration&, std::ostream&)> writer;
    std::function<void()> beforeWrite;
};

// Lays out <root>/home/root/{config,log,application/etc/Brandel} and points the root folder at it.
class ScratchRoot {
  public:
    ScratchRoot() {
        platform::setRootDirForTesting(dir.path());
        for (const char* sub :
             {"/home/root/config", "/home/root/log", "/home/root/application/etc/Brandel", "/etc/zek"}) {
            std::filesystem::create_directories(dir.path() + sub);
        }
        testsupport::writeFile(dir.path() + "/etc/zek/device_id", "SQ 1234 5678\n");
    }
    ~ScratchRoot() { platform::setRootDirForTesting(""); }
    std::string config(const std::string& name) const { return dir.path() + "/home/root/config/" + name; }
    std::string etc(const std::string& name) const {
        return dir.path() + "/home/root/application/etc/Brandel/" + name;
    }
    std::string initLog() const { return dir.path() + "/home/root/log/configInitlog.log"; }
    std::string initLogText() const {
        return std::filesystem::exists(initLog()) ? testsupport::readFile(initLog()) : std::string();
    }

    testsupport::TempDir dir{"config"};
};

// Writes the application and TOLK files (and an empty persistent one) under root and loads all
// three into store.
inline bool loadStoreFiles(TestStore& store, const ScratchRoot& root, const std::string& appXml,
                           const std::string& tolkXml) {
    testsupport::writeFile(root.config("AppFwConfig.xml"), appXml);
    testsupport::writeFile(root.config("TolkConfig.xml"), tolkXml);
    testsupport::writeFile(root.config("TolkPersistConfig.xml"), "<config><par/></config>");
    return store.ConfigInitialize(root.config("AppFwConfig.xml")) == 0 &&
           store.TolkInitialize(root.config("TolkConfig.xml")) == 0 &&
           store.TolkPersistInitialize(root.config("TolkPersistConfig.xml")) == 0;
}

// Loads the process-wide store once from these texts in a scratch root of its own; the store loads
// its files once per process, so every test of one program shares them.
inline bool loadProcessStore(const char* name, const std::string& tolkXml,
                             const std::string& appXml = "<config><flush_interval>0</flush_interval></config>") {
    static testsupport::TempDir dir(name);
    platform::setRootDirForTesting(dir.path());
    std::filesystem::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(dir / "app.xml", appXml);
    testsupport::writeFile(dir / "tolk.xml", tolkXml);
    testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
    ConfigUtil& c = ConfigUtil::getInstance();
    return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
           c.TolkPersistInitialize(dir / "persist.xml") == 0;
}

inline std::string xml(const std::string& body) {
    return "<config>" + body + "</config>";
}

}  // namespace configtest
