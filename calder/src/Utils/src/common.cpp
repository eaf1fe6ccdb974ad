/*
 * Gathers helpers for JSON, XML and TOML text, for reading and writing files, for certificates,
 * for masking secrets in logged text and for client paths. A client path passes
 * checkPathValidity(), which looks at its text alone, and then sanitizePath(), which does not
 * itself reject "..", to become a real path; clientPathOf() turns a real path back. The names in
 * get_mount_points() and the marker files under /tmp connect the two forms. The receiver id and
 * the modem model are worked out once and kept for the life of the process.
 */
#include "common.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml2.h>
#include <toml++/toml.h>
#include <boost/regex.hpp>

#include "Configurator.h"
#include "ErrorStruct.h"
#include "logger/log.h"
#include "platform/AppendFile.h"
#include "platform/BoundedJson.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"
#include "platform/TextCheck.h"
#include "sys/sys_services.h"

void removeFirstAndLast(char ch, std::string& text) {
    if (!text.empty() && text.back() == ch) {
        text.pop_back();
    }
    // Tested again because the first step may have emptied the text: a lone quote is popped from
    // the back, and front() on an empty string is undefined.
    if (!text.empty() && text.front() == ch) {
        text.erase(0, 1);
    }
}

// Moves a direct member out of `json`: its value is appended to `out` as compact JSON, a string
// with its quotes, and the member is then deleted. With duplicate names the first one goes, so a
// second call finds the next.
bool searchJsonKeyReturnValue(cJSON* json, std::string key, std::string& out) {
    if (json == nullptr) {
        return false;
    }
    cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key.c_str());
    if (item == nullptr) {
        return false;
    }
    char* printed = cJSON_PrintUnformatted(item);
    if (printed == nullptr) {
        return false;
    }
    out += zek::cJSON_CopyAndFree(printed);
    cJSON_DeleteItemFromObjectCaseSensitive(json, key.c_str());
    return true;
}

// Two lowercase digits per byte: bytes 0x0a 0x1f give "0a1f" when compact and "0a 1f" otherwise.
// The reserve of three characters per byte covers the spaced form.
std::string to_hex_string(const std::string& bytes, bool compact) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!compact && i != 0) {
            out += ' ';
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Collects the paths of the leaves. Array elements have no name and add nothing to the path, so
// {"a":{"b":1,"c":[{"d":2},{"d":3}]}} yields "/a/b", "/a/c/d" and "/a/c/d" again, while plain
// values inside an array are not listed. An empty object or array has no child and counts as a
// leaf. `prefix` is put in front when a path is stored, not on the way down.
void getKeysTree(const cJSON* node, std::string path, std::list<std::string>& keys, std::string prefix) {
    // Siblings are walked in a loop, children by recursion: a long member list cannot exhaust the stack.
    for (; node != nullptr; node = node->next) {
        const std::string name = node->string != nullptr ? std::string("/") + node->string : std::string();
        if (node->child != nullptr) {
            getKeysTree(node->child, path + name, keys, prefix);
        } else if (!name.empty()) {
            keys.push_back(prefix + path + name);
        }
    }
}

// Empty text passes when `allowEmpty` is set and goes to the parser otherwise. The parser's answer
// is a fault text, so an empty answer means the JSON was accepted.
bool validateJson(const std::string& text, const bool& allowEmpty) {
    if (text.empty() && allowEmpty) {
        return true;
    }
    rapidjson::Document document;
    if (platform::parseJson(document, text).empty()) {
        return true;
    }
    // The client hears why; the text stays out of the log.
    zek::log::debug(ZEK_LOG_LOC, "JSON Validation Failed: {} bytes", text.size());
    return false;
}

namespace zek {

const char* const kJsonTooDeep = "JSON nested deeper than 64 levels";

bool jsonTooDeep(std::string_view text, int limit) {
    return platform::jsonNestsDeeper(text, limit);
}

namespace {

// One object or array that is open at the current scan position. The stack of these levels,
// outermost first, is what jsonPath() turns into a path.
struct JsonLevel {
    bool object = false;
    bool wantKey = false;  // in an object: the next string is a member name
    std::string key;
    std::size_t index = 0;
};

// An object contributes its current member name and an array its current position: an object at
// "a" holding an array at its third element gives "/a/2". With no level open the path is "/".
std::string jsonPath(const std::vector<JsonLevel>& levels) {
    std::string path;
    for (const auto& level : levels) {
        path += "/" + (level.object ? level.key : std::to_string(level.index));
    }
    return path.empty() ? "/" : path;
}

unsigned hexValue(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            // One past the highest Unicode code point, so the caller's tests for zero and for the
            // surrogate ranges all miss it.
            return 0x110000;  // no escape: the parser refuses it
        }
    }
    return value;
}

// Why the string opened at text[open] cannot be kept; `end` is set past its closing quote.
std::string stringFault(std::string_view text, std::size_t open, std::size_t& end) {
    std::size_t i = open + 1;
    std::size_t plainFrom = i;
    // The first fault is kept and the scan still runs on to the closing quote, because the caller
    // resumes at `end` even when it ignores the fault. Runs without escapes are checked as UTF-8
    // each time an escape or the closing quote ends them.
    std::string fault;
    const auto checkPlain = [&](std::size_t to) {
        // An escape cut off by the text's end leaves nothing after it to look at.
        if (fault.empty() && plainFrom < to && to <= text.size() &&
            !platform::utf8Fault(text.substr(plainFrom, to - plainFrom)).empty()) {
            fault = "not UTF-8";
        }
    };
    bool highSurrogate = false;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            if (highSurrogate && fault.empty()) {
                fault = "half of a surrogate pair";
            }
            continue;
        }
        checkPlain(i);
        if (i + 1 < text.size() && text[i + 1] == 'u' && i + 6 <= text.size()) {
            const unsigned unit = hexValue(text.substr(i + 2, 4));
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (fault.empty()) {
                if (unit == 0) {
                    fault = "a NUL (\\u0000)";
                } else if (low != highSurrogate) {
                    fault = "half of a surrogate pair";
                }
            }
            highSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
            i += 5;
        } else {
            if (highSurrogate && fault.empty()) {
                fault = "half of a surrogate pair";
            }
            highSurrogate = false;
            ++i;
        }
        plainFrom = i + 1;
    }
    // When the text ends in a backslash, `i` has run one past its size, hence the min().
    checkPlain(std::min(i, text.size()));
    if (highSurrogate && fault.empty()) {
        fault = "half of a surrogate pair";
    }
    // For a string without a closing quote this lies beyond the text, so callers must clamp it
    // before they cut with it.
    end = i + 1;
    return fault;
}

}  // namespace

