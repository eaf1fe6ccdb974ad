#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardFiles.h"
#include "LinesReporter.h"
#include "PackageBuilder.h"
#include "Pty.h"
#include "RadioUpdate.h"
#include "StrangerShapes.h"
#include "TestSupport.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;
using quortest::LinesReporter;

// Real processes for the loader; the hardware identity from a preset answer.
class IdentityRunner : public platform::SystemCommandRunner {
public:
    platform::CommandResult captureProgram(const std::vector<std::string>& argv) override {
        if (!argv.empty() && argv[0] == "barcode") {
            barcodeArgs = argv;
            return {0, identity};
        }
        return platform::SystemCommandRunner::captureProgram(argv);
    }
    std::string identity = "SQ 0001";
    std::vector<std::string> barcodeArgs;
};

// Bytes through unchanged, as on the modem's serial line.
void rawMode(porttest::Pty& pty) {
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &t), 0);
}

class RadioUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        PROGRAM_OR_SKIP(mkimage, "mkimage");
        builder = std::make_unique<quortest::PackageBuilder>(keys.path());
        platform::setRootDirForTesting(root.path());
        platform::setCommandRunner(&runner);
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "home/root/application/sbin");
        for (const char* line : {"171", "173", "19"}) {
            testsupport::writeFile(root / (std::string("sys/class/gpio/gpio") + line + "/value"), "0");
        }
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        quor::setBoardWriteObserver([this](const std::string& path, const std::string& text) {
            writes.push_back(fs::path(path).parent_path().filename().string() + "=" + text);
        });
        product("[peripheral]\nradio = \"SATEL TR9\"\n");
        args.device = "/dev/ttyS3";
        args.reporter = reporter;
        args.total = 5000;
        args.received = 500;
        args.boardRevision = 2;
    }
    void TearDown() override {
        quor::setBoardWriteObserver(nullptr);
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
        unsetenv("TMPDIR");
    }
    void product(const std::string& text) { testsupport::writeFile(root / "home/root/config/SQ 0001.toml", text); }
    std::string package(const std::vector<quortest::Part>& parts) {
        const std::string path = packages / ("p" + std::to_string(serial++) + ".itb");
        EXPECT_TRUE(builder->buildSigned(path, parts, "{}"));
        args.file = path;
        return path;
    }
    // The loader: notes its words and a copy of its image, then runs `body`.
    void loader(const std::string& body) {
        const std::string path = root / "home/root/application/sbin/radio_update";
        testsupport::writeFile(path, "#!/bin/sh\necho \"$1 $(basename \"$2\")\" >> '" + (root / "loader-runs") +
                                         "'\ncat \"$2\" > '" + (root / "loader-image") + "'\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    std::size_t loaderRuns() const {
        const std::string text = testsupport::readFile(root / "loader-runs");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    testsupport::TempDir root{"radio-root"};
    testsupport::TempDir keys{"radio-keys"};
    testsupport::TempDir packages{"radio-packages"};
    std::unique_ptr<quortest::PackageBuilder> builder;
    IdentityRunner runner;
    std::shared_ptr<LinesReporter> reporter = std::make_shared<LinesReporter>();
    quor::RadioUpdateArgs args;
    std::vector<std::string> writes;
    int serial = 0;
};

TEST_F(RadioUpdate, TheModelComesFromTheProductFileOfTheHardwareIdentity) {
    const std::string tr4 = quortest::pattern(300, 1);
    struct Case {
        std::string toml;  // empty: no product file
        std::int64_t result;
        std::string line;
    };
    const std::string path = root / "home/root/config/SQ 0001.toml";
    const std::vector<Case> cases{
        {"", 500, "Radio model is empty"},
        {"[peripheral]\nradio = \"none\"\n", 500, "Radio model is none"},
        {"[receiver]\nname = \"x\"\n", 500, "No peripheral section found"},
        {"peripheral = 3\n", 500, "No peripheral radio section found"},
        {"[peripheral]\nother = 1\n", 500, "No peripheral radio section found"},
        {"[peripheral]\nradio = 9\n", 500, "section peripheral radiohas no value"},
        {"[peripheral\nradio = \"SATEL TR9\"\n", 500, "cannot parse " + path},
        {"[peripheral]\nradio = \"SATEL TR5\"\n", -1, "unexpected radio model: SATEL TR5"},
        // No image for its own model: only the other model's image counts.
        {"[peripheral]\nradio = \"SATEL TR9\"\n", 800, "unable to get radio firmware from itb"},
    };
    package({{"info.radio_fw_Satel_TR4+", tr4}});
    for (const auto& c : cases) {
        fs::remove(path);
        if (!c.toml.empty()) product(c.toml);
        reporter->lines.clear();
        writes.clear();
        EXPECT_EQ(quor::updateRadio(args), c.result) << c.toml;
        EXPECT_TRUE(reporter->has(c.line)) << c.toml << (reporter->lines.empty() ? "" : reporter->lines.back());
        EXPECT_TRUE(writes.empty()) << c.toml;
    }
    EXPECT_EQ(runner.barcodeArgs, (std::vector<std::string>{"barcode", "--hwid"}));
    EXPECT_EQ(quor::radioPackageKey("SATEL TR49"), "info.radio_fw_Satel_TR49");

    // A FIFO in the product file's place is not waited on: no model, as without the file.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reporter->lines.clear();
    EXPECT_EQ(strangers::withoutWaiting(path, [&] { return quor::updateRadio(args); }), 500);
    EXPECT_TRUE(reporter->has("cannot read " + path + ": is no regular file")) << reporter->lines.front();
}

// A line's value file is written only when it is a regular file of that one name: nothing that
// stands there in its place is waited on, emptied or written through.
TEST(BoardFiles, ALineIsWrittenOnlyThroughAFileOfItsOwn) {
    testsupport::TempDir dir{"board-files"};
    const std::string value = dir / "value";
    testsupport::writeFile(value, "1\n");
    EXPECT_TRUE(quor::writeExisting(value, "0"));
    EXPECT_EQ(testsupport::readFile(value), "0") << "emptied first, as a shell redirection does";
    EXPECT_FALSE(quor::writeExisting(dir / "missing", "0"));
    EXPECT_FALSE(fs::exists(dir / "missing")) << "no file is made";
    for (const strangers::Shape shape : strangers::allShapes()) {
        if (shape == strangers::Shape::sparse) {
            continue;  // a file of its own: written as any
        }
        SCOPED_TRACE(strangers::nameOf(shape));
        fs::remove_all(value);
        const strangers::Planted planted = strangers::plant(shape, value, dir / "elsewhere");
        if (!planted.made) {
            continue;
        }
        EXPECT_FALSE(strangers::withoutWaiting(value, [&] { return quor::writeExisting(value, "1"); }));
        strangers::expectUntouched(planted);
    }
}

TEST_F(RadioUpdate, TheLoaderGetsTheImageAndItsOutputIsReadAsAStream) {
    porttest::Pty modem("ttyS3");
    rawMode(modem);
    const std::string tr9 = quortest::pattern(1000, 2);
    package({{"info.radio_fw_Satel_TR9", tr9}});
    struct Case {
        std::string name;
        std::string script;
        std::uint32_t expected;  // over the held 500
    };
    const std::vector<Case> cases{
        {"progress=100 and success in one chunk", "printf 'progress=100 Satel modem updated successfully\\n'\nsleep 5\n",
         1000},
        // 42 % of 1000 over 500 is 920; the success text arrives later, in a chunk without the marker.
        {"success without the marker", "printf 'progress=42\\n'\nsleep 0.1\nprintf 'Satel modem updated successfully\\n'\n", 420},
        {"markers cut across reads",
         "printf 'progre'\nsleep 0.1\nprintf 'ss=4'\nsleep 0.1\nprintf '2\\nSatel modem upd'\nsleep 0.1\nprintf 'ated successfully'\n",
         420},
        {"success as the pipe ends", "printf 'progress=7'\nsleep 0.1\nprintf '0 Satel modem updated successfully'\n", 700},
    };
    for (const auto& c : cases) {
        fs::remove(root / "loader-runs");
        modem.received.clear();
        reporter->lines.clear();
        writes.clear();
        loader(c.script);
        EXPECT_EQ(quor::updateRadio(args), 500 + c.expected) << c.name;
        EXPECT_EQ(loaderRuns(), 1u) << c.name;
        EXPECT_TRUE(reporter->has("Radio model is \"SATEL TR9\", itb part is \"info.radio_fw_Satel_TR9\"")) << c.name;
        EXPECT_TRUE(reporter->has("Start update Radio, board rev = 2")) << c.name;
        EXPECT_EQ(reporter->lines.back(), "Satel modem updated successfully") << c.name;
        EXPECT_EQ(modem.readUntil("SL+++\n", std::chrono::milliseconds(1000)), "SL+++\n") << c.name;
        EXPECT_EQ(writes, (std::vector<std::string>{"gpio173=0", "gpio19=0", "gpio171=0", "gpio171=1", "gpio173=1",
                                                    "gpio19=1"}))
            << c.name;
    }
    // The image went to the loader, with the device as one word; nothing of it stays.
    EXPECT_EQ(testsupport::readFile(root / "loader-image"), tr9);
    EXPECT_EQ(testsupport::readFile(root / "loader-runs"), fs::path(modem.link).string() + " radio_fw\n");
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(RadioUpdate, SilenceOrAnEarlyEndFailsTheAttemptAndTheLoaderIsGoneBeforeTheNext) {
    auto modem = std::make_unique<porttest::Pty>("ttyS3");
    package({{"info.radio_fw_Satel_TR9", quortest::pattern(1000, 4)}});
    args.boardRevision = 1;
    // First run: silent and never ending; second: succeeds only if the first is gone.
    loader("if [ ! -f '" + (root / "first") + "' ]; then echo $$ > '" + (root / "first") +
           "'; exec sleep 30; fi\n"
           "if kill -0 $(cat '" + (root / "first") + "') 2>/dev/null; then echo 'old loader alive'; exit 1; fi\n"
           "echo 'progress=100'; echo 'Satel modem updated successfully'\n");
    EXPECT_EQ(quor::updateRadio(args), 1500);
    EXPECT_EQ(loaderRuns(), 2u);
    EXPECT_EQ(reporter->count("timeout, no data from remote application\n"), 1u);
    EXPECT_FALSE(reporter->has("old loader alive"));
    EXPECT_EQ(reporter->count("Start update Radio, board rev = 1"), 2u);
    // Revision 1 has no third line; each attempt power-cycles anew.
    EXPECT_EQ(writes, (std::vector<std::string>{"gpio173=0", "gpio171=0", "gpio171=1", "gpio173=1", "gpio173=0",
                                                "gpio171=0", "gpio171=1", "gpio173=1"}));

    // A loader that ends without the success text: three attempts, then -1.
    fs::remove(root / "loader-runs");
    reporter->lines.clear();
    loader("echo 'progress=30'\n");
    EXPECT_EQ(quor::updateRadio(args), -1);
    EXPECT_EQ(loaderRuns(), 3u);
    EXPECT_EQ(reporter->count("pipe is closed by remote application\n"), 3u);

    // No modem port, no loader.
    reporter->lines.clear();
    modem = std::make_unique<porttest::Pty>("ttyS9");
    fs::remove(root / "loader-runs");
    EXPECT_EQ(quor::updateRadio(args), -1);
    EXPECT_EQ(reporter->count("ERROR: radio modem port /dev/ttyS3 doesn't exist\n"), 3u);
    EXPECT_EQ(loaderRuns(), 0u);
    fs::remove(root / "home/root/application/sbin/radio_update");
    fs::create_symlink(modem->slavePath, root / "dev/ttyS3");
    reporter->lines.clear();
    EXPECT_EQ(quor::updateRadio(args), -1);
    EXPECT_EQ(reporter->count("Cannot launch " + (root / "home/root/application/sbin/radio_update") + ": no such file"), 3u);
}

}  // namespace
