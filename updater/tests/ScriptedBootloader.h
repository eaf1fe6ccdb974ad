#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stm32/Stm32.h"

// An STM32 system-memory bootloader as ST's USART protocol describes it (sync 0x7F, GET,
// GET VERSION, GET ID, READ, WRITE, ERASE 0x43 or 0x44, GO; ACK and NACK), keeping a flash image,
// with faults on demand. It answers a host through an in-memory port or on a pty's master.
namespace quortest {

class ScriptedBootloader {
public:
    struct Behaviour {
        std::uint16_t productId = 0x440;
        std::uint8_t eraseCommand = 0x44;
        std::uint32_t flashSize = 64 * 1024;
        std::uint32_t pageSize = 1024;
        bool nackFirstSync = false;    // left in the bootloader by an earlier run
        bool silentFirstSync = false;  // the first 0x7F taken as a command's start
        bool silent = false;           // no answer at all
        bool nackWrites = false;
        bool withoutGetId = false;
        int busyBeforeEraseAck = 0;
        std::vector<std::uint8_t> idReply;  // instead of [1, id high, id low]
    };
    struct Erase {
        std::vector<std::uint16_t> pages;  // empty for a mass erase
    };

    explicit ScriptedBootloader(Behaviour behaviour);
    ~ScriptedBootloader();

    // In memory: what the host writes, what it reads (false after `timeout` without a byte).
    void hostWrite(const std::uint8_t* data, std::size_t size);
    bool hostRead(std::uint8_t& byte, std::chrono::milliseconds timeout);
    void hostDiscard();
    // On a pty: reads the host's bytes from `masterFd` and answers there.
    void attach(int masterFd);

    std::vector<std::uint8_t> flash() const;
    std::vector<std::vector<std::uint8_t>> writeFrames() const;
    std::vector<Erase> erases() const;
    std::vector<std::uint32_t> goes() const;
    std::uint32_t writtenAt(std::size_t frame) const;

private:
    void run();
    bool get(std::uint8_t& byte);
    void put(std::vector<std::uint8_t> bytes);
    // `beforeAck` runs on a valid address before it is acknowledged: the host goes on at the ack.
    bool getAddress(std::uint32_t& address, const std::function<void(std::uint32_t)>& beforeAck = {});

    Behaviour _b;
    mutable std::mutex _mutex;
    std::condition_variable _inputReady, _outputReady;
    std::deque<std::uint8_t> _input, _output;
    std::atomic<bool> _stop{false};
    int _master = -1;
    std::vector<std::uint8_t> _flash;
    std::vector<std::vector<std::uint8_t>> _frames;
    std::vector<std::uint32_t> _frameAddresses;
    std::vector<Erase> _erases;
    std::vector<std::uint32_t> _goes;
    std::thread _pump;
    std::thread _thread;
};

// A BootloaderPort on the scripted bootloader: serial-like flags unless given others; records
// setLine calls as "rts=1", "dtr=0", "brk=1".
class ScriptedPort : public quor::stm32::BootloaderPort {
public:
    explicit ScriptedPort(ScriptedBootloader& device, unsigned flags = 15) : _device(device), _flags(flags) {}
    const char* name() const override { return "scripted"; }
    unsigned flags() const override { return _flags; }
    int open(const quor::stm32::PortOptions&) override { return quor::stm32::kPortOk; }
    int close() override { return quor::stm32::kPortOk; }
    int flush() override {
        _device.hostDiscard();
        return quor::stm32::kPortOk;
    }
    int read(std::uint8_t* data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            // Half a second without a byte, as the serial port waits (VTIME 5): a loaded machine
            // can keep the device thread from answering for a good while.
            if (!_device.hostRead(data[i], std::chrono::milliseconds(500))) return quor::stm32::kPortTimeout;
        }
        return quor::stm32::kPortOk;
    }
    int write(const std::uint8_t* data, std::size_t size) override {
        _device.hostWrite(data, size);
        return quor::stm32::kPortOk;
    }
    int setLine(quor::stm32::SerialLine line, bool level) override {
        const char* names[] = {"rts", "dtr", "brk"};
        lines.push_back(std::string(names[static_cast<int>(line)]) + "=" + (level ? "1" : "0"));
        return quor::stm32::kPortOk;
    }
    std::string describe() const override { return "scripted"; }
    unsigned getReplyLength(std::uint8_t) const override { return replyLength; }

    std::vector<std::string> lines;
    unsigned replyLength = 0;

private:
    ScriptedBootloader& _device;
    unsigned _flags;
};

}  // namespace quortest
