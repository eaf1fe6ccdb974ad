/*
 * Builds real signed packages in a temporary folder, alters their bytes, key, path or
 * surroundings, and checks what the package reader, the manifest reader, the extraction and the
 * signature check make of them. The fixture makes a new key pair for each test; a test then has
 * the builder write a package and hands its path to the functions under test. These keep a package
 * mapped under its path, so a test that writes one name again and again must use the check that
 * also unmaps. Helpers for big-endian words let the later tests edit a tree after it was signed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// Gives the same bytes for the same size and seed, so a test can make the expected content again
// instead of keeping it. The term i >> 7 stops the pattern from repeating every 256 bytes: with
// seed 1, byte 0 is 17 and byte 256 is 19, so data read from a wrong offset does not compare
// equal.
std::string packageBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xff);
    }
    return s;
}

// Each test has its own folder and its own keys. The folder is declared before the builder, so it
// is there before the keys are written and goes after the builder is gone.
class PackageTest : public ::testing::Test {
protected:
    // The builder is made here, after the look for the programs, because making it already runs
    // openssl.
    void SetUp() override {
        PROGRAM_OR_SKIP(mkimage, "mkimage");
        PROGRAM_OR_SKIP(openssl, "openssl");
        PROGRAM_OR_SKIP(fdtput, "fdtput");
        builder = std::make_unique<quortest::PackageBuilder>(dir.path());
    }
    std::string path(const std::string& name) const { return dir / name; }

    testsupport::TempDir dir{"quor-package"};
    // Null until the last line of SetUp has run; the tests use it without asking.
    std::unique_ptr<quortest::PackageBuilder> builder;
    // Sizes and seeds all differ, so two parts swapped by mistake show in length as well as in
    // content. The manifest is not listed here: a package built from these four holds five parts.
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
    // One more than the list, since the builder puts the manifest in front.
    ASSERT_EQ(parts.size(), full.size() + 1);
    EXPECT_EQ(parts[0].name, "info.stellanquor_fw");
    // The index n serves both as our position and as the number given to dumpimage, so the loop
    // also proves that both count the parts in the same order.
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const std::string out = path("part" + std::to_string(n));
        int status = 0;
        quortest::runCapture({"dumpimage", "-T", "flat_dt", "-p", std::to_string(n), "-o", out, itb}, status);
        ASSERT_EQ(status, 0) << n;
        // A part is a pointer and a length into the mapped file, not a C string; the length has to
        // be passed or the comparison would end at the first zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[n].data), parts[n].size), quortest::readFile(out))
            << "part " << n;
        // Part n stands at n - 1 in the list: "base" is part 4 and full[3].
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

// The tree here is compiled directly by dtc and carries no signature, which shows that a look-up
// by itself checks none; that is the work of verifyPackage.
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
    // The second "base" lies under /more, so the search goes through the whole tree and not only
    // through /images.
    const auto bases = quor::getItbParts(itb, "base");
    ASSERT_EQ(bases.size(), 2u);
    // A string property's value ends in its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bases[0].data), bases[0].size), std::string("first", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bases[1].data), bases[1].size), std::string("second", 7));
    EXPECT_TRUE(quor::getItbParts(itb, "info.imu_fw").empty());
    EXPECT_TRUE(quor::getItbParts(itb, "info.mcu_fw").empty());
    // A node that has only child nodes is no part, and below, a mere beginning of a name matches
    // nothing.
    EXPECT_TRUE(quor::getItbParts(itb, "images").empty());
    EXPECT_TRUE(quor::getItbParts(itb, "bas").empty());
    // An empty name asks for every part. Three nodes count: both "base" nodes and info.uboot; the
    // one with empty data and the one with no data are left out.
    EXPECT_EQ(quor::getItbParts(itb, "").size(), 3u);
    // A file that cannot be opened or read as a tree gives an empty list, the same answer as a
    // name that is not found.
    EXPECT_TRUE(quor::getItbParts(path("missing.itb"), "").empty());
    quortest::writeFile(path("text.itb"), "not a device tree at all, just text");
    EXPECT_TRUE(quor::getItbParts(path("text.itb"), "").empty());
    // A header that claims more than the file holds.
    ASSERT_TRUE(builder->buildSigned(path("whole.itb"), full));
    const std::string whole = quortest::readFile(path("whole.itb"));
    // Half of the bytes keep the header whole, with a total size about twice the length of the
    // file; believing it would mean reading past the end of the mapping.
    quortest::writeFile(path("cut.itb"), whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(quor::getItbParts(path("cut.itb"), "").empty());
}

// The members are read in turn, mosaic_version first, and reading ends at the first one of a wrong
// type while earlier results stay. So a number for mosaic_version also costs the good mcu_version
// after it, but a number for mcu_version leaves "4" in place. No package is needed, hence no
// fixture.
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
        // The part only points into the JSON text, which must outlive the call; its size leaves
        // out the string's ending zero.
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
    // The extraction adds one newline to the manifest's text, which itself ends without one.
    EXPECT_EQ(manifest, quortest::PackageBuilder::manifest(R"({"mosaic_version":"4.14.0"})", {{"base", "b"}}) + "\n");

    // The working folder belongs to the whole process, so it is noted here and put back below. The
    // checks in between are EXPECTs, which go on after a failure, so a failed check cannot leave
    // later tests in this folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directory(path("work"));
    std::filesystem::copy_file(itb, path("work/bare.itb"));
    std::filesystem::current_path(path("work"));
    // A bare name has no folder in it, so the manifest must land in the working folder.
    EXPECT_EQ(quor::extractManifest("bare.itb"), 0);
    EXPECT_TRUE(std::filesystem::exists("fwinfo.json"));
    std::filesystem::current_path(cwd);

    ASSERT_TRUE(builder->build(path("nomanifest.itb"), "", {{"base", "b"}}));
    // A package without a manifest node is reported by the status 255, where success is 0.
    EXPECT_EQ(quor::extractManifest(path("nomanifest.itb")), 255);
}

// The package may lie in a folder every account can write: whatever stands at "fwinfo.json" there
// is neither waited on nor written through; the manifest is made afresh in its place, and what is
// no file is set aside with a line.
TEST_F(PackageTest, ExtractionMakesTheManifestAfreshWhateverStandsAtItsName) {
    // Built outside the shared folder, because each round below deletes that folder and copies the
    // package in again.
    const std::string built = path("built.itb");
    ASSERT_TRUE(builder->buildSigned(built, {{"base", "b"}}));
    const std::string manifest =
        quortest::PackageBuilder::manifest(R"({"mosaic_version":"4.14.0"})", {{"base", "b"}});
    for (const strangers::Shape shape : strangers::allShapes()) {
        SCOPED_TRACE(strangers::nameOf(shape));
        const std::string shared = path("shared"), name = shared + "/fwinfo.json";
        std::filesystem::remove_all(shared);
        // The mode is set by chmod in a second step, as the umask would take bits away from a mode
        // given at creation.
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        const std::string itb = shared + "/x.itb";
        std::filesystem::copy_file(built, itb);
        const strangers::Planted planted = strangers::plant(shape, name, path("elsewhere"));
        if (!planted.made) {
            continue;  // no device node without the right to make one
        }
        testing::internal::CaptureStderr();
        // Opening a FIFO that nobody holds at the other end blocks, so the call runs under a guard
        // that keeps the test from hanging on it.
        const int status = strangers::withoutWaiting(name, [&] { return quor::extractManifest(itb); });
        // The capture ends before the first check, so that an ASSERT that returns early does not
        // leave stderr redirected.
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << said;
        struct stat st {};
        // lstat looks at the name itself: a link still standing there would show as a link and
        // fail the next check, where stat would report its target.
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A count of 1 shows that the name is a new file and not one more hard link to a file
        // elsewhere.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(quortest::readFile(name), manifest + "\n");
        strangers::expectUntouched(planted);
        // These four shapes are moved to the ".damaged" name; for the others that name must not
        // appear at all.
        const bool setAside = shape == strangers::Shape::fifo || shape == strangers::Shape::linkOutside ||
                              shape == strangers::Shape::folder || shape == strangers::Shape::linkToNode;
        // symlink_status does not follow links, so a link that was set aside counts as present
        // even when its target does not exist.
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
    // The parts' pointers lie in this same mapping, so the difference from the base is an offset
    // into the file, usable on the copy in `original`.
    const std::uint8_t* base = quor::mapPackage(itb)->base;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        // The first and the last byte are the ones a wrong range would leave out; for "base" they
        // are offsets 0 and 4999.
        for (std::size_t at : {std::size_t{0}, std::size_t{parts[n].size - 1}}) {
            std::string changed = original;
            // Flipping one bit gives a different byte whatever stood there before.
            changed[static_cast<std::size_t>(parts[n].data - base) + at] ^= 0x01;
            // Each copy gets a name of its own, because verifyPackage keeps the mapping of a path
            // it has seen.
            const std::string copy = path("changed" + std::to_string(n) + "_" + std::to_string(at) + ".itb");
            quortest::writeFile(copy, changed);
            const auto v = quor::verifyPackage(copy, builder->publicKey());
            EXPECT_FALSE(v.accepted) << "part " << n << " byte " << at;
            EXPECT_FALSE(v.reason.empty());
        }
    }
}

// Each case pairs a manifest with parts that do not match it, or signs in a way that is not
// accepted, so the builder itself succeeds and only the check refuses.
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
    // The contents are chosen so that one rule decides: "apps" has four bytes for the three of
    // "app" and fails on size, while "apq" has the same length and can fail only on content. The
    // sha1 package carries a proper signature and is refused for its algorithm.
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

// Reads one big-endian word as a device tree stores it: 00 00 01 02 gives 258. Going through
// unsigned char matters where char is signed, since a byte of 0x80 would otherwise fill the upper
// bits with ones. The caller must see to it that four bytes are there.
std::uint32_t be32At(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

// The reverse of be32At: the highest byte goes first and the length of the string stays the same.
void putBe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    }
}

// Where the strings block ends; the padding after it runs to the file's end.
std::size_t stringsEnd(const std::string& bytes) {
    // In the device-tree header, offset 12 holds where the strings block starts and offset 32
    // holds its size.
    return be32At(bytes, 12) + be32At(bytes, 32);
}

// Only what the signature covers reaches an installer: beside the signed parts a package holds the
// maker's frame, value for value, and nothing else. Every other shape is refused with its reason,
// also when it is signed as the maker signs.
TEST_F(PackageTest, OnlyWhatTheSignatureCoversMayStandInAPackage) {
    const std::vector<Part> two{{"info.mosaic_firmware", "gnss"}, {"base", "app"}};
    const std::string manifest = quortest::PackageBuilder::manifest("{}", two);
    using Edit = std::function<void(std::string&)>;
    // fdtput's edits of the signed tree, one call per word list (the file's name after the options).
    const auto fdtput = [this](std::vector<std::vector<std::string>> calls) {
        // The calls are captured by value, since the edit runs long after the list it was made
        // from is gone.
        return Edit([this, calls](std::string& bytes) {
            const std::string file = path("edit.itb");
            quortest::writeFile(file, bytes);
            for (std::vector<std::string> words : calls) {
                // Finds the first word that is neither an option nor the type given to -t, since
                // the file belongs before it. So -t i /images/kernel data-size 17 becomes fdtput
                // -t i edit.itb /images/kernel data-size 17.
                const auto options = std::find_if(words.begin(), words.end(), [](const std::string& w) {
                    return w[0] != '-' && w != "i" && w != "s";
                });
                // The file has to go in before the program's name, because an insertion at the
                // front makes the iterator `options` invalid.
                words.insert(options, file);
                words.insert(words.begin(), "fdtput");
                int status = 0;
                const std::string said = quortest::runCapture(words, status);
                // A failed ASSERT returns from this lambda only; the loop over the cases asks for
                // it with HasFatalFailure.
                ASSERT_EQ(status, 0) << said;
            }
            bytes = quortest::readFile(file);
        });
    };
    // A frame changes the source text before mkimage signs it, an edit changes the bytes of the
    // finished file. A case uses one or the other.
    struct Case {
        std::string name;
        quortest::Frame frame;
        Edit edit;
        std::string reason;  // a piece of it
    };
    const std::vector<Case> cases{
        {"bytes after the tree",
         {},
         [](std::string& b) { b += std::string(15000, 'x'); },
         "15000 bytes follow the package's tree"},
        // Zero padding inside the tree's size, far past what the maker leaves: refused from the head.
        {"padding past the maker's",
         {},
         [](std::string& b) {
             // The total size at offset 4 grows together with the file. Without that the zeros
             // would lie after the tree and meet the rule of the first case.
             b += std::string(8192, '\0');
             putBe32(b, 4, static_cast<std::uint32_t>(b.size()));
         },
         "bytes of padding (at most 4096)"},
        {"blocks apart",
         {},
         [](std::string& b) {
             // The strings moved 64 zero bytes further.
             const std::size_t at = be32At(b, 12);
             // The 64 bytes go in just before the strings, so both the strings' offset and the
             // total size must be raised to keep the header true to the file.
             b.insert(at, std::string(64, '\0'));
             putBe32(b, 12, static_cast<std::uint32_t>(at + 64));
             putBe32(b, 4, static_cast<std::uint32_t>(b.size()));
         },
         "the tree's blocks lie 64 bytes apart (at most 7)"},
        // mkimage signs no image without data: such nodes are put in after the signing.
        {"external data",
         {},
         fdtput({{"-c", "/images/kernel"},
                 {"-t", "i", "/images/kernel", "data-position", "8192"},
                 {"-t", "i", "/images/kernel", "data-size", "17"}}),
         "node /images/kernel holds external data (\"data-"},
        {"an image without data",
         {},
         fdtput({{"-c", "/images/kernel"}}),
         "node /images/kernel has no \"data\" of its own"},
        {"a node beside /images",
         quortest::Frame::inRoot("  extra { data = \"x\"; };\n"),
         {},
         "node /extra is not part of a package"},
        {"a second configuration",
         quortest::Frame::inConfigurations("    conf-2 { kernel = \"base\"; };\n"),
         {},
         "node /configurations/conf-2 is not part of a package"},
        {"another property of a part",
         quortest::Frame::inFirstPart("      load = <0x80000000>;\n"),
         {},
         "node /images/info.mosaic_firmware holds \"load\", which a package may not hold"},
        {"a node in a part",
         quortest::Frame::inFirstPart("      hash-1 { algo = \"sha256\"; };\n"),
         {},
         "node /images/info.mosaic_firmware/hash-1 is not part of a package"},
        {"a value of the frame changed",
         {},
         [](std::string& b) {
             // The first match is in the manifest's node. The new value has the same four bytes of
             // length, ending zero included, so no offset in the tree moves.
             const auto at = b.find(std::string("arm\0", 4));
             ASSERT_NE(at, std::string::npos);
             b.replace(at, 4, std::string("ppc\0", 4));
         },
         "\"arch\" of node /images/info.stellanquor_fw is not \"arm\""},
        {"filler tokens",
         {},
         [](std::string& b) {
             // The manifest's compression property (12 bytes of head, "none" and its padding) as NOPs.
             const auto at = b.find(std::string("none\0\0\0\0", 8));
             ASSERT_NE(at, std::string::npos);
             // 12 bytes of head and 8 of value make 20, which is five words from at - 12 on; whole
             // words keep the following tokens aligned.
             for (std::size_t i = 0; i < 5; ++i)
                 putBe32(b, at - 12 + 4 * i, 4);
         },
         "filler tokens"},
        {"a byte in the padding",
         {},
         [](std::string& b) {
             // There must be some padding to write in, or the next line would reach past the end.
             ASSERT_LT(stringsEnd(b), b.size());
             b[stringsEnd(b)] = 1;
         },
         "bytes outside its nodes"},
        {"a name no property uses",
         {},
         [](std::string& b) {
             // The name overwrites three bytes of padding and the strings' size grows by three, so
             // it lies within the block. Without the new size it would be the stray byte of the
             // case before.
             const std::size_t end = stringsEnd(b);
             ASSERT_LE(end + 3, b.size());
             b.replace(end, 3, std::string("zz\0", 3));
             putBe32(b, 32, be32At(b, 32) + 3);
         },
         "a name that no property uses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string itb = path("shape.itb");
        ASSERT_TRUE(builder->build(itb, manifest, two, "sha256,rsa2048", c.frame));
        // An empty function counts as false: the package is then checked just as mkimage left it.
        if (c.edit) {
            std::string bytes = quortest::readFile(itb);
            c.edit(bytes);
            if (HasFatalFailure())
                return;
            quortest::writeFile(itb, bytes);
        }
        // The name shape.itb is used for every case, so the mapping must go after each check;
        // otherwise the next round would be judged on the bytes of this one.
        const auto verdict = quor::verifyPackageAndUnmap(itb, builder->publicKey());
        EXPECT_FALSE(verdict.accepted);
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    }
    // The maker's own frame, signer's stamps and all.
    ASSERT_TRUE(builder->build(path("plain.itb"), manifest, two));
    // The same parts and manifest pass with no change, so each refusal above comes from its own
    // frame or edit.
    const auto plain = quor::verifyPackage(path("plain.itb"), builder->publicKey());
    EXPECT_TRUE(plain.accepted) << plain.reason;
}

// The manifest is text from outside even when it is signed: bounded in size and nesting before
// it is parsed, refused with the reason, never a recursion as deep as the text.
TEST_F(PackageTest, AManifestIsBoundedInSizeAndNestingBeforeItIsParsed) {
    const std::vector<Part> one{{"base", "app"}};
    // Takes off the manifest's closing brace, adds a member of nested arrays and closes it again:
    // two levels give ,"x":[[]]} at the end. This relies on the manifest's last character being
    // that brace.
    const auto nested = [&](std::size_t levels) {
        std::string text = quortest::PackageBuilder::manifest("{}", one);
        text.pop_back();
        return text + R"(,"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    struct Case {
        std::string text;
        std::string reason;  // empty: accepted
    } cases[] = {
        {nested(63), ""},  // the object and 63 arrays: 64 levels
        {nested(64), "the manifest is nested deeper than 64 levels"},
        {nested(100000), "the manifest is nested deeper than 64 levels"},
        {quortest::PackageBuilder::manifest(R"({"pad":")" + std::string(1u << 20, 'p') + "\"}", one),
         "the manifest is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const std::string itb = path("deep.itb");
        // The text is signed like any other, so a refusal here comes from the bounds and not from
        // the signature. The pad alone has 1048576 characters, so the manifest around it goes over
        // the limit.
        ASSERT_TRUE(builder->build(itb, c.text, one));
        const auto verdict = quor::verifyPackageAndUnmap(itb, builder->publicKey());
        EXPECT_EQ(verdict.accepted, c.reason.empty()) << verdict.reason;
        // The whole reason is compared, and an accepted package must have an empty one.
        EXPECT_EQ(verdict.reason, c.reason);
    }
    // The versions' reader meets the same bound: a million levels give no versions, not a crash.
    const std::string deep = R"({"fwinfo":{"mosaic_version":"1"},"x":)" + std::string(1000000, '[');
    const quor::ItbPart part{reinterpret_cast<const std::uint8_t*>(deep.data()),
                             static_cast<std::uint32_t>(deep.size()), "", -1};
    // The version stands before the deep part and would be readable, yet nothing is returned: the
    // text is turned down as a whole.
    EXPECT_EQ(quor::readManifestVersions(part).mosaicVersion, "");
}

TEST_F(PackageTest, TheKeyMustBeOursPrivateAndTheSignersOwn) {
    const std::string itb = path("k.itb");
    ASSERT_TRUE(builder->buildSigned(itb, full));
    EXPECT_NE(quor::verifyPackage(itb, "").reason.find("no public key configured"), std::string::npos);
    EXPECT_NE(quor::verifyPackage(itb, path("none.pub")).reason.find("cannot open"), std::string::npos);

    const std::string loose = path("loose.pub");
    // A copy of the right key, so that only its mode can decide; with 0644 the same file is
    // accepted.
    std::filesystem::copy_file(builder->publicKey(), loose);
    ::chmod(loose.c_str(), 0666);
    EXPECT_NE(quor::verifyPackage(itb, loose).reason.find("writable by others"), std::string::npos);
    ::chmod(loose.c_str(), 0644);
    EXPECT_TRUE(quor::verifyPackage(itb, loose).accepted);

    // Another maker's key, of the same size and of another size.
    testsupport::TempDir other{"quor-otherkey"};
    quortest::PackageBuilder stranger(other.path());
    // A key of the right size gets as far as the signature itself, while the larger key below is
    // stopped by its size, as the package names rsa2048.
    EXPECT_NE(quor::verifyPackage(itb, stranger.publicKey()).reason.find("does not verify"), std::string::npos);
    testsupport::TempDir big{"quor-bigkey"};
    quortest::PackageBuilder bigger(big.path(), 4096);
    EXPECT_NE(quor::verifyPackage(itb, bigger.publicKey()).reason.find("RSA key of 2048 bits"), std::string::npos);
    ASSERT_TRUE(bigger.build(path("k4096.itb"), quortest::PackageBuilder::manifest("{}", full), full, "sha256,rsa4096"));
    // The size goes with the algorithm's name: 4096 bits are accepted where the package says
    // rsa4096.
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

    // The second package is signed with the same key and would pass on its own, so only the file's
    // identity can tell it from the checked one.
    ASSERT_TRUE(builder->buildSigned(path("other.itb"), {{"base", "evil"}}));
    // A rename puts another file at the path and leaves the mapped one as it was.
    std::filesystem::rename(path("other.itb"), itb);
    const auto bases = quor::getItbParts(itb, "base");
    ASSERT_EQ(bases.size(), 1u);
    // 5000 bytes is the "base" that was checked; the new file's has 4.
    EXPECT_EQ(bases[0].size, 5000u);
    ASSERT_TRUE(quor::currentIdentity(itb, now));
    EXPECT_FALSE(now == verdict.identity);

    // A link is never followed when the package is opened.
    std::filesystem::create_symlink(path("full-target.itb"), path("link.itb"));
    // The link's target is a good package, so the empty answer below is due to the link and not to
    // a file that cannot be found.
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
    // The script gets the folder of the fixture's key pair, so the builder's public key must
    // verify what it signs.
    const std::string output =
        quortest::runCapture({tool, "-k", builder->keyFolder(), "-o", itb, "-g", "4.15.0", "-c", "2.1",
                              "info.mosaic_firmware=" + path("gnss.suf"), "info.uboot=" + path("u-boot.itb")},
                             status);
    ASSERT_EQ(status, 0) << output;
    const auto verdict = quor::verifyPackage(itb, builder->publicKey());
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    const auto parts = quor::getItbParts(itb, "");
    // The manifest and the two files named on the command line, in that order.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[1].data), parts[1].size), packageBytes(2000, 7));
    // The values given with -g and -c must come back through the manifest as the two versions.
    const auto versions = quor::readManifestVersions(parts[0]);
    EXPECT_EQ(versions.mosaicVersion, "4.15.0");
    EXPECT_EQ(versions.mcuVersion, "2.1");
}

}  // namespace