// Walks the raw text once and returns the first string fault at or below `within`, or an empty
// string. It follows only quotes, brackets and commas and does not check the JSON grammar, so an
// empty result does not mean the text parses. An empty `within` covers the whole text.
std::string jsonTextFault(std::string_view text, std::string_view within) {
    std::vector<JsonLevel> levels;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i;
            const std::string fault = stringFault(text, i, end);
            const bool isKey = !levels.empty() && levels.back().object && levels.back().wantKey;
            if (!fault.empty()) {
                // A name belongs to the object that holds it.
                const std::string path =
                    isKey ? jsonPath(std::vector<JsonLevel>(levels.begin(), levels.end() - 1))
                          : jsonPath(levels);
                // The path must equal `within` or go on with a slash: "/a" covers "/a" and "/a/b"
                // but not "/ab".
                const bool inside =
                    path.compare(0, within.size(), within) == 0 &&
                    (path.size() == within.size() || within.empty() || path[within.size()] == '/');
                if (inside) {
                    return "Invalid text for: " + path + (isKey ? " (a member name): " : ": ") + fault;
                }
            }
            if (isKey) {
                // `end` is one past the closing quote, so both quotes come off: for "ab" opened at
                // 0, `end` is 4 and the length 4 - 0 - 2 = 2. The name is kept as written, with
                // its escapes not decoded.
                levels.back().key = std::string(text.substr(i + 1, std::min(end, text.size()) - i - 2));
                levels.back().wantKey = false;
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[') {
            levels.push_back(JsonLevel{c == '{', c == '{', {}, 0});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty()) {
            // After a comma an object expects a member name again. Strings that come after the
            // name are values until then, because reading the name cleared `wantKey`.
            levels.back().wantKey = levels.back().object;
            ++levels.back().index;
        }
        ++i;
    }
    return {};
}

// cJSON_PrintUnformatted returns null when it fails, which becomes an empty string here.
std::string cJSON_Compact(const cJSON* node) {
    return cJSON_CopyAndFree(cJSON_PrintUnformatted(node));
}

bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes) {
    // A FIFO or device planted at a key's or a setting's path must not hold the thread that reads it.
    return platform::readRegularFile(path, out, 0, maxBytes);
}

bool appendToFile(const std::string& path, const std::string& text) {
    // Never waits on a FIFO at the name nor writes through a link: what is no regular file of its
    // own goes aside, and the caller writes the whole file afresh.
    const platform::AppendFile file = platform::openAppendFile(path, 0600, false);
    if (!file.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", file.line);
    }
    const int fd = file.fd;
    if (fd < 0) {
        return false;
    }
    bool ok = platform::writeAll(fd, text);
    // fsync and close stand to the left of &&, so both run even after a failed write and the
    // descriptor is not leaked. True means that write, sync and close all succeeded.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

bool writeWholeFile(const std::string& path, const std::string& text) {
    return platform::writeFileDurably(path, text);
}

// On Linux, syncing a file does not by itself make its directory entry durable; a file newly made
// or renamed needs its folder synced too. The folder is closed whether or not the sync worked.
bool syncFolderOf(const std::string& path) {
    const int dir = platform::openFolder(platform::folderOf(path));
    if (dir < 0) {
        return false;
    }
    const bool synced = ::fsync(dir) == 0;
    return ::close(dir) == 0 && synced;
}

StartFile readStartFile(const std::string& path, std::string& out) {
    // As every program of the system reads its start files: no wait, what is no regular file set aside.
    const platform::StartFileRead read = platform::readStartFile(path, kMaxFileBytes, out);
    if (!read.line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", read.line);
    }
    switch (read.state) {
        case platform::StartFileState::read:
            return StartFile::read;
        case platform::StartFileState::missing:
            return StartFile::missing;
        case platform::StartFileState::damaged:
            // Leaves the switch for the final return, so a state with no case of its own would
            // also count as damaged.
            break;
    }
    return StartFile::damaged;
}

// False does not tell a missing file from a damaged one or from XML that does not parse; a caller
// that needs the difference has to use readStartFile() and parseXml() itself.
bool loadStartXml(tinyxml2::XMLDocument& doc, const std::string& path) {
    std::string text;
    return readStartFile(path, text) == StartFile::read && parseXml(doc, text).empty();
}

// An empty result means that `doc` holds the parsed tree; otherwise the text names the reason. The
// depth test comes first, so text nested too deep does not reach the parser.
std::string parseXml(tinyxml2::XMLDocument& doc, std::string_view text) {
    // tinyxml2 refuses more than its own 100 levels by itself; the board's bound is ours.
    if (platform::xmlNestsDeeper(text)) {
        return platform::kTooDeep;
    }
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        return doc.ErrorName();
    }
    return {};
}

