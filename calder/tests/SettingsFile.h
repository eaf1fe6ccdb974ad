// An INI text as the program's configuration, handed to the settings object (its cache emptied);
// taken back when the object goes.
#pragma once

#include <memory>
#include <string>

#include "Configurator.h"
#include "TestSupport.h"
#include "config/config.h"

class SettingsFile {
  public:
    ~SettingsFile() {
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
    }
    void load(const std::string& path, const std::string& ini) {
        testsupport::writeFile(path, ini);
        auto next = std::make_unique<zek::config>();
        const char* argv[] = {"calder", "--config", path.c_str()};
        next->init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(next.get());
        config = std::move(next);
    }
    std::unique_ptr<zek::config> config;
};
