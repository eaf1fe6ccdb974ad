#pragma once

#include <bearssl.h>

#include <cstdint>
#include <string>

// AES decryption of encrypted correction streams: a set-up message names the mode, the key and
// the initialisation vector, data messages are decrypted in place. The modes carry no
// authentication: plain bytes stay untrusted input for the decoders behind.
namespace crypt_aes {

namespace CIPHER_TYPE {
enum DATA : std::uint8_t {
    NONE = 0,
    CBC_128 = 1,
    CBC_192 = 2,
    CBC_256 = 3,
    CTR_128 = 4,
    CTR_192 = 5,
    CTR_256 = 6,
    OFB_128 = 7,
    OFB_192 = 8,
    OFB_256 = 9
};
}  // namespace CIPHER_TYPE

enum Kind : std::uint8_t { KIND_NONE = 0, KIND_CBC = 1, KIND_CTR = 2, KIND_OFB = 3 };

struct aes_key {
    std::uint16_t id = 0;
    std::uint8_t length = 0;  // 16, 24 or 32; 0 for an empty entry
    std::uint8_t key[32] = {};
};

constexpr int kKeyEntries = 9;

// Loads the key table from a file of up to 9 lines "id key" (decimal id, 32, 48 or 64 hex
// digits). The file must be a regular file, not a link, owned by this program's user, without
// group or other permission bits. Faults are logged with the path and line number only; the old
// keys are wiped whatever the outcome. Returns the number of keys loaded.
int loadKeyFile(const std::string& path);
// The file named by the setting velcor_config.corr_key_file (default ~/config/corr_keys).
int loadConfiguredKeys();
// Wipes the table.
void clearKeys();
// The table entry with that id, or null. Valid until the table is next loaded or cleared.
const aes_key* get_aes_key_by_id(unsigned short id);

// Overwrites key material so that the compiler cannot drop the stores.
void wipe(void* data, std::size_t size);

// The decryption state of one encrypted stream; used by one thread.
struct crypt_context {
    crypt_context() = default;
    ~crypt_context();
    crypt_context(const crypt_context&) = delete;
    crypt_context& operator=(const crypt_context&) = delete;

    std::uint8_t mode = 0;
    std::uint8_t cipherOk = 0;
    std::uint8_t kind = KIND_NONE;
    std::uint8_t keyLength = 0;
    std::uint8_t key[32] = {};
    std::uint8_t iv[16] = {};
    std::uint32_t counter = 0;
    unsigned streamPos = 0;
    std::uint8_t stream[16] = {};  // current keystream block (CTR, OFB)
    std::uint8_t ready = 0;
    union {
        br_aes_big_cbcdec_keys cbc;
        br_aes_big_ctr_keys ctr;
        br_aes_big_cbcenc_keys ofb;
    } aes{};
    // Messages rejected; nothing else reports them.
    std::uint32_t rejected = 0;

    void wipeKeys();
};

class cipher {
  public:
    // Sets the context's mode and kind, finds the key and checks its length; true when usable.
    static bool init(crypt_context& ctx, CIPHER_TYPE::DATA mode, unsigned short keyId);
};

}  // namespace crypt_aes

namespace corr_crypt {

constexpr unsigned char kSetup = 20;
constexpr unsigned char kData = 23;

// Handles one message. True when accepted; a data message's plain bytes are then at out, outLength
// of them. Every rejection leaves outLength 0.
bool decode_corr_crypt_msg(crypt_aes::crypt_context& ctx, char* msg, unsigned length, char*& out,
                           unsigned& outLength);

}  // namespace corr_crypt
