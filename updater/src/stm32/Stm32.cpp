#include "Stm32.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Progress.h"
#include "Stm32Internal.h"

namespace quor::stm32 {
namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kAck = 0x79;
constexpr std::uint8_t kNackByte = 0x1F;
constexpr std::uint8_t kBusy = 0x76;
constexpr std::uint8_t kSync = 0x7F;

std::mutex g_diagMutex;
std::function<void(const std::string&)> g_diag;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift : {0, 8, 16, 24}) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void clockStretchingHint(const char* operation) {
    diag("Attention !!!\n");
    diag("\tThis %s error could be caused by your I2C\n", operation);
    diag("\tcontroller not accepting \"clock stretching\"\n");
    diag("\tas required by bootloader.\n");
    diag("\tCheck the I2C bootloader application note of the device.\n");
}

int readAck(Stm32Handle& h, int budgetSeconds) {
    BootloaderPort& port = *h.port;
    const auto deadline = std::chrono::steady_clock::now() + scaled(milliseconds(budgetSeconds * 1000));
    for (;;) {
        std::uint8_t byte = 0;
        const int result = port.read(&byte, 1);
        if (result == kPortTimeout && (port.flags() & kAckRetry) != 0 && budgetSeconds != 0 &&
            std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        if (result != kPortOk) {
            diag("Failed to read ACK byte\n");
            return kFailed;
        }
        if (byte == kAck) {
            return kOk;
        }
        if (byte == kNackByte) {
            return kNack;
        }
        if (byte != kBusy) {
            diag("Got byte 0x%02x instead of ACK\n", byte);
            return kFailed;
        }
    }
}

int sendCommand(Stm32Handle& h, std::uint8_t command) {
    const std::uint8_t frame[2] = {command, static_cast<std::uint8_t>(command ^ 0xFF)};
    if (h.port->write(frame, 2) != kPortOk) {
        diag("Failed to send command\n");
        return kFailed;
    }
    const int ack = readAck(h, 0);
    if (ack == kOk) {
        return kOk;
    }
    if (ack == kNack) {
        diag("Got NACK from device on command 0x%02x\n", command);
    } else {
        diag("Unexpected reply from device on command 0x%02x\n", command);
    }
    return kFailed;
}

// Sends 0xFF 0x00 until the bootloader answers it with NACK. The rest of a reply still on its way
// is dropped first, and the NACKs of earlier rounds after, so that the next command reads its own
// answer.
int resync(Stm32Handle& h) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(milliseconds(35000));
    const std::uint8_t frame[2] = {0xFF, 0x00};
    while (std::chrono::steady_clock::now() < deadline) {
        h.port->flush();
        if (h.port->write(frame, 2) != kPortOk) {
            std::this_thread::sleep_for(scaled(milliseconds(500)));
            continue;
        }
        std::uint8_t byte = 0;
        if (h.port->read(&byte, 1) == kPortOk && byte == kNackByte) {
            std::this_thread::sleep_for(milliseconds(20));
            h.port->flush();
            return kOk;
        }
    }
    return kFailed;
}