// The caller owns the tree and releases it with cJSON_Delete. Null stands for text nested too deep
// as well as for text cJSON rejects. The length is passed along because a string_view need not end
// in a NUL.
cJSON* parseCJson(std::string_view text) {
    // cJSON recurses per level (its own limit is 1000, deep for a thread's stack), and so do the
    // walks of what it builds.
    if (platform::jsonNestsDeeper(text)) {
        return nullptr;
    }
    return cJSON_ParseWithLength(text.data(), text.size());
}

// Null covers three cases: a file that could not be read, nesting that is too deep and invalid
// JSON. A tree that does come back belongs to the caller.
cJSON* readJsonFile(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text)) {
        return nullptr;
    }
    return parseCJson(text);
}

// Takes over a buffer that cJSON printed: it is freed here with cJSON's own function, and the
// caller must not touch the pointer afterwards.
std::string cJSON_CopyAndFree(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy(text);
    cJSON_free(text);
    return copy;
}

namespace {
// The names a browser may reach this unit by: its host name (bare and ".local"), localhost, and
// every address of its interfaces, loopback included.
std::string subjectAltNames(const std::string& host) {
    std::vector<std::string> names;
    // Skips repeats, since the loopback addresses added by hand turn up again among the
    // interfaces.
    const auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    // Only a plain host name: a comma or colon would be read as another entry of the list.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
    if (plain) {
        // A host named "unit7" gives DNS:unit7 and DNS:unit7.local. One that already has a dot,
        // such as "unit7.lan", gives just itself.
        add("DNS:" + host);
        if (host.find('.') == std::string::npos)
            add("DNS:" + host + ".local");
    }
    add("DNS:localhost");
    add("IP:127.0.0.1");
    add("IP:::1");
    ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, the certificate still gets the host names and loopback
    // addresses added above.
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An interface without an address is listed with a null pointer here.
            if (a->ifa_addr == nullptr)
                continue;
            const int family = a->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6)
                continue;
            char text[NI_MAXHOST] = {};
            const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            // NI_NUMERICHOST turns the address into digits without asking a name server, so the
            // call does not wait on the network.
            if (::getnameinfo(a->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
                continue;
            std::string address(text);
            // A link-local address carries its interface ("%eth0"), which no certificate names.
            if (const auto at = address.find('%'); at != std::string::npos)
                continue;
            add("IP:" + address);
        }
        ::freeifaddrs(list);
    }
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// `value` uses the syntax of OpenSSL's configuration files, such as "critical,CA:FALSE". The
// certificate is passed as both issuer and subject because it signs itself. "hash" is computed
// from the certificate's public key, so the key must be set before that extension is added.
// X509_add_ext stores a copy, which is why the extension is freed here in either case.
bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A random positive serial of 127 bits: units that share an issuer name never share a serial.
bool setRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit keeps the number positive, and setting the next one keeps its length at
    // 127 bits whatever was drawn: a first byte of 0xff becomes 0x7f, and 0x03 becomes 0x43.
    bytes[0] &= 0x7f;
    bytes[0] |= 0x40;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, sizeof bytes, nullptr), &BN_free);
    // The number is written into the certificate's own serial field, so there is no separate
    // ASN1_INTEGER to free.
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Runs an OpenSSL PEM writer against a memory buffer. The data pointer belongs to the BIO, so the
// text must be copied before BIO_free. An empty result means failure, and the caller tests for it.
std::string pemText(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    std::string text;
    if (write(bio) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        if (size > 0 && data != nullptr)
            text.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(bio);
    return text;
}
}  // namespace

