/*
 * Finds where the data of the first image in a flattened tree file lies, and reads such a span
 * back into memory. findItbSection0 opens the file and hands its size to walkItb, which checks the
 * header, loads the strings block and then steps through the structure token by token, seeking
 * past property values instead of loading them. readItbSpan opens the path anew, so a span fits
 * only the file content it was found in. Failures come back as an empty result or false, with the
 * reason in error.
 */
#include "ItbSection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace zek {
namespace {

constexpr std::uint32_t kItbMagic = 0xd00dfeed;
// Names longer than kItbNameLimit and larger strings blocks than kItbStringsLimit are refused, so
// a damaged file cannot make the walk gather text without end.
constexpr std::uint32_t kItbBeginNode = 1, kItbEndNode = 2, kItbProp = 3, kItbNop = 4, kItbEnd = 9;
// The strings block holds property names: a real tree's is a few hundred bytes.
constexpr std::uint32_t kItbStringsLimit = 1u << 20;
constexpr std::size_t kItbNameLimit = 256;

// Reads a file forwards through one small buffer; skips move only the position.
class ItbStreamReader {
  public:
    explicit ItbStreamReader(int fd) : _fd(fd), _buffer(1 << 16) {}
    std::uint64_t position() const { return _position; }
    // Moves without any check; a position past the end shows up as a failed read later.
    void seek(std::uint64_t position) { _position = position; }
    void skip(std::uint64_t n) { _position += n; }
    bool read(void* out, std::size_t n) {
        auto* to = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            // The buffer holds the bytes from _start up to _start + _have. A position outside that
            // window, before or after it, refills from the position itself, so a short step back
            // inside the window costs no system call. With _have at 0 the first read always fills.
            if (_position < _start || _position >= _start + _have) {
                ssize_t got = 0;
                do {
                    got = ::pread(_fd, _buffer.data(), _buffer.size(), static_cast<off_t>(_position));
                } while (got < 0 && errno == EINTR);
                // Zero means the end of the file, which is a failure here because n bytes are
                // still owed; out may be partly written by then.
                if (got <= 0)
                    return false;
                _start = _position;
                _have = static_cast<std::size_t>(got);
            }
            const std::size_t at = static_cast<std::size_t>(_position - _start);
            const std::size_t take = std::min(n, _have - at);
            std::memcpy(to, _buffer.data() + at, take);
            to += take;
            n -= take;
            _position += take;
        }
        return true;
    }
    bool u32(std::uint32_t& value) {
        std::uint8_t b[4];
        if (!read(b, 4))
            return false;
        // The numbers are stored highest byte first, so 00 00 01 02 gives 258 whatever the byte
        // order of the machine.
        value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        return true;
    }
    // Rounds up to a multiple of four, counted from the start of the file: 105 becomes 108, and
    // 108 stays.
    void align() { _position = (_position + 3) & ~std::uint64_t{3}; }

  private:
    int _fd;
    std::vector<std::uint8_t> _buffer;
    std::uint64_t _position = 0;
    std::uint64_t _start = 0;
    std::size_t _have = 0;
};

