#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "platform/LocalPeer.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfStreamDamage.h"

// The first eight bytes of every SBF block.
struct BlockHeader_t {
    std::uint16_t sync = 0;
    std::uint16_t crc = 0;
    std::uint16_t id = 0;
    std::uint16_t length = 0;
};

// What one reader dropped while resynchronising; a status printer or a test can read it.
struct SbfReaderCounters {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> badLength{0};
    std::atomic<std::uint64_t> badCrc{0};
    std::atomic<std::uint64_t> tooLarge{0};
    std::atomic<std::uint64_t> skippedBytes{0};
    // Candidates dropped because a complete, valid block turned up inside their announced length.
    std::atomic<std::uint64_t> falseSync{0};
    std::atomic<std::uint64_t> connections{0};
};

// Turns a TCP byte stream into whole, CRC-checked SBF blocks and hands each to the handler T
// (T derives from this class). A damaged block never costs the connection: the sync search
// restarts one byte after its "$@", so the good blocks around it survive.
template <typename T>
class SbfMessageReader {
  public:
    // Smallest Length with room for the time stamp (TOW and WNc end at offset 14).
    static constexpr unsigned kMinLength = 16;
    // Bytes without a sync after which one warning is logged.
    static constexpr std::uint64_t kNoSyncWarning = 65536;
    // Everything the socket holds, up to this, in one read.
    static constexpr std::size_t kChunk = 65536;

    explicit SbfMessageReader(int priority) : logger(DebugLogger::getInstance().getLogger(readerName())) {
        logger.trace("SbfMessageReader");
        if (priority < 0 || priority > 7) {
            logger.warning(fmt::format("Invalid socket priority: {}. Using default (0).", priority));
            priority = 0;
        }
        socketPriority = priority;
    }

    ~SbfMessageReader() {
        logger.trace("~SbfMessageReader");
        std::lock_guard<std::mutex> lock(socketMutex);
        socket.reset();
    }

