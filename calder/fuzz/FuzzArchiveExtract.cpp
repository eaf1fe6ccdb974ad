// Fuzz target: arbitrary bytes as the firmware package whose "fwinfo.json" member is extracted
// beside it; with a first byte of 1 the rest describes one tar member (type, name, data) that is
// wrapped in a valid header. Nothing but "fwinfo.json" may ever be written, and only as a plain
// file of at most 1 MiB.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ArchiveExtract.h"

namespace fs = std::filesystem;

namespace {
const std::string& folder() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string d = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_archive_extract." +
                              std::to_string(::getpid());
        fs::create_directories(d + "/pkg");
        return d;
    }();
    return dir;
}

// Zero-padded octal and a NUL. Every value here fits its field (a checksum of 512 bytes is at most
// 130560, six digits); one that did not would make a header the input never described.
void octal(char* field, std::size_t width, std::uint64_t value) {
    const int n =
        std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    if (n < 0 || static_cast<std::size_t>(n) >= width) std::abort();
}

// One ustar member: type byte, then the name up to a NUL, then link target up to a NUL, then data.
std::string member(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return {};
    const char types[] = {'0', '1', '2', '5', '3', '6', 'x', 'L'};
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto cut = rest.find('\0');
    std::string name = cut == std::string::npos ? "fwinfo.json" : rest.substr(0, cut);
    rest = cut == std::string::npos ? rest : rest.substr(cut + 1);
    const auto cut2 = rest.find('\0');
    const std::string link = cut2 == std::string::npos ? "" : rest.substr(0, cut2);
    const std::string body = cut2 == std::string::npos ? rest : rest.substr(cut2 + 1);
    char header[512] = {};
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    octal(header + 100, 8, 0644);
    octal(header + 108, 8, 0);
    octal(header + 116, 8, 0);
    octal(header + 124, 12, body.size());
    octal(header + 136, 12, 1600000000);
    header[156] = types[data[0] % sizeof types];
    std::memcpy(header + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    octal(header + 148, 7, sum);
    std::string out(header, sizeof header);
    out += body;
    out.append((512 - body.size() % 512) % 512, '\0');
    out.append(1024, '\0');
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = folder() + "/pkg";
    const std::string package = dir + "/package.tar";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        if (size > 0 && data[0] == 1) {
            out << member(data + 1, size - 1);
        } else {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    int result = 0;
    std::make_shared<ArchiveExtract>()->state_machine(package, "fwinfo.json", result);
    if (result != 0 && result != -1) std::abort();
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name == "package.tar") continue;
        if (name != "fwinfo.json" || !entry.is_regular_file() || entry.is_symlink() ||
            fs::file_size(entry.path()) > static_cast<std::uintmax_t>(ArchiveExtract::kMaxMemberSize)) {
            std::fprintf(stderr, "unexpected file written: %s\n", name.c_str());
            std::abort();
        }
    }
    if (fs::exists(folder() + "/escaped") || fs::exists(folder() + "/fwinfo.json")) std::abort();
    std::error_code ec;
    fs::remove(dir + "/fwinfo.json", ec);
    return 0;
}
