/*
 * Refuses a device tree blob that holds anything outside a fixed list of nodes, properties and
 * values, and returns the reason as text, empty when there is no fault. A cheap look at the header
 * compares the announced size with the real one and measures the gaps between blocks; the full
 * check repeats it, has libfdt validate the tree and then walks the structure block token by
 * token. The walk keeps a stack of open nodes, whose kinds select the rules for properties,
 * children and required content. Name offsets gathered on the way are matched against the strings
 * block last. No state outlives a call.
 */
#include "PackageShape.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

extern "C" {
#include <libfdt.h>
}

#include "ItbPackage.h"

namespace quor {
namespace {

constexpr std::uint32_t kMagic = 0xd00dfeed;
constexpr std::size_t kHeaderSize = 40;          // a version 17 header
constexpr std::size_t kReserveEntry = 16;        // one address and one size, 64 bits each
constexpr std::uint64_t kMaxAlignment = 7;       // between two blocks
constexpr std::uint64_t kMaxTailPadding = 4096;  // after the strings: mkimage's room left unused
// A stamp of the signer's (its program, version, key name) is a short word.
constexpr std::size_t kStampLimit = 64;

// Reads byte by byte, so `p` needs no alignment. The bytes are widened before the shift because a
// plain int would overflow for a first byte of 0x80 or more: d0 0d fe ed gives 0xd00dfeed.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Rounds up to a multiple of four, as the structure block pads names and values: 5 becomes 8, 8
// stays 8.
std::size_t align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// An empty range counts as zero. `from` must not lie past `to`, so callers settle the order of the
// two first.
bool allZero(const std::uint8_t* from, const std::uint8_t* to) {
    return std::all_of(from, to, [](std::uint8_t b) { return b == 0; });
}

// A node's place in the tree, not just its name. A new kind needs its properties in kRules, its
// way in through childKind and, if something in it is mandatory, a case in endFault.
enum class Kind { root, images, manifest, part, signature, configurations, configuration };

// What a property's value may be.
enum class Value {
    text,     // exactly `fixed` and its zero byte
    cell,     // one 32-bit cell: exactly `cellValue` when `fixedCell`
    data,     // a part's bytes: at least one
    stamp,    // a short printable text of the signer's
    keyName,  // a key's name as mkimage takes it
    bytes,    // the signature's value, checked by the signature's check
};

// `fixed` must be set for Value::text, since valueFault takes its length unasked; `cellValue`
// counts only when `fixedCell` is true.
struct Rule {
    Kind kind;
    const char* name;
    Value value;
    const char* fixed = nullptr;
    bool fixedCell = false;
    std::uint32_t cellValue = 0;
};

// An allow list: a property without a row for its node's kind is refused. /images has no row, so
// it may hold child nodes but no property at all.
const Rule kRules[] = {
    {Kind::root, "description", Value::text, "update package"},
    {Kind::root, "#address-cells", Value::cell, nullptr, true, 1},
    {Kind::root, "timestamp", Value::cell},
    {Kind::manifest, "data", Value::data},
    {Kind::part, "data", Value::data},
    {Kind::manifest, "type", Value::text, "firmware"},
    {Kind::part, "type", Value::text, "firmware"},
    {Kind::manifest, "arch", Value::text, "arm"},
    {Kind::part, "arch", Value::text, "arm"},
    {Kind::manifest, "compression", Value::text, "none"},
    {Kind::part, "compression", Value::text, "none"},
    {Kind::signature, "algo", Value::stamp},
    {Kind::signature, "key-name-hint", Value::keyName},
    {Kind::signature, "value", Value::bytes},
    {Kind::signature, "timestamp", Value::cell},
    {Kind::signature, "signer-name", Value::stamp},
    {Kind::signature, "signer-version", Value::stamp},
    {Kind::configurations, "default", Value::text, "conf-1"},
    {Kind::configuration, "firmware", Value::text, kManifestKey},
};

// Null means the property is not allowed there. The pointer leads into the static table and stays
// valid.
const Rule* ruleOf(Kind kind, std::string_view name) {
    for (const Rule& rule : kRules) {
        if (rule.kind == kind && name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

// '/' is not among the characters, so a part's name cannot add a level to the paths built from it;
// '@' is missing too, which rules out names with a unit address.
bool nameCharacters(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// `length` includes the closing zero byte, so 2 to 65 bytes mean 1 to 64 characters. A zero byte
// further inside fails the printable range, so the text cannot end early for a reader of C
// strings.
bool stampText(const std::uint8_t* value, std::size_t length) {
    if (length < 2 || length > kStampLimit + 1 || value[length - 1] != 0) {
        return false;
    }
    return std::all_of(value, value + length - 1, [](std::uint8_t c) { return c >= 0x20 && c < 0x7f; });
}

// Whether a value fits its rule; a refusal's words otherwise.
std::string valueFault(const Rule& rule, const std::uint8_t* value, std::size_t length) {
    switch (rule.value) {
        case Value::text: {
            // The zero byte is part of the comparison: "none" needs exactly 5 bytes. Testing the
            // length first keeps memcmp inside the value.
            const std::size_t want = std::strlen(rule.fixed) + 1;
            if (length != want || std::memcmp(value, rule.fixed, want) != 0) {
                return std::string("is not \"") + rule.fixed + "\"";
            }
            return {};
        }
        case Value::cell:
            if (length != 4 || (rule.fixedCell && be32(value) != rule.cellValue)) {
                return rule.fixedCell ? "is not <" + std::to_string(rule.cellValue) + ">" : "is not one cell";
            }
            return {};
        case Value::data:
            return length > 0 ? std::string() : "is empty";
        case Value::stamp:
            return stampText(value, length) ? std::string() : "is no short text";
        case Value::keyName:
            // stampText must come first: it guarantees at least two bytes, without which `length -
            // 1` would wrap for an empty value.
            return stampText(value, length) &&
                           nameCharacters(std::string_view(reinterpret_cast<const char*>(value), length - 1))
                       ? std::string()
                       : "is no key name";
        case Value::bytes:
            return {};
    }
    return "is not allowed";
}

// An open node of the walk. `path` is empty for the root, so that a child's path becomes "/images"
// and not "//images"; the two sets serve to find duplicates and, at the node's end, what is
// absent.
struct Node {
    Kind kind;
    std::string path;
    std::set<std::string> properties;
    std::set<std::string> children;
};

// The kind of a child `name` of `parent`, whose children so far are `before`; empty text or why not.
std::string childKind(const Node& parent, std::string_view name, std::size_t imagesBefore, Kind& kind) {
    const std::string named(name);
    // Compared before the kind is chosen, so a repeated name is refused under every parent.
    if (parent.children.count(named) != 0) {
        return "node " + shown(parent.path + "/" + named) + " stands twice";
    }
    switch (parent.kind) {
        case Kind::root:
            // /images must be the root's first child, and /configurations is taken only once
            // /images is there; this fixes their order as well as their names.
            if (name == "images" && parent.children.empty()) {
                kind = Kind::images;
                return {};
            }
            if (name == "configurations" && parent.children.count("images") != 0) {
                kind = Kind::configurations;
                return {};
            }
            break;
        case Kind::images:
            if (!nameCharacters(name)) {
                return "part name \"" + shown(name) + "\" is no name a package may hold";
            }
            // Only the first child of /images can become the manifest. The same name in a later
            // place is an ordinary part, and a part may have no child, so a signature node under
            // it is refused.
            kind = imagesBefore == 0 && name == kManifestKey ? Kind::manifest : Kind::part;
            return {};
        case Kind::manifest:
            if (name == "signature-1") {
                kind = Kind::signature;
                return {};
            }
            break;
        case Kind::configurations:
            if (name == "conf-1") {
                kind = Kind::configuration;
                return {};
            }
            break;
        default:
            break;
    }
    return "node " + shown(parent.path + "/" + named) + " is not part of a package";
}

// What a node that ends must have held.
std::string endFault(const Node& node) {
    const auto has = [&](const char* name) { return node.properties.count(name) != 0; };
    switch (node.kind) {
        case Kind::root:
            return node.children.count("images") != 0 ? std::string() : "the package has no /images node";
        case Kind::manifest:
        case Kind::part:
            return has("data") ? std::string() : "node " + shown(node.path) + " has no \"data\" of its own";
        case Kind::configurations:
            return has("default") && node.children.count("conf-1") != 0
                       ? std::string()
                       : "node /configurations is not the one a package holds";
        case Kind::configuration:
            return has("firmware") ? std::string() : "node /configurations/conf-1 names no firmware";
        default:
            return {};
    }
}

}  // namespace

// The limit is tested before each input byte, so an escape is never cut in half. With
// std::string::npos as the limit nothing is cut. Bytes from 0x80 up pass unchanged, which leaves
// UTF-8 text readable.
std::string shown(std::string_view text, std::size_t limit) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        // Unsigned, because a negative char would pass the `< 0x20` test and give a wrong index
        // into `hex`. As an example, 0x1b becomes \x1b.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string packageTailFault(std::string_view head, std::uint64_t size) {
    // The total size stands in bytes 4 to 7, so a shorter head says nothing about the tail; the
    // empty result then means "not judged", not "accepted".
    if (head.size() < 8) {
        return {};
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(head.data());
    if (be32(p) != kMagic) {
        return {};  // no tree at all: the check says so
    }
    const std::uint64_t total = be32(p + 4);
    if (size > total) {
        return std::to_string(size - total) + " bytes follow the package's tree (of " +
               std::to_string(total) + " bytes): they are signed by nothing";
    }
    if (size < total) {
        return "the file (" + std::to_string(size) + " bytes) ends before its tree (" +
               std::to_string(total) + " bytes)";
    }
    // The blocks lie end to end, each at most aligned to 8 bytes, and after the strings lies no more
    // than the room mkimage grows a tree by to sign it (1 KiB a try) and left unused: zero padding of
    // any length would pass the shape check and be copied whole, on the board into RAM.
    if (head.size() >= kHeaderSize) {
        // Held in 64 bits so that the sum of two 32-bit header fields cannot wrap.
        const std::uint64_t offStruct = be32(p + 8), offStrings = be32(p + 12), offReserve = be32(p + 16);
        const std::uint64_t sizeStrings = be32(p + 32), sizeStruct = be32(p + 36);
        // Blocks that overlap or stand in another order give 0 here instead of a huge wrapped
        // difference; packageShapeFault refuses them by its own order check. With the reservation
        // map at 40 and the structure at 56, the first two gaps are both 0.
        const auto gap = [](std::uint64_t from, std::uint64_t to) { return to >= from ? to - from : 0; };
        const std::uint64_t gaps[] = {gap(kHeaderSize, offReserve),
                                      gap(offReserve + kReserveEntry, offStruct),
                                      gap(offStruct + sizeStruct, offStrings)};
        for (const std::uint64_t between : gaps) {
            if (between > kMaxAlignment)
                return "the tree's blocks lie " + std::to_string(between) + " bytes apart (at most " +
                       std::to_string(kMaxAlignment) + ")";
        }
        if (const std::uint64_t after = gap(offStrings + sizeStrings, total); after > kMaxTailPadding)
            return "the tree ends in " + std::to_string(after) + " bytes of padding (at most " +
                   std::to_string(kMaxTailPadding) + ")";
    }
    return {};
}

std::string packageShapeFault(const std::uint8_t* file, std::size_t size) {
    if (size < kHeaderSize || be32(file) != kMagic) {
        return "not a FIT image";
    }
    // Once this passes, the tree's announced size equals `size`, so the checks below can treat the
    // end of the file as the end of the tree.
    const std::string tail = packageTailFault(
        std::string_view(reinterpret_cast<const char*>(file), kHeaderSize), static_cast<std::uint64_t>(size));
    if (!tail.empty()) {
        return tail;
    }
    if (fdt_check_full(file, size) != 0) {
        return "not a well-formed FIT image";
    }
    const std::size_t offStruct = be32(file + 8), offStrings = be32(file + 12), offReserve = be32(file + 16);
    const std::uint32_t version = be32(file + 20), lastCompatible = be32(file + 24),
                        bootCpu = be32(file + 28);
    const std::size_t sizeStrings = be32(file + 32), sizeStruct = be32(file + 36);
    // Nothing signs the header, so these fields are pinned to one value each, while the sizes and
    // offsets are bound by the layout checks.
    if (version != 17 || lastCompatible != 16 || bootCpu != 0) {
        return "the tree's header is not the one of a package (version " + std::to_string(version) + ")";
    }
    // Header, the reservation map's end, the structure and the strings, in this order; whatever lies
    // between them and after the strings is padding, and padding is zero.
    if (offReserve < kHeaderSize || offReserve + kReserveEntry > offStruct ||
        offStruct + sizeStruct > offStrings || offStrings + sizeStrings > size) {
        return "the tree's blocks are not in a package's order";
    }
    // A reservation map ends with an all-zero entry. Demanding it as the very first one leaves no
    // room for a real reservation.
    if (!allZero(file + offReserve, file + offReserve + kReserveEntry)) {
        return "the tree reserves memory";
    }
    if (!allZero(file + kHeaderSize, file + offReserve) ||
        !allZero(file + offReserve + kReserveEntry, file + offStruct) ||
        !allZero(file + offStruct + sizeStruct, file + offStrings) ||
        !allZero(file + offStrings + sizeStrings, file + size)) {
        return "the tree holds bytes outside its nodes";
    }

    const std::uint8_t* strings = file + offStrings;
    // Offsets into the strings block at which properties found their names, for the last loop.
    std::set<std::uint32_t> used;
    // The path from the root to the current node; the innermost node is at the back.
    std::vector<Node> open;
    std::size_t images = 0;
    bool ended = false;
    const std::uint8_t* const end = file + offStruct + sizeStruct;
    for (const std::uint8_t* at = file + offStruct; at < end;) {
        // The end token must be the structure block's last four bytes; any further pass of the
        // loop means something follows it.
        if (ended) {
            return "the tree goes on after its end";
        }
        if (end - at < 4) {
            return "not a well-formed FIT image";
        }
        const std::uint32_t tag = be32(at);
        if (tag == FDT_BEGIN_NODE) {
            const auto* name = reinterpret_cast<const char*>(at + 4);
            const std::size_t length = strnlen(name, static_cast<std::size_t>(end - at) - 4);
            // Tag, name and zero byte, then rounded up: "images" takes 4 + 6 + 1 = 11 bytes, so
            // the next token is 12 bytes on. A name without a zero byte puts `next` past `end`,
            // and that test comes first so that the padding is not read beyond the block.
            const std::uint8_t* next = file + align4(static_cast<std::size_t>(at - file) + 4 + length + 1);
            if (next > end || !allZero(at + 4 + length + 1, next)) {
                return "the tree holds bytes outside its nodes";
            }
            const std::string_view nodeName(name, length);
            Node node{Kind::root, "", {}, {}};
            if (open.empty()) {
                if (!nodeName.empty()) {
                    return "not a well-formed FIT image";
                }
            } else {
                const std::string why = childKind(open.back(), nodeName, images, node.kind);
                if (!why.empty()) {
                    return why;
                }
                if (open.back().kind == Kind::images) {
                    ++images;
                }
                // Parent and path are dealt with before the push, after which open.back() is the
                // new node itself.
                open.back().children.emplace(nodeName);
                node.path = open.back().path + "/" + std::string(nodeName);
            }
            open.push_back(std::move(node));
            at = next;
        } else if (tag == FDT_END_NODE) {
            if (open.empty()) {
                return "not a well-formed FIT image";
            }
            const std::string why = endFault(open.back());
            if (!why.empty()) {
                return why;
            }
            open.pop_back();
            at += 4;
        } else if (tag == FDT_PROP) {
            if (end - at < 12 || open.empty()) {
                return "not a well-formed FIT image";
            }
            const std::size_t length = be32(at + 4);
            const std::uint32_t nameOffset = be32(at + 8);
            // Written as a subtraction, which the length test above keeps from going negative;
            // adding a huge `length` to an offset could wrap and pass.
            if (length > static_cast<std::size_t>(end - at) - 12 || nameOffset >= sizeStrings) {
                return "not a well-formed FIT image";
            }
            const std::uint8_t* value = at + 12;
            const std::uint8_t* next = file + align4(static_cast<std::size_t>(value - file) + length);
            if (next > end) {
                return "not a well-formed FIT image";
            }
            const auto* text = reinterpret_cast<const char*>(strings + nameOffset);
            const std::string_view name(text, strnlen(text, sizeStrings - nameOffset));
            Node& node = open.back();
            const std::string where = node.path.empty() ? "/" : node.path;
            if (node.kind == Kind::manifest || node.kind == Kind::part) {
                // The rule table would refuse these names as well; the test stands ahead of it to
                // give the more telling reason.
                if (name.rfind("data-", 0) == 0) {
                    return "node " + shown(where) + " holds external data (\"" + shown(name) +
                           "\"): only data inside the tree is signed";
                }
            }
            const Rule* rule = ruleOf(node.kind, name);
            if (rule == nullptr) {
                return "node " + shown(where) + " holds \"" + shown(name) +
                       "\", which a package may not hold";
            }
            // The name's text is the key, not its offset, so two copies of one name in the strings
            // block still count as a duplicate.
            if (!node.properties.emplace(name).second) {
                return "node " + shown(where) + " holds \"" + shown(name) + "\" twice";
            }
            const std::string why = valueFault(*rule, value, length);
            if (!why.empty()) {
                return "\"" + std::string(name) + "\" of node " + shown(where) + " " + why;
            }
            // Values are padded to four bytes: one of 5 bytes is followed by 3 that must be zero.
            if (!allZero(value + length, next)) {
                return "the tree holds bytes outside its nodes";
            }
            used.insert(nameOffset);
            at = next;
        } else if (tag == FDT_END) {
            if (!open.empty()) {
                return "not a well-formed FIT image";
            }
            ended = true;
            at += 4;
        } else if (tag == FDT_NOP) {
            // libfdt skips these tokens when it reads a tree, so they would be content that no
            // rule here looks at.
            return "the tree holds filler tokens";
        } else {
            return "not a well-formed FIT image";
        }
    }
    // Reached without the end token when the structure block is empty or stops after a complete
    // token.
    if (!ended) {
        return "not a well-formed FIT image";
    }
    // Every name in the strings block is one a property uses, from its first byte.
    for (std::size_t at = 0; at < sizeStrings;) {
        const auto* text = reinterpret_cast<const char*>(strings + at);
        const std::size_t length = strnlen(text, sizeStrings - at);
        // Each string must end in a zero byte inside the block and have its first byte in `used`.
        // For "data" and "type" the starts are 0 and 5; a property pointing at offset 2 would not
        // vouch for "data". Extra zero bytes count as empty names, which no rule allows, so they
        // are refused too.
        if (length == sizeStrings - at || used.count(static_cast<std::uint32_t>(at)) == 0) {
            return "the tree's strings hold a name that no property uses";
        }
        at += length + 1;
    }
    return {};
}

}  // namespace quor