    // Asks the reading thread to end: the current connection is shut down so a blocked read
    // returns. Safe against the reader replacing its socket at the same moment.
    void requestStop() {
        std::lock_guard<std::mutex> lock(socketMutex);
        stopRequested = true;
        if (socket) {
            try {
                socket->shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }
    void clearStop() { stopRequested = false; }

    const SbfReaderCounters& counters() const { return readerCounters; }

    // Reads blocks from an open stream as a connection does, until the stream ends (which raises
    // Poco::IOException) or a stop is requested. For tests and fuzzing.
    void readFrom(Poco::Net::StreamSocket& s) {
        unsigned char header[sbf::kHeaderLength];
        readLoop(s, false, header, sizeof header);
    }

    // One connection: connect, read and check blocks until stopped or the stream fails.
    void _process(bool useCallerBuffer, unsigned char* buffer, unsigned int bufferSize,
                  const std::string& host, unsigned short port) {
        std::shared_ptr<Poco::Net::StreamSocket> current;
        try {
            auto fresh = std::make_shared<Poco::Net::StreamSocket>();
            fresh->connect(Poco::Net::SocketAddress(host, port), Poco::Timespan(1, 0));
            // Blocks from another account's socket would pass for the module's.
            if (const auto holder = platform::whoHoldsPeer(fresh->impl()->sockfd()); !holder.maySend())
                throw Poco::Net::ConnectionRefusedException("the module's block stream " + host + ":" +
                                                            std::to_string(port) + " is refused, " +
                                                            holder.text());
            {
                std::lock_guard<std::mutex> lock(socketMutex);
                if (stopRequested) {
                    return;
                }
                socket = fresh;
            }
            current = fresh;
            // A periodic wake-up lets the loop see a stop even if a shutdown was missed.
            current->setReceiveTimeout(Poco::Timespan(0, 500000));
            if (socketPriority > 0) {
                int prio = socketPriority;
                if (::setsockopt(current->impl()->sockfd(), SOL_SOCKET, SO_PRIORITY, &prio, sizeof(prio)) ==
                    0) {
                    logger.information(fmt::format("Socket priority set to {}", socketPriority));
                } else {
                    logger.warning(fmt::format("Failed to set socket priority to {}. Error: {}",
                                               socketPriority, std::strerror(errno)));
                }
            }
            ++readerCounters.connections;
            static_cast<T*>(this)->onSocketOpen();
            readLoop(*current, useCallerBuffer, buffer, bufferSize);
        } catch (const Poco::Exception& e) {
            if (stopRequested) {
                logger.fatal("SbfMessageReader: User requested Application exit. Goodbye!!!");
            } else {
                logger.fatal("SbfMessageReader::run() socket read failure");
                logger.fatal(fmt::format("SbfMessageReader::run(): {}", e.displayText()));
                Poco::Thread::sleep(100);
            }
        }
        std::lock_guard<std::mutex> lock(socketMutex);
        if (socket == current) {
            socket.reset();
        }
    }

    // Default handler operations.
    bool onHeaderReceived(const BlockHeader_t&, unsigned char**, unsigned int*) { return false; }
    void onSocketOpen() {}
    // Around the blocks framed from one read: bytes came in, and every block they completed has
    // gone to processMessage (the reader is about to wait for more, or leaves).
    void onBurstStart() {}
    void onBurstEnd() {}
    // Microseconds to wait before the next read while the handler holds an open epoch's blocks
    // (0: read at once); onQuiet() when nothing more came in that time.
    long gatherMicros() const { return 0; }
    void onQuiet() {}
    // Before each read, once the blocks read so far are handed on: a handler whose consumer falls
    // behind waits here, and the bytes wait in the socket. False ends the reading (a stop).
    bool waitForRoom() { return true; }

  protected:
    std::atomic<bool> stopRequested{false};
    Poco::Logger& logger;
    std::shared_ptr<Poco::Net::StreamSocket> socket;
    std::mutex socketMutex;
    int socketPriority = 0;
    SbfReaderCounters readerCounters;

  private:
    static std::string readerName() {
        std::string name = "SbfMessageReader-";
        name += T::kReaderName;
        return name;
    }

    // Reads more bytes into the stream buffer. False when a stop was requested.
    bool fill(Poco::Net::StreamSocket& s) {
        T& handler = *static_cast<T*>(this);
        handler.onBurstEnd();
        if (_start > 0 && _start * 2 >= _end) {
            std::memmove(_rx.data(), _rx.data() + _start, _end - _start);
            _end -= _start;
            _start = 0;
        }
        // The buffer only grows: room once zeroed is received into again without a fill, so a
        // read costs no pass over the chunk besides the kernel's copy.
        if (_rx.size() < _end + kChunk) {
            _rx.resize(_end + kChunk);
        }
        if (!handler.waitForRoom() || stopRequested) {
            return false;
        }
        if (const long gather = handler.gatherMicros(); gather > 0) {
            // The rest of an open epoch comes block by block: a short pause lets one read take
            // all of it, where reading at once would wake this thread for each of them.
            std::this_thread::sleep_for(std::chrono::microseconds(gather));
            if (stopRequested) {
                return false;
            }
            // Straight to the system: finding nothing is the common case here, and the
            // framework reports it by an exception.
            const ssize_t got = ::recv(s.impl()->sockfd(), _rx.data() + _end, kChunk, MSG_DONTWAIT);
            if (got > 0) {
                _end += static_cast<std::size_t>(got);
                handler.onBurstStart();
                return true;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (stopRequested) {
                    return false;
                }
                throw Poco::IOException("Fatal Error: failed to read Sbf socket");
            }
            // Nothing came meanwhile.
            handler.onQuiet();
        }
        int n = 0;
        for (;;) {
            if (stopRequested) {
                return false;
            }
            try {
                n = s.receiveBytes(_rx.data() + _end, static_cast<int>(kChunk));
            } catch (const Poco::TimeoutException&) {
                continue;
            }
            break;
        }
        if (n <= 0) {
            if (stopRequested) {
                return false;
            }
            throw Poco::IOException("Fatal Error: failed to read Sbf socket");
        }
        _end += static_cast<std::size_t>(n);
        static_cast<T*>(this)->onBurstStart();
        return true;
    }

    std::size_t available() const { return _end - _start; }

    // Drops the candidate at _start; true when the caller says why (the first of a stretch).
    bool drop(std::atomic<std::uint64_t>& counter, SbfStreamDamage::Kind kind) {
        ++counter;
        ++readerCounters.skippedBytes;
        ++_start;  // one byte after the failed "$@"
        return _damage.occurs(kind, 1);
    }

    void readLoop(Poco::Net::StreamSocket& s, bool useCallerBuffer, unsigned char* buffer,
                  unsigned int bufferSize) {
        struct EndBurst {
            T& reader;
            ~EndBurst() {
                reader.onBurstEnd();
                reader.onQuiet();
            }
        } endBurst{*static_cast<T*>(this)};
        struct EndDamage {
            SbfStreamDamage& damage;
            ~EndDamage() { damage.finish(); }
        } endDamage{_damage};
        _end = 0;
        _start = 0;
        std::uint64_t noSyncRun = 0;
        for (;;) {
            if (stopRequested) {
                return;
            }
            while (available() < 2) {
                if (!fill(s))
                    return;
            }
            const std::uint8_t* p = _rx.data() + _start;
            if (p[0] != sbf::kSync1 || p[1] != sbf::kSync2) {
                ++_start;
                ++readerCounters.skippedBytes;
                if (++noSyncRun == kNoSyncWarning) {
                    if (_damage.occurs(SbfStreamDamage::NoSync, kNoSyncWarning))
                        logger.warning(fmt::format("No SBF sync in the last {} bytes", kNoSyncWarning));
                    noSyncRun = 0;
                }
                continue;
            }
            noSyncRun = 0;
            while (available() < sbf::kHeaderLength) {
                if (!fill(s))
                    return;
            }
            p = _rx.data() + _start;
            BlockHeader_t header;
            header.sync = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
            header.crc = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
            header.id = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
            header.length = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
            std::memcpy(buffer, p, sbf::kHeaderLength);
            // Each line below is said for the first candidate of a stretch of damage only.
            if (header.length % 4 != 0) {
                if (drop(readerCounters.badLength, SbfStreamDamage::BadLength))
                    logger.error(
                        fmt::format("ERROR: Invalid (non-multiple of 4) SBF block length: {}", header.length));
                continue;
            }
            if (header.length < kMinLength) {
                if (drop(readerCounters.badLength, SbfStreamDamage::BadLength))
                    logger.error(fmt::format("ERROR: Invalid SBF block length: {}", header.length));
                continue;
            }
            if (useCallerBuffer && header.length > bufferSize) {
                if (drop(readerCounters.tooLarge, SbfStreamDamage::TooLarge))
                    logger.error(fmt::format(
                        "ERROR: bufSize({}) provided is insufficient to hold SBF message size({}).", bufferSize,
                        header.length));
                continue;
            }
            // A false sync can announce up to 65 532 bytes: while they come, a complete block with
            // a good CRC behind a later sync shows the candidate was false, so no valid block
            // waits behind it.
            std::size_t scan = 1;
            _pending.clear();
            std::size_t later = 0;
            while (available() < header.length) {
                later = laterValidBlock(scan, header.length);
                if (later != 0)
                    break;
                if (!fill(s))
                    return;
            }
            p = _rx.data() + _start;
            // All of a false candidate's bytes can come in one read (a reader behind the stream):
            // a valid block inside its span shows it false then too, so the count does not depend
            // on how the bytes came. So it does when the candidate's own CRC holds by chance (a
            // damaged block whose length runs over the good blocks behind it, one in 65 536).
            if (later == 0)
                later = laterValidBlock(scan, header.length);
            if (later != 0) {
                ++readerCounters.falseSync;
                readerCounters.skippedBytes += later;
                _start += later;
                if (_damage.occurs(SbfStreamDamage::FalseSync, later))
                    logger.error(fmt::format("ERROR: false SBF sync (block ID {} Length {}): {} bytes skipped to "
                                             "the next valid block",
                                             header.id, header.length, later));
                continue;
            }
            if (!sbf::CRCIsValid(p)) {
                if (drop(readerCounters.badCrc, SbfStreamDamage::BadCrc))
                    logger.error(fmt::format("Fatal Error: Invalid CRC (block ID {} Length {})", header.id,
                                             header.length));
                continue;
            }
            _damage.clean();
            unsigned char* target = buffer;
            if (!useCallerBuffer) {
                unsigned char* supplied = nullptr;
                unsigned int suppliedSize = 0;
                if (!static_cast<T*>(this)->onHeaderReceived(header, &supplied, &suppliedSize)) {
                    _start += header.length;
                    continue;
                }
                if (supplied == nullptr || suppliedSize < header.length) {
                    _start += header.length;
                    ++readerCounters.tooLarge;
                    if (_damage.occurs(SbfStreamDamage::TooLarge, 0))
                        logger.error(
                            fmt::format("ERROR: bufSize({}) provided from onHeaderReceived() callback is "
                                        "insufficient to hold SBF message size({}).",
                                        suppliedSize, header.length));
                    continue;
                }
                target = supplied;
            }
            std::memcpy(target, p, header.length);
            _start += header.length;
            ++readerCounters.blocks;
            static_cast<T*>(this)->processMessage(target, header.length);
        }
    }

    // Offset (from _start, above 0 and inside the waiting candidate's announced length) of the
    // first complete block with a good CRC, or 0: two valid blocks cannot overlap, so such a block
    // shows the candidate false. scan is where the search for syncs goes on; syncs whose block has
    // not fully arrived are kept and looked at again after the next read.
    std::size_t laterValidBlock(std::size_t& scan, std::size_t candidateLength) {
        const std::uint8_t* base = _rx.data() + _start;
        const std::size_t n = available();
        const std::size_t inside = std::min(n, candidateLength);
        std::size_t found = 0;
        auto check = [&](std::size_t at) {  // 1 valid, 0 not a block, -1 not complete yet
            if (n - at < sbf::kHeaderLength) {
                return -1;
            }
            const unsigned length = base[at + 6] | (base[at + 7] << 8);
            if (length % 4 != 0 || length < kMinLength) {
                return 0;
            }
            if (n - at < length) {
                return -1;
            }
            return sbf::CRCIsValid(base + at) ? 1 : 0;
        };
        for (std::size_t i = 0; i < _pending.size();) {
            const int r = check(_pending[i]);
            if (r == 1) {
                return _pending[i];
            }
            if (r == 0) {
                _pending.erase(_pending.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        for (; found == 0 && scan + 1 < inside; ++scan) {
            if (base[scan] != sbf::kSync1 || base[scan + 1] != sbf::kSync2) {
                continue;
            }
            const int r = check(scan);
            if (r == 1) {
                found = scan;
            } else if (r < 0) {
                _pending.push_back(scan);
            }
        }
        return found;
    }

    std::vector<std::size_t> _pending;
    // Received bytes are _rx[_start, _end); _rx's size is the room read into.
    std::vector<std::uint8_t> _rx;
    std::size_t _start = 0;
    std::size_t _end = 0;
    SbfStreamDamage _damage{logger, readerCounters.skippedBytes};
};
