#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardFiles.h"
#include "GpioLines.h"
#include "Pty.h"
#include "ScriptedBootloader.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "stm32/Stm32.h"

namespace {

namespace fs = std::filesystem;
namespace stm32 = quor::stm32;
using quortest::ScriptedBootloader;
using quortest::ScriptedPort;

// Diagnostics kept as one text.
class Diagnostics {
public:
    Diagnostics() {
        stm32::setDiagnostics([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(_mutex);
            _text += line;
        });
    }
    ~Diagnostics() { stm32::setDiagnostics(nullptr); }
    std::string text() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }
    bool has(const std::string& piece) { return text().find(piece) != std::string::npos; }

private:
    std::mutex _mutex;
    std::string _text;
};

class Stm32 : public ::testing::Test {
protected:
    void SetUp() override { platform::setRootDirForTesting(root.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }
    testsupport::TempDir root{"stm32-root"};
    Diagnostics diagnostics;
};

TEST_F(Stm32, SequencesDriveTheLinesAndGiveBackWhatTheyExported) {
    quortest::GpioLines board(root.path(), {99});
    ScriptedBootloader device({});
    ScriptedPort port(device);
    // Three trailing separators; both lines were exported here and go back.
    EXPECT_TRUE(stm32::runEntrySequence(port, "167,164,-167,167,,,"));
    EXPECT_EQ(board.writes, (std::vector<std::string>{"export=167", "gpio167/direction=high", "export=164",
                                                      "gpio164/direction=high", "gpio167/direction=low",
                                                      "gpio167/direction=high", "gpio164/direction=in", "unexport=164",
                                                      "gpio167/direction=in", "unexport=167"}));
    EXPECT_TRUE(stm32::runEntrySequence(port, "-rts&dtr,brk&-brk"));
    EXPECT_EQ(port.lines, (std::vector<std::string>{"rts=0", "dtr=1", "brk=1", "brk=0"}));

    struct Case {
        std::string sequence;
        bool entry;  // else the exit part
        std::string diagnostic;
    };
    const std::vector<Case> failures{
        {"167,x", true, "Character 'x' is not a valid signal or separator\n"},
        {"167,-", true, "Invalid sequence 167,-\n"},
        {"99", true, "GPIO 99 not available\n"},
        {":-164", true, ""},
        {"164:", false, ""},
    };
    for (const auto& c : failures) {
        board.writes.clear();
        EXPECT_FALSE(c.entry ? stm32::runEntrySequence(port, c.sequence) : stm32::runExitSequence(nullptr, port, c.sequence))
            << c.sequence;
        if (!c.diagnostic.empty()) {
            EXPECT_TRUE(diagnostics.has(c.diagnostic)) << c.sequence;
        }
    }
    // The line of a failed part is still given back.
    EXPECT_FALSE(fs::exists(root / "sys/class/gpio/gpio167"));
    // The exit part after the colon.
    board.writes.clear();
    EXPECT_TRUE(stm32::runExitSequence(nullptr, port, "1:-164"));
    EXPECT_EQ(board.writes, (std::vector<std::string>{"export=164", "gpio164/direction=low", "gpio164/direction=in",
                                                      "unexport=164"}));
}

TEST_F(Stm32, InitIdentifiesTheDeviceAndCopesWithALeftOverOrSwallowedSync) {
    struct Case {
        std::string name;
        ScriptedBootloader::Behaviour behaviour;
        std::uint16_t id;  // 0: no handle
        std::string diagnostic;
    };
    ScriptedBootloader::Behaviour nackSync, swallowed, unknown, noId, zeroId, extraId, noGetId, silent;
    nackSync.nackFirstSync = true;
    swallowed.silentFirstSync = true;
    unknown.productId = 0x999;
    zeroId.idReply = {0, 0x04};
    extraId.idReply = {3, 0x04, 0x62, 0xAB, 0xCD};
    ScriptedBootloader::Behaviour longId;  // the longest a length byte can announce
    longId.idReply = {0xFE, 0x04, 0x13};
    longId.idReply.resize(256, 0x11);
    noGetId.withoutGetId = true;
    silent.silent = true;
    const std::vector<Case> cases{
        {"plain", {}, 0x440, "Re sync (len = 11)\n"},  // GET answers 11 where 17 was asked
        {"sync NACKed", nackSync, 0x440, "Warning: the interface was not closed properly.\n"},
        {"sync swallowed", swallowed, 0x440, ""},
        {"unknown id", unknown, 0, "Unknown/unsupported device (Device ID: 0x999)\n"},
        {"empty id", zeroId, 0, "Only 1 bytes sent in the PID, unknown/unsupported device\n"},
        {"extra id bytes", extraId, 0x462, "This bootloader returns 2 extra bytes in PID: ab cd\n"},
        {"255 id bytes", longId, 0x413, "This bootloader returns 253 extra bytes in PID: 11 11"},
        {"no GET ID", noGetId, 0, "Error: bootloader did not returned correct information from GET command\n"},
        {"silent", silent, 0, "Failed to init device.\n"},
    };
    for (const auto& c : cases) {
        ScriptedBootloader device(c.behaviour);
        ScriptedPort port(device);
        auto handle = stm32::initBootloader(port, true);
        EXPECT_EQ(handle != nullptr, c.id != 0) << c.name;
        if (handle) {
            EXPECT_EQ(handle->productId, c.id) << c.name;
            EXPECT_EQ(handle->device, stm32::findDevice(c.id)) << c.name;
            EXPECT_EQ(handle->commands.erase, 0x44) << c.name;
            EXPECT_EQ(handle->version, 0x31) << c.name;
        }
        if (!c.diagnostic.empty()) {
            EXPECT_TRUE(diagnostics.has(c.diagnostic)) << c.name << ": " << diagnostics.text();
        }
    }
    // A port whose table gives the right length reads GET without a resync.
    ScriptedBootloader device({});
    ScriptedPort port(device);
    port.replyLength = 11;
    const std::size_t before = diagnostics.text().size();
    ASSERT_NE(stm32::initBootloader(port, true), nullptr);
    EXPECT_EQ(diagnostics.text().size(), before) << diagnostics.text();
}

TEST_F(Stm32, FramesOfWriteEraseReadGoAndReset) {
    ScriptedBootloader::Behaviour big;
    big.productId = 0x413;  // F4: 16 KiB pages
    big.flashSize = 1024 * 1024;
    big.pageSize = 1024;  // the fake's own page, so that 600 pages fit
    big.busyBeforeEraseAck = 2;
    ScriptedBootloader device(big);
    ScriptedPort port(device);
    auto handle = stm32::initBootloader(port, true);
    ASSERT_NE(handle, nullptr);

    // Six bytes: N-1 = 7, the bytes, two fillers, the XOR.
    const std::vector<std::uint8_t> six{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(stm32::writeMemory(*handle, 0x08000010, six.data(), 6), stm32::kOk);
    std::uint8_t x = 7;
    for (auto b : six) x ^= b;
    x ^= 0xFF ^ 0xFF;
    EXPECT_EQ(device.writeFrames().back(), (std::vector<std::uint8_t>{7, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF, x}));
    EXPECT_EQ(device.writtenAt(0), 0x08000010u);
    std::uint8_t back[6] = {};
    ASSERT_EQ(stm32::readMemory(*handle, 0x08000010, back, 6), stm32::kOk);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6), six);
    std::uint32_t crc = 0;
    ASSERT_EQ(stm32::crcMemory(*handle, 0x08000010, 8, crc), stm32::kOk);
    const std::uint8_t words[8] = {1, 2, 3, 4, 5, 6, 0xFF, 0xFF};
    EXPECT_EQ(crc, stm32::crc32Words(0xFFFFFFFF, words, 8));

