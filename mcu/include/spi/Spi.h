#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace spi {

// One spidev device and the MCU's byte protocol on it: a command byte acknowledged by its
// complement, read frames with a length byte and an XOR check byte, write frames whose check byte
// is sent twice and echoed. Failures are std::runtime_error with fixed texts; every exchange is
// written to the SPI log.
class Spi {
  public:
    // Opens and configures the device (a board path, rooted here); throws std::runtime_error.
    Spi(const std::string& device, unsigned int speed);
    ~Spi();
    Spi(const Spi&) = delete;
    Spi& operator=(const Spi&) = delete;

    // The process-wide MCU link on /dev/spidev1.0 at 250 kHz; a failed set-up is tried again on the next
    // call.
    static Spi& getInstanceForArm();

    int getfd();
    // One full-duplex transfer; either pointer may be null. Throws when the driver refuses it.
    int transfer(unsigned char* rx, const unsigned char* tx, unsigned int len, timespec* ts);
    std::vector<unsigned char> transfer(std::vector<unsigned char> tx);

    void sendCommand(unsigned char cmd);
    std::vector<unsigned char> read_cmd(unsigned char cmd);
    std::vector<unsigned char> read(unsigned char cmd);
    void write_cmd(unsigned char cmd, std::vector<unsigned char> data);
    void write(unsigned char cmd, const std::vector<unsigned char>& data);

    // "0x" and lower-case hex without leading zeros; negative values as 32-bit two's complement.
    static std::string to_hex_str(int value);
    void spiLogger(const std::string& text);

  private:
    unsigned char transferByte(unsigned char tx);

    int _fd = -1;
    std::uint32_t _speed;
    std::uint8_t _bits = 8;
    std::uint32_t _mode = 0;
    std::uint16_t _delay = 1000;
    std::mutex _logLock;
    // The last line said about the log file itself (under the log lock): a cause that stays, a
    // device node at its name, is said once.
    std::string _logSaid;
    std::mutex _busLock;
};

}  // namespace spi
