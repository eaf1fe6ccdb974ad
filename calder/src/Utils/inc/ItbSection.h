#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zek {

// Where the data of a FIT image's first image (the first node under /images, as dumpimage -p 0
// takes it) lies in its file: embedded ("data") or beside the tree ("data-size" with
// "data-offset" or "data-position").
struct ItbSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Found by reading the flattened tree as a stream, in small pieces: a package of any size costs
// a few hundred KB. Nothing, with `error` set, for a file that is not such an image.
std::optional<ItbSpan> findItbSection0(const std::string& path, std::string& error);

// The bytes of `span`, read from the file; false with `error` set when they could not all be read.
bool readItbSpan(const std::string& path, const ItbSpan& span, std::string& out, std::string& error);

}  // namespace zek
