#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What an update package may hold beside what its signature covers. The signature covers the
// manifest's bytes and the manifest every other part (name, order, size, SHA-256); everything else
// in the file reaches the installer unsigned, so it must be the frame that make-package.sh writes,
// value for value, or one of the signer's stamps, checked for form:
//
//   /            description = "update package", #address-cells = <1>, timestamp (4 bytes)
//   /images      the manifest node first, then one node per part: data (at least one byte), and
//                type = "firmware", arch = "arm", compression = "none"; nothing else
//   /images/info.stellanquor_fw/signature-1
//                algo, key-name-hint, value, timestamp, signer-name, signer-version
//   /configurations  default = "conf-1"; conf-1 { firmware = "info.stellanquor_fw"; }
//
// and nothing beyond: no byte after the tree's end, no memory reservation, no filler token, no
// byte between the tree's blocks or in a padding that is not zero, no name in the strings block
// that no property uses, no external data ("data-position", "data-offset", "data-size").
namespace quor {

// The fault of a package's frame, for "Package refused: ..."; empty when the file is nothing but a
// well-formed tree of that frame. `size` is the file's size.
std::string packageShapeFault(const std::uint8_t* file, std::size_t size);

// Bytes beyond the tree that a header of `head` (at least its first 8 bytes) announces, for a file of
// `size` bytes: an empty text when the file ends where the tree does, else why it is refused. Read
// before the package is copied, so that a tail of gigabytes costs nothing.
std::string packageTailFault(std::string_view head, std::uint64_t size);

// Text from a package for a log line or a refusal: control characters escaped (\n, \r, \t, \xNN),
// cut to `limit` bytes ("..." after the cut), so that it stays one short line.
std::string shown(std::string_view text, std::size_t limit = 96);

}  // namespace quor
