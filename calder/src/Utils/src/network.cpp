#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {
const char* const kLeaseFile = "/tmp/dhcp.leases";
const char* const kMacTableFile = "/tmp/br1.macs";
const char* const kUsbPortFile = "/sys/class/net/usb0/brport/port_no";

// The lease file decides a login without a password: only one that root or this program's own
// user owns, that nobody else may write and that is no link counts.
bool trustedFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The bridge's MAC table, written whole into place: a fixed name in a world-writable folder is
// never opened for writing.
void refreshMacTable(const std::string& path) {
    const auto result = platform::commandRunner().captureProgram({"brctl", "showmacs", "br1"});
    zek::writeWholeFile(path, result.output);
}

// The first line of a file whose field `keyIndex` is key, searched up to the first line with fewer
// than `count` white-space-separated fields; its first `count` fields.
bool findLine(const std::string& file, std::size_t count, std::size_t keyIndex, const std::string& key,
              std::vector<std::string>& fields) {
    std::ifstream in(file);
    std::string line;
    while (in && std::getline(in, line)) {
        std::istringstream words(line);
        fields.clear();
        std::string word;
        while (fields.size() < count && words >> word) {
            fields.push_back(word);
        }
        if (fields.size() < count) return false;
        if (fields[keyIndex] == key) return true;
    }
    return false;
}
}  // namespace

bool getMacByIpLease(const std::string& file, const std::string& address, std::string& mac) {
    std::vector<std::string> f;
    if (!findLine(file, 4, 2, address, f)) return false;
    mac = f[1];
    return true;
}

bool getPortByMac(const std::string& file, const std::string& mac, int& port) {
    std::vector<std::string> f;
    if (!findLine(file, 3, 1, mac, f)) return false;
    char* end = nullptr;
    const long value = std::strtol(f[0].c_str(), &end, 10);
    if (end == f[0].c_str()) return false;
    port = static_cast<int>(value);
    return true;
}

bool getPortByName(const std::string& file, int& port) {
    std::string text;
    if (!zek::readWholeFile(file, text)) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (end == text.c_str()) return false;
    port = static_cast<int>(value);
    return true;
}

bool isIpFromUsb(const std::string& address) {
    const std::string leases = platform::rooted(kLeaseFile);
    std::string mac;
    if (!trustedFile(leases) || !getMacByIpLease(leases, address, mac)) {
        return false;
    }
    // Calls may overlap: one refresh and its read at a time.
    static std::mutex tableLock;
    int clientPort = 0;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        const std::string table = platform::rooted(kMacTableFile);
        refreshMacTable(table);
        if (!getPortByMac(table, mac, clientPort)) return false;
    }
    int usbPort = 0;
    if (!getPortByName(platform::rooted(kUsbPortFile), usbPort)) return false;
    return clientPort == usbPort;
}

std::string getHeaderValueByName(const std::string& name, const std::string& block) {
    std::istringstream in(block);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "\r") break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (line.compare(0, colon, name) == 0) {
            return line.substr(colon + 1);
        }
    }
    return {};
}