// Owns one descriptor and closes it on every return path. A negative one is allowed and left
// alone. A copy would close the same number twice, so keep it a local.
class ItbFile {
  public:
    explicit ItbFile(int fd) : fd(fd) {}
    ~ItbFile() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

std::optional<ItbSpan> walkItb(ItbStreamReader& in, std::uint64_t fileSize, std::string& error) {
    std::uint32_t header[10];
    for (auto& word : header) {
        if (!in.u32(word)) {
            error = "shorter than a tree's header";
            return std::nullopt;
        }
    }
    const std::uint32_t magic = header[0], total = header[1], structAt = header[2], stringsAt = header[3],
                        version = header[5], stringsSize = header[8], structSize = header[9];
    if (magic != kItbMagic || total > fileSize || structAt >= total || stringsAt > total) {
        error = "not a flattened tree";
        return std::nullopt;
    }
    // The size comes from the file, so it is bounded before the string is allocated. The sum is
    // taken in 64 bits, as 0xffffffff + 1 would come out as 0 in 32.
    if (stringsSize > kItbStringsLimit || std::uint64_t{stringsAt} + stringsSize > total) {
        error = "strings block out of bounds";
        return std::nullopt;
    }
    std::string strings(stringsSize, '\0');
    in.seek(stringsAt);
    if (!in.read(strings.data(), strings.size())) {
        error = "strings block cut short";
        return std::nullopt;
    }
    // The structure size is used from version 17 on; below that the walk is bounded by the whole
    // tree and normally ends at its end token.
    const std::uint64_t structEnd =
        version >= 17 ? std::min<std::uint64_t>(std::uint64_t{structAt} + structSize, total) : total;
    in.seek(structAt);
    // Depth counts the open nodes: the root is 1, "images" is 2 and an image is 3.
    int depth = 0;
    bool inImages = false, inFirst = false, seenFirst = false;
    std::optional<ItbSpan> embedded;
    std::optional<std::uint32_t> dataSize, dataOffset, dataPosition;
    while (in.position() < structEnd) {
        std::uint32_t token = 0;
        if (!in.u32(token)) {
            error = "structure cut short";
            return std::nullopt;
        }
        if (token == kItbBeginNode) {
            std::string name;
            for (char c = 1; c != '\0';) {
                // Tested before the character is added, so a name of 256 characters passes and one
                // of 257 is refused.
                if (!in.read(&c, 1) || name.size() > kItbNameLimit) {
                    error = "node name cut short or too long";
                    return std::nullopt;
                }
                if (c != '\0')
                    name += c;
            }
            in.align();
            ++depth;
            if (depth == 2 && name == "images")
                inImages = true;
            // Set once: the first child of "images" is the wanted one, whatever its name.
            if (inImages && depth == 3 && !seenFirst)
                inFirst = seenFirst = true;
        } else if (token == kItbEndNode) {
            // The first image is complete, so nothing later in the tree can change the result.
            if (inFirst && depth == 3)
                break;
            // Reached only when "images" closes without a child, since the end of a first child
            // already left the loop.
            if (inImages && depth == 2)
                break;
            if (--depth < 0) {
                error = "unbalanced nodes";
                return std::nullopt;
            }
        } else if (token == kItbProp) {
            std::uint32_t length = 0, nameAt = 0;
            // An offset inside the block is enough: a name without a closing NUL stops at the end
            // of the string object.
            if (!in.u32(length) || !in.u32(nameAt) || nameAt >= strings.size()) {
                error = "property cut short";
                return std::nullopt;
            }
            const std::uint64_t valueAt = in.position();
            if (valueAt + length > structEnd) {
                error = "property beyond the structure";
                return std::nullopt;
            }
            // Nodes nested in the image have depth 4 or more, so their properties of the same
            // names are not mistaken for the image's own.
            if (inFirst && depth == 3) {
                const std::string name = strings.c_str() + nameAt;
                std::uint32_t value = 0;
                if (name == "data")
                    embedded = ItbSpan{valueAt, length};
                else if (length == 4 &&
                         (name == "data-size" || name == "data-offset" || name == "data-position") &&
                         in.u32(value))
                    (name == "data-size"     ? dataSize
                     : name == "data-offset" ? dataOffset
                                             : dataPosition) = value;
            }
            // Goes on from the start of the value, whether or not its four bytes were read above.
            // A value of 5 bytes at 100 ends at 105, and the next token is at 108.
            in.seek(valueAt + length);
            in.align();
        } else if (token == kItbEnd) {
            break;
        } else if (token != kItbNop) {
            error = "unknown token";
            return std::nullopt;
        }
    }
    std::optional<ItbSpan> span = embedded;
    // Embedded data wins over external data, and a position wins over an offset. With a total of
    // 1001 and an offset of 16 the data starts at 1004 + 16 = 1020.
    if (!span && dataSize && (dataOffset || dataPosition)) {
        // External data follows the tree, aligned to four bytes, or stands where it says.
        const std::uint64_t at =
            dataPosition ? *dataPosition : ((std::uint64_t{total} + 3) & ~std::uint64_t{3}) + *dataOffset;
        span = ItbSpan{at, *dataSize};
    }
    if (!span) {
        error = seenFirst ? "its first image holds no data" : "no image";
        return std::nullopt;
    }
    // Embedded data was already held to the structure; this bounds the external numbers, which are
    // taken from the file as they are. Both are 32-bit values added in 64 bits, so the sum cannot
    // wrap.
    if (span->offset + span->size > fileSize) {
        error = "the first image's data lies beyond the file";
        return std::nullopt;
    }
    return span;
}

}  // namespace

std::optional<ItbSpan> findItbSection0(const std::string& path, std::string& error) {
    // Only a regular file is opened, without waiting on what stands at the name.
    ItbFile file(platform::openRegularFile(path));
    struct stat st {};
    // errno still belongs to the failed open here; a call put in between could overwrite it.
    if (file.fd < 0 && (errno == EINVAL || errno == ENXIO)) {
        error = "not a file";
        return std::nullopt;
    }
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        error = file.fd < 0 ? platform::openRefusal(errno) : std::strerror(errno);
        return std::nullopt;
    }
    ItbStreamReader in(file.fd);
    return walkItb(in, static_cast<std::uint64_t>(st.st_size), error);
}

bool readItbSpan(const std::string& path, const ItbSpan& span, std::string& out, std::string& error) {
    ItbFile file(platform::openRegularFile(path));
    if (file.fd < 0) {
        error = platform::openRefusal(errno);
        return false;
    }
    // Allocates the full size up front. A span from findItbSection0 is no larger than the file
    // was; one from elsewhere needs its own bound.
    out.assign(static_cast<std::size_t>(span.size), '\0');
    ItbStreamReader in(file.fd);
    in.seek(span.offset);
    if (!in.read(out.data(), out.size())) {
        error = "cut short";
        // Leaves no half-filled data behind for a caller that overlooks the result.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace zek
