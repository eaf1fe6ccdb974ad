#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Files of the board the installers write (GPIO lines, images for outside programs).
namespace quor {

// A folder of our own in the temporary folder (0700, made for this run, never a link), holding
// the images handed to outside programs; removed with what it holds when the object goes, and held
// while the process lives, so that a later run knows the folder of a killed one.
class PrivateFolder {
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return !_path.empty(); }
    const std::string& path() const { return _path; }
    // Writes a new file `name` in the folder, every byte checked and the close too; its path, or
    // empty when anything failed (nothing half-written is left).
    std::string writeFile(const std::string& name, const std::uint8_t* data, std::uint32_t size, std::string& error);

private:
    std::string _path;
    int _lock = -1;
};

// Removes the private folders (and the package copies in them) of runs that were killed; the
// removed paths.
std::vector<std::string> removeLeftoverFolders();

// Writes `text` into an existing file (a sysfs attribute): no file is created. False when the
// file is missing, is no regular file of that one name (a FIFO, a link, a device) or the write
// fails.
bool writeExisting(const std::string& path, const std::string& text);

// Sees every write of writeExisting (path, text) to a file that opened; for tests, null for none.
using BoardWriteObserver = std::function<void(const std::string& path, const std::string& text)>;
void setBoardWriteObserver(BoardWriteObserver observer);

// Whether `path` exists, waiting up to `limit` for it: a line's folder appears a moment after
// its number is written to the export file.
bool appears(const std::string& path, std::chrono::milliseconds limit);

}  // namespace quor
