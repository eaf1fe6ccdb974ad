/*
 * Writes update packages for the tests: one that is meant to install, and a set meant to be
 * refused, each paired with a piece of the expected message. Every package comes from the builder
 * first; some are then changed on disk by fdtput, by appended bytes or by truncate, so those
 * changes come after the signing. File sizes are read in a last pass, once all the edits are done.
 */
#include "HostilePackages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace quortest {
namespace {

// Flattened device trees keep their header numbers big-endian. The casts to unsigned char stop
// bytes from 0x80 up from being sign-extended: 00 00 12 34 gives 4660. The caller must have at
// least four bytes from `at` on.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

// fdtput's edit of a signed tree: `words` are its options ("-c", or "-t" and a type) and the rest,
// the file goes between them.
void fdtput(const std::string& file, std::vector<std::string> words) {
    // "-c" stands alone while "-t" takes a type, so the file goes in at 1 or 2: {"-t", "i",
    // "/images/kernel", "data-size", "17"} runs as fdtput -t i FILE /images/kernel data-size 17.
    const std::size_t options = words.front() == "-c" ? 1 : 2;
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(options), file);
    words.insert(words.begin(), "fdtput");
    int status = 0;
    const std::string said = runCapture(words, status);
    if (status != 0) {
        throw std::runtime_error("fdtput failed: " + said);
    }
}

// The same list goes into the manifest and the tree, so the size and digest in the manifest agree
// with the part.
const std::vector<Part> kParts{{"base", std::string(3000, 'a')}};

std::string manifestNested(std::size_t levels, bool closed) {
    std::string text = PackageBuilder::manifest("{}", kParts);
    // Takes off the manifest's closing brace so that another key fits in; the brace is put back at
    // the end. Two closed levels end the text with ,"x":[[]]}.
    text.pop_back();
    return text + R"(,"x":)" + std::string(levels, '[') +
           (closed ? std::string(levels, ']') : std::string()) + "}";
}

}  // namespace

std::string goodPackage(PackageBuilder& builder, const std::string& path, const std::string& bytes) {
    const std::vector<Part> parts{{"base", bytes}};
    if (!builder.build(path, PackageBuilder::manifest(R"({"mosaic_version":"4.15.0"})", parts), parts)) {
        throw std::runtime_error("mkimage failed for " + path);
    }
    return path;
}

