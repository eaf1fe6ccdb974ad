#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Logger.h>

#include "btstack/HostStack.h"
#include "util/LogStretch.h"

namespace zek::bluetooth {

// The link keys of bonded classic devices, kept in one owner-only file that is replaced whole on
// every change, so that a bond survives a restart and a power loss never leaves half a file.
// A line per device: address, key as 32 hexadecimal digits, key type; the least recently used
// first. Keys never reach the log.
//
// Any device that knows the PIN can bond, so the store holds at most `capacity` bonds: a new one
// beyond them drops the least recently used. A bond is written only while the disk keeps the
// reserve of the files clients write; one that cannot be written is not kept, and the adapter
// refuses the incoming link that made it (takeUnsaved), so the peer learns that it is not bonded.
class LinkKeyFile final : public platform::bt::LinkKeyDb {
  public:
    static constexpr std::size_t kDefaultCapacity = 16;
    static constexpr std::size_t kMaxCapacity = 1000;

    LinkKeyFile(std::string path, Poco::Logger& logger, std::size_t capacity = kDefaultCapacity);

    bool get_link_key(const std::uint8_t address[6], std::uint8_t key[16], std::uint8_t* type) override;
    void put_link_key(const std::uint8_t address[6], const std::uint8_t key[16], std::uint8_t type) override;
    void delete_link_key(const std::uint8_t address[6]) override;

    // Forgets every bond, in memory and on the disk: each device pairs again with the PIN. False
    // when the file could not be removed (logged); the bonds are forgotten in memory all the same.
    bool removeAll();

    // Whether the last bond made with that address could not be saved; the answer is given once.
    bool takeUnsaved(const std::uint8_t address[6]);
    std::size_t size();
    std::size_t capacity() const { return _capacity; }

  private:
    struct Entry {
        std::string address;
        std::array<std::uint8_t, 16> key{};
        std::uint8_t type = 0;
    };
    using Entries = std::vector<Entry>;

    void load();
    Entries::iterator findLocked(const std::string& address);
    // Why the entries could not be written, or empty once they are on the disk. With keepReserve
    // nothing is written while the disk holds less than the reserve.
    std::string saveLocked(const Entries& entries, bool keepReserve);
    void markUnsavedLocked(const std::string& address, const std::string& why);

    const std::string _path;
    Poco::Logger& _logger;
    const std::size_t _capacity;
    std::mutex _mutex;
    Entries _entries;  // least recently used first
    // Addresses whose bond was not saved and whose link is still to be refused; a few at most.
    std::vector<std::string> _unsaved;
    LogStretch _notSaved;
};

}  // namespace zek::bluetooth
