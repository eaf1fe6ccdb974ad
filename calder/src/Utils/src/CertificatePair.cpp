#include "CertificatePair.h"

#include "ConsumerCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <sstream>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Configurator.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/AppendFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "sys/fs.h"

namespace fs = std::filesystem;

namespace certificate_pair {

namespace {

const char* const kCurrent = "nginx.pair";
const char* const kLast = "nginx.pair.last";
const std::string kPrefix = "nginx.pair.";
// Where the two names lead, through the current pair's link.
const std::string kKeyTarget = std::string(kCurrent) + "/" + kKey;
const std::string kCertificateTarget = std::string(kCurrent) + "/" + kCertificate;

bool isFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool syncFolder(const fs::path& folder) {
    const int fd = platform::openFolder(folder.string());
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A fresh, empty pair folder (mode 0700); empty with `error` set when none could be made.
fs::path freshFolder(const fs::path& folder, int& error) {
    std::string name = (folder / (kPrefix + "XXXXXX")).string();
    if (!platform::makeTempFolder(name)) {
        error = errno;
        return {};
    }
    return name;
}

// A fresh pair folder with the two texts, synced; empty with `error` set when it failed.
fs::path writePairFolder(const fs::path& folder, const std::string& key, const std::string& certificate,
                         int& error) {
    fs::path pair = freshFolder(folder, error);
    if (pair.empty())
        return {};
    if (consumer_check::writeNewFile(pair / kKey, key, error) &&
        consumer_check::writeNewFile(pair / kCertificate, certificate, error) && syncFolder(pair)) {
        return pair;
    }
    if (error == 0)
        error = EIO;
    std::error_code ec;
    fs::remove_all(pair, ec);
    return {};
}

// Points the link `name` at `target` by one rename of a fresh link over it, then syncs the folder
// so that the switch itself outlives a power cut.
bool pointLink(const fs::path& folder, const std::string& name, const std::string& target, int& error) {
    const std::string unique = zek::fs::uniq_file_name("%%%%-%%%%-%%%%-%%%%");
    if (unique.empty()) {
        error = EIO;
        return false;
    }
    const fs::path temporary = folder / (kPrefix + unique + ".link");
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = errno;
        return false;
    }
    if (::rename(temporary.c_str(), (folder / name).c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return false;
    }
    if (!syncFolder(folder)) {
        error = errno;
        return false;
    }
    return true;
}

// The pair folder (its plain name) that a link of ours names, empty when it names none.
std::string linkedFolder(const fs::path& folder, const char* link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(folder / link, ec);
    if (ec)
        return {};
    const std::string name = target.string();
    if (name.rfind(kPrefix, 0) != 0 || name.find('/') != std::string::npos || name == kLast ||
        !fs::is_directory(folder / name, ec)) {
        return {};
    }
    return name;
}

bool linksTo(const fs::path& link, const std::string& target) {
    std::error_code ec;
    return fs::read_symlink(link, ec) == target && !ec;
}

// Both names lead through the current pair's link, and it names a pair folder.
bool linked(const fs::path& folder) {
    return linksTo(folder / kKey, kKeyTarget) && linksTo(folder / kCertificate, kCertificateTarget) &&
           !linkedFolder(folder, kCurrent).empty();
}

// Makes the names lead through the current pair's link. The key first: until the certificate's
// name follows, both lead to the same pair's bytes (a copy of them), so no moment parts them.
bool linkNames(const fs::path& folder, int& error) {
    return (linksTo(folder / kKey, kKeyTarget) || pointLink(folder, kKey, kKeyTarget, error)) &&
           (linksTo(folder / kCertificate, kCertificateTarget) ||
            pointLink(folder, kCertificate, kCertificateTarget, error));
}

// Switches to `pair`. A good pair in use until then becomes the last good one, and the one that was
// last good goes; a bad one is left for the start's sweep.
bool switchTo(const fs::path& folder, const fs::path& pair, int& error, bool previousGood = true) {
    const std::string previous = linkedFolder(folder, kCurrent);
    const std::string older = linkedFolder(folder, kLast);
    if (!pointLink(folder, kCurrent, pair.filename().string(), error) || !linkNames(folder, error)) {
        return false;
    }
    if (!previousGood || previous.empty() || previous == pair.filename())
        return true;
    int ignored = 0;
    if (pointLink(folder, kLast, previous, ignored) && !older.empty() && older != previous &&
        older != pair.filename()) {
        std::error_code ec;
        fs::remove_all(folder / older, ec);
    }
    return true;
}

// What the two names lead to (links followed) goes into a folder of its own, and the names then
// lead through the current pair's link: done before a switch, since two files of their own would
// part at it.
bool adopt(const fs::path& folder, int& error) {
    std::string key;
    std::string certificate;
    if (!zek::readWholeFile((folder / kKey).string(), key, zek::kMaxCertificateBytes) ||
        !zek::readWholeFile((folder / kCertificate).string(), certificate, zek::kMaxCertificateBytes) ||
        !refusal(key, certificate).empty()) {
        return false;
    }
    const fs::path pair = writePairFolder(folder, key, certificate, error);
    return !pair.empty() && switchTo(folder, pair, error);
}

bool freshSelfSigned(const fs::path& folder, const std::map<std::string, std::string>& subject, int days,
                     bool previousGood) {
    int error = 0;
    const fs::path pair = freshFolder(folder, error);
    if (pair.empty())
        return false;
    if (!zek::generateSelfSignedCert((pair / kCertificate).string(), (pair / kKey).string(), subject, days) ||
        !syncFolder(pair) || !switchTo(folder, pair, error, previousGood)) {
        std::error_code ec;
        if (linkedFolder(folder, kCurrent) != pair.filename())
            fs::remove_all(pair, ec);
        return false;
    }
    return true;
}

// The reason of the library's last error, and its queue emptied.
std::string libraryReason(const char* otherwise) {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason != nullptr ? reason : code != 0 ? "error " + std::to_string(code) : otherwise;
    ERR_clear_error();
    return text;
}

// No passphrase is asked for: a key that needs one is no key nginx can load.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

bool reservedName(const std::string& name) {
    const auto startsWith = [&](const std::string& head) { return name.rfind(head, 0) == 0; };
    return name == kKey || name == kCertificate || startsWith(kCurrent) ||
           startsWith(std::string(kKey) + ".") || startsWith(std::string(kCertificate) + ".");
}

bool textsMatch(const std::string& key, const std::string& certificate) {
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    Bio keyIn(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), &BIO_free);
    Bio certificateIn(BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())), &BIO_free);
    if (!keyIn || !certificateIn)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privateKey(
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr), &X509_free);
    return privateKey && x509 && X509_check_private_key(x509.get(), privateKey.get()) == 1;
}