// Both PEM texts are complete in memory before a folder or file is touched, so a failure while
// building the certificate leaves the disk as it was. The key is generated afresh on each call,
// and files already at the two paths are replaced.
bool generateSelfSignedCert(const std::string& certificatePath, const std::string& keyPath,
                            const std::map<std::string, std::string>& entries, int days) {
    // ECDSA P-256: each handshake, a stranger's too, costs the server one signature, over ten
    // times cheaper than with RSA 2048; every browser takes it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) {
        return false;
    }
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!certificate) {
        return false;
    }
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
    if (X509_set_version(certificate.get(), 2) != 1 || !setRandomSerial(certificate.get())) {
        return false;
    }
    // One moment for both ends; days and seconds apart, since days * 86400 does not fit a 32-bit
    // long for every day count.
    std::time_t now = std::time(nullptr);
    if (X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, &now) == nullptr ||
        X509_set_pubkey(certificate.get(), key.get()) != 1) {
        return false;
    }
    // The buffer starts zeroed and its last byte is held back from gethostname, so even a
    // truncated name ends in a NUL.
    char host[65] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (const auto& [field, value] : entries) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1,
                               0);
    // Issuer equal to subject is what marks the certificate as self-signed. The name is copied, so
    // this has to follow the last entry added to the subject.
    if (X509_set_issuer_name(certificate.get(), name) != 1) {
        return false;
    }
    // Browsers take a server certificate only with the names it serves in subjectAltName; it is
    // no authority of its own.
    if (!addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(certificate.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(certificate.get(), NID_subject_alt_name, subjectAltNames(host))) {
        return false;
    }
    // The signature covers every field and extension set above, so signing comes last; a later
    // change would invalidate it. X509_sign returns the signature's length, hence the test against
    // zero.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        return false;
    }
    const std::string keyText = pemText([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const std::string certificateText =
        pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    if (keyText.empty() || certificateText.empty()) {
        return false;
    }
    // The folder holds a private key: nobody else may look into it.
    for (const auto& file : {keyPath, certificatePath}) {
        const auto parent = std::filesystem::path(file).parent_path();
        // Only the pair's own folder is made: one named under a folder that is not there is a
        // wrong path, and the pair is not written.
        std::error_code ec;
        if (parent.empty() ||
            (parent.has_parent_path() && !std::filesystem::is_directory(parent.parent_path(), ec)))
            continue;
        if (const platform::MadeFolder folder = platform::makeFolder(parent.string(), 0700);
            !folder.line.empty())
            zek::log::warn(ZEK_LOG_LOC, "{}", folder.line);
    }
    if (!writeWholeFile(keyPath, keyText)) {
        return false;
    }
    // If the certificate cannot be written, the key just stored is removed again, so a failed call
    // leaves no new key without its certificate.
    if (!writeWholeFile(certificatePath, certificateText)) {
        ::unlink(keyPath.c_str());
        return false;
    }
    return true;
}

// False also means that the file is unreadable, larger than the limit or not a PEM certificate,
// not just that the names are missing.
bool certificateHasSubjectAltName(const std::string& certificatePath) {
    std::string text;
    if (!readWholeFile(certificatePath, text, kMaxCertificateBytes)) {
        return false;
    }
    // The BIO reads straight from `text` without copying it, so the string must stay alive and
    // unchanged until parsing is done.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                 &BIO_free);
    if (!in)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate)
        return false;
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    const bool any = names != nullptr && sk_GENERAL_NAME_num(names) > 0;
    // X509_get_ext_d2i hands over a decoded copy that has to be freed here; a null list is
    // accepted.
    GENERAL_NAMES_free(names);
    return any;
}

// Returns 32 lowercase hex digits for MD5's 16 bytes, or an empty string when OpenSSL cannot
// compute the digest, for example because MD5 is not available there. The context is freed before
// the result is tested, so no path leaks it.
std::string md5HashHex(const std::string& text) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        return {};
    }
    return to_hex_string(std::string(reinterpret_cast<const char*>(digest), length), true);
}

// An empty result covers a missing or damaged file, a parse error, an absent table or key, and a
// value that is not a string: port = 8080 reads as empty, port = "8080" as 8080. Both names are
// looked up literally, so a dotted table name is not split into levels.
std::string getSettingFromToml(const std::string& file, const std::string& table, const std::string& key) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link counts as present and goes on
    // to readStartFile(), while a file that is simply absent returns quietly.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return {};
    }
    std::string text;
    if (readStartFile(file, text) != StartFile::read) {
        return {};
    }
    try {
        const toml::table parsed = toml::parse(text, file);
        const auto* section = parsed.get_as<toml::table>(table);
        if (section == nullptr) {
            return {};
        }
        const auto* value = section->get_as<std::string>(key);
        return value != nullptr ? value->get() : std::string();
    } catch (const toml::parse_error& e) {
        zek::log::warn(ZEK_LOG_LOC, "toml {} error: {}", file, std::string(e.description()));
        return {};
    }
}

// The tool runs at most once: concurrent first callers wait in call_once, and later ones get the
// stored text. "none" is stored the same way when the tool is absent, fails or prints nothing, so
// it is not asked again until the program restarts.
std::string getReceiverId() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] {
        const std::string tool = platform::rooted("/usr/bin/barcode");
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(tool, ec))) {
            // The tool's path is ours, not a client's.
            const auto [status, output] = zek::os::execute(fmt::format("{} --hwid", tool));
            if (status == 0) {
                id = output;
            }
        }
        if (id.empty()) {
            id = "none";
        }
    });
    return id;
}