    // 600 pages: two commands of 512 and 88, busy answers waited through.
    ASSERT_EQ(stm32::eraseMemory(*handle, 0, 600), stm32::kOk);
    const auto erases = device.erases();
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_EQ(erases[0].pages.size(), 512u);
    EXPECT_EQ(erases[1].pages.size(), 88u);
    EXPECT_EQ(erases[1].pages.front(), 512u);
    EXPECT_EQ(erases[1].pages.back(), 599u);
    EXPECT_EQ(device.flash()[0x10], 0xFF);
    EXPECT_EQ(stm32::eraseMemory(*handle, 0xFFF0, 0x20), stm32::kOk);  // past 0xFFFF: nothing sent
    EXPECT_EQ(device.erases().size(), 2u);

    struct Refusal {
        std::uint32_t address, length;
        std::string diagnostic;
    };
    for (const auto& r : std::vector<Refusal>{{0x08000000, 257, "Error: READ length limit at 256 bytes\n"},
                                              {0x08000002, 4, "Error: WRITE address must be 4 byte aligned\n"}}) {
        std::vector<std::uint8_t> data(r.length, 0);
        EXPECT_EQ(stm32::writeMemory(*handle, r.address, data.data(), r.length), stm32::kFailed);
        EXPECT_TRUE(diagnostics.has(r.diagnostic)) << r.diagnostic;
    }

