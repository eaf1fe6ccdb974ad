#include "zek_util/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace zek_util::system {

namespace {
const char* const kBarcodeAsnPath = "/etc/zek/barcode_asn";
}

std::string GetDeviceID(int& status) {
    std::ifstream in(platform::rooted("/etc/zek/device_id"));
    if (!in) {
        status = 1;
        return {};
    }
    std::string line;
    std::getline(in, line);
    status = 0;
    return line;
}

int exec(const std::string& command) {
    return platform::commandRunner().runShell(command);
}

int exec(const std::string& command, std::string& output) {
    platform::CommandResult result = platform::commandRunner().captureShell(command);
    output = std::move(result.output);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return result.status;
}

std::string GetBarcodeASN(std::string* error) {
    const std::string path = platform::rooted(kBarcodeAsnPath);
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path + ": " + std::strerror(errno);
        return {};
    }
    std::string line;
    std::getline(in, line);
    return line;
}

bool SetBarcodeASN(const std::string& asn) {
    if (asn.find('\n') != std::string::npos)
        return false;
    const std::filesystem::path path = platform::rooted(kBarcodeAsnPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written whole and renamed, so a power loss leaves the old serial or the new one.
    const std::string temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out)
            return false;
        out << asn << '\n';
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zek_util::system
