// libFuzzer target: encrypted correction messages against one context with two fixed test keys
// (made here, no secret), every mode reachable. Each input is a sequence of messages, each
// preceded by its length byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "correctionsSubsystem/crypt/CorrCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool keys = [] {
        char tmpl[] = "/tmp/fuzz-crypt-XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const std::string path = dir + "/keys";
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs("1 000102030405060708090a0b0c0d0e0f\n2 000102030405060708090a0b0c0d0e0f1011121314151617\n"
                       "3 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n",
                       f);
            std::fclose(f);
        }
        ::chmod(path.c_str(), 0600);
        const bool ok = crypt_aes::loadKeyFile(path) == 3;
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
        return ok;
    }();
    (void)keys;
    crypt_aes::crypt_context ctx;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t declared = data[pos++];
        const std::size_t n = std::min<std::size_t>(declared, size - pos);
        std::vector<char> msg(data + pos, data + pos + n);
        pos += n;
        char* out = nullptr;
        unsigned outLength = 0;
        if (corr_crypt::decode_corr_crypt_msg(ctx, msg.data(), static_cast<unsigned>(msg.size()), out, outLength)) {
            volatile unsigned sum = 0;
            for (unsigned i = 0; i < outLength; ++i) sum = sum + static_cast<unsigned char>(out[i]);
        }
    }
    return 0;
}
