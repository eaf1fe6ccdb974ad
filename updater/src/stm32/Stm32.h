#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A client of the STM32 system-memory bootloader (ST's USART and I2C protocols): link, entry and
// exit sequences, identification, erase, read, write, go, reset. Diagnostics go to the
// diagnostics sink (the standard error stream unless a test set another); results are codes.
namespace quor::stm32 {

// Results of link operations.
enum PortResult : int { kPortOk = 0, kPortNotThisKind = 1, kPortTimeout = 2, kPortError = 3 };
// Results of bootloader operations.
enum Result : int { kOk = 0, kFailed = 1, kNack = 2, kNoCommand = 3 };

enum PortFlag : unsigned {
    kByteOriented = 1,     // a wrong-length reply can be re-synchronised
    kGetVersionThree = 2,  // GET VERSION answers version and two option bytes
    kNeedsSync = 4,        // the link starts with 0x7F
    kAckRetry = 8,         // acknowledge waits retry timed-out reads within a budget
    kStretching = 16,      // failures may come from a controller without clock stretching
};

// Baud-rate codes 0..18 (1200 .. 2000000); 19 and above are invalid.
inline constexpr int kBaud57600 = 7;
// The rate of a code; 0 for an invalid code.
unsigned baudRate(int code);

struct PortOptions {
    std::string device;   // a board path ("/dev/ttyS5", "/dev/i2c-1")
    int baud = kBaud57600;
    std::string mode = "8e1";  // data bits, parity (n, e, o), stop bits
    std::uint8_t busAddress = 0;
    std::size_t rxFrameMax = 256;
    std::size_t txFrameMax = 258;
};

enum class SerialLine { Rts, Dtr, Brk };

class BootloaderPort {
public:
    virtual ~BootloaderPort() = default;
    virtual const char* name() const = 0;
    virtual unsigned flags() const = 0;
    virtual int open(const PortOptions& options) = 0;
    virtual int close() = 0;
    virtual int flush() = 0;
    // Exactly `size` bytes or an error.
    virtual int read(std::uint8_t* data, std::size_t size) = 0;
    virtual int write(const std::uint8_t* data, std::size_t size) = 0;
    virtual int setLine(SerialLine line, bool level) = 0;
    virtual std::string describe() const = 0;
    // The GET reply's length for a bootloader version; 0 when the port has no table.
    virtual unsigned getReplyLength(std::uint8_t /*version*/) const { return 0; }
};

// The serial port (termios, exclusive lock) and the I2C port (i2c-dev); both open the device
// under the root folder.
std::unique_ptr<BootloaderPort> makeSerialPort();
std::unique_ptr<BootloaderPort> makeI2cPort();

// The first port that opens the device, tried in order (serial, then I2C); null when none.
std::unique_ptr<BootloaderPort> openPort(const PortOptions& options);

enum DeviceFlag : unsigned { kNoMassErase = 1, kResetByOptionLoad = 2, kResetWithPempty = 4 };

struct Stm32Device {
    std::uint16_t id;
    const char* name;
    std::uint32_t ramStart, ramEnd;
    std::uint32_t flashStart, flashEnd;  // end exclusive
    std::uint16_t pagesPerSector;
    std::vector<std::uint32_t> pageSizes;  // the last size repeats to the end of the flash
    std::uint32_t optionStart, optionEnd;
    std::uint32_t systemStart, systemEnd;
    unsigned flags;
    // Only rows whose values were checked against their source may be erased or written; the
    // others identify their chip and go no further.
    bool checked = false;
};

const std::vector<Stm32Device>& deviceTable();
const Stm32Device* findDevice(std::uint16_t id);

// Pages from the flash start that `size` bytes cover (a partial last page counts); 0 when they
// would pass the end of the flash.
std::uint32_t pagesCovering(const Stm32Device& device, std::uint32_t size);

inline constexpr std::uint8_t kNotOffered = 0xFF;

struct Stm32Commands {
    std::uint8_t get = kNotOffered, getVersion = kNotOffered, getId = kNotOffered, readMemory = kNotOffered,
                 go = kNotOffered, writeMemory = kNotOffered, erase = kNotOffered, writeProtect = kNotOffered,
                 writeUnprotect = kNotOffered, readoutProtect = kNotOffered, readoutUnprotect = kNotOffered,
                 checksum = kNotOffered;
};

struct Stm32Handle {
    BootloaderPort* port = nullptr;
    std::uint8_t bootloaderVersion = 0;
    std::uint8_t version = 0;
    std::uint8_t option1 = 0, option2 = 0;
    std::uint16_t productId = 0;
    Stm32Commands commands;
    const Stm32Device* device = nullptr;
};

// Synchronises (when asked and the port needs it) and identifies the device; null on failure.
std::unique_ptr<Stm32Handle> initBootloader(BootloaderPort& port, bool sendSync);

int eraseMemory(Stm32Handle& handle, std::uint32_t firstPage, std::uint32_t count);
int writeMemory(Stm32Handle& handle, std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
int readMemory(Stm32Handle& handle, std::uint32_t address, std::uint8_t* data, std::uint32_t length);
int goTo(Stm32Handle& handle, std::uint32_t address);
int runRamCode(Stm32Handle& handle, std::uint32_t address, const std::uint8_t* code, std::uint32_t size);
int resetDevice(Stm32Handle& handle);
int writeProtect(Stm32Handle& handle, const std::vector<std::uint8_t>& sectors);
int writeUnprotect(Stm32Handle& handle);
int readoutProtect(Stm32Handle& handle);
int readoutUnprotect(Stm32Handle& handle);
// CRC-32 (0x04C11DB7, from 0xFFFFFFFF, over little-endian words) of a range, by GET CHECKSUM or
// else read back; address and length multiples of 4.
int crcMemory(Stm32Handle& handle, std::uint32_t address, std::uint32_t length, std::uint32_t& crc);
std::uint32_t crc32Words(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// "167,164,-167,167,,,:-164": GPIO numbers and rts, dtr, brk driven high (or low after "-"), ","
// waits 100 ms, "&" separates; the exit part follows the colon.
bool runEntrySequence(BootloaderPort& port, const std::string& sequence);
// The exit part, or a reset through RAM code when the sequence has no colon.
bool runExitSequence(Stm32Handle* handle, BootloaderPort& port, const std::string& sequence);

// Where diagnostics go; null restores the standard error stream.
void setDiagnostics(std::function<void(const std::string&)> sink);

}  // namespace quor::stm32