std::vector<HostilePackage> hostilePackages(PackageBuilder& builder, const std::string& folder,
                                            bool sparseTail) {
    std::vector<HostilePackage> made;
    const std::string plain = PackageBuilder::manifest("{}", kParts);
    // Builds one package, records it and returns its path for later edits. The recorded size stays
    // 0 here because those edits still change the file.
    const auto add = [&](const std::string& name, const std::string& manifest, const Frame& frame,
                         const std::string& reason) -> std::string {
        const std::string path = folder + "/" + name + ".itb";
        if (!builder.build(path, manifest, kParts, "sha256,rsa2048", frame)) {
            throw std::runtime_error("mkimage failed for " + name);
        }
        made.push_back({name, path, reason, 0, manifest.size()});
        return path;
    };
    const auto append = [](const std::string& path, const std::string& tail) {
        std::FILE* out = std::fopen(path.c_str(), "ab");
        // fclose is checked as well, since buffered bytes may only fail to reach the disk there.
        if (out == nullptr || std::fwrite(tail.data(), 1, tail.size(), out) != tail.size() ||
            std::fclose(out) != 0) {
            throw std::runtime_error("cannot append to " + path);
        }
    };

    append(add("tail", plain, {}, "15000 bytes follow the package's tree"), std::string(15000, 't'));
    // An image whose data stands after the tree, where nothing signs it (mkimage signs no such node:
    // it is put in afterwards, as anyone could).
    {
        const std::string path = add("external-after", plain, {}, "17 bytes follow the package's tree");
        fdtput(path, {"-c", "/images/kernel"});
        fdtput(path, {"-t", "i", "/images/kernel", "data-size", "17"});
        // The property is first added with a placeholder, because adding it makes the tree grow.
        // The next call reads the final tree size from header offset 4 and writes it over the 0;
        // both are one 4-byte cell, so the size stays true and the appended 17 bytes start at that
        // position.
        fdtput(path, {"-t", "i", "/images/kernel", "data-position", "0"});
        fdtput(path, {"-t", "i", "/images/kernel", "data-position", std::to_string(be32(readFile(path), 4))});
        append(path, "17 unsigned bytes");
    }
    {
        // No bytes are appended in this case: the properties that declare external data are enough
        // for the expected message.
        const std::string path = add("external-inside", plain, {}, "node /images/kernel holds external data");
        fdtput(path, {"-c", "/images/kernel"});
        fdtput(path, {"-t", "i", "/images/kernel", "data-offset", "0"});
        fdtput(path, {"-t", "i", "/images/kernel", "data-size", "17"});
    }
    {
        const std::string path = add("no-data", plain, {}, "node /images/kernel has no \"data\" of its own");
        fdtput(path, {"-c", "/images/kernel"});
    }
    add("configuration", plain, Frame::inConfigurations("    conf-2 { kernel = \"base\"; };\n"),
        "node /configurations/conf-2 is not part of a package");
    add("beside-images", plain, Frame::inRoot("  extra { data = \"x\"; };\n"),
        "node /extra is not part of a package");
    if (sparseTail) {
        // 2 GiB of zeros inside the tree's size, after its strings: refused from the head, before a copy.
        const std::string padded = add("padded-tail", plain, {}, "bytes of padding (at most 4096)");
        // The first 8 bytes are the tree's magic and its total size; only the latter four are
        // changed below.
        std::string head = readFile(padded).substr(0, 8);
        struct stat st {};
        if (::stat(padded.c_str(), &st) != 0 ||
            ::truncate(padded.c_str(), st.st_size + (off_t{1} << 31)) != 0) {
            throw std::runtime_error("cannot make the padding of " + padded);
        }
        // The sum has to fit the header's 32 bits, which holds for a small package: 8192 bytes
        // plus 2 GiB is 0x80002000, stored as 80 00 20 00.
        const std::uint64_t total = static_cast<std::uint64_t>(st.st_size) + (std::uint64_t{1} << 31);
        for (int i = 0; i < 4; ++i)
            head[4 + i] = static_cast<char>((total >> (24 - 8 * i)) & 0xff);
        // "r+b" overwrites in place; "wb" would empty the file first.
        std::FILE* out = std::fopen(padded.c_str(), "r+b");
        if (out == nullptr || std::fwrite(head.data(), 1, head.size(), out) != head.size() ||
            std::fclose(out) != 0)
            throw std::runtime_error("cannot write the head of " + padded);
    }
    if (sparseTail) {
        // Here the header keeps its old total size, so the same 2 GiB counts as bytes after the
        // tree and not as padding inside it.
        const std::string path = add("sparse-tail", plain, {}, "2147483648 bytes follow the package's tree");
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || ::truncate(path.c_str(), st.st_size + (off_t{1} << 31)) != 0) {
            throw std::runtime_error("cannot make the sparse tail of " + path);
        }
    }
    // 10^4 and 10^5 levels closed; 10^6 left open so that it stays under the manifest's size bound;
    // 10^7 closed is 20 MB, past it.
    add("nested-1e4", manifestNested(10000, true), {}, "the manifest is nested deeper than 64 levels");
    add("nested-1e5", manifestNested(100000, true), {}, "the manifest is nested deeper than 64 levels");
    add("nested-1e6", manifestNested(1000000, false), {}, "the manifest is nested deeper than 64 levels");
    // This one is also nested past 64 levels, but the size message is expected, so the size has to
    // be checked before the depth.
    add("nested-1e7", manifestNested(10000000, true), {}, "the manifest is larger than 1048576 bytes");
    for (auto& package : made) {
        struct stat st {};
        ::stat(package.path.c_str(), &st);
        package.size = static_cast<std::uint64_t>(st.st_size);
    }
    return made;
}

}  // namespace quortest