std::string validityRefusal(const std::string& certificate) {
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    Bio in(BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())), &BIO_free);
    if (!in)
        return "the certificate cannot be read";
    std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    if (!x509)
        return "the certificate cannot be read";
    // Told as the clock reads, in UTC.
    const auto when = [](const ASN1_TIME* time) {
        std::tm parts{};
        if (ASN1_TIME_to_tm(time, &parts) != 1)
            return std::string("a time it cannot name");
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
        return std::string(text);
    };
    const ASN1_TIME* notBefore = X509_get0_notBefore(x509.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(x509.get());
    if (X509_cmp_current_time(notAfter) <= 0)
        return "the certificate has expired (" + when(notAfter) + ")";
    if (X509_cmp_current_time(notBefore) >= 0)
        return "the certificate is not valid before " + when(notBefore);
    return {};
}

bool filesMatch(const fs::path& key, const fs::path& certificate) {
    std::string keyText;
    std::string certificateText;
    return zek::readWholeFile(key.string(), keyText, zek::kMaxCertificateBytes) &&
           zek::readWholeFile(certificate.string(), certificateText, zek::kMaxCertificateBytes) &&
           textsMatch(keyText, certificateText);
}

namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Session = std::unique_ptr<SSL, decltype(&SSL_free)>;

