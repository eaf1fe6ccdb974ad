#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <Poco/Logger.h>

#include "btstack/HostStack.h"

namespace zek::bluetooth {

// The link keys of bonded classic devices, kept in one owner-only file that is replaced whole on
// every change, so that a bond survives a restart and a power loss never leaves half a file.
// A line per device: address, key as 32 hexadecimal digits, key type. Keys never reach the log.
class LinkKeyFile final : public platform::bt::LinkKeyDb {
  public:
    LinkKeyFile(std::string path, Poco::Logger& logger);

    bool get_link_key(const std::uint8_t address[6], std::uint8_t key[16], std::uint8_t* type) override;
    void put_link_key(const std::uint8_t address[6], const std::uint8_t key[16], std::uint8_t type) override;
    void delete_link_key(const std::uint8_t address[6]) override;

  private:
    struct Entry {
        std::array<std::uint8_t, 16> key{};
        std::uint8_t type = 0;
    };
    void load();
    void saveLocked();

    const std::string _path;
    Poco::Logger& _logger;
    std::mutex _mutex;
    std::map<std::string, Entry> _keys;
};

}  // namespace zek::bluetooth
