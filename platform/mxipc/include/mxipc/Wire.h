#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Field-by-field writing and reading of messages: 32-bit little-endian integers, single bytes and
// NUL-terminated strings, back to back without padding.
namespace mxipc {

class PackWriter {
  public:
    PackWriter(char* buffer, std::size_t size) : _buffer(buffer), _size(size) {}
    void putI32(std::int32_t value);
    void putU8(std::uint8_t value);
    void putString(const std::string& text);
    std::size_t length() const { return _pos; }

  private:
    char* _buffer;
    std::size_t _size;
    std::size_t _pos = 0;
};

// Every read checks the length left; once one fails, all later ones fail too.
class UnpackReader {
  public:
    UnpackReader(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}
    bool getI32(std::int32_t& value);
    bool getU8(std::uint8_t& value);
    // A string must end with its NUL inside the data.
    bool getString(std::string& text);
    // True when every read succeeded and nothing is left over.
    bool whole() const { return _ok && _pos == _size; }

  private:
    const unsigned char* _data;
    std::size_t _size;
    std::size_t _pos = 0;
    bool _ok = true;
};

// The length of a string on the wire, NUL included.
inline std::size_t wireLength(const std::string& text) {
    return text.size() + 1;
}

// The common head of every Pack: -1 below 4 bytes; the type alone (4) when `needed` does not fit;
// 0 when the whole message fits and the caller writes it.
int packHead(char* buffer, unsigned int size, std::int32_t type, std::size_t needed);

}  // namespace mxipc