    ASSERT_EQ(stm32::goTo(*handle, 0x08000000), stm32::kOk);
    // Reset: the routine behind the initial stack and its Thumb entry, at the RAM start.
    ASSERT_EQ(stm32::resetDevice(*handle), stm32::kOk);
    const auto frames = device.writeFrames();
    const auto& ram = frames.back();
    const std::uint32_t start = handle->device->ramStart;
    EXPECT_EQ(device.writtenAt(frames.size() - 1), start);
    EXPECT_EQ(std::vector<std::uint8_t>(ram.begin() + 1, ram.begin() + 9),
              (std::vector<std::uint8_t>{0x00, 0x20, 0x00, 0x20, static_cast<std::uint8_t>(start + 9),
                                         static_cast<std::uint8_t>((start + 9) >> 8),
                                         static_cast<std::uint8_t>((start + 9) >> 16),
                                         static_cast<std::uint8_t>((start + 9) >> 24)}));
    EXPECT_EQ(ram[0] + 1u, 8u + 16u);  // the 16-byte system-reset routine
    EXPECT_EQ(device.goes(), (std::vector<std::uint32_t>{0x08000000, start}));

    // The short erase form.
    ScriptedBootloader::Behaviour old;
    old.eraseCommand = 0x43;
    ScriptedBootloader oldDevice(old);
    ScriptedPort oldPort(oldDevice);
    auto oldHandle = stm32::initBootloader(oldPort, true);
    ASSERT_NE(oldHandle, nullptr);
    ASSERT_EQ(stm32::eraseMemory(*oldHandle, 2, 3), stm32::kOk);
    EXPECT_EQ(oldDevice.erases().back().pages, (std::vector<std::uint16_t>{2, 3, 4}));
}

// Only the checked rows may be erased or written: another chip is identified and refused, by id.
TEST_F(Stm32, AChipOfAnUncheckedRowIsIdentifiedButNeverErasedOrWritten) {
    std::vector<std::uint16_t> checked;
    for (const auto& d : stm32::deviceTable())
        if (d.checked) checked.push_back(d.id);
    EXPECT_EQ(checked, (std::vector<std::uint16_t>{0x440, 0x442, 0x413, 0x417, 0x462}));

    ScriptedBootloader::Behaviour medium;
    medium.productId = 0x410;
    ScriptedBootloader device(medium);
    ScriptedPort port(device);
    auto handle = stm32::initBootloader(port, true);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->productId, 0x410);
    const std::size_t framesBefore = device.writeFrames().size();
    EXPECT_EQ(stm32::eraseMemory(*handle, 0, 4), stm32::kFailed);
    EXPECT_EQ(stm32::eraseMemory(*handle, 0, 0x100000), stm32::kFailed);
    const std::vector<std::uint8_t> word{1, 2, 3, 4};
    EXPECT_EQ(stm32::writeMemory(*handle, 0x08000000, word.data(), 4), stm32::kFailed);
    EXPECT_TRUE(device.erases().empty());
    EXPECT_EQ(device.writeFrames().size(), framesBefore);
    EXPECT_TRUE(diagnostics.has("Error: device 0x410 (STM32F10xxx Medium-density) is not checked for erasing"))
        << diagnostics.text();
    EXPECT_TRUE(diagnostics.has("is not checked for writing")) << diagnostics.text();
}

