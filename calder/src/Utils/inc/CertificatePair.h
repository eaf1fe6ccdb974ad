// The front web server's key and certificate, which nginx reads together and so must always find
// as one pair. The folder holds each pair in a folder of its own ("nginx.pair.XXXXXX", files
// "nginx.key" and "nginx.crt"); the link "nginx.pair" names the pair in use and "nginx.pair.last"
// the one before it, and the names nginx and the pages read, "nginx.key" and "nginx.crt", are
// links through "nginx.pair". A switch is one rename of that link, so a crash or a power cut at any
// point leaves the old pair or the new one whole.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace certificate_pair {

inline constexpr const char* kKey = "nginx.key";
inline constexpr const char* kCertificate = "nginx.crt";

// A name in the certificate folder that belongs to the installed pair or to its temporaries: no
// upload may take it.
bool reservedName(const std::string& name);

// The PEM key (without a passphrase) and the PEM certificate belong together.
bool textsMatch(const std::string& key, const std::string& certificate);
// The same for the files the paths lead to; false when either cannot be read.
bool filesMatch(const std::filesystem::path& key, const std::filesystem::path& certificate);

// The certificates a pair's file may hold after the server's own, and their size in all: each
// handshake sends them, and a client takes no more than 100 KiB (OpenSSL's bound).
inline constexpr std::size_t kMaxChainCertificates = 8;
inline constexpr std::size_t kMaxChainBytes = 32 * 1024;

// How nginx's configuration sets up its TLS server: its ssl_protocols and ssl_ciphers (the curves
// are nginx's default, the library's own).
struct ServerPolicy {
    std::string protocols = "TLSv1 TLSv1.1 TLSv1.2";  // nginx's defaults (1.22)
    std::string ciphers = "HIGH:!aNULL:!MD5";
    // The first ssl_protocols and ssl_ciphers of nginx's configuration file; its defaults for what
    // it does not set, or when it cannot be read.
    static ServerPolicy fromFile(const std::filesystem::path& nginxConf);
    // The configuration that calder's settings name (files.nginx_conf).
    static ServerPolicy configured();
};

// Why the certificate is outside its validity by the clock now ("the certificate has expired
// (...)", "the certificate is not valid before ..."), empty when it is inside it.
std::string validityRefusal(const std::string& certificate);

// Why nginx would not serve the pair, or no client could use it, empty when it would: the TLS
// library it uses loads the certificate (and the chain after it in the file, at most
// kMaxChainCertificates and kMaxChainBytes) and the key into a server context as nginx does, under
// the system's configuration and default security level (key size, signature digest, curve), and
// checks that they belong together; then that context, set up as `policy` says, makes a handshake in
// memory with a client at the library's defaults (as curl, Python's ssl and openssl s_client are,
// none of them verifying here). The reason is the library's ("certificate: ee key too small",
// "private key: key values mismatch", "TLS handshake: no shared cipher").
std::string refusal(const std::string& key, const std::string& certificate,
                    const ServerPolicy& policy = ServerPolicy::configured());
// The same for the files the paths lead to.
std::string fileRefusal(const std::filesystem::path& key, const std::filesystem::path& certificate,
                        const ServerPolicy& policy = ServerPolicy::configured());

enum class Result { installed, noSpace, failed };

// Writes the pair into a fresh folder, syncs it and switches to it. The pair in use until then
// becomes the last good one. noSpace when the file system is full (the old pair stays).
Result install(const std::filesystem::path& folder, const std::string& key, const std::string& certificate);

// At start: with either name missing, a fresh self-signed pair from `subject` (as at the first
// start); a pair that nginx would not serve (see refusal) is replaced by the last good pair, else by
// a fresh self-signed one, with one line in the log; a pair put there by hand as two files is
// taken into a folder of its own. False when no pair could be put in place.
bool prepare(const std::filesystem::path& folder, const std::map<std::string, std::string>& subject,
             int days);

// Removes what an install or a start cut off left in the folder: pair folders and links that
// nothing names. Adds the paths to `removed`.
void removeLeftovers(const std::filesystem::path& folder, std::vector<std::string>& removed);

}  // namespace certificate_pair