int protocolVersion(const std::string& name) {
    if (name == "TLSv1")
        return TLS1_VERSION;
    if (name == "TLSv1.1")
        return TLS1_1_VERSION;
    if (name == "TLSv1.2")
        return TLS1_2_VERSION;
    if (name == "TLSv1.3")
        return TLS1_3_VERSION;
    return 0;
}

// The context set up as nginx sets up its own from the policy: the versions it names, its cipher
// list for what comes before TLS 1.3, the library's default curves.
std::string applyPolicy(SSL_CTX* context, const ServerPolicy& policy) {
    int lowest = 0;
    int highest = 0;
    std::istringstream names(policy.protocols);
    for (std::string name; names >> name;) {
        const int version = protocolVersion(name);
        if (version == 0)
            continue;
        lowest = lowest == 0 ? version : std::min(lowest, version);
        highest = std::max(highest, version);
    }
    if (lowest == 0)
        return "TLS settings: no protocol of nginx's ssl_protocols is known";
    if (SSL_CTX_set_min_proto_version(context, lowest) != 1 ||
        SSL_CTX_set_max_proto_version(context, highest) != 1)
        return "TLS settings: " + libraryReason("protocols refused");
    if (SSL_CTX_set_cipher_list(context, policy.ciphers.c_str()) != 1 && highest < TLS1_3_VERSION)
        return "TLS settings: " + libraryReason("no cipher of nginx's ssl_ciphers");
    ERR_clear_error();
    return {};
}

// Steps one side of the handshake; false when it failed.
bool step(SSL* side, bool& done) {
    if (done)
        return true;
    const int result = SSL_do_handshake(side);
    if (result == 1) {
        done = true;
        return true;
    }
    const int error = SSL_get_error(side, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// A handshake in memory between the server context and a client at the library's defaults that
// verifies nothing: empty when both ends finish.
std::string handshakeRefusal(SSL_CTX* server) {
    Context client(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!client)
        return "TLS handshake: " + libraryReason("out of memory");
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_NONE, nullptr);
    Session near(SSL_new(client.get()), &SSL_free);
    Session far(SSL_new(server), &SSL_free);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    if (!near || !far || BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) != 1)
        return "TLS handshake: " + libraryReason("out of memory");
    SSL_set_bio(near.get(), clientEnd, clientEnd);
    SSL_set_bio(far.get(), serverEnd, serverEnd);
    SSL_set_connect_state(near.get());
    SSL_set_accept_state(far.get());
    SSL_set_tlsext_host_name(near.get(), "localhost");
    bool clientDone = false;
    bool serverDone = false;
    // Each round moves at least one flight or a buffer of one; the bounded chain needs far fewer.
    for (int round = 0; round < 1000 && !(clientDone && serverDone); ++round) {
        if (!step(far.get(), serverDone) || !step(near.get(), clientDone))
            return "TLS handshake: " + libraryReason("failed");
    }
    if (!(clientDone && serverDone))
        return "TLS handshake: did not finish";
    ERR_clear_error();
    return {};
}

// The chain after the server's certificate, within its bounds; the reason when it is not.
std::string chainRefusal(std::size_t count, std::size_t bytes) {
    if (count > kMaxChainCertificates) {
        return "certificate chain: " + std::to_string(count) + " certificates after the server's, at most " +
               std::to_string(kMaxChainCertificates);
    }
    if (bytes > kMaxChainBytes) {
        return "certificate chain: " + std::to_string(bytes) + " bytes, at most " +
               std::to_string(kMaxChainBytes);
    }
    return {};
}

