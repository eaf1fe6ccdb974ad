#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ItbPackage.h"
#include "PackageBuilder.h"
#include "PackageCheck.h"
#include "StrangerShapes.h"
#include "TestSupport.h"

namespace {

using quortest::Part;

std::string packageBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xff);
    }
    return s;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        PROGRAM_OR_SKIP(mkimage, "mkimage");
        PROGRAM_OR_SKIP(openssl, "openssl");
        builder = std::make_unique<quortest::PackageBuilder>(dir.path());
    }
    std::string path(const std::string& name) const { return dir / name; }

    testsupport::TempDir dir{"quor-package"};
    std::unique_ptr<quortest::PackageBuilder> builder;
    const std::vector<Part> full{{"info.mosaic_firmware", packageBytes(3000, 1)},
                                 {"info.mosaic_antdb", packageBytes(700, 2)},
                                 {"info.uboot", packageBytes(1500, 3)},
                                 {"base", packageBytes(5000, 4)}};
};

// Our reader and the U-Boot tools' own agree on every part of a signed package.
TEST_F(PackageTest, EveryPartEqualsWhatDumpimageExtracts) {
    const std::string itb = path("full.itb");
    ASSERT_TRUE(builder->buildSigned(itb, full));
    const auto parts = quor::getItbParts(itb, "");
    ASSERT_EQ(parts.size(), full.size() + 1);
    EXPECT_EQ(parts[0].name, "info.stellanquor_fw");
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const std::string out = path("part" + std::to_string(n));
        int status = 0;
        quortest::runCapture({"dumpimage", "-T", "flat_dt", "-p", std::to_string(n), "-o", out, itb}, status);
        ASSERT_EQ(status, 0) << n;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[n].data), parts[n].size), quortest::readFile(out))
            << "part " << n;
        if (n > 0) {
            EXPECT_EQ(parts[n].name, full[n - 1].name);
        }
    }
    // Section 0 is the manifest, as the web back end dumps it.
    const auto manifest = quor::getItbParts(itb, "info.stellanquor_fw");
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(quortest::readFile(path("part0")),
              std::string(reinterpret_cast<const char*>(manifest[0].data), manifest[0].size));
    EXPECT_EQ(manifest[0].data, parts[0].data);  // one mapping for every look-up
}

