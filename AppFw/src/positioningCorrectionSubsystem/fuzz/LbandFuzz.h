// What the L-band fuzz targets, tests and benchmark share: a root of their own for the
// non-volatile file, and a decoder opened on the process's environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"
#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

namespace lbandfuzz {

inline void makeRoot() {
    static const bool made = [] {
        char pattern[] = "/tmp/lbandfuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        const std::string root = dir != nullptr ? dir : "/tmp";
        std::filesystem::create_directories(root + "/home/root/config");
        platform::setRootDirForTesting(root);
        LBAND::VeriposGnssReceiver::getInstance()->resetForTesting();
        LBAND::VeriposGnssReceiver::getInstance()->setStations(0, const_cast<char*>("all"));
        return true;
    }();
    (void)made;
}

// A decoder opened in a work area of its own, on the root set before.
struct OpenedDecoder {
    OpenedDecoder() {
        std::size_t size = sizeof area->bytes;
        h = wadiff_open(reinterpret_cast<wadenv_s*>(&environment), area->bytes, &size);
    }
    struct Area {
        alignas(16) unsigned char bytes[65536];
    };
    std::unique_ptr<Area> area = std::make_unique<Area>();
    std::uintptr_t environment = 0;
    wadiff_s* h = nullptr;
};

}  // namespace lbandfuzz
