#pragma once
// The configuration store of the benchmarks, loaded once per process.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace benchconfig {

inline const char* const kConfig =
    "<config><par><dev><usb><a><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp>"
    "</a></usb></dev><net><tcp><port>0</port><idle>10</idle><nodelay>off</nodelay><noauth>off</noauth>"
    "<login>user</login><pass>secret</pass></tcp></net></par></config>";

inline void loadOnce() {
    static bool loaded = [] {
        char pattern[] = "/tmp/stormcfg-XXXXXX";
        const std::string dir = ::mkdtemp(pattern);
        platform::setRootDirForTesting(dir);
        std::filesystem::create_directories(dir + "/home/root/config");
        const auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
        write(dir + "/app.xml",
              "<config><flush_interval>0</flush_interval><velcor_config><tcp_ports>5</tcp_ports>"
              "</velcor_config></config>");
        write(dir + "/tolk.xml", kConfig);
        write(dir + "/persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        return c.ConfigInitialize(dir + "/app.xml") == 0 && c.TolkInitialize(dir + "/tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir + "/persist.xml") == 0;
    }();
    if (!loaded) throw std::runtime_error("configuration not loaded");
}

}  // namespace benchconfig