// The reply of a command that starts with its length less one; `reply` holds the length byte
// and what follows. Any length byte fits.
int readVariableReply(Stm32Handle& h, std::uint8_t command, std::uint8_t expected, std::vector<std::uint8_t>& reply) {
    BootloaderPort& port = *h.port;
    if (sendCommand(h, command) != kOk) {
        return kFailed;
    }
    if ((port.flags() & kByteOriented) == 0) {
        reply.assign(1, 0);
        if (port.read(reply.data(), 1) != kPortOk) {
            return kFailed;
        }
        reply.resize(std::size_t{reply[0]} + 2);
        return port.read(reply.data() + 1, std::size_t{reply[0]} + 1) == kPortOk ? kOk : kFailed;
    }
    reply.assign(std::size_t{expected} + 2, 0);
    if (port.read(reply.data(), reply.size()) != kPortOk) {
        if (resync(h) != kOk || sendCommand(h, command) != kOk) {
            return kFailed;
        }
        std::uint8_t length = 0;
        if (port.read(&length, 1) != kPortOk) {
            return kFailed;
        }
        diag("Re sync (len = %d)\n", length);
        if (resync(h) != kOk || sendCommand(h, command) != kOk) {
            return kFailed;
        }
        reply.assign(std::size_t{length} + 2, 0);
        return port.read(reply.data(), reply.size()) == kPortOk ? kOk : kFailed;
    }
    if (reply[0] != expected) {
        const std::uint8_t length = reply[0];
        diag("Re sync (len = %d)\n", length);
        if (resync(h) != kOk || sendCommand(h, command) != kOk) {
            return kFailed;
        }
        reply.assign(std::size_t{length} + 2, 0);
        return port.read(reply.data(), reply.size()) == kPortOk ? kOk : kFailed;
    }
    return kOk;
}

int sendAddress(Stm32Handle& h, std::uint32_t address) {
    std::uint8_t frame[5] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0};
    frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
    if (h.port->write(frame, 5) != kPortOk) {
        diag("Failed to write address\n");
        return kFailed;
    }
    if (readAck(h, 0) != kOk) {
        diag("Address not acknowledged\n");
        return kFailed;
    }
    return kOk;
}

void placeCommand(Stm32Commands& table, std::uint8_t code, std::vector<std::uint8_t>& unknown) {
    auto take = [code](std::uint8_t& slot) {
        if (slot == kNotOffered || code > slot) {
            slot = code;
        }
    };
    switch (code) {
        case 0x00: take(table.get); break;
        case 0x01: take(table.getVersion); break;
        case 0x02: take(table.getId); break;
        case 0x11: take(table.readMemory); break;
        case 0x21: take(table.go); break;
        case 0x31: case 0x32: take(table.writeMemory); break;
        case 0x43: case 0x44: case 0x45: take(table.erase); break;
        case 0x63: case 0x64: take(table.writeProtect); break;
        case 0x73: case 0x74: take(table.writeUnprotect); break;
        case 0x82: case 0x83: take(table.readoutProtect); break;
        case 0x92: case 0x93: take(table.readoutUnprotect); break;
        case 0xA1: take(table.checksum); break;
        default: unknown.push_back(code);
    }
}

// A command that takes no more than its acknowledge (the protection commands).
int simpleCommand(Stm32Handle& h, std::uint8_t command, const char* name, int budgetSeconds) {
    if (command == kNotOffered) {
        diag("Error: %s command not implemented in bootloader.\n", name);
        return kNoCommand;
    }
    if (sendCommand(h, command) != kOk) {
        return kFailed;
    }
    if (readAck(h, budgetSeconds) != kOk) {
        if ((h.port->flags() & kStretching) != 0) {
            clockStretchingHint(name);
        }
        return kFailed;
    }
    return kOk;
}

// Thumb routines run from RAM to reset the device; each ends in a loop.
// Option-byte load launch: 0x00002000 to FLASH_CR (0x40022010).
const std::vector<std::uint8_t> kResetByOptionLoadCode{0x01, 0x49, 0x02, 0x48, 0x08, 0x60, 0xfe, 0xe7,
                                                        0x10, 0x20, 0x02, 0x40, 0x00, 0x20, 0x00, 0x00};
// The PEMPTY flag (bit 17 of 0x40022010) made to agree with the first flash word, then a system
// reset request.
const std::vector<std::uint8_t> kResetWithPemptyCode{
    0x08, 0x4b, 0x18, 0x68, 0x08, 0x4b, 0x19, 0x68, 0x08, 0x4a, 0x11, 0x40, 0x01, 0x30, 0x02, 0xd0,
    0x00, 0x29, 0x03, 0xd0, 0x01, 0xe0, 0x00, 0x29, 0x00, 0xd1, 0x1a, 0x60, 0x04, 0x4b, 0x05, 0x4a,
    0x1a, 0x60, 0xfe, 0xe7, 0x00, 0x00, 0x00, 0x08, 0x10, 0x20, 0x02, 0x40, 0x00, 0x00, 0x02, 0x00,
    0x0c, 0xed, 0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};