TEST_F(PackageTest, LookUpsByNameKeepFileOrderAndSkipNodesWithoutData) {
    PROGRAM_OR_SKIP(dtc, "dtc");
    // Two nodes of one name under different parents, a named node with empty data, one without.
    const std::string dts = path("dup.dts");
    quortest::writeFile(dts, R"(/dts-v1/;
/ {
  images {
    base { data = "first"; };
    info.uboot { data = "u"; };
    info.imu_fw { data = [ ]; };
    info.mcu_fw { type = "firmware"; };
  };
  more { base { data = "second"; }; };
};
)");
    const std::string itb = path("dup.itb");
    int status = 0;
    const std::string output = quortest::runCapture({dtc, "-I", "dts", "-O", "dtb", "-o", itb, dts}, status);
    ASSERT_EQ(status, 0) << output;
    const auto bases = quor::getItbParts(itb, "base");
    ASSERT_EQ(bases.size(), 2u);
    // A string property's value ends in its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bases[0].data), bases[0].size), std::string("first", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bases[1].data), bases[1].size), std::string("second", 7));
    EXPECT_TRUE(quor::getItbParts(itb, "info.imu_fw").empty());
    EXPECT_TRUE(quor::getItbParts(itb, "info.mcu_fw").empty());
    EXPECT_TRUE(quor::getItbParts(itb, "images").empty());
    EXPECT_TRUE(quor::getItbParts(itb, "bas").empty());
    EXPECT_EQ(quor::getItbParts(itb, "").size(), 3u);
    EXPECT_TRUE(quor::getItbParts(path("missing.itb"), "").empty());
    quortest::writeFile(path("text.itb"), "not a device tree at all, just text");
    EXPECT_TRUE(quor::getItbParts(path("text.itb"), "").empty());
    // A header that claims more than the file holds.
    ASSERT_TRUE(builder->buildSigned(path("whole.itb"), full));
    const std::string whole = quortest::readFile(path("whole.itb"));
    quortest::writeFile(path("cut.itb"), whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(quor::getItbParts(path("cut.itb"), "").empty());
}

TEST(Manifest, VersionsAreReadAsFarAsTheTypesAllow) {
    struct Case {
        std::string json, mosaic, mcu;
    } cases[] = {
        {R"({"fwinfo":{"mosaic_version":"4.14.0","mcu_version":"2.1"}})", "4.14.0", "2.1"},
        {R"({"fwinfo":{"mosaic_version":"4.14.0"}})", "4.14.0", ""},
        {R"({"fwinfo":{"mosaic_version":4,"mcu_version":"2.1"}})", "", ""},  // stops at the bad member
        {R"({"fwinfo":{"mosaic_version":"4","mcu_version":2}})", "4", ""},
        {R"({"fwinfo":"x"})", "", ""},
        {R"([1,2])", "", ""},
        {R"({"fwinfo":{)", "", ""},
    };
    for (const auto& c : cases) {
        quor::ItbPart part{reinterpret_cast<const std::uint8_t*>(c.json.data()),
                           static_cast<std::uint32_t>(c.json.size()), "", -1};
        const auto v = quor::readManifestVersions(part);
        EXPECT_EQ(v.mosaicVersion, c.mosaic) << c.json;
        EXPECT_EQ(v.mcuVersion, c.mcu) << c.json;
    }
}

TEST_F(PackageTest, ExtractionWritesTheManifestBesideThePackageOrInTheWorkingFolder) {
    const std::string itb = path("x.itb");
    ASSERT_TRUE(builder->buildSigned(itb, {{"base", "b"}}));
    EXPECT_EQ(quor::extractManifest(itb), 0);
    const std::string manifest = quortest::readFile(path("fwinfo.json"));
    EXPECT_EQ(manifest, quortest::PackageBuilder::manifest(R"({"mosaic_version":"4.14.0"})", {{"base", "b"}}) + "\n");

    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directory(path("work"));
    std::filesystem::copy_file(itb, path("work/bare.itb"));
    std::filesystem::current_path(path("work"));
    EXPECT_EQ(quor::extractManifest("bare.itb"), 0);
    EXPECT_TRUE(std::filesystem::exists("fwinfo.json"));
    std::filesystem::current_path(cwd);

    ASSERT_TRUE(builder->build(path("nomanifest.itb"), "", {{"base", "b"}}));
    EXPECT_EQ(quor::extractManifest(path("nomanifest.itb")), 255);
}

// The package may lie in a folder every account can write: whatever stands at "fwinfo.json" there
// is neither waited on nor written through; the manifest is made afresh in its place, and what is
// no file is set aside with a line.
TEST_F(PackageTest, ExtractionMakesTheManifestAfreshWhateverStandsAtItsName) {
    const std::string built = path("built.itb");
    ASSERT_TRUE(builder->buildSigned(built, {{"base", "b"}}));
    const std::string manifest =
        quortest::PackageBuilder::manifest(R"({"mosaic_version":"4.14.0"})", {{"base", "b"}});
    for (const strangers::Shape shape : strangers::allShapes()) {
        SCOPED_TRACE(strangers::nameOf(shape));
        const std::string shared = path("shared"), name = shared + "/fwinfo.json";
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        const std::string itb = shared + "/x.itb";
        std::filesystem::copy_file(built, itb);
        const strangers::Planted planted = strangers::plant(shape, name, path("elsewhere"));
        if (!planted.made) {
            continue;  // no device node without the right to make one
        }
        testing::internal::CaptureStderr();
        const int status = strangers::withoutWaiting(name, [&] { return quor::extractManifest(itb); });
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << said;
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(quortest::readFile(name), manifest + "\n");
        strangers::expectUntouched(planted);
        const bool setAside = shape == strangers::Shape::fifo || shape == strangers::Shape::linkOutside ||
                              shape == strangers::Shape::folder || shape == strangers::Shape::linkToNode;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(name + ".damaged")), setAside);
        if (setAside) {
            EXPECT_NE(
                said.find("quor_update: " + name + " is no regular file: set aside as " + name + ".damaged"),
                std::string::npos)
                << said;
        }
    }
}

