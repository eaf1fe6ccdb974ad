#include "PackageCheck.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <memory>

extern "C" {
#include <libfdt.h>
}

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <rapidjson/document.h>

#include "PackageShape.h"
#include "platform/BoundedJson.h"
#include "platform/DurableFile.h"

namespace quor {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

PackageVerdict refuse(std::string reason) {
    PackageVerdict verdict;
    verdict.reason = std::move(reason);
    return verdict;
}

// A PEM public key is a few KB; nothing beyond this is read.
constexpr std::size_t kPublicKeyLimit = 64 * 1024;

Pkey loadPublicKey(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no public key configured";
        return nullptr;
    }
    const int fd = platform::openRegularFile(path);
    if (fd < 0) {
        error = "cannot open public key " + path;
        return nullptr;
    }
    if (!ownedByUsOrRootAndPrivate(fd)) {
        ::close(fd);
        error = "public key " + path + " is not owned by this user or is writable by others";
        return nullptr;
    }
    std::string text;
    const bool read = platform::readHead(fd, text, kPublicKeyLimit);
    ::close(fd);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        read ? BIO_new_mem_buf(text.data(), static_cast<int>(text.size())) : nullptr, &BIO_free);
    if (!bio) {
        error = "cannot open public key " + path;
        return nullptr;
    }
    Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        error = "no PEM public key in " + path;
    }
    return key;
}

// The pages of a window of the mapping, once read, are let go: a package of hundreds of MiB never
// stands whole in our resident memory (the page cache keeps it, and a later read maps it again).
void releaseRead(const std::uint8_t* data, std::size_t size) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kWindow = 4 * 1024 * 1024;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (std::size_t done = 0; ok && done < size;) {
        const std::size_t n = std::min(kWindow, size - done);
        ok = EVP_DigestUpdate(ctx.get(), data + done, n) == 1;
        releaseRead(data + done, n);
        done += n;
    }
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr) != 1)
        return {};  // matches no listed digest
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0f];
    }
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

bool ownedAndPrivate(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ownedByUsOrRootAndPrivate(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

PackageVerdict verifyPackageAndUnmap(const std::string& packagePath, const std::string& publicKeyPath) {
    PackageVerdict verdict = verifyPackage(packagePath, publicKeyPath);
    unmapPackage(packagePath);
    return verdict;
}

PackageVerdict verifyPackage(const std::string& packagePath, const std::string& publicKeyPath) {
    const MappedPackage* package = mapPackage(packagePath);
    if (package == nullptr) {
        return refuse("cannot map " + packagePath);
    }
    // Only what the signature covers may reach an installer: a frame of fixed values around the
    // signed parts, nothing else.
    const std::string shape = packageShapeFault(package->base, package->size);
    if (!shape.empty()) {
        return refuse(shape);
    }
    const auto parts = getItbParts(packagePath, "");
    if (parts.empty()) {
        return refuse("not a FIT image with parts");
    }
    const ItbPart& manifest = parts.front();
    if (manifest.name != kManifestKey) {
        return refuse("the manifest is not the first part");
    }
    const void* fdt = package->base;
    const int signature = fdt_subnode_offset(fdt, manifest.node, "signature-1");
    if (signature < 0) {
        return refuse("the manifest is not signed");
    }
    int length = 0;
    const char* algo = static_cast<const char*>(fdt_getprop(fdt, signature, "algo", &length));
    const std::string algorithm = (algo != nullptr && length > 0) ? std::string(algo, strnlen(algo, length)) : "";
    int bits = 0;
    if (algorithm == "sha256,rsa2048") {
        bits = 2048;
    } else if (algorithm == "sha256,rsa4096") {
        bits = 4096;
    } else {
        return refuse("unknown signature algorithm \"" + shown(algorithm) + "\"");
    }
    int valueLength = 0;
    const auto* value = static_cast<const unsigned char*>(fdt_getprop(fdt, signature, "value", &valueLength));
    if (value == nullptr || valueLength != bits / 8) {
        return refuse("the signature value does not fit " + algorithm);
    }

    std::string keyError;
    Pkey key = loadPublicKey(publicKeyPath, keyError);
    if (!key) {
        return refuse(keyError);
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != bits) {
        return refuse("the public key is not an RSA key of " + std::to_string(bits) + " bits");
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
        return refuse("the signature cannot be checked");
    }
    if (EVP_DigestVerify(ctx.get(), value, static_cast<std::size_t>(valueLength), manifest.data, manifest.size) != 1) {
        return refuse("the manifest's signature does not verify");
    }

    // The signed manifest vouches for every other part. Signed or not, it is text from outside: its
    // size and nesting are bounded before it is parsed.
    rapidjson::Document doc;
    const std::string parsed = platform::parseJson(
        doc, std::string_view(reinterpret_cast<const char*>(manifest.data), manifest.size), kManifestLimit);
    if (!parsed.empty()) {
        return refuse("the manifest is " + parsed);
    }
    if (!doc.IsObject()) {
        return refuse("the manifest is not a JSON object");
    }
    auto listed = doc.FindMember("parts");
    if (listed == doc.MemberEnd() || !listed->value.IsArray()) {
        return refuse("the manifest has no \"parts\" list");
    }
    const auto& list = listed->value;
    const std::size_t others = parts.size() - 1;
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        const auto& entry = list[i];
        if (!entry.IsObject() || !entry.HasMember("name") || !entry["name"].IsString() || !entry.HasMember("size") ||
            !entry["size"].IsUint64() || !entry.HasMember("sha256") || !entry["sha256"].IsString()) {
            return refuse("entry " + std::to_string(i + 1) + " of \"parts\" is malformed");
        }
        const std::string name(entry["name"].GetString(), entry["name"].GetStringLength());
        if (i >= others) {
            return refuse("part " + shown(name) + " is missing");
        }
        const ItbPart& part = parts[i + 1];
        if (part.name != name) {
            return refuse("part " + std::to_string(i + 1) + " is " + shown(part.name) +
                          ", the manifest says " + shown(name));
        }
        if (entry["size"].GetUint64() != part.size) {
            return refuse("part " + shown(name) + " has another size");
        }
        const std::string digest(entry["sha256"].GetString(), entry["sha256"].GetStringLength());
        if (lowerCase(digest) != sha256Hex(part.data, part.size)) {
            return refuse("part " + shown(name) + " was changed");
        }
    }
    if (list.Size() < others) {
        return refuse("part " + shown(parts[list.Size() + 1].name) + " is not in the manifest");
    }
    PackageVerdict verdict;
    verdict.accepted = true;
    verdict.identity = package->identity;
    return verdict;
}

}  // namespace quor
