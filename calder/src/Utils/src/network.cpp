#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "logger/log.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace {
const char* const kLeaseFile = "/tmp/dhcp.leases";
const char* const kMacTableFile = "/tmp/br1.macs";
const char* const kUsbPortFile = "/sys/class/net/usb0/brport/port_no";

// Far beyond a USB port's few leases and a bridge's few dozen addresses; a larger file is read
// only this far.
constexpr std::size_t kTableBytes = 256u << 10;

// The lease file decides a login without a password: only one that root or this program's own
// user owns, that nobody else may write and that is no link counts. The file read is the file
// looked at, opened without waiting on a FIFO, and in /tmp only a file of that one name.
bool readTrusted(const std::string& path, std::string& text) {
    const int fd = platform::openRegularFile(path, O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool trusted = ::fstat(fd, &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && platform::readHead(fd, text, kTableBytes);
    ::close(fd);
    return trusted;
}

// The bridge's MAC table, written whole into place: a fixed name in a world-writable folder is
// never opened for writing, and what another account put there (a folder say) is set aside.
void refreshMacTable(const std::string& path) {
    const auto result = platform::commandRunner().captureProgram({"brctl", "showmacs", "br1"});
    const platform::FileWrite written = platform::replaceFile(path, result.output);
    for (const auto& line : written.setAside) {
        zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
}

// The first line of a text whose field `keyIndex` is key, searched up to the first line with fewer
// than `count` white-space-separated fields; its first `count` fields.
bool findLine(const std::string& text, std::size_t count, std::size_t keyIndex, const std::string& key,
              std::vector<std::string>& fields) {
    std::istringstream in(text);
    std::string line;
    while (in && std::getline(in, line)) {
        std::istringstream words(line);
        fields.clear();
        std::string word;
        while (fields.size() < count && words >> word) {
            fields.push_back(word);
        }
        if (fields.size() < count)
            return false;
        if (fields[keyIndex] == key)
            return true;
    }
    return false;
}

// The head of a table file; false when it is no regular file that can be read.
bool tableText(const std::string& file, std::string& text) {
    return platform::readRegularFileHead(file, text, kTableBytes, O_NOFOLLOW);
}
}  // namespace

bool getMacByIpLease(const std::string& file, const std::string& address, std::string& mac) {
    std::vector<std::string> f;
    std::string text;
    if (!tableText(file, text) || !findLine(text, 4, 2, address, f))
        return false;
    mac = f[1];
    return true;
}

bool getPortByMac(const std::string& file, const std::string& mac, int& port) {
    std::vector<std::string> f;
    std::string text;
    if (!tableText(file, text) || !findLine(text, 3, 1, mac, f))
        return false;
    char* end = nullptr;
    const long value = std::strtol(f[0].c_str(), &end, 10);
    if (end == f[0].c_str())
        return false;
    port = static_cast<int>(value);
    return true;
}

bool getPortByName(const std::string& file, int& port) {
    // A kernel line file: one number.
    std::string text;
    if (!platform::readRegularFileHead(file, text, 4096))
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (end == text.c_str())
        return false;
    port = static_cast<int>(value);
    return true;
}

bool isIpFromUsb(const std::string& address) {
    const std::string leases = platform::rooted(kLeaseFile);
    std::string mac;
    std::vector<std::string> lease;
    std::string text;
    if (!readTrusted(leases, text) || !findLine(text, 4, 2, address, lease)) {
        return false;
    }
    mac = lease[1];
    // Calls may overlap: one refresh and its read at a time.
    static std::mutex tableLock;
    int clientPort = 0;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        const std::string table = platform::rooted(kMacTableFile);
        refreshMacTable(table);
        if (!getPortByMac(table, mac, clientPort))
            return false;
    }
    int usbPort = 0;
    if (!getPortByName(platform::rooted(kUsbPortFile), usbPort))
        return false;
    return clientPort == usbPort;
}

std::string getHeaderValueByName(const std::string& name, const std::string& block) {
    std::istringstream in(block);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "\r")
            break;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (line.compare(0, colon, name) == 0) {
            return line.substr(colon + 1);
        }
    }
    return {};
}
