#include "mxipc/Wire.h"

#include <cstring>

namespace mxipc {

void PackWriter::putI32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4 && _pos < _size; ++i) {
        _buffer[_pos++] = static_cast<char>((u >> (8 * i)) & 0xFF);
    }
}

void PackWriter::putU8(std::uint8_t value) {
    if (_pos < _size) {
        _buffer[_pos++] = static_cast<char>(value);
    }
}

void PackWriter::putString(const std::string& text) {
    const std::size_t n = wireLength(text);
    if (_pos + n <= _size) {
        std::memcpy(_buffer + _pos, text.c_str(), n);
        _pos += n;
    }
}

bool UnpackReader::getI32(std::int32_t& value) {
    if (!_ok || _size - _pos < 4) {
        _ok = false;
        return false;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        u |= static_cast<std::uint32_t>(_data[_pos + i]) << (8 * i);
    }
    _pos += 4;
    value = static_cast<std::int32_t>(u);
    return true;
}

bool UnpackReader::getU8(std::uint8_t& value) {
    if (!_ok || _pos >= _size) {
        _ok = false;
        return false;
    }
    value = _data[_pos++];
    return true;
}

bool UnpackReader::getString(std::string& text) {
    if (!_ok) {
        return false;
    }
    const void* nul = std::memchr(_data + _pos, '\0', _size - _pos);
    if (nul == nullptr) {
        _ok = false;
        return false;
    }
    const auto end = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - _data);
    text.assign(reinterpret_cast<const char*>(_data + _pos), end - _pos);
    _pos = end + 1;
    return true;
}

int packHead(char* buffer, unsigned int size, std::int32_t type, std::size_t needed) {
    if (size < 4) {
        return -1;
    }
    if (needed > size) {
        PackWriter(buffer, size).putI32(type);
        return 4;
    }
    return 0;
}

}  // namespace mxipc
