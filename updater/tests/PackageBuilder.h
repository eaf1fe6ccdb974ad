#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

// Builds update packages for the tests the way the maker does: an image source with a
// /configurations node, signed by mkimage -k with a key pair made by openssl.
namespace quortest {

struct Part {
    std::string name;
    std::string bytes;
};

// Image-source text that a package adds to the maker's frame, for packages that hold more than
// their signature covers.
struct Frame {
    std::string root;            // in "/", after /configurations
    std::string images;          // in /images, after the parts
    std::string firstPart;       // in the node of the first part after the manifest
    std::string configurations;  // in /configurations, after conf-1

    static Frame inRoot(std::string text) {
        Frame frame;
        frame.root = std::move(text);
        return frame;
    }
    static Frame inImages(std::string text) {
        Frame frame;
        frame.images = std::move(text);
        return frame;
    }
    static Frame inFirstPart(std::string text) {
        Frame frame;
        frame.firstPart = std::move(text);
        return frame;
    }
    static Frame inConfigurations(std::string text) {
        Frame frame;
        frame.configurations = std::move(text);
        return frame;
    }
};

class PackageBuilder {
public:
    // Makes an RSA key pair of `bits` named "dev" in `folder` (mode 0600 files).
    PackageBuilder(std::string folder, int bits = 2048);
    // Signs with the pair "dev" that `folder` holds already (a root's).
    static PackageBuilder withKeys(std::string folder);

    const std::string& publicKey() const { return _publicKey; }
    const std::string& keyFolder() const { return _folder; }

    // The manifest text: `fwinfo` (a JSON object's text) and "parts" for `listed` in order.
    static std::string manifest(const std::string& fwinfo, const std::vector<Part>& listed);

    // Writes `out` with the manifest node first (unless `manifestText` is empty) and then `parts`;
    // `algo` empty leaves the manifest unsigned. True when mkimage succeeded.
    bool build(const std::string& out, const std::string& manifestText, const std::vector<Part>& parts,
               const std::string& algo = "sha256,rsa2048", const Frame& extra = {});

    // A manifest listing exactly `parts`, signed.
    bool buildSigned(const std::string& out, const std::vector<Part>& parts,
                     const std::string& fwinfo = R"({"mosaic_version":"4.14.0"})");

private:
  PackageBuilder() = default;
  std::string _folder;
  std::string _publicKey;
};

std::string sha256Hex(const std::string& bytes);
using testsupport::readFile;
using testsupport::writeFile;
// Output of a program run without a shell; status in `status`.
std::string runCapture(const std::vector<std::string>& argv, int& status);

}  // namespace quortest