namespace {
std::string radioModelFromToml(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return "none";
    }
    std::string radio = "none";
    std::string text;
    if (zek::readStartFile(file, text) != zek::StartFile::read) {
        return "none";
    }
    try {
        const toml::table parsed = toml::parse(text, file);
        // Indexing a missing table or key gives an empty node instead of throwing, so as_string()
        // returns null and `radio` stays "none".
        if (const auto* value = parsed["peripheral"]["radio"].as_string()) {
            radio = value->get();
        }
    } catch (const toml::parse_error& e) {
        zek::log::log_location_t loc = ZEK_LOG_LOC;
        // Replaces the function name in the log location, so the message appears under this name
        // instead of the helper's own.
        loc.function = "getRadioFromToml";
        zek::log::error(loc, "toml {} error: {}", file, std::string(e.description()));
        return "none";
    }
    // Names are compared whole and with their case: "SATEL TR9" gives "SATELTR489", while "satel
    // tr9" or an unlisted radio falls through to "none".
    static const std::array<std::pair<const char*, const char*>, 4> models{{{"Alinco", "XE9030EP"},
                                                                            {"SATEL TR4+", "SATELTR489"},
                                                                            {"SATEL TR9", "SATELTR489"},
                                                                            {"SATEL TR489", "SATELTR489"}}};
    for (const auto& [text, model] : models) {
        if (radio == text) {
            return model;
        }
    }
    return "none";
}
}  // namespace

// Looks in the folder set by folders.rcv_config for a file named after the receiver, so an id of
// "abc" reads abc.toml. The answer is kept, and a later edit of that file or setting takes effect
// after a restart. getReceiverId() has its own once flag, so calling it inside this one does not
// deadlock.
std::string getModemModel() {
    static std::once_flag once;
    static std::string model;
    std::call_once(once, [] {
        const std::string folder = Configurator::instance().get_tree_value("folders.rcv_config");
        model = radioModelFromToml((std::filesystem::path(folder) / (getReceiverId() + ".toml")).string());
    });
    return model;
}

namespace {
// "old", "new" and "confirm" must be the whole name, so "renewal" stays visible, while "pass"
// matches anywhere: "NewPassword" and "passphrase" are both masked.
bool isSecretName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "old" || name == "new" || name == "confirm" || name.find("pass") != std::string::npos;
}

void maskValue(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator, int depth) {
    if (depth > 64) {
        return;
    }
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            // The value under a secret name is replaced whole, whatever its type, so an object or
            // array stored there disappears with all it holds.
            if (isSecretName(member.name.GetString())) {
                member.value.SetString("***", allocator);
            } else {
                maskValue(member.value, allocator, depth + 1);
            }
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            maskValue(element, allocator, depth + 1);
        }
    }
}
}  // namespace

// Works on lines of the form command,path,value. The path decides: "set,/net/Password,a,b" becomes
// "set,/net/Password,***", with everything after the second comma replaced. Lines with fewer than
// two commas pass unchanged.
std::string maskTolkSecrets(const std::string& lines) {
    std::string out;
    out.reserve(lines.size());
    std::size_t start = 0;
    while (start < lines.size()) {
        auto end = lines.find('\n', start);
        // The line keeps its newline, and a last line without one runs to the end of the text.
        // `body` then marks where the content stops, so that the original ending survives the
        // masking.
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(start, end - start);
        start = end;
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) {
            --body;
        }
        const auto pathStart = line.find(',');
        const auto valueStart = pathStart == std::string::npos ? pathStart : line.find(',', pathStart + 1);
        if (valueStart != std::string::npos && valueStart < body) {
            std::string path = line.substr(pathStart + 1, valueStart - pathStart - 1);
            // The copy is lowercased for the search; the line itself keeps its spelling.
            for (auto& c : path) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (path.find("pass") != std::string::npos || path.find("pwd") != std::string::npos) {
                line.replace(valueStart + 1, body - valueStart - 1, "***");
            }
        }
        out += line;
    }
    return out;
}

// Text that does not parse cannot be searched for secrets, so just its size is shown, as in "<12
// bytes not shown>". Valid JSON is written out again from the parsed tree and loses its original
// spacing.
std::string maskSecrets(const std::string& json) {
    if (json.empty()) {
        return json;
    }
    rapidjson::Document document;
    if (!platform::parseJson(document, json).empty()) {
        return fmt::format("<{} bytes not shown>", json.size());
    }
    maskValue(document, document.GetAllocator(), 0);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // The explicit size keeps the text whole even if it contained a NUL byte.
    return {buffer.GetString(), buffer.GetSize()};
}

namespace net {
bool is_loopback(const std::string& host) {
    static const std::array<std::string, 2> names{"127.0.0.1", "localhost"};
    return std::find(names.begin(), names.end(), host) != names.end();
}
}  // namespace net

}  // namespace zek

// ---- Storage media and client paths ----

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kCannotSatisfy = "Cannot satisfy the request";
constexpr const char* kInvalidParameters = "Invalid parameters";

// `what` brings its own colon, so the detail reads "Invalid parameters: invalid path".
void addPathError(ErrorStructVector& errors, const std::string& what) {
    errors.push_back({calder_errors::eBadRequest, kCannotSatisfy, std::string(kInvalidParameters) + what});
}

