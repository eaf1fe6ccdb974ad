#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RinexReference.h"
#include "TestSupport.h"
#include "correctionsSubsystem/crypt/CorrCrypt.h"

namespace corrcrypt {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& s) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A private folder with a key file of this user, mode 0600.
struct KeyFolder {
    KeyFolder() {
        char tmpl[] = "/tmp/corrcrypt-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~KeyFolder() {
        crypt_aes::clearKeys();
        std::system(("rm -rf " + dir).c_str());
    }
    std::string write(const std::string& text, mode_t mode = 0600) {
        const std::string path = dir + "/corr_keys";
        ::unlink(path.c_str());
        testsupport::writeFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir;
};

Bytes randomBytes(std::size_t n) {
    std::random_device rd;
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(rd());
    return b;
}

Bytes setup(unsigned mode, unsigned keyId, const Bytes& iv) {
    Bytes m = {corr_crypt::kSetup, 1, static_cast<unsigned char>(mode),
               static_cast<unsigned char>(keyId >> 8), static_cast<unsigned char>(keyId)};
    m.insert(m.end(), iv.begin(), iv.end());
    return m;
}

Bytes dataMsg(const Bytes& body) {
    Bytes m = {corr_crypt::kData, 1};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Runs one message; the plain bytes are appended on acceptance, and a rejection must leave length 0.
bool run(crypt_aes::crypt_context& ctx, Bytes m, Bytes* plain = nullptr, unsigned* outLength = nullptr) {
    char* out = nullptr;
    unsigned n = 12345;
    const bool ok = corr_crypt::decode_corr_crypt_msg(ctx, reinterpret_cast<char*>(m.data()),
                                                      static_cast<unsigned>(m.size()), out, n);
    if (outLength)
        *outLength = n;
    if (ok && plain)
        plain->insert(plain->end(), out, out + n);
    if (!ok) {
        EXPECT_EQ(n, 0u);
    }
    return ok;
}

// openssl enc over the bytes with the given cipher, key and IV.
Bytes openssl(const std::string& dir, const std::string& cipher, const Bytes& key, const Bytes& iv,
              const Bytes& in, bool pad) {
    const std::string src = dir + "/in", dst = dir + "/out";
    testsupport::writeFile(src, std::string(in.begin(), in.end()));
    std::string cmd = "openssl enc -" + cipher + " -K " + toHex(key) +
                      (iv.empty() ? "" : " -iv " + toHex(iv)) + (pad ? "" : " -nopad") + " -in " + src +
                      " -out " + dst + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cipher;
    return convtest::readBytes(dst);
}

}  // namespace corrcrypt
using namespace corrcrypt;

// NIST SP 800-38A, AES-128 F.2.1, F.5.1, F.4.1 and AES-256 F.2.5, the stream modes cut 7 / 9 / rest.
TEST(CorrCrypt, Sp80038aVectors) {
    KeyFolder keys;
    ASSERT_EQ(crypt_aes::loadKeyFile(
                  keys.write("7 2b7e151628aed2a6abf7158809cf4f3c\n"
                             "300 603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4\n")),
              2);
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    struct Case {
        unsigned mode, keyId;
        const char* iv;
        const char* cipher;
    } cases[] = {
        {1, 7, "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {4, 7, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {7, 7, "000102030405060708090a0b0c0d0e0f",
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"},
        {3, 300, "000102030405060708090a0b0c0d0e0f",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    for (const Case& c : cases) {
        crypt_aes::crypt_context ctx;
        ASSERT_TRUE(run(ctx, setup(c.mode, c.keyId, hex(c.iv)))) << c.mode;
        const Bytes cipher = hex(c.cipher);
        Bytes got;
        if (c.mode <= 3) {
            // The vectors' last plain byte 0x51 is no padding length: refused, yet the IV moved on
            // with the sender.
            EXPECT_FALSE(run(ctx, dataMsg(cipher)));
            EXPECT_EQ(0, std::memcmp(ctx.iv, cipher.data() + 16, 16)) << c.mode;
            EXPECT_EQ(ctx.rejected, 1u);
            continue;
        }
        ASSERT_TRUE(run(ctx, dataMsg(Bytes(cipher.begin(), cipher.begin() + 7)), &got));
        ASSERT_TRUE(run(ctx, dataMsg(Bytes(cipher.begin() + 7, cipher.begin() + 16)), &got));
        ASSERT_TRUE(run(ctx, dataMsg(Bytes(cipher.begin() + 16, cipher.end())), &got));
        EXPECT_EQ(toHex(got), toHex(plain)) << c.mode;
    }
}

// openssl enc with run-time random keys over real RTCM 3 bytes: CBC messages each padded by
// PKCS#7 with the last cipher block as the next IV, CTR and OFB one stream cut anywhere.
TEST(CorrCrypt, AgreesWithOpensslOnRealStreams) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const Bytes stream =
        convtest::readBytes(data + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    ASSERT_GT(stream.size(), 6000u);
    const Bytes real(stream.begin(), stream.begin() + 6000);
    KeyFolder keys;
    const Bytes k16 = randomBytes(16), k24 = randomBytes(24), k32 = randomBytes(32);
    ASSERT_EQ(crypt_aes::loadKeyFile(
                  keys.write("1 " + toHex(k16) + "\n2 " + toHex(k24) + "\n65535 " + toHex(k32) + "\n")),
              3);
    const Bytes* keyOf[3] = {&k16, &k24, &k32};
    const unsigned ids[3] = {1, 2, 65535};
    const char* bits[3] = {"128", "192", "256"};
    std::mt19937 cuts(12345);
    int compared = 0;
    for (int size = 0; size < 3; ++size) {
        for (const char* mode : {"cbc", "ctr", "ofb"}) {
            Bytes iv = randomBytes(16);
            iv[12] = 0;  // keep the counter off its 32-bit wrap, where OpenSSL carries and we do not
            const unsigned modeByte = (mode[1] == 'b'   ? 1
                                       : mode[1] == 't' ? 4
                                                        : 7) +
                                      static_cast<unsigned>(size);
            const std::string cipher = std::string("aes-") + bits[size] + "-" + mode;
            crypt_aes::crypt_context ctx;
            ASSERT_TRUE(run(ctx, setup(modeByte, ids[size], iv))) << cipher;
            Bytes got;
            if (mode[1] == 'b') {
                Bytes chain = iv;
                for (std::size_t at = 0; at < real.size();) {
                    const std::size_t n = std::min<std::size_t>(real.size() - at, 1 + cuts() % 700);
                    const Bytes enc = openssl(
                        keys.dir, cipher, *keyOf[size], chain,
                        Bytes(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + n)),
                        true);
                    ASSERT_EQ(enc.size() % 16, 0u);
                    chain.assign(enc.end() - 16, enc.end());
                    ASSERT_TRUE(run(ctx, dataMsg(enc), &got)) << cipher << " at " << at;
                    at += n;
                }
            } else {
                const Bytes enc = openssl(keys.dir, cipher, *keyOf[size], iv, real, false);
                ASSERT_EQ(enc.size(), real.size());
                for (std::size_t at = 0; at < enc.size();) {
                    const std::size_t n = std::min<std::size_t>(enc.size() - at, cuts() % 100);
                    ASSERT_TRUE(run(ctx,
                                    dataMsg(Bytes(enc.begin() + static_cast<long>(at),
                                                  enc.begin() + static_cast<long>(at + n))),
                                    &got));
                    at += n;
                }
            }
            EXPECT_TRUE(got == real) << cipher;
            compared += got == real;
        }
    }
    EXPECT_EQ(compared, 9);
}

// Our counter is IV bytes 12 to 15 alone and wraps without carry: the blocks after 0xffffffff are
// the encryptions of IV[0..11] | 0xffffffff and IV[0..11] | 0.
TEST(CorrCrypt, CounterWrapsWithoutCarry) {
    KeyFolder keys;
    const Bytes key = randomBytes(16);
    ASSERT_EQ(crypt_aes::loadKeyFile(keys.write("9 " + toHex(key) + "\n")), 1);
    Bytes iv = randomBytes(16);
    iv[12] = iv[13] = iv[14] = iv[15] = 0xFF;
    Bytes counters = iv;
    counters.insert(counters.end(), iv.begin(), iv.begin() + 12);
    counters.insert(counters.end(), 4, 0);
    const Bytes keystream = openssl(keys.dir, "aes-128-ecb", key, {}, counters, false);
    ASSERT_EQ(keystream.size(), 32u);
    crypt_aes::crypt_context ctx;
    ASSERT_TRUE(run(ctx, setup(4, 9, iv)));
    Bytes got;
    ASSERT_TRUE(run(ctx, dataMsg(Bytes(32, 0)), &got));
    EXPECT_EQ(toHex(got), toHex(keystream));
    EXPECT_EQ(ctx.counter, 1u);
    EXPECT_EQ(ctx.iv[15], 1);
    EXPECT_EQ(ctx.iv[11], iv[11]);
}

// Rejections: each the false result with outLength 0, the state as the rules leave it.
TEST(CorrCrypt, RejectionsAndTheStateTheyLeave) {
    KeyFolder keys;
    const Bytes key = randomBytes(16);
    ASSERT_EQ(crypt_aes::loadKeyFile(keys.write("5 " + toHex(key) + "\n")), 1);
    const Bytes iv = randomBytes(16);
    crypt_aes::crypt_context ctx;
    ASSERT_TRUE(run(ctx, setup(1, 5, iv)));

    // Rejected without touching the context: no mode byte, a mode outside 1..9, version 2,
    // another type, fewer than 2 bytes.
    for (Bytes m : {Bytes{20, 1}, setup(0, 5, iv), setup(10, 5, iv), Bytes{23, 2, 1, 2, 3}, Bytes{21, 1, 0},
                    Bytes{23}}) {
        EXPECT_FALSE(run(ctx, m)) << m.size();
        EXPECT_EQ(ctx.ready, 1);
        EXPECT_EQ(ctx.mode, 1);
        EXPECT_EQ(0, std::memcmp(ctx.iv, iv.data(), 16));
    }
    // CBC bodies that are empty or not whole blocks.
    EXPECT_FALSE(run(ctx, dataMsg({})));
    EXPECT_FALSE(run(ctx, dataMsg(Bytes(20, 1))));
    EXPECT_EQ(0, std::memcmp(ctx.iv, iv.data(), 16));

    // Padding lengths 4 and 0 remove that many bytes.
    for (unsigned pad : {4u, 0u, 16u}) {
        Bytes plain = randomBytes(32);
        plain[31] = static_cast<unsigned char>(pad);
        crypt_aes::crypt_context c;
        ASSERT_TRUE(run(c, setup(1, 5, iv)));
        unsigned n = 0;
        ASSERT_TRUE(run(c, dataMsg(openssl(keys.dir, "aes-128-cbc", key, iv, plain, false)), nullptr, &n));
        EXPECT_EQ(n, 32 - pad);
    }

    // A set-up whose key has the wrong length, an unknown key or a trailing byte leaves nothing
    // usable: data is refused until a good set-up.
    Bytes longer = setup(4, 5, iv), shorter = setup(4, 5, iv);
    longer.push_back(0);
    shorter.pop_back();
    for (const Bytes& bad : {setup(2, 5, iv), setup(4, 6, iv), longer, shorter}) {
        crypt_aes::crypt_context c;
        ASSERT_TRUE(run(c, setup(4, 5, iv)));
        EXPECT_FALSE(run(c, bad)) << bad.size();
        EXPECT_EQ(c.ready, 0);
        EXPECT_FALSE(run(c, dataMsg(Bytes(16, 0))));
        EXPECT_TRUE(run(c, setup(4, 5, iv)));
        EXPECT_TRUE(run(c, dataMsg(Bytes(16, 0))));
    }
}

// A FIFO at the key file's name is refused without a wait, and of a giant file only the head is
// read: its keys count, the rest is said to be left.
TEST(CorrCrypt, KeyFileIsNeverWaitedOnAndReadOnlyToItsBound) {
    KeyFolder keys;
    testsupport::LogCapture log("CorrCrypt");
    const std::string path = keys.dir + "/corr_keys";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(crypt_aes::loadKeyFile(path), 0);
    EXPECT_EQ(log.count("refused"), 1u);

    const std::string k1 = toHex(randomBytes(16));
    keys.write("1 " + k1 + "\n");
    ASSERT_EQ(::truncate(path.c_str(), 3ll << 30), 0);  // sparse: zeros after the line
    EXPECT_EQ(crypt_aes::loadKeyFile(path), 1);
    EXPECT_NE(crypt_aes::get_aes_key_by_id(1), nullptr);
    EXPECT_EQ(log.count("the rest is not read"), 1u);
    EXPECT_EQ(log.all().find(k1), std::string::npos);
}

TEST(CorrCrypt, KeyFileIsTrustedOnlyWhenPrivateAndNeverEchoed) {
    KeyFolder keys;
    testsupport::LogCapture log("CorrCrypt");
    const std::string k1 = toHex(randomBytes(16)), k2 = toHex(randomBytes(24));
    const std::string text =
        "1 " + k1 + "\n\nbad line " + k1 + "\n70000 " + k1 + "\n2 " + k2.substr(0, 47) + "\n3 " + k2 + "\n";
    EXPECT_EQ(crypt_aes::loadKeyFile(keys.write(text)), 2);
    EXPECT_EQ(log.count("line 3 ignored"), 1u);
    EXPECT_EQ(log.count("line 4 ignored"), 1u);
    EXPECT_EQ(log.count("line 5 ignored"), 1u);
    ASSERT_NE(crypt_aes::get_aes_key_by_id(3), nullptr);
    EXPECT_EQ(crypt_aes::get_aes_key_by_id(3)->length, 24);
    EXPECT_EQ(crypt_aes::get_aes_key_by_id(2), nullptr);

    // More than 9 keys: the first 9.
    std::string many;
    for (int i = 1; i <= 10; ++i)
        many += std::to_string(i) + " " + k1 + "\n";
    EXPECT_EQ(crypt_aes::loadKeyFile(keys.write(many)), 9);
    EXPECT_EQ(crypt_aes::get_aes_key_by_id(10), nullptr);

    // Group or other bits, a link, a missing file: no keys, and the old ones are gone.
    EXPECT_EQ(crypt_aes::loadKeyFile(keys.write(many, 0640)), 0);
    EXPECT_EQ(crypt_aes::get_aes_key_by_id(1), nullptr);
    const std::string real = keys.write(many);
    const std::string link = keys.dir + "/link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(crypt_aes::loadKeyFile(link), 0);
    EXPECT_EQ(crypt_aes::loadKeyFile(keys.dir + "/missing"), 0);
    EXPECT_EQ(log.count("no correction key file"), 1u);

    const std::string all = log.all();
    EXPECT_EQ(all.find(k1), std::string::npos);
    EXPECT_EQ(all.find(k2.substr(0, 47)), std::string::npos);
}
