/*
 * Reads an update package in place: the file is mapped once, walked as a flattened device tree,
 * and its parts are handed out as pointers into the mapping. mapPackage, mapPackageFrom and
 * unmapPackage share one table, keyed by path and guarded by g_mapsMutex, and getItbParts and
 * extractManifest build on it. A path already in the table is not opened again, so a caller who
 * needs to know whether the file on disk is still the mapped one compares currentIdentity with the
 * stored identity.
 */
#include "ItbPackage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
#include <libfdt.h>
}

#include <rapidjson/document.h>

#include "platform/BoundedJson.h"
#include "platform/DurableFile.h"

namespace quor {
namespace {

// Device and inode tell which file it is; size and modification time tell whether it was changed
// in place, and the nanoseconds separate two writes within one second. Mapped files and paths both
// go through here, so their identities can be compared.
FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeSeconds = st.st_mtim.tv_sec;
    id.mtimeNanoseconds = st.st_mtim.tv_nsec;
    return id;
}

std::mutex g_mapsMutex;
// Mappings live until the program ends: parts point into them.
std::map<std::string, std::unique_ptr<MappedPackage>>& maps() {
    // Never deleted, so code that runs while the program ends can still use its parts.
    static auto* m = new std::map<std::string, std::unique_ptr<MappedPackage>>();
    return *m;
}

// Maps the regular file open as fd as the package of `path`; closes fd. Under g_mapsMutex.
const MappedPackage* mapLocked(const std::string& path, int fd) {
    struct stat st {};
    // Asks the open descriptor rather than the path, so size and identity belong to the very file
    // that gets mapped. An empty file is refused, as mmap does not take a length of 0.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    // The mapping outlasts the descriptor, which is why fd can be closed before the result is even
    // checked.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    auto mapped = std::make_unique<MappedPackage>();
    mapped->base = static_cast<const std::uint8_t*>(base);
    mapped->size = static_cast<std::size_t>(st.st_size);
    mapped->identity = identityOf(st);
    // Taken before the move leaves mapped empty. The object keeps its heap address, so the pointer
    // holds until unmapPackage erases the entry.
    const MappedPackage* result = mapped.get();
    maps().emplace(path, std::move(mapped));
    return result;
}

}  // namespace