// Empty elements are kept: "default/a//b/" gives "default", "a", "", "b" and "". That lets
// checkPathValidity() see doubled and trailing slashes. Even an empty path gives one empty
// element, so callers may use front() without a test.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        elements.push_back(
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return elements;
        }
        start = slash + 1;
    }
}

// Canonical where the path exists, its missing tail normalised as written.
stdfs::path canonicalForm(const stdfs::path& path) {
    std::error_code ec;
    auto canonical = stdfs::weakly_canonical(path, ec);
    // Resolving can fail, for instance on a loop of links or a folder that may not be searched.
    // The path is then tidied as text, with its links left unresolved.
    if (ec) {
        canonical = path.lexically_normal();
    }
    // "a/b/" and "a/b" name one folder.
    if (!canonical.has_filename() && canonical.has_relative_path()) {
        canonical = canonical.parent_path();
    }
    return canonical;
}

// The folder above resolved, the last element kept: a link is itself, not its target.
stdfs::path entryForm(const stdfs::path& path) {
    stdfs::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    // ".." names a different folder rather than an entry, and a path without a parent has nothing
    // above it to resolve; both are resolved whole.
    if (!p.has_parent_path() || p.filename() == "..") {
        return canonicalForm(p);
    }
    return canonicalForm(p.parent_path()) / p.filename();
}

// Compares element by element, so "/mnt/sd2" is not within "/mnt/sd" although the text begins the
// same. A folder is within itself. Neither links nor ".." are resolved here, so callers pass paths
// already brought to a normal form.
bool isWithin(const stdfs::path& inner, const stdfs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) {
            continue;  // a trailing separator of the folder
        }
        if (i == inner.end() || *i != *o) {
            return false;
        }
    }
    return true;
}

// Names under /tmp that isProtectedPath() guards. "logmedia" is not a medium a client may name,
// which is why get_mount_points() does not have it.
const char* const kMarkerNames[] = {"media_flash", "media_sd", "media_usb", "default", "logmedia"};

// The board's own folder (platform::ownFolder), as a board path.
const char* const kOwnFolder = "/var/run/zek";

}  // namespace

// The order matters: "default" is picked by its index 3 elsewhere, and clientPathOf() takes the
// first medium that fits.
const std::vector<std::string>& get_mount_points() {
    static const std::vector<std::string> media{"media_flash", "media_sd", "media_usb", "default"};
    return media;
}

// A marker is a small file whose first line names the folder where a medium is mounted. The result
// is that folder below the platform's root path, or an empty string when the marker is missing,
// refused or empty.
std::string readTrustedMarker(const std::string& markerPath) {
    zek::log::trace(ZEK_LOG_LOC, "File to open: {}", markerPath);
    // No link is followed, nothing but a regular file is opened (a FIFO would hold the request),
    // and what is checked is the file that is read. In /tmp a file of another account or with a
    // second name is refused by the opener itself.
    const int fd = platform::openRegularFile(markerPath, O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            zek::log::warn(ZEK_LOG_LOC, "File not Open: {}", markerPath);
        } else {
            zek::log::warn(ZEK_LOG_LOC, "Marker not trusted: {} ({})", markerPath,
                           platform::openRefusal(errno));
        }
        return {};
    }
    struct stat st {};
    std::string text;
    // The file must belong to root or to the account this process runs as, and neither group nor
    // others may write it. Mode 0644 passes, 0664 does not.
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // The first line only: a marker names one folder.
    if (trusted && !platform::readHead(fd, text, 4096)) {
        text.clear();
    }
    ::close(fd);
    if (!trusted) {
        zek::log::warn(ZEK_LOG_LOC, "Marker not trusted: {} (owner or mode)", markerPath);
        return {};
    }
    // Without a newline find() returns npos and the whole text is kept. "/media/sd\r\n" comes out
    // as "/media/sd".
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.empty()) {
        return {};
    }
    // A relative name would depend on the working directory of the process.
    if (text.front() != '/') {
        zek::log::warn(ZEK_LOG_LOC, "Marker not trusted: {} (not an absolute path)", markerPath);
        return {};
    }
    return platform::rooted(text);
}

// The folder is both returned and stored in `folder`, which is emptied when the name is refused.
// "." and ".." contain no slash and so need their own test.
std::string getMountPointContentFromWildCard(const std::string& name, std::string& folder) {
    // Only a plain name finds a marker: nothing above /tmp is read.
    folder = name.empty() || name.find('/') != std::string::npos || name == "." || name == ".."
                 ? std::string()
                 : readTrustedMarker(platform::rooted("/tmp/" + name));
    return folder;
}

// The result is true even when no marker could be read; what tells a caller that a medium is
// absent is an empty `folder`. "default" has no marker to read and stands for /tmp itself.
bool getMountPointFromWildCard(const std::string& medium, std::string& folder) {
    if (medium == get_mount_points()[3]) {
        folder = platform::rooted("/tmp/");
        return true;
    }
    getMountPointContentFromWildCard(medium, folder);
    return true;
}

