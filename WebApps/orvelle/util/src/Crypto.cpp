#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "framework/Log.h"
#include "platform/DurableFile.h"
#include "util/Utils.h"

namespace orvelle::util {

namespace {

// UTF-8 to UTF-16 little-endian; throws on a malformed or overlong sequence.
std::string utf16le(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        unsigned long code = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if ((lead & 0xe0) == 0xc0) {
            code = lead & 0x1f;
            length = 2;
        } else if ((lead & 0xf0) == 0xe0) {
            code = lead & 0x0f;
            length = 3;
        } else if ((lead & 0xf8) == 0xf0) {
            code = lead & 0x07;
            length = 4;
        } else {
            throw std::invalid_argument("password is not UTF-8");
        }
        if (i + length > text.size())
            throw std::invalid_argument("password is not UTF-8");
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80)
                throw std::invalid_argument("password is not UTF-8");
            code = (code << 6) | (c & 0x3f);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            throw std::invalid_argument("password is not UTF-8");
        auto put = [&out](unsigned long unit) {
            out += static_cast<char>(unit & 0xff);
            out += static_cast<char>((unit >> 8) & 0xff);
        };
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xd800 | (code >> 10));
            put(0xdc00 | (code & 0x3ff));
        } else {
            put(code);
        }
        i += length;
    }
    return out;
}

// MD4 lives in OpenSSL's legacy provider; it is loaded into a context of its own so that the
// rest of the process keeps the default algorithms only.
struct Md4 {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = context ? OSSL_PROVIDER_load(context, "legacy") : nullptr;
    EVP_MD* md = legacy ? EVP_MD_fetch(context, "MD4", nullptr) : nullptr;
    ~Md4() {
        EVP_MD_free(md);
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
        OSSL_LIB_CTX_free(context);
    }
};

std::string oneLine(const X509_NAME* name) {
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (!text)
        return {};
    std::string out = text;
    OPENSSL_free(text);
    return out;
}

}  // namespace

std::string getNtPasswordHash(const std::string& password) {
    const std::string encoded = utf16le(password);
    static Md4 md4;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md4.md || EVP_Digest(encoded.data(), encoded.size(), digest, &length, md4.md, nullptr) != 1)
        throw std::runtime_error("MD4 is not available");
    std::string out = "hash:";
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

bool GetCertificateDetails(const std::string& path, std::string& issuer, std::string& subject) {
    issuer.clear();
    subject.clear();
    // A configuration with its certificate is some KB; nothing of a MB or more is read.
    std::string text;
    if (!platform::readRegularFile(path, text, 0, 1 << 20)) {
        framework::log::error("orvelle", "GetCertificateDetils: Unable to load certificate from disk");
        return false;
    }
    const auto begin = text.find("<cert>");
    const auto end = text.find("</cert>");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        framework::log::error("orvelle", "GetCertificateDetils: Certificate format error");
        return false;
    }
    const std::string pem = text.substr(begin, end - begin);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!certificate) {
        framework::log::error("orvelle", "GetCertificateDetils: Unable to parse certificate in memory");
        return false;
    }
    subject = oneLine(X509_get_subject_name(certificate));
    issuer = oneLine(X509_get_issuer_name(certificate));
    X509_free(certificate);
    return true;
}

}  // namespace orvelle::util