// SYSRESETREQ with its key to AIRCR (0xE000ED0C).
const std::vector<std::uint8_t> kSystemResetCode{0x01, 0x49, 0x02, 0x48, 0x08, 0x60, 0xfe, 0xe7,
                                                  0x0c, 0xed, 0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};

}  // namespace

void diag(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_diagMutex);
    if (g_diag) {
        g_diag(text);
    } else {
        std::fputs(text, stderr);
    }
}

void setDiagnostics(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_diagMutex);
    g_diag = std::move(sink);
}

std::unique_ptr<Stm32Handle> initBootloader(BootloaderPort& port, bool sendSync) {
    auto h = std::make_unique<Stm32Handle>();
    h->port = &port;
    if (sendSync && (port.flags() & kNeedsSync) != 0) {
        const std::uint8_t sync = kSync;
        if (port.write(&sync, 1) != kPortOk) {
            diag("Failed to send init to device\n");
            return nullptr;
        }
        std::uint8_t byte = 0;
        const int result = port.read(&byte, 1);
        if (result == kPortOk && byte == kAck) {
        } else if (result == kPortOk && byte == kNackByte) {
            diag("Warning: the interface was not closed properly.\n");
        } else if (result == kPortTimeout) {
            // The first byte was taken as the start of a command: the second completes it wrongly.
            if (port.write(&sync, 1) != kPortOk || port.read(&byte, 1) != kPortOk || byte != kNackByte) {
                diag("Failed to init device.\n");
                return nullptr;
            }
        } else {
            diag("Failed to init device.\n");
            return nullptr;
        }
    }

    // GET VERSION
    if (sendCommand(*h, 0x01) != kOk) {
        return nullptr;
    }
    std::uint8_t versionReply[3] = {};
    const std::size_t versionSize = (port.flags() & kGetVersionThree) != 0 ? 3 : 1;
    if (port.read(versionReply, versionSize) != kPortOk) {
        return nullptr;
    }
    h->version = versionReply[0];
    h->option1 = versionSize == 3 ? versionReply[1] : 0;
    h->option2 = versionSize == 3 ? versionReply[2] : 0;
    if (readAck(*h, 0) != kOk) {
        return nullptr;
    }

    // GET
    const unsigned tableLength = port.getReplyLength(h->version);
    std::vector<std::uint8_t> reply;
    if (readVariableReply(*h, 0x00, static_cast<std::uint8_t>(tableLength != 0 ? tableLength : 17), reply) != kOk) {
        return nullptr;
    }
    h->bootloaderVersion = reply[1];
    std::vector<std::uint8_t> unknown;
    for (std::size_t i = 2; i < reply.size(); ++i) {
        placeCommand(h->commands, reply[i], unknown);
    }
    if (!unknown.empty()) {
        std::string line = "GET returns unknown commands (";
        char code[8];
        for (std::size_t i = 0; i < unknown.size(); ++i) {
            std::snprintf(code, sizeof code, i == 0 ? "0x%2x" : ", 0x%2x", unknown[i]);
            line += code;
        }
        diag("%s)\n", line.c_str());
    }
    if (readAck(*h, 0) != kOk) {
        return nullptr;
    }
    if (h->commands.get == kNotOffered || h->commands.getVersion == kNotOffered || h->commands.getId == kNotOffered) {
        diag("Error: bootloader did not returned correct information from GET command\n");
        return nullptr;
    }

    // GET ID
    if (readVariableReply(*h, h->commands.getId, 1, reply) != kOk) {
        return nullptr;
    }
    const unsigned length = reply[0];
    if (length == 0 || length == 0xFF) {
        diag("Only %d bytes sent in the PID, unknown/unsupported device\n", static_cast<int>(length) + 1);
        return nullptr;
    }
    h->productId = static_cast<std::uint16_t>((reply[1] << 8) | reply[2]);
    if (length > 1) {
        std::string line;
        char byte[8];
        for (std::size_t i = 3; i < reply.size(); ++i) {
            std::snprintf(byte, sizeof byte, " %02x", reply[i]);
            line += byte;
        }
        diag("This bootloader returns %d extra bytes in PID:%s\n", static_cast<int>(length) - 1, line.c_str());
    }
    if (readAck(*h, 0) != kOk) {
        return nullptr;
    }
    h->device = findDevice(h->productId);
    if (h->device == nullptr) {
        diag("Unknown/unsupported device (Device ID: 0x%03x)\n", h->productId);
        return nullptr;
    }
    return h;
}