std::string clientPathOf(const std::string& real) {
    std::error_code ec;
    const stdfs::path file = stdfs::weakly_canonical(real, ec);
    if (ec || real.empty()) {
        return {};
    }
    for (const auto& medium : get_mount_points()) {
        std::string folder;
        getMountPointFromWildCard(medium, folder);
        if (folder.empty()) {
            continue;
        }
        const stdfs::path base = stdfs::weakly_canonical(folder, ec);
        if (ec) {
            continue;
        }
        const stdfs::path inside = file.lexically_relative(base);
        // A relative path that begins with ".." lies outside this medium, and "." is the mount
        // folder itself.
        if (!inside.empty() && *inside.begin() != ".." && inside != ".") {
            return medium + "/" + inside.generic_string();
        }
    }
    return {};
}

bool checkIsInternalFlash(std::string text) {
    if (text.find(get_mount_points()[3]) != std::string::npos) {
        zek::log::trace(ZEK_LOG_LOC, "moved to internal flash");
        return true;
    }
    zek::log::trace(ZEK_LOG_LOC, "moved to external memory");
    return false;
}

// Judges the text alone and does not touch the disk. It stops at the first fault and records that
// one: "default/a/" fails on the empty element after its last slash, while "media_usb" by itself
// passes.
bool checkPathValidity(const std::string& path, ErrorStructVector& errors) {
    zek::log::trace(ZEK_LOG_LOC, "checkPathValidity(path='{}', ...)", path);
    const auto elements = splitPath(path);
    const auto& media = get_mount_points();
    if (std::find(media.begin(), media.end(), elements.front()) == media.end()) {
        addPathError(errors, ": path should start with mountpoint");
        return false;
    }
    for (const auto& element : elements) {
        zek::log::trace(ZEK_LOG_LOC, "path element = '{}'", element);
        if (element.empty() || element == ".") {
            addPathError(errors, ": invalid field . or end /");
            return false;
        }
        if (element == "..") {
            addPathError(errors, ": invalid field ..");
            return false;
        }
    }
    return true;
}

// `realPath` need not exist, but the mount folder must. Both are compared with their links
// resolved, and the mount folder counts as inside itself.
bool isInsideMedium(const std::string& medium, const std::string& realPath) {
    std::string folder;
    getMountPointFromWildCard(medium, folder);
    if (folder.empty() || realPath.empty()) {
        return false;
    }
    // A mount folder that does not resolve holds nothing.
    std::error_code ec;
    const auto mount = stdfs::canonical(folder, ec);
    return !ec && isWithin(canonicalForm(realPath), mount);
}

// Turns "media_usb/logs/a.txt" into the real path below the medium's mount folder. `path` is
// overwritten on success and left as it was on failure, when one error is added.
bool sanitizePath(std::string& path, ErrorStructVector& errors) {
    const auto elements = splitPath(path);
    std::string folder;
    getMountPointFromWildCard(elements.front(), folder);
    if (folder.empty()) {
        addPathError(errors, ": mount point not available");
        return false;
    }
    stdfs::path real(folder);
    for (std::size_t i = 1; i < elements.size(); ++i) {
        real /= elements[i];
    }
    if (elements.size() > 1) {
        // The folder the last element lives in, as far as it exists, must lie in the medium: a
        // link on the way must not lead out of it.
        stdfs::path above = real.parent_path();
        std::error_code ec;
        // Climbs to the nearest folder that exists, so a file may be named in folders still to be
        // made. The has_relative_path() test ends the climb at "/", whose parent is "/" again.
        while (!above.empty() && !stdfs::exists(above, ec) && above.has_relative_path()) {
            above = above.parent_path();
        }
        if (!isInsideMedium(elements.front(), above.string())) {
            zek::log::warn(ZEK_LOG_LOC, "Path leaves its medium: {}", real.string());
            addPathError(errors, ": invalid path");
            return false;
        }
    }
    zek::log::trace(ZEK_LOG_LOC, "Sanitized path: {}", real.string());
    path = real.string();
    return true;
}

// Guards marker files and the mount folders themselves, not what lies inside a mount. Two forms
// are compared: `target` is the entry as named, for operations on a link itself, and `resolved` is
// where it leads, for operations that go through it.
bool isProtectedPath(const std::string& realPath) {
    if (realPath.empty()) {
        return false;
    }
    const stdfs::path target = entryForm(realPath);
    const stdfs::path resolved = canonicalForm(realPath);
    for (const char* name : kMarkerNames) {
        // Written through, a link to a marker would replace the marker.
        const std::string marker = platform::rooted(std::string("/tmp/") + name);
        if (target == entryForm(marker) || resolved == canonicalForm(marker)) {
            return true;
        }
    }
    for (const auto& medium : get_mount_points()) {
        std::string folder;
        getMountPointFromWildCard(medium, folder);
        if (folder.empty()) {
            continue;
        }
        const auto root = canonicalForm(folder);
        // A mount folder may itself be reached by a link, so the entry naming it is compared as
        // well as the folder it leads to.
        if (target == root || target == entryForm(folder) || resolved == root) {
            return true;
        }
    }
    return false;
}

