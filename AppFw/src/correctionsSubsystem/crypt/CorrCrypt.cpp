/*
 * Keeps a table of AES keys read from a file and decrypts correction messages in place with them.
 * An accepted set-up message copies its key from the table into the stream's context, takes the
 * initialisation vector and expands the key; data messages then work from that context alone. A
 * set-up must therefore come before any data, and reloading or clearing the table does not disturb
 * a stream already running. One mutex guards the table, while a context has no lock of its own.
 */
#include "correctionsSubsystem/crypt/CorrCrypt.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/ConfigUtil.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace crypt_aes {

namespace {

std::mutex tableMutex;
// Filled from the front. Length 0 marks an empty entry, so zeroing the bytes empties the table.
aes_key table[kKeyEntries];
constexpr std::size_t kMaxKeyFileBytes = 65536;

Poco::Logger& logger() {
    return Poco::Logger::get("CorrCrypt");
}

// The -1 also comes back for the terminating null, which is what ends the digit scan in parseLine.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One "id key" line into entry; false on any fault. The line buffer is wiped by the caller.
bool parseLine(const char* line, aes_key& entry) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    unsigned long id = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        id = id * 10 + static_cast<unsigned long>(*p - '0');
        // Checked at each digit, so the number cannot overflow: 65535 passes, 65536 and the six
        // digits 000012 do not.
        if (++digits > 5 || id > 65535)
            return false;
        ++p;
    }
    if (digits == 0 || (*p != ' ' && *p != '\t'))
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* hex = p;
    int n = 0;
    while (hexValue(hex[n]) >= 0)
        ++n;
    const char* rest = hex + n;
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n')
        ++rest;
    // Nothing but blanks may follow the key, and its 32, 48 or 64 digits make 16, 24 or 32 bytes.
    // The entry is written only after this last check.
    if (*rest != '\0' || (n != 32 && n != 48 && n != 64))
        return false;
    entry.id = static_cast<std::uint16_t>(id);
    entry.length = static_cast<std::uint8_t>(n / 2);
    for (int i = 0; i < n / 2; ++i) {
        entry.key[i] = static_cast<std::uint8_t>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    }
    return true;
}

// The next line of text[at, size) into line as fgets gives it: up to and with its line feed, at
// most `room` - 1 characters (the rest of a longer line comes as the next one).
bool nextLine(const std::string& text, std::size_t size, std::size_t& at, char* line, std::size_t room) {
    if (at >= size) {
        return false;
    }
    std::size_t n = 0;
    // One place is kept for the null: with room for 256, a line of 300 characters comes out as 255
    // and then 45.
    while (at < size && n + 1 < room) {
        const char c = text[at++];
        line[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    line[n] = '\0';
    return true;
}

}  // namespace

void wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0)
        *p++ = 0;
}

void clearKeys() {
    std::lock_guard<std::mutex> lock(tableMutex);
    wipe(table, sizeof table);
}

int loadKeyFile(const std::string& path) {
    // Held until the return, so a lookup or set-up on another thread waits and never sees a
    // half-filled table.
    std::lock_guard<std::mutex> lock(tableMutex);
    wipe(table, sizeof table);
    // Looked at on what was opened: never a link, and never waiting on a FIFO put there.
    const int fd = platform::openRegularFile(path, O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        logger().information("no correction key file at %s", path);
        return 0;
    }
    struct stat st {};
    // Mode 0600 passes; 0640 leaves 040 under the mask and is refused. The order matters: st is
    // read only once fstat has filled it.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        if (fd >= 0)
            close(fd);
        logger().error(
            "correction key file %s refused: not a regular file of this user without group or other access",
            path);
        return 0;
    }
    // Nine keys take a few hundred bytes; a file past the bound is read no further. Read here
    // rather than by a reader that would leave copies of the keys behind in memory it frees.
    std::string text(kMaxKeyFileBytes, '\0');
    std::size_t size = 0;
    bool cut = false;
    for (;;) {
        const ssize_t n = read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
        // Leaving as soon as the buffer is full also avoids a read of zero bytes, which would look
        // like the end of the file. One more byte is tried to tell a file of exactly 65536 bytes
        // from a larger one.
        if (size == text.size()) {
            char more = 0;
            cut = read(fd, &more, 1) == 1;
            wipe(&more, sizeof more);
            break;
        }
    }
    close(fd);
    if (cut) {
        logger().error("correction key file %s is larger than %z bytes: the rest is not read", path,
                       kMaxKeyFileBytes);
    }
    char line[256];
    int lineNumber = 0;
    int loaded = 0;
    for (std::size_t at = 0; nextLine(text, size, at, line, sizeof line);) {
        ++lineNumber;
        const bool blank = line[std::strspn(line, " \t\r\n")] == '\0';
        if (!blank) {
            aes_key entry;
            bool duplicate = false;
            // The count is tested first, which keeps the store below inside the table; a tenth key
            // is logged as ignored.
            const bool ok = loaded < kKeyEntries && parseLine(line, entry);
            // With a repeated id the first line wins and the later one is reported.
            for (int i = 0; ok && i < loaded; ++i) {
                duplicate = duplicate || table[i].id == entry.id;
            }
            if (ok && !duplicate) {
                table[loaded++] = entry;
            } else {
                logger().error("correction key file %s line %d ignored", path, lineNumber);
            }
            // Done for refused lines too, since they may hold key bytes all the same.
            wipe(&entry, sizeof entry);
        }
        wipe(line, sizeof line);
    }
    wipe(text.data(), text.size());
    return loaded;
}