namespace {

// A row whose memory map nobody checked could name pages or addresses the chip does not have.
bool uncheckedDevice(const Stm32Handle& h, const char* what) {
    if (h.device == nullptr || h.device->checked) {
        return false;
    }
    diag("Error: device 0x%03x (%s) is not checked for %s: its memory map is unverified\n", h.device->id,
         h.device->name, what);
    return true;
}

}  // namespace

int eraseMemory(Stm32Handle& h, std::uint32_t firstPage, std::uint32_t count) {
    if (uncheckedDevice(h, "erasing")) {
        return kFailed;
    }
    const bool mass = count == 0x100000;
    if (count == 0 || firstPage > 0xFFFF || (firstPage + count > 0xFFFF && !mass)) {
        return kOk;
    }
    const std::uint8_t command = h.commands.erase;
    if (command == kNotOffered) {
        diag("Error: ERASE command not implemented in bootloader.\n");
        return kNoCommand;
    }
    const bool extended = command != 0x43;
    if (mass) {
        if (sendCommand(h, command) != kOk) {
            diag("Can't initiate chip mass erase!\n");
            return kFailed;
        }
        const std::vector<std::uint8_t> frame =
            extended ? std::vector<std::uint8_t>{0xFF, 0xFF, 0x00} : std::vector<std::uint8_t>{0xFF, 0x00};
        if (h.port->write(frame.data(), frame.size()) != kPortOk || readAck(h, 35) != kOk) {
            diag("Mass erase failed.\n");
            return kFailed;
        }
        return kOk;
    }
    // The short form counts and numbers pages in one byte each.
    const std::uint32_t chunkLimit = extended ? 512 : 256;
    while (count > 0) {
        const std::uint32_t n = std::min(count, chunkLimit);
        if (!extended && firstPage + n > 0x100) {
            diag("Erase failed.\n");
            return kFailed;
        }
        if (sendCommand(h, command) != kOk) {
            diag("Can't initiate chip mass erase!\n");
            return kFailed;
        }
        std::vector<std::uint8_t> frame;
        if (extended) {
            frame.push_back(static_cast<std::uint8_t>((n - 1) >> 8));
            frame.push_back(static_cast<std::uint8_t>(n - 1));
            for (std::uint32_t p = firstPage; p < firstPage + n; ++p) {
                frame.push_back(static_cast<std::uint8_t>(p >> 8));
                frame.push_back(static_cast<std::uint8_t>(p));
            }
        } else {
            frame.push_back(static_cast<std::uint8_t>(n - 1));
            for (std::uint32_t p = firstPage; p < firstPage + n; ++p) {
                frame.push_back(static_cast<std::uint8_t>(p));
            }
        }
        std::uint8_t x = 0;
        for (std::uint8_t b : frame) {
            x ^= b;
        }
        frame.push_back(x);
        if (h.port->write(frame.data(), frame.size()) != kPortOk) {
            diag(extended ? "Page-by-page erase error.\n" : "Erase failed.\n");
            return kFailed;
        }
        if (readAck(h, static_cast<int>(5 * n)) != kOk) {
            diag(extended ? "Page-by-page erase failed. Check the maximum pages your device supports.\n"
                          : "Erase failed.\n");
            if ((h.port->flags() & kStretching) != 0 && command != 0x45) {
                clockStretchingHint("erase");
            }
            return kFailed;
        }
        firstPage += n;
        count -= n;
    }
    return kOk;
}