// Null when the file cannot be opened or mapped. Failures are not stored, so a later call tries
// again.
const MappedPackage* mapPackage(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    auto found = maps().find(path);
    if (found != maps().end()) {
        return found->second.get();
    }
    // A symbolic link as the last part of the path is refused, in line with the lstat in
    // currentIdentity.
    const int fd = platform::openRegularFile(path, O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    return mapLocked(path, fd);
}

// Takes over fd in every case: it is closed here when the path is already mapped, else by
// mapLocked. The null for a mapped path tells the caller that its descriptor was not used, instead
// of passing off the older mapping as its own.
const MappedPackage* mapPackageFrom(const std::string& path, int fd) {
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    if (maps().count(path) != 0) {
        ::close(fd);
        return nullptr;
    }
    return mapLocked(path, fd);
}

// Pointers into this mapping, the names and data of its parts among them, must not be used
// afterwards. An unknown path is ignored.
void unmapPackage(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    auto found = maps().find(path);
    if (found == maps().end()) {
        return;
    }
    ::munmap(const_cast<std::uint8_t*>(found->second->base), found->second->size);
    maps().erase(found);
}

bool currentIdentity(const std::string& path, FileIdentity& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    out = identityOf(st);
    return true;
}

// Gives the nodes that carry data, in tree order, or just those named key when one is given. The
// list is empty when the file cannot be mapped or is no sound tree, so a caller cannot tell that
// from a key without a match.
std::vector<ItbPart> getItbParts(const std::string& path, const std::string& key) {
    std::vector<ItbPart> parts;
    const MappedPackage* package = mapPackage(path);
    // The header has to be there in full before fdt_check_header reads it.
    if (package == nullptr || package->size < sizeof(fdt_header)) {
        return parts;
    }
    const void* fdt = package->base;
    // The tree must lie within the file before libfdt walks it.
    if (fdt_check_header(fdt) != 0 || fdt_totalsize(fdt) > package->size ||
        fdt_check_full(fdt, package->size) != 0) {
        return parts;
    }
    int depth = 0;
    // The walk starts at the root with depth 0 and visits nested nodes at every level; past the
    // root's end the depth drops below zero, which stops it. Only the bare name is compared, so
    // /images/base and /other/base would both match "base".
    for (int node = fdt_next_node(fdt, 0, &depth); node >= 0 && depth > 0; node = fdt_next_node(fdt, node, &depth)) {
        int nameLength = 0;
        const char* name = fdt_get_name(fdt, node, &nameLength);
        if (name == nullptr) {
            break;
        }
        const std::string_view nodeName(name, static_cast<std::size_t>(nameLength));
        if (!key.empty() && nodeName != key) {
            continue;
        }
        int length = 0;
        const void* value = fdt_getprop(fdt, node, "data", &length);
        // libfdt reports a missing property as null with a negative length; a node without data or
        // with empty data gives no part.
        if (value != nullptr && length > 0) {
            parts.push_back(ItbPart{static_cast<const std::uint8_t*>(value), static_cast<std::uint32_t>(length),
                                    nodeName, node});
        }
    }
    return parts;
}

// Keeps what was read before a problem. A mosaic_version that is no string ends the reading with
// both versions empty, while a missing one still lets mcu_version be read.
ManifestVersions readManifestVersions(const ItbPart& manifest) {
    ManifestVersions versions;
    rapidjson::Document doc;
    if (!platform::parseJson(doc,
                             std::string_view(reinterpret_cast<const char*>(manifest.data), manifest.size),
                             kManifestLimit)
             .empty() ||
        !doc.IsObject()) {
        return versions;
    }
    auto fwinfo = doc.FindMember("fwinfo");
    if (fwinfo == doc.MemberEnd() || !fwinfo->value.IsObject()) {
        return versions;
    }
    const auto& info = fwinfo->value;
    auto mosaic = info.FindMember("mosaic_version");
    if (mosaic != info.MemberEnd()) {
        if (!mosaic->value.IsString()) {
            return versions;
        }
        versions.mosaicVersion.assign(mosaic->value.GetString(), mosaic->value.GetStringLength());
    }
    auto mcu = info.FindMember("mcu_version");
    if (mcu != info.MemberEnd() && mcu->value.IsString()) {
        versions.mcuVersion.assign(mcu->value.GetString(), mcu->value.GetStringLength());
    }
    return versions;
}

// Returns 255 when the package yields no manifest, 1 when the file cannot be written and 0 on
// success.
int extractManifest(const std::string& packagePath) {
    const auto parts = getItbParts(packagePath, kManifestKey);
    if (parts.empty()) {
        return 255;
    }
    const ItbPart& manifest = parts.front();
    const auto folder = std::filesystem::path(packagePath).parent_path();
    // "/tmp/a.itb" gives "/tmp/fwinfo.json"; a bare "a.itb" has no parent folder and gives
    // "fwinfo.json" in the working folder.
    const std::string out =
        (folder.empty() ? std::filesystem::path("fwinfo.json") : folder / "fwinfo.json").string();
    // The data may be padded with zero bytes or have none at all, so the search is bounded by the
    // part's size: "{}" followed by two zero bytes is written as "{}" and a newline.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(manifest.data, 0, manifest.size));
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - manifest.data) : manifest.size;
    std::string text(reinterpret_cast<const char*>(manifest.data), length);
    text += '\n';
    // Beside the package, which may lie in a folder others can write: the file is made afresh and
    // renamed into place, so nothing that stands at the name is written through.
    platform::ReplaceOptions options;
    options.mode = 0644;
    const platform::FileWrite wrote = platform::replaceFile(out, text, options);
    for (const std::string& line : wrote.setAside) {
        std::fprintf(stderr, "quor_update: %s\n", line.c_str());
    }
    if (!wrote) {
        std::fprintf(stderr, "quor_update: cannot write %s: %s\n", out.c_str(), wrote.error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quor