TEST_F(PackageTest, TheCheckAcceptsMkimagesSignatureAndRefusesAnyChangedByte) {
    const std::string itb = path("good.itb");
    ASSERT_TRUE(builder->buildSigned(itb, full));
    const auto verdict = quor::verifyPackage(itb, builder->publicKey());
    EXPECT_TRUE(verdict.accepted) << verdict.reason;

    // One byte changed inside each part in turn, the manifest included.
    const std::string original = quortest::readFile(itb);
    const auto parts = quor::getItbParts(itb, "");
    ASSERT_EQ(parts.size(), 5u);
    const std::uint8_t* base = quor::mapPackage(itb)->base;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        for (std::size_t at : {std::size_t{0}, std::size_t{parts[n].size - 1}}) {
            std::string changed = original;
            changed[static_cast<std::size_t>(parts[n].data - base) + at] ^= 0x01;
            const std::string copy = path("changed" + std::to_string(n) + "_" + std::to_string(at) + ".itb");
            quortest::writeFile(copy, changed);
            const auto v = quor::verifyPackage(copy, builder->publicKey());
            EXPECT_FALSE(v.accepted) << "part " << n << " byte " << at;
            EXPECT_FALSE(v.reason.empty());
        }
    }
}

TEST_F(PackageTest, EveryRefusalNamesItsReason) {
    const std::vector<Part> two{{"info.mosaic_firmware", "gnss"}, {"base", "app"}};
    struct Case {
        std::string name;
        std::string manifest;   // empty: no manifest node
        std::vector<Part> parts;
        std::string algo;
        std::string reason;     // a piece of the reason
    };
    const std::string fw = R"({"mosaic_version":"1"})";
    const std::vector<Case> cases{
        {"extra", quortest::PackageBuilder::manifest(fw, {two[0]}), two, "sha256,rsa2048", "base is not in the manifest"},
        {"missing", quortest::PackageBuilder::manifest(fw, two), {two[0]}, "sha256,rsa2048", "base is missing"},
        {"renamed", quortest::PackageBuilder::manifest(fw, two), {two[0], {"base2", "app"}}, "sha256,rsa2048",
         "the manifest says base"},
        {"resized", quortest::PackageBuilder::manifest(fw, two), {two[0], {"base", "apps"}}, "sha256,rsa2048",
         "another size"},
        {"changed", quortest::PackageBuilder::manifest(fw, two), {two[0], {"base", "apq"}}, "sha256,rsa2048",
         "base was changed"},
        {"reordered", quortest::PackageBuilder::manifest(fw, two), {two[1], two[0]}, "sha256,rsa2048",
         "the manifest says"},
        {"unsigned", quortest::PackageBuilder::manifest(fw, two), two, "", "not signed"},
        {"sha1", quortest::PackageBuilder::manifest(fw, two), two, "sha1,rsa2048", "unknown signature algorithm"},
        {"nomanifest", "", two, "", "not the first part"},
        {"noparts", R"({"fwinfo":{}})", two, "sha256,rsa2048", "no \"parts\""},
    };
    for (const auto& c : cases) {
        const std::string itb = path(c.name + ".itb");
        ASSERT_TRUE(builder->build(itb, c.manifest, c.parts, c.algo)) << c.name;
        const auto v = quor::verifyPackage(itb, builder->publicKey());
        EXPECT_FALSE(v.accepted) << c.name;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.name << ": " << v.reason;
    }
}