int writeMemory(Stm32Handle& h, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    if (uncheckedDevice(h, "writing")) {
        return kFailed;
    }
    if (length == 0) {
        return kOk;
    }
    if (length > 256) {
        diag("Error: READ length limit at 256 bytes\n");
        return kFailed;
    }
    if (address % 4 != 0) {
        diag("Error: WRITE address must be 4 byte aligned\n");
        return kFailed;
    }
    if (h.commands.writeMemory == kNotOffered) {
        diag("Error: WRITE command not implemented in bootloader.\n");
        return kNoCommand;
    }
    if (sendCommand(h, h.commands.writeMemory) != kOk || sendAddress(h, address) != kOk) {
        return kFailed;
    }
    const std::uint32_t padded = (length + 3) & ~3u;
    std::vector<std::uint8_t> frame;
    frame.reserve(padded + 2);
    frame.push_back(static_cast<std::uint8_t>(padded - 1));
    frame.insert(frame.end(), data, data + length);
    frame.resize(padded + 1, 0xFF);
    std::uint8_t x = 0;
    for (std::uint8_t b : frame) {
        x ^= b;
    }
    frame.push_back(x);
    if (h.port->write(frame.data(), frame.size()) != kPortOk) {
        return kFailed;
    }
    if (readAck(h, 1) != kOk) {
        if ((h.port->flags() & kStretching) != 0 && h.commands.writeMemory != 0x32) {
            clockStretchingHint("write");
        }
        return kFailed;
    }
    return kOk;
}

int readMemory(Stm32Handle& h, std::uint32_t address, std::uint8_t* data, std::uint32_t length) {
    if (length == 0) {
        return kOk;
    }
    if (length > 256) {
        diag("Error: READ length limit at 256 bytes\n");
        return kFailed;
    }
    if (h.commands.readMemory == kNotOffered) {
        diag("Error: READ command not implemented in bootloader.\n");
        return kNoCommand;
    }
    if (sendCommand(h, h.commands.readMemory) != kOk || sendAddress(h, address) != kOk ||
        sendCommand(h, static_cast<std::uint8_t>(length - 1)) != kOk) {
        return kFailed;
    }
    return h.port->read(data, length) == kPortOk ? kOk : kFailed;
}

int goTo(Stm32Handle& h, std::uint32_t address) {
    if (h.commands.go == kNotOffered) {
        diag("Error: GO command not implemented in bootloader.\n");
        return kNoCommand;
    }
    if (sendCommand(h, h.commands.go) != kOk || sendAddress(h, address) != kOk) {
        return kFailed;
    }
    return kOk;
}

int runRamCode(Stm32Handle& h, std::uint32_t address, const std::uint8_t* code, std::uint32_t size) {
    if (address % 4 != 0) {
        diag("Error: code address must be 4 byte aligned\n");
        return kFailed;
    }
    std::vector<std::uint8_t> image;
    put32(image, 0x20002000);
    put32(image, address + 9);
    image.insert(image.end(), code, code + size);
    for (std::size_t offset = 0; offset < image.size(); offset += 256) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(256, image.size() - offset));
        const int result = writeMemory(h, address + static_cast<std::uint32_t>(offset), image.data() + offset, n);
        if (result != kOk) {
            return result;
        }
    }
    return goTo(h, address);
}

