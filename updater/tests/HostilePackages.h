#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

// Packages signed as the maker signs them that hold more than their signature covers, or whose
// manifest is nested or sized past its bound: the shapes every route must refuse before anything
// is stopped. Shared by the process tests of each route.
namespace quortest {

struct HostilePackage {
    std::string name;
    std::string path;
    std::string reason;        // a piece of the updater's "Package refused: ..."
    std::uint64_t size = 0;    // the file's size (a sparse tail counted)
    std::size_t manifest = 0;  // the manifest's size
};

// Writes them into `folder`, signed with `builder`'s key; `sparseTail` adds a tail of 2 GiB that
// takes no room on the disk.
std::vector<HostilePackage> hostilePackages(PackageBuilder& builder, const std::string& folder,
                                            bool sparseTail);

// A package of the maker's frame that installs: a manifest and one application part of `bytes`.
std::string goodPackage(PackageBuilder& builder, const std::string& path, const std::string& bytes);

}  // namespace quortest