int loadConfiguredKeys() {
    std::string path = "~/config/corr_keys";
    ConfigUtil::getInstance().getString("velcor_config.corr_key_file", path);
    return loadKeyFile(platform::resolve(path));
}

const aes_key* get_aes_key_by_id(unsigned short id) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (const aes_key& k : table) {
        // Empty entries have id 0, so without the length test a request for id 0 would find one of
        // them.
        if (k.length != 0 && k.id == id)
            return &k;
    }
    return nullptr;
}

crypt_context::~crypt_context() {
    wipeKeys();
}

// Leaves the vector, counter and flags alone; the key must be expanded again before the context
// can decrypt.
void crypt_context::wipeKeys() {
    wipe(key, sizeof key);
    wipe(&aes, sizeof aes);
    wipe(stream, sizeof stream);
}

bool cipher::init(crypt_context& ctx, CIPHER_TYPE::DATA mode, unsigned short keyId) {
    // Cleared first, so that every failure below leaves the context refusing data.
    ctx.cipherOk = 0;
    if (mode < CIPHER_TYPE::CBC_128 || mode > CIPHER_TYPE::OFB_256)
        return false;
    ctx.mode = mode;
    // Modes run in threes, by kind and then by key size: mode 5 gives 4 / 3 = 1, so CTR, and 4 % 3
    // = 1, so 16 + 8 = 24 bytes.
    ctx.kind = static_cast<std::uint8_t>(KIND_CBC + (mode - 1) / 3);
    const std::uint8_t length = static_cast<std::uint8_t>(16 + 8 * ((mode - 1) % 3));
    // The key is copied under the lock rather than through get_aes_key_by_id, whose pointer a
    // reload could overwrite during the copy.
    std::lock_guard<std::mutex> lock(tableMutex);
    for (const aes_key& k : table) {
        if (k.length != 0 && k.id == keyId) {
            if (k.length != length)
                return false;
            ctx.wipeKeys();
            std::memcpy(ctx.key, k.key, length);
            ctx.keyLength = length;
            ctx.cipherOk = 1;
            return true;
        }
    }
    return false;
}

}  // namespace crypt_aes

