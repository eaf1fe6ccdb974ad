#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The update package is a FIT image (a flattened device tree): every image it carries, and the
// JSON manifest, is the "data" property of a node named after what it holds.
namespace quor {

inline constexpr const char* kManifestKey = "info.stellanquor_fw";

// A manifest is a few KB (a version and one line per part); the web's examination takes no more.
inline constexpr std::size_t kManifestLimit = 1u << 20;

// One part of the package: the node's "data" value inside the read-only mapping of the file,
// which stays in place until the program ends.
struct ItbPart {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::string_view name;  // the node's name, inside the mapping
    int node = -1;          // the node's offset in the tree
};

// What names one file's contents: a path that now leads elsewhere, or a file changed in place,
// compares unequal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The package as mapped once: every later look-up of the same path uses this mapping, so every
// step reads the bytes that were verified even if the path is replaced meanwhile.
struct MappedPackage {
    const std::uint8_t* base = nullptr;
    std::size_t size = 0;
    FileIdentity identity;
};

// The mapping of `path` (made on the first call; links are not followed, nothing but a regular
// file is opened); null when the file cannot be opened, examined or mapped.
const MappedPackage* mapPackage(const std::string& path);

// The mapping of the regular file open as `fd` (closed here), kept as the one of `path`: for a copy
// just written, so that what is checked is what was written, not what a second open of the name
// finds. Null when it cannot be mapped or `path` has a mapping already.
const MappedPackage* mapPackageFrom(const std::string& path, int fd);

// Drops the mapping of `path` made by mapPackage: every part and pointer into it becomes invalid.
// For callers that check a package and then let it go (the updater itself keeps its mappings).
void unmapPackage(const std::string& path);

// Parts of every node whose name equals `key`, in file order; with an empty key, every node with
// data. Empty when the file cannot be mapped or is not a valid device tree.
std::vector<ItbPart> getItbParts(const std::string& path, const std::string& key);

// The identity of what `path` names now (no link followed); false when it cannot be examined.
bool currentIdentity(const std::string& path, FileIdentity& out);

struct ManifestVersions {
    std::string mosaicVersion;
    std::string mcuVersion;
};

// "fwinfo"."mosaic_version" and "mcu_version" of the manifest's JSON; a bad manifest leaves both
// empty, a member of another type stops the reading there.
ManifestVersions readManifestVersions(const ItbPart& manifest);

// Writes the manifest up to its first zero byte and a line feed into "fwinfo.json" beside the
// package, made afresh (what stood at the name is replaced or set aside, said on the standard
// error stream); 0 once done, 255 when the package has no manifest, 1 when the file could not be
// written (said there too).
int extractManifest(const std::string& packagePath);

}  // namespace quor
