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

// Why nginx would not serve the pair, empty when it would: the TLS library it uses loads the
// certificate (and the chain after it in the file) and the key into a server context as nginx does,
// under the system's configuration and default security level (key size, signature digest, curve),
// and checks that they belong together. The reason is the library's ("certificate: ee key too
// small", "private key: key values mismatch").
std::string refusal(const std::string& key, const std::string& certificate);
// The same for the files the paths lead to.
std::string fileRefusal(const std::filesystem::path& key, const std::filesystem::path& certificate);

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
