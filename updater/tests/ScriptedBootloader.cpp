#include "ScriptedBootloader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace quortest {
namespace {

constexpr std::uint8_t kAck = 0x79, kNack = 0x1F, kBusy = 0x76;
constexpr std::uint32_t kFlashBase = 0x08000000;

}  // namespace

ScriptedBootloader::ScriptedBootloader(Behaviour behaviour)
    : _b(std::move(behaviour)), _flash(_b.flashSize, 0xFF), _thread([this] { run(); }) {}

ScriptedBootloader::~ScriptedBootloader() {
    _stop = true;
    _inputReady.notify_all();
    if (_pump.joinable()) _pump.join();
    _thread.join();
}

void ScriptedBootloader::hostWrite(const std::uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    _input.insert(_input.end(), data, data + size);
    _inputReady.notify_all();
}

bool ScriptedBootloader::hostRead(std::uint8_t& byte, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_outputReady.wait_for(lock, timeout, [this] { return !_output.empty(); })) return false;
    byte = _output.front();
    _output.pop_front();
    return true;
}

void ScriptedBootloader::hostDiscard() {
    std::lock_guard<std::mutex> lock(_mutex);
    _output.clear();
}

void ScriptedBootloader::attach(int masterFd) {
    _master = masterFd;
    _pump = std::thread([this] {
        while (!_stop) {
            pollfd p{_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(_master, buffer, sizeof buffer);
            if (n > 0) hostWrite(buffer, static_cast<std::size_t>(n));
        }
    });
}

bool ScriptedBootloader::get(std::uint8_t& byte) {
    std::unique_lock<std::mutex> lock(_mutex);
    _inputReady.wait(lock, [this] { return _stop || !_input.empty(); });
    if (_stop) return false;
    byte = _input.front();
    _input.pop_front();
    return true;
}

void ScriptedBootloader::put(std::vector<std::uint8_t> bytes) {
    if (_master >= 0) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _output.insert(_output.end(), bytes.begin(), bytes.end());
    _outputReady.notify_all();
}

bool ScriptedBootloader::getAddress(std::uint32_t& address, const std::function<void(std::uint32_t)>& beforeAck) {
    std::uint8_t b[5];
    for (auto& byte : b) {
        if (!get(byte)) return false;
    }
    if ((b[0] ^ b[1] ^ b[2] ^ b[3]) != b[4]) {
        put({kNack});
        return false;
    }
    address = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    if (beforeAck) beforeAck(address);
    put({kAck});
    return true;
}

void ScriptedBootloader::run() {
    bool synced = false, firstSync = true, pending = false;
    std::uint8_t command = 0;
    for (;;) {
        std::uint8_t byte = 0;
        if (!pending && !get(byte)) return;
        if (!synced) {
            if (byte != 0x7F) continue;
            synced = true;
            if (_b.silent) continue;
            if (firstSync && _b.silentFirstSync) {
                // Taken as the first byte of a command: the next byte is its complement.
                firstSync = false;
                pending = true;
                command = 0x7F;
                continue;
            }
            put({firstSync && _b.nackFirstSync ? kNack : kAck});
            firstSync = false;
            continue;
        }
        if (pending) {
            pending = false;
        } else {
            command = byte;
        }
        std::uint8_t complement = 0;
        if (!get(complement)) return;
        if (_b.silent) continue;
        if (complement != static_cast<std::uint8_t>(command ^ 0xFF)) {
            put({kNack});
            continue;
        }
        switch (command) {
            case 0x00: {
                std::vector<std::uint8_t> codes{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, _b.eraseCommand, 0x63, 0x73, 0x82, 0x92};
                if (_b.withoutGetId) codes.erase(codes.begin() + 2);
                std::vector<std::uint8_t> reply{kAck, static_cast<std::uint8_t>(codes.size()), 0x31};
                reply.insert(reply.end(), codes.begin(), codes.end());
                reply.push_back(kAck);
                put(reply);
                break;
            }
            case 0x01:
                put({kAck, 0x31, 0x00, 0x00, kAck});
                break;
            case 0x02: {
                std::vector<std::uint8_t> reply{kAck};
                if (_b.idReply.empty()) {
                    reply.insert(reply.end(), {1, static_cast<std::uint8_t>(_b.productId >> 8),
                                               static_cast<std::uint8_t>(_b.productId)});
                } else {
                    reply.insert(reply.end(), _b.idReply.begin(), _b.idReply.end());
                }
                reply.push_back(kAck);
                put(reply);
                break;
            }
            case 0x11: {
                put({kAck});
                std::uint32_t address = 0;
                std::uint8_t n = 0, nc = 0;
                if (!getAddress(address) || !get(n) || !get(nc)) break;
                if (nc != static_cast<std::uint8_t>(n ^ 0xFF)) {
                    put({kNack});
                    break;
                }
                std::vector<std::uint8_t> reply{kAck};
                std::lock_guard<std::mutex> lock(_mutex);
                for (std::uint32_t i = 0; i <= n; ++i) {
                    const std::uint32_t at = address + i - kFlashBase;
                    reply.push_back(address + i >= kFlashBase && at < _flash.size() ? _flash[at] : 0xFF);
                }
                if (_master < 0) {
                    _output.insert(_output.end(), reply.begin(), reply.end());
                    _outputReady.notify_all();
                } else {
                    ::write(_master, reply.data(), reply.size());
                }
                break;
            }
            case 0x21: {
                put({kAck});
                std::uint32_t address = 0;
                // Recorded before the ack, on which the host returns and the test looks.
                getAddress(address, [this](std::uint32_t a) {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _goes.push_back(a);
                });
                break;
            }
            case 0x31: {
                put({kAck});
                std::uint32_t address = 0;
                if (!getAddress(address)) break;
                std::uint8_t n = 0;
                if (!get(n)) return;
                std::vector<std::uint8_t> frame{n};
                for (int i = 0; i <= n + 1; ++i) {
                    std::uint8_t b = 0;
                    if (!get(b)) return;
                    frame.push_back(b);
                }
                std::uint8_t x = 0;
                for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
                bool ok = x == frame.back() && !_b.nackWrites;
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _frames.push_back(frame);
                    _frameAddresses.push_back(address);
                    const std::uint64_t end = std::uint64_t{address} + n + 1;
                    // RAM takes anything; flash only inside the image.
                    if (ok && address >= kFlashBase && address < 0x10000000) {
                        if (end > kFlashBase + _flash.size()) {
                            ok = false;
                        } else {
                            std::copy(frame.begin() + 1, frame.end() - 1, _flash.begin() + (address - kFlashBase));
                        }
                    }
                }
                put({ok ? kAck : kNack});
                break;
            }
            case 0x43:
            case 0x44: {
                if (command != _b.eraseCommand) {
                    put({kNack});
                    break;
                }
                put({kAck});
                const bool extended = command == 0x44;
                std::uint8_t hi = 0, lo = 0;
                if (extended && !get(hi)) return;
                if (!get(lo)) return;
                const unsigned n = extended ? (unsigned{hi} << 8 | lo) : lo;
                Erase erase;
                std::uint8_t x = static_cast<std::uint8_t>(hi ^ lo);
                const bool mass = extended ? n >= 0xFFF0 : n == 0xFF;
                if (!mass) {
                    for (unsigned i = 0; i <= n; ++i) {
                        std::uint8_t a = 0, b = 0;
                        if (extended && !get(a)) return;
                        if (!get(b)) return;
                        x ^= static_cast<std::uint8_t>(a ^ b);
                        erase.pages.push_back(static_cast<std::uint16_t>((unsigned{a} << 8) | b));
                    }
                }
                std::uint8_t checksum = 0;
                if (!get(checksum)) return;
                if (!mass && checksum != x) {
                    put({kNack});
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    if (mass) {
                        std::fill(_flash.begin(), _flash.end(), 0xFF);
                    }
                    for (std::uint16_t page : erase.pages) {
                        const std::size_t from = std::size_t{page} * _b.pageSize;
                        if (from < _flash.size()) {
                            std::fill(_flash.begin() + static_cast<long>(from),
                                      _flash.begin() + static_cast<long>(std::min(_flash.size(), from + _b.pageSize)), 0xFF);
                        }
                    }
                    _erases.push_back(erase);
                }
                put(std::vector<std::uint8_t>(static_cast<std::size_t>(_b.busyBeforeEraseAck), kBusy));
                put({kAck});
                break;
            }
            default:
                put({kNack});
        }
    }
}

std::vector<std::uint8_t> ScriptedBootloader::flash() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _flash;
}
std::vector<std::vector<std::uint8_t>> ScriptedBootloader::writeFrames() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames;
}
std::vector<ScriptedBootloader::Erase> ScriptedBootloader::erases() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _erases;
}
std::vector<std::uint32_t> ScriptedBootloader::goes() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _goes;
}
std::uint32_t ScriptedBootloader::writtenAt(std::size_t frame) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return frame < _frameAddresses.size() ? _frameAddresses[frame] : 0;
}

}  // namespace quortest