namespace corr_crypt {

namespace {

using crypt_aes::crypt_context;

std::uint32_t readBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void writeBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Every refusal of a message passes through here, so the count stays complete.
bool reject(crypt_context& ctx, unsigned& outLength) {
    outLength = 0;
    ++ctx.rejected;
    return false;
}

// The next keystream block: E(IV[0..11] | counter) for CTR, E(previous block) for OFB.
void nextBlock(crypt_context& ctx) {
    if (ctx.kind == crypt_aes::KIND_CTR) {
        // BearSSL XORs the keystream into the buffer, so a zeroed buffer receives the keystream
        // itself.
        std::memset(ctx.stream, 0, sizeof ctx.stream);
        // BearSSL counts in the low 32 bits alone, wrapping without carry into the IV.
        ctx.counter = br_aes_big_ctr_run(&ctx.aes.ctr, ctx.iv, ctx.counter, ctx.stream, sizeof ctx.stream);
        writeBe32(ctx.iv + 12, ctx.counter);
    } else {
        // CBC encryption of a zero block is plain encryption of the chaining value, which is the
        // OFB step. The output becomes the next vector.
        std::uint8_t chain[16];
        std::memcpy(chain, ctx.iv, sizeof chain);
        std::memset(ctx.stream, 0, sizeof ctx.stream);
        br_aes_big_cbcenc_run(&ctx.aes.ofb, chain, ctx.stream, sizeof ctx.stream);
        std::memcpy(ctx.iv, ctx.stream, sizeof ctx.iv);
        crypt_aes::wipe(chain, sizeof chain);
    }
}

bool setup(crypt_context& ctx, const unsigned char* m, unsigned length, unsigned& outLength) {
    if (length < 3) {
        return reject(ctx, outLength);  // no mode byte: the context stays as it was
    }
    const unsigned mode = m[2];
    if (mode < 1 || mode > 9) {
        return reject(ctx, outLength);
    }
    // From here the previous stream is over: if a later check fails, data is refused until a
    // set-up succeeds.
    ctx.mode = 0;
    ctx.ready = 0;
    if (length < 5) {
        return reject(ctx, outLength);
    }
    const unsigned short keyId = static_cast<unsigned short>(m[3] << 8 | m[4]);
    if (!crypt_aes::cipher::init(ctx, static_cast<crypt_aes::CIPHER_TYPE::DATA>(mode), keyId)) {
        return reject(ctx, outLength);
    }
    // Two header bytes, mode, two of key id and 16 of vector make 21. cipherOk may already be 1
    // here, so it is ready that keeps data out.
    if (length != 21) {
        return reject(ctx, outLength);
    }
    std::memcpy(ctx.iv, m + 5, 16);
    // Position 0 makes the first data byte fetch a fresh keystream block.
    ctx.streamPos = 0;
    crypt_aes::wipe(&ctx.aes, sizeof ctx.aes);
    switch (ctx.kind) {
        case crypt_aes::KIND_CBC:
            br_aes_big_cbcdec_init(&ctx.aes.cbc, ctx.key, ctx.keyLength);
            break;
        case crypt_aes::KIND_CTR:
            ctx.counter = readBe32(ctx.iv + 12);
            br_aes_big_ctr_init(&ctx.aes.ctr, ctx.key, ctx.keyLength);
            break;
        default:
            // OFB only ever runs the cipher forwards, so decryption needs the encryption key
            // schedule.
            br_aes_big_cbcenc_init(&ctx.aes.ofb, ctx.key, ctx.keyLength);
            break;
    }
    ctx.ready = 1;
    outLength = 0;
    return true;
}

bool data(crypt_context& ctx, unsigned char* body, unsigned length, unsigned& outLength) {
    if (!ctx.ready || !ctx.cipherOk) {
        return reject(ctx, outLength);
    }
    if (ctx.kind == crypt_aes::KIND_CBC) {
        // CBC works on whole blocks, and an empty body has no last byte to read the padding from.
        if (length == 0 || length % 16 != 0) {
            return reject(ctx, outLength);
        }
        br_aes_big_cbcdec_run(&ctx.aes.cbc, ctx.iv, body, length);
        // The IV has moved on with the sender even when the padding is refused.
        const unsigned pad = body[length - 1];
        // The last plain byte is the padding count: 32 bytes ending in 4 give 28. At least 16
        // bytes are present, so the subtraction cannot wrap.
        if (pad > 16) {
            return reject(ctx, outLength);
        }
        outLength = length - pad;
        return true;
    }
    // The keystream position carries over between messages: after one of 20 bytes the next starts
    // at index 4 of the second block. Messages must therefore arrive in order with none left out.
    for (unsigned i = 0; i < length; ++i) {
        if (ctx.streamPos == 0) {
            nextBlock(ctx);
        }
        body[i] ^= ctx.stream[ctx.streamPos];
        ctx.streamPos = (ctx.streamPos + 1) % 16;
    }
    outLength = length;
    return true;
}

}  // namespace

bool decode_corr_crypt_msg(crypt_context& ctx, char* msg, unsigned length, char*& out, unsigned& outLength) {
    out = nullptr;
    outLength = 0;
    if (msg == nullptr || length < 2) {
        return reject(ctx, outLength);
    }
    auto* m = reinterpret_cast<unsigned char*>(msg);
    if (m[1] != 1 || (m[0] != kSetup && m[0] != kData)) {
        return reject(ctx, outLength);
    }
    // Points into the caller's buffer, and stays set if the message is refused further on, so
    // callers must go by the return value.
    out = msg + 2;
    return m[0] == kSetup ? setup(ctx, m, length, outLength) : data(ctx, m + 2, length - 2, outLength);
}

}  // namespace corr_crypt