TEST_F(PackageTest, TheKeyMustBeOursPrivateAndTheSignersOwn) {
    const std::string itb = path("k.itb");
    ASSERT_TRUE(builder->buildSigned(itb, full));
    EXPECT_NE(quor::verifyPackage(itb, "").reason.find("no public key configured"), std::string::npos);
    EXPECT_NE(quor::verifyPackage(itb, path("none.pub")).reason.find("cannot open"), std::string::npos);

    const std::string loose = path("loose.pub");
    std::filesystem::copy_file(builder->publicKey(), loose);
    ::chmod(loose.c_str(), 0666);
    EXPECT_NE(quor::verifyPackage(itb, loose).reason.find("writable by others"), std::string::npos);
    ::chmod(loose.c_str(), 0644);
    EXPECT_TRUE(quor::verifyPackage(itb, loose).accepted);

    // Another maker's key, of the same size and of another size.
    testsupport::TempDir other{"quor-otherkey"};
    quortest::PackageBuilder stranger(other.path());
    EXPECT_NE(quor::verifyPackage(itb, stranger.publicKey()).reason.find("does not verify"), std::string::npos);
    testsupport::TempDir big{"quor-bigkey"};
    quortest::PackageBuilder bigger(big.path(), 4096);
    EXPECT_NE(quor::verifyPackage(itb, bigger.publicKey()).reason.find("RSA key of 2048 bits"), std::string::npos);
    ASSERT_TRUE(bigger.build(path("k4096.itb"), quortest::PackageBuilder::manifest("{}", full), full, "sha256,rsa4096"));
    EXPECT_TRUE(quor::verifyPackage(path("k4096.itb"), bigger.publicKey()).accepted);
}

// Every step reads the bytes that were checked, even when the path is replaced afterwards; the
// application step tells a replaced file from the checked one.
TEST_F(PackageTest, TheCheckedMappingStaysWhileThePathChanges) {
    const std::string itb = path("swap.itb");
    ASSERT_TRUE(builder->buildSigned(itb, full));
    const auto verdict = quor::verifyPackage(itb, builder->publicKey());
    ASSERT_TRUE(verdict.accepted);
    quor::FileIdentity now;
    ASSERT_TRUE(quor::currentIdentity(itb, now));
    EXPECT_EQ(now, verdict.identity);

    ASSERT_TRUE(builder->buildSigned(path("other.itb"), {{"base", "evil"}}));
    std::filesystem::rename(path("other.itb"), itb);
    const auto bases = quor::getItbParts(itb, "base");
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].size, 5000u);
    ASSERT_TRUE(quor::currentIdentity(itb, now));
    EXPECT_FALSE(now == verdict.identity);

    // A link is never followed when the package is opened.
    std::filesystem::create_symlink(path("full-target.itb"), path("link.itb"));
    ASSERT_TRUE(builder->buildSigned(path("full-target.itb"), full));
    EXPECT_TRUE(quor::getItbParts(path("link.itb"), "").empty());
    EXPECT_FALSE(quor::currentIdentity(path("link.itb"), now));
}

}  // namespace

namespace {

// The maker's packaging tool signs what the updater accepts.
TEST_F(PackageTest, TheMakePackageToolBuildsAcceptedPackages) {
    const std::string tool = testsupport::sourceDir() + "/updater/tools/make-package.sh";
    quortest::writeFile(path("gnss.suf"), packageBytes(2000, 7));
    quortest::writeFile(path("u-boot.itb"), packageBytes(900, 8));
    int status = 0;
    const std::string itb = path("made.itb");
    const std::string output =
        quortest::runCapture({tool, "-k", builder->keyFolder(), "-o", itb, "-g", "4.15.0", "-c", "2.1",
                              "info.mosaic_firmware=" + path("gnss.suf"), "info.uboot=" + path("u-boot.itb")},
                             status);
    ASSERT_EQ(status, 0) << output;
    const auto verdict = quor::verifyPackage(itb, builder->publicKey());
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    const auto parts = quor::getItbParts(itb, "");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[1].data), parts[1].size), packageBytes(2000, 7));
    const auto versions = quor::readManifestVersions(parts[0]);
    EXPECT_EQ(versions.mosaicVersion, "4.15.0");
    EXPECT_EQ(versions.mcuVersion, "2.1");
}

}  // namespace