int resetDevice(Stm32Handle& h) {
    if (h.device == nullptr) {
        return kFailed;
    }
    const std::vector<std::uint8_t>& code = (h.device->flags & kResetByOptionLoad) != 0 ? kResetByOptionLoadCode
                                            : (h.device->flags & kResetWithPempty) != 0 ? kResetWithPemptyCode
                                                                                          : kSystemResetCode;
    return runRamCode(h, h.device->ramStart, code.data(), static_cast<std::uint32_t>(code.size()));
}

int writeProtect(Stm32Handle& h, const std::vector<std::uint8_t>& sectors) {
    if (h.commands.writeProtect == kNotOffered) {
        diag("Error: WRITE PROTECT command not implemented in bootloader.\n");
        return kNoCommand;
    }
    if (sectors.empty() || sectors.size() > 256 || sendCommand(h, h.commands.writeProtect) != kOk) {
        return kFailed;
    }
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(sectors.size() - 1)};
    frame.insert(frame.end(), sectors.begin(), sectors.end());
    std::uint8_t x = 0;
    for (std::uint8_t b : frame) {
        x ^= b;
    }
    frame.push_back(x);
    if (h.port->write(frame.data(), frame.size()) != kPortOk || readAck(h, 1) != kOk) {
        if ((h.port->flags() & kStretching) != 0) {
            clockStretchingHint("WRITE PROTECT");
        }
        return kFailed;
    }
    return kOk;
}

int writeUnprotect(Stm32Handle& h) { return simpleCommand(h, h.commands.writeUnprotect, "WRITE UNPROTECT", 1); }
int readoutProtect(Stm32Handle& h) { return simpleCommand(h, h.commands.readoutProtect, "READOUT PROTECT", 1); }
// Unprotecting erases the whole flash first.
int readoutUnprotect(Stm32Handle& h) { return simpleCommand(h, h.commands.readoutUnprotect, "READOUT UNPROTECT", 35); }

std::uint32_t crc32Words(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        crc ^= static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8) |
               (static_cast<std::uint32_t>(data[i + 2]) << 16) | (static_cast<std::uint32_t>(data[i + 3]) << 24);
        for (int bit = 0; bit < 32; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

int crcMemory(Stm32Handle& h, std::uint32_t address, std::uint32_t length, std::uint32_t& crc) {
    if (address % 4 != 0 || length % 4 != 0) {
        diag("Start and end addresses must be 4 byte aligned\n");
        return kFailed;
    }
    if (h.commands.checksum != kNotOffered) {
        if (sendCommand(h, h.commands.checksum) != kOk || sendAddress(h, address) != kOk) {
            return kFailed;
        }
        // The size in words, with its XOR, then ACK, the CRC and its XOR.
        std::uint8_t frame[5] = {static_cast<std::uint8_t>(length >> 26), static_cast<std::uint8_t>(length >> 18),
                                 static_cast<std::uint8_t>(length >> 10), static_cast<std::uint8_t>(length >> 2), 0};
        frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
        std::uint8_t reply[5] = {};
        if (h.port->write(frame, 5) != kPortOk || readAck(h, 0) != kOk || readAck(h, 0) != kOk ||
            h.port->read(reply, 5) != kPortOk || (reply[0] ^ reply[1] ^ reply[2] ^ reply[3]) != reply[4]) {
            return kFailed;
        }
        crc = (std::uint32_t{reply[0]} << 24) | (std::uint32_t{reply[1]} << 16) | (std::uint32_t{reply[2]} << 8) |
              reply[3];
        return kOk;
    }
    crc = 0xFFFFFFFFu;
    std::uint8_t buffer[256];
    while (length > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(length, sizeof buffer);
        const int result = readMemory(h, address, buffer, n);
        if (result != kOk) {
            return result;
        }
        crc = crc32Words(crc, buffer, n);
        address += n;
        length -= n;
    }
    return kOk;
}

}  // namespace quor::stm32
