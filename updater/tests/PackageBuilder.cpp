/*
 * Makes signed update packages for the tests by running openssl and mkimage. The constructor
 * writes an RSA key pair into a folder, manifest() lists the parts with their sizes and digests,
 * and build() writes each piece to its own file, describes them all in a tree source and has
 * mkimage pack and sign it with the key from that folder.
 */
#include "PackageBuilder.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/sha.h>

#include "platform/CommandRunner.h"

namespace quortest {

std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        // Each byte gives two lower-case digits, high half first: 0x0a becomes "0a".
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

std::string runCapture(const std::vector<std::string>& argv, int& status) {
    platform::SystemCommandRunner runner;
    std::string output;
    status = runner.runProgramOutput(argv, [&](std::string_view piece) { output += piece; });
    return output;
}

PackageBuilder::PackageBuilder(std::string folder, int bits) : _folder(std::move(folder)) {
    int status = 0;
    // The base name "dev" has to match the key-name-hint that build() writes, since mkimage looks
    // for the hint plus ".key" in the folder given with -k.
    const std::string key = _folder + "/dev.key";
    _publicKey = _folder + "/dev.pub";
    const std::string out = runCapture({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                        "rsa_keygen_bits:" + std::to_string(bits), "-out", key},
                                       status);
    if (status != 0) {
        throw std::runtime_error("openssl genpkey failed: " + out);
    }
    runCapture({"openssl", "pkey", "-in", key, "-pubout", "-out", _publicKey}, status);
    if (status != 0) {
        throw std::runtime_error("openssl pkey failed");
    }
    ::chmod(key.c_str(), 0600);
    ::chmod(_publicKey.c_str(), 0600);
}

// Uses a key pair that is already in the folder; no key is made and none is looked for here.
PackageBuilder PackageBuilder::withKeys(std::string folder) {
    PackageBuilder builder;
    builder._folder = std::move(folder);
    builder._publicKey = builder._folder + "/dev.pub";
    return builder;
}

// The texts go in unescaped, so `fwinfo` must be valid JSON and the names free of quotes and
// backslashes. One 3000-byte part gives
// {"fwinfo":{},"parts":[{"name":"base","size":3000,"sha256":"..."}]}.
std::string PackageBuilder::manifest(const std::string& fwinfo, const std::vector<Part>& listed) {
    std::string text = R"({"fwinfo":)" + fwinfo + R"(,"parts":[)";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        text += (i ? "," : "");
        text += R"({"name":")" + listed[i].name + R"(","size":)" + std::to_string(listed[i].bytes.size()) +
                R"(,"sha256":")" + sha256Hex(listed[i].bytes) + R"("})";
    }
    return text + "]}";
}

bool PackageBuilder::build(const std::string& out, const std::string& manifestText,
                           const std::vector<Part>& parts, const std::string& algo, const Frame& extra) {
    const std::string its = out + ".its";
    std::ostringstream s;
    s << "/dts-v1/;\n/ {\n  description = \"update package\";\n  #address-cells = <1>;\n  images {\n";
    int index = 0;
    auto node = [&](const std::string& name, const std::string& bytes, bool sign) {
        // The running index keeps the files apart even when two parts share a name.
        const std::string file = out + ".part" + std::to_string(index++);
        writeFile(file, bytes);
        s << "    " << name << " {\n      data = /incbin/(\"" << file << "\");\n"
          << "      type = \"firmware\";\n      arch = \"arm\";\n      compression = \"none\";\n";
        if (sign && !algo.empty()) {
            s << "      signature-1 { algo = \"" << algo << "\"; key-name-hint = \"dev\"; };\n";
        }
        // `index` has already been raised for this node, so the first part sees 2 after a manifest
        // and 1 without one. The extra text therefore lands in the first part's node only.
        if (!sign && index == (manifestText.empty() ? 1 : 2)) {
            s << extra.firstPart;
        }
        s << "    };\n";
    };
    if (!manifestText.empty()) {
        node("info.stellanquor_fw", manifestText, true);
    }
    for (const auto& part : parts) {
        // Parts get no signature node of their own; the manifest's digests tie them to the signed
        // text.
        node(part.name, part.bytes, false);
    }
    s << extra.images;
    s << "  };\n  configurations {\n    default = \"conf-1\";\n    conf-1 { firmware = "
         "\"info.stellanquor_fw\"; };\n"
      << extra.configurations << "  };\n"
      << extra.root << "};\n";
    writeFile(its, s.str());
    int status = 0;
    const std::string output = runCapture({"mkimage", "-f", its, "-k", _folder, out}, status);
    // A failure is printed and returned, not thrown, so the caller decides what it means.
    if (status != 0) {
        std::fprintf(stderr, "mkimage failed: %s\n", output.c_str());
    }
    return status == 0;
}

bool PackageBuilder::buildSigned(const std::string& out, const std::vector<Part>& parts, const std::string& fwinfo) {
    return build(out, manifest(fwinfo, parts), parts);
}

}  // namespace quortest