// The directive's value in an nginx configuration text (comments left out), empty when none.
std::string directive(const std::string& text, const std::string& name) {
    std::string plain;
    bool comment = false;
    for (const char c : text) {
        if (c == '#')
            comment = true;
        else if (c == '\n')
            comment = false;
        if (!comment)
            plain += c == '\n' || c == '\t' ? ' ' : c;
    }
    for (std::size_t at = plain.find(name); at != std::string::npos; at = plain.find(name, at + 1)) {
        const bool starts = at == 0 || plain[at - 1] == ' ' || plain[at - 1] == ';' || plain[at - 1] == '{' ||
                            plain[at - 1] == '}';
        const std::size_t after = at + name.size();
        if (!starts || after >= plain.size() || plain[after] != ' ')
            continue;
        const std::size_t end = plain.find(';', after);
        if (end == std::string::npos)
            return {};
        std::string value = plain.substr(after, end - after);
        const auto first = value.find_first_not_of(' ');
        if (first == std::string::npos)
            return {};
        value = value.substr(first, value.find_last_not_of(' ') - first + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

ServerPolicy ServerPolicy::fromFile(const fs::path& nginxConf) {
    ServerPolicy policy;
    std::string text;
    if (nginxConf.empty() || !zek::readWholeFile(nginxConf.string(), text, zek::kMaxCertificateBytes))
        return policy;
    if (const std::string protocols = directive(text, "ssl_protocols"); !protocols.empty())
        policy.protocols = protocols;
    if (const std::string ciphers = directive(text, "ssl_ciphers"); !ciphers.empty())
        policy.ciphers = ciphers;
    return policy;
}

ServerPolicy ServerPolicy::configured() {
    const std::string path =
        Configurator::instance().getPathFromConfig(zek::calder::constants::NGINX_CONF_CONF_KEY);
    return path.empty() ? ServerPolicy{} : fromFile(platform::rooted(path));
}

std::string refusal(const std::string& key, const std::string& certificate, const ServerPolicy& policy) {
    ERR_clear_error();
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    // A server context as nginx makes one: the system's configuration and its default security
    // level apply to it, as to nginx's.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                              &SSL_CTX_free);
    Bio certificateIn(BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())), &BIO_free);
    Bio keyIn(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), &BIO_free);
    if (!context || !certificateIn || !keyIn)
        return "TLS library: " + libraryReason("out of memory");
    // As nginx reads the file: the server's certificate, then every one after it as its chain.
    X509* leaf = PEM_read_bio_X509_AUX(certificateIn.get(), nullptr, noPassphrase, nullptr);
    if (leaf == nullptr)
        return "certificate: " + libraryReason("no PEM certificate");
    const bool used = SSL_CTX_use_certificate(context.get(), leaf) == 1;
    X509_free(leaf);
    if (!used)
        return "certificate: " + libraryReason("refused");
    std::size_t chainCount = 0;
    std::size_t chainBytes = 0;
    for (;;) {
        X509* next = PEM_read_bio_X509(certificateIn.get(), nullptr, noPassphrase, nullptr);
        if (next == nullptr) {
            const unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return "certificate chain: " + libraryReason("unreadable");
        }
        const int size = i2d_X509(next, nullptr);
        chainBytes += size > 0 ? static_cast<std::size_t>(size) : 0;
        if (const std::string why = chainRefusal(++chainCount, chainBytes); !why.empty()) {
            X509_free(next);
            return why;
        }
        if (SSL_CTX_add0_chain_cert(context.get(), next) != 1) {
            X509_free(next);
            return "certificate chain: " + libraryReason("refused");
        }
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privateKey(
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
    if (!privateKey) {
        // The library's words for it ("bad decrypt", "pkcs12 cipherfinal error") say little.
        if (key.find("ENCRYPTED") != std::string::npos) {
            ERR_clear_error();
            return "private key: protected by a passphrase";
        }
        return "private key: " + libraryReason("no PEM key");
    }
    // A key of another type than the certificate's is taken beside it; the check finds it.
    if (SSL_CTX_use_PrivateKey(context.get(), privateKey.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        return "private key: " + libraryReason("does not belong to the certificate");
    }
    // Loaded is not served: a key no client's signature algorithms or curves take (DSA, a curve
    // such as P-224 or brainpool) fails every handshake.
    if (const std::string why = applyPolicy(context.get(), policy); !why.empty())
        return why;
    return handshakeRefusal(context.get());
}

std::string fileRefusal(const fs::path& key, const fs::path& certificate, const ServerPolicy& policy) {
    std::string keyText;
    std::string certificateText;
    if (!zek::readWholeFile(certificate.string(), certificateText, zek::kMaxCertificateBytes))
        return "certificate: unreadable";
    if (!zek::readWholeFile(key.string(), keyText, zek::kMaxCertificateBytes))
        return "private key: unreadable";
    return refusal(keyText, certificateText, policy);
}

Result install(const fs::path& folder, const std::string& key, const std::string& certificate) {
    int error = 0;
    if (const platform::MadeFolder made = platform::makeFolder(folder.string(), 0700); !made.ok) {
        zek::log::error(ZEK_LOG_LOC, "{}", made.line);
        return isFull(errno) ? Result::noSpace : Result::failed;
    } else if (!made.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", made.line);
    }
    if (!linked(folder) && present(folder / kKey) && present(folder / kCertificate)) {
        adopt(folder, error);
        error = 0;
    }
    const fs::path pair = writePairFolder(folder, key, certificate, error);
    if (pair.empty()) {
        return isFull(error) ? Result::noSpace : Result::failed;
    }
    if (!switchTo(folder, pair, error)) {
        std::error_code ec;
        if (linkedFolder(folder, kCurrent) != pair.filename())
            fs::remove_all(pair, ec);
        return isFull(error) ? Result::noSpace : Result::failed;
    }
    return Result::installed;
}

bool prepare(const fs::path& folder, const std::map<std::string, std::string>& subject, int days) {
    const fs::path key = folder / kKey;
    const fs::path certificate = folder / kCertificate;
    if (const platform::MadeFolder made = platform::makeFolder(folder.string(), 0700); !made.ok) {
        zek::log::error(ZEK_LOG_LOC, "Unable to make the certificate folder: {}", made.line);
        return false;
    } else if (!made.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", made.line);
    }
    if (!present(key) || !present(certificate)) {
        if (!freshSelfSigned(folder, subject, days, false)) {
            zek::log::error(ZEK_LOG_LOC, "Unable to write a self-signed certificate: {}",
                            certificate.string());
            return false;
        }
        zek::log::info(ZEK_LOG_LOC, "Self-signed certificate written: {}", certificate.string());
        return true;
    }
    int error = 0;
    const std::string why = fileRefusal(key, certificate);
    if (why.empty()) {
        // Served on: the verifying clients refuse it, the others (the pages with a warning) not.
        std::string certificateText;
        if (zek::readWholeFile(certificate.string(), certificateText, zek::kMaxCertificateBytes)) {
            if (const std::string outside = validityRefusal(certificateText); !outside.empty())
                zek::log::warn(ZEK_LOG_LOC, "The pair in {} is served, but {}: install a new one",
                               folder.string(), outside);
        }
        return linked(folder) || adopt(folder, error);
    }
    // nginx would not start on this pair, and with it the configuration pages. The pair the names
    // should lead to first (the names may have been replaced by hand), then the one before it.
    for (const char* link : {kCurrent, kLast}) {
        const std::string pair = linkedFolder(folder, link);
        if (!pair.empty() && fileRefusal(folder / pair / kKey, folder / pair / kCertificate).empty() &&
            switchTo(folder, folder / pair, error, false) && fileRefusal(key, certificate).empty()) {
            zek::log::warn(ZEK_LOG_LOC, "Key and certificate in {} refused ({}): the last good pair is back",
                           folder.string(), why);
            return true;
        }
    }
    if (freshSelfSigned(folder, subject, days, false)) {
        zek::log::warn(ZEK_LOG_LOC,
                       "Key and certificate in {} refused ({}): a fresh self-signed pair replaces them",
                       folder.string(), why);
        return true;
    }
    zek::log::error(ZEK_LOG_LOC,
                    "Key and certificate in {} refused ({}) and no self-signed pair could be written",
                    folder.string(), why);
    return false;
}

void removeLeftovers(const fs::path& folder, std::vector<std::string>& removed) {
    const std::string current = linkedFolder(folder, kCurrent);
    const std::string last = linkedFolder(folder, kLast);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool ours = name.rfind(kPrefix, 0) == 0 && name != kLast && name != current && name != last;
        if (ours) {
            std::error_code removeError;
            if (fs::remove_all(it->path(), removeError) > 0 && !removeError)
                removed.push_back(it->path().string());
        }
    }
}

}  // namespace certificate_pair