TEST_F(Stm32, TheDeviceTableFollowsTheBootloaderIds) {
    const std::vector<std::uint16_t> ids{
        0x440, 0x444, 0x442, 0x445, 0x448, 0x412, 0x410, 0x414, 0x420, 0x428, 0x418, 0x430, 0x411, 0x432, 0x422, 0x439,
        0x438, 0x446, 0x413, 0x419, 0x423, 0x433, 0x458, 0x431, 0x441, 0x421, 0x434, 0x463, 0x452, 0x449, 0x451, 0x450,
        0x457, 0x425, 0x417, 0x447, 0x416, 0x429, 0x427, 0x436, 0x437, 0x435, 0x462, 0x415, 0x461, 0x641, 0x9a8, 0x9b0};
    ASSERT_EQ(stm32::deviceTable().size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& d = stm32::deviceTable()[i];
        EXPECT_EQ(d.id, ids[i]) << i;
        EXPECT_LT(d.ramStart, d.ramEnd) << d.name;
        EXPECT_LT(d.flashStart, d.flashEnd) << d.name;
        EXPECT_FALSE(d.pageSizes.empty()) << d.name;
    }
    const auto* f030 = stm32::findDevice(0x440);
    EXPECT_STREQ(f030->name, "STM32F030x8/F05xxx");
    EXPECT_EQ(f030->ramStart, 0x20000800u);
    EXPECT_EQ(f030->flashStart, 0x08000000u);
    EXPECT_EQ(f030->flashEnd, 0x08010000u);
    EXPECT_EQ(f030->pageSizes, std::vector<std::uint32_t>{1024});
    EXPECT_EQ(f030->flags, 0u);
    EXPECT_STREQ(stm32::findDevice(0x442)->name, "STM32F030xC/F09xxx");
    EXPECT_EQ(stm32::findDevice(0x442)->pageSizes, std::vector<std::uint32_t>{2048});
    EXPECT_EQ(stm32::findDevice(0x442)->flags, 2u);
    EXPECT_STREQ(stm32::findDevice(0x413)->name, "STM32F40xxx/41xxx");
    EXPECT_EQ(stm32::findDevice(0x413)->pageSizes, std::vector<std::uint32_t>{16384});
    EXPECT_STREQ(stm32::findDevice(0x417)->name, "STM32L05xxx/06xxx");
    EXPECT_EQ(stm32::findDevice(0x417)->pageSizes, std::vector<std::uint32_t>{128});
    EXPECT_EQ(stm32::findDevice(0x417)->flags, 1u);
    EXPECT_STREQ(stm32::findDevice(0x462)->name, "STM32L45xxx/46xxx");
    EXPECT_EQ(stm32::findDevice(0x462)->pageSizes, std::vector<std::uint32_t>{2048});
    EXPECT_EQ(stm32::findDevice(0x462)->flags, 4u);
    // Pages an image covers from the flash start.
    EXPECT_EQ(stm32::pagesCovering(*f030, 300), 1u);
    EXPECT_EQ(stm32::pagesCovering(*f030, 1025), 2u);
    EXPECT_EQ(stm32::pagesCovering(*f030, 64 * 1024), 64u);
    EXPECT_EQ(stm32::pagesCovering(*f030, 64 * 1024 + 1), 0u);
}

TEST_F(Stm32, PortsRefuseWhatTheyCannotOpen) {
    stm32::PortOptions options;
    options.device = "/dev/i2c-1";
    options.busAddress = 0x02;
    EXPECT_EQ(stm32::openPort(options), nullptr);
    EXPECT_TRUE(diagnostics.has("Error probing interface \"serial_posix\"\n"));
    EXPECT_TRUE(diagnostics.has("I2C address out of range [0x03-0x77]\n"));
    EXPECT_TRUE(diagnostics.has("Error probing interface \"i2c\"\n"));
    EXPECT_TRUE(diagnostics.has("Cannot handle device \"/dev/i2c-1\"\n"));
    options.device = "/dev/ttyS5";
    options.busAddress = 0x40;
    EXPECT_EQ(stm32::makeI2cPort()->open(options), stm32::kPortNotThisKind);
    options.busAddress = 0x78;
    options.device = "/dev/i2c-7";
    EXPECT_EQ(stm32::makeI2cPort()->open(options), stm32::kPortError);
    options.device = "/dev/ttyS5";
    for (const auto& [baud, mode] : std::vector<std::pair<int, std::string>>{{19, "8e1"}, {9, "8e1"}, {7, "9e1"}, {7, "8x1"}, {7, "8e3"}}) {
        options.baud = baud;
        options.mode = mode;
        EXPECT_EQ(stm32::makeSerialPort()->open(options), stm32::kPortError) << baud << " " << mode;
    }
}

TEST_F(Stm32, TheSerialPortSpeaksToTheBootloaderOnAPty) {
    porttest::Pty pty("ttyS5");
    ScriptedBootloader device({});
    device.attach(pty.master);
    stm32::PortOptions options;
    options.device = "/dev/ttyS5";
    auto port = stm32::openPort(options);
    ASSERT_NE(port, nullptr) << diagnostics.text();
    EXPECT_STREQ(port->name(), "serial_posix");
    EXPECT_EQ(port->describe(), "57600 8e1");
    // One owner at a time.
    EXPECT_EQ(stm32::makeSerialPort()->open(options), stm32::kPortError);
    EXPECT_TRUE(diagnostics.has("Error: /dev/ttyS5 is already open\n"));
    auto handle = stm32::initBootloader(*port, true);
    ASSERT_NE(handle, nullptr) << diagnostics.text();
    const std::vector<std::uint8_t> data(256, 0x5A);
    ASSERT_EQ(stm32::writeMemory(*handle, 0x08000000, data.data(), 256), stm32::kOk);
    const auto flash = device.flash();
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 256), data);
    EXPECT_EQ(port->close(), stm32::kPortOk);
}

}  // namespace