namespace {
template <class Iterator>
void collectMatches(Iterator it, const boost::regex& expression, std::list<stdfs::path>& files) {
    for (const auto& entry : it) {
        std::error_code ec;
        // A link to a regular file counts as one. An entry that cannot be examined gives false and
        // is skipped without an exception.
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        // The expression must match the whole file name: .*\.tar takes "a.tar" but not "a.tar.gz".
        // The folder part plays no role.
        if (boost::regex_match(entry.path().filename().string(), expression)) {
            // canonical() throws if the file has gone since it was listed; getMatchedFiles()
            // catches that for its callers.
            files.push_back(stdfs::canonical(entry.path()));
        }
    }
}
}  // namespace

// Opening a folder that is missing or may not be read throws, so direct callers must be ready for
// std::filesystem::filesystem_error.
void iterate_folder(const std::string& folder, const boost::regex& expression,
                    std::list<stdfs::path>& files) {
    collectMatches(stdfs::directory_iterator(folder), expression, files);
}

void iterate_folder(const std::string& folder, const boost::regex& expression, std::list<stdfs::path>& files,
                    bool recursive) {
    if (!recursive) {
        iterate_folder(folder, expression, files);
        return;
    }
    // By default this iterator does not enter folders through symbolic links, so a link back to a
    // parent cannot make the walk endless.
    collectMatches(stdfs::recursive_directory_iterator(folder), expression, files);
}

stdfs::path replaceEmptyValueOnPath(const stdfs::path& path) {
    const std::string text = path.string();
    if (text.find(' ') == std::string::npos) {
        return path;
    }
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

stdfs::path getUpdateFolderPath() {
    std::string configured;
    Configurator::instance().get_string("update.folder", configured, "/tmp");
    // The default passed above serves a setting that is absent; this handles one that is present
    // but empty.
    if (configured.empty()) {
        configured = "/tmp";
    }
    const stdfs::path folder = platform::rooted(configured);
    // A folder below the board's own is made there only once that one is checked (root's, 0700,
    // no link): no other account can have put anything on the way.
    std::string line;
    const stdfs::path own = platform::rooted(kOwnFolder);
    // ownFolder() is called just when the configured folder lies in the board's own, since &&
    // stops before it otherwise. Normalising first keeps a path with ".." from seeming to lie
    // there. An empty answer means failure, with the reason in `line`.
    if (isWithin(folder.lexically_normal(), own) && platform::ownFolder(line).empty()) {
        zek::log::error(ZEK_LOG_LOC, "Unable to create '{}' {} will use /tmp", folder.string(), line);
        return platform::rooted("/tmp");
    }
    // A line can also come with success, and is then worth a warning but no reason to fall back.
    if (!line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
    std::error_code ec;
    if (!stdfs::exists(folder, ec)) {
        // Uploaded packages are for this program only.
        const platform::MadeFolder made = platform::makeFolder(folder.string(), 0700);
        if (!made.ok) {
            zek::log::error(ZEK_LOG_LOC, "Unable to create '{}' {} will use /tmp", folder.string(),
                            made.line);
            return platform::rooted("/tmp");
        }
        if (!made.line.empty()) {
            zek::log::warn(ZEK_LOG_LOC, "{}", made.line);
        }
    }
    zek::log::debug(ZEK_LOG_LOC, "Update path: {}", folder.string());
    return folder;
}

// Tries the name as given below the update folder, then its last element alone, so
// "/home/x/pkg.bin" and "../pkg.bin" both find pkg.bin there. Nothing outside that folder is
// looked up by name.
std::optional<stdfs::path> findUpdateFile(const stdfs::path& name) {
    const stdfs::path folder = getUpdateFolderPath();
    std::error_code ec;
    // An absolute name must not reach the join below, because operator/ would then drop the folder
    // and keep the name. The search compares whole elements, so a name like "a..b" is still
    // accepted.
    if (name.is_relative() && std::find(name.begin(), name.end(), "..") == name.end()) {
        const auto candidate = folder / name;
        if (stdfs::exists(candidate, ec)) {
            return candidate;
        }
    }
    const auto last = name.filename();
    if (!last.empty() && last != "." && last != "..") {
        const auto candidate = folder / last;
        if (stdfs::exists(candidate, ec)) {
            return candidate;
        }
    }
    zek::log::error(ZEK_LOG_LOC, "Unable to find update file {} in {}", name.string(), folder.string());
    return std::nullopt;
}

// On false `folder` has been emptied. True says that a path is configured, not that the folder
// exists.
bool getSSLCertificateFolder(stdfs::path& folder) {
    const std::string configured = Configurator::instance().getPathFromConfig("folders.ssl");
    folder = configured.empty() ? stdfs::path() : stdfs::path(platform::rooted(configured));
    if (configured.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "nginx SSL dir path is empty");
        return false;
    }
    return true;
}

namespace zek {
// Files found before an exception are still returned, because the list is filled by reference. An
// empty list can therefore mean no match or a failed search, and the log tells them apart.
std::list<stdfs::path> getMatchedFiles(const stdfs::path& folder, const boost::regex& expression,
                                       bool recursive) {
    std::list<stdfs::path> files;
    try {
        iterate_folder(folder.string(), expression, files, recursive);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} search path='{}'", e.what(), folder.string());
    }
    return files;
}
}  // namespace zek
