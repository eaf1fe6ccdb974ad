#include "zek_util/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/AppendFile.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace zek_util::system {

namespace {
const char* const kBarcodeAsnPath = "/etc/zek/barcode_asn";
// The identity files hold a line; the product file a few short tables.
constexpr std::size_t kMaxLineFileBytes = 4096;
constexpr std::size_t kMaxProductFileBytes = 64 * 1024;

// Read as every start file: a FIFO, a folder or an endless device in its place is set aside with a
// line on standard error (the program's log) instead of holding the caller.
platform::StartFileState readFile(const std::string& path, std::size_t maxBytes, std::string& text) {
    const platform::StartFileRead read = platform::readStartFile(path, maxBytes, text);
    const int cause = errno;
    if (!read.line.empty())
        std::fprintf(stderr, "%s\n", read.line.c_str());
    errno = cause;
    return read.state;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}
}  // namespace

std::string GetDeviceID(int& status) {
    std::string text;
    switch (readFile(platform::rooted("/etc/zek/device_id"), kMaxLineFileBytes, text)) {
        case platform::StartFileState::missing:
            status = 1;
            return {};
        case platform::StartFileState::damaged:
            status = 2;
            return {};
        case platform::StartFileState::read:
            break;
    }
    status = 0;
    return firstLine(text);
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

namespace {

// The unit's serial as its product file states it: `serial_number` of the [receiver] table of
// /home/root/config/<device id>.toml. Empty when any of it is missing.
std::string productFileSerial() {
    int status = 0;
    const std::string id = GetDeviceID(status);
    if (status != 0 || id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos)
        return {};
    std::string text;
    readFile(platform::rooted("/home/root/config/" + id + ".toml"), kMaxProductFileBytes, text);
    std::istringstream in(text);
    std::string line;
    bool receiver = false;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line[first] == '[') {
            receiver = line.compare(first, 10, "[receiver]") == 0;
            continue;
        }
        if (!receiver || line.compare(first, 13, "serial_number") != 0)
            continue;
        const auto open = line.find('"', first);
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos)
            return line.substr(open + 1, close - open - 1);
    }
    return {};
}

}  // namespace

std::string GetBarcodeASN(std::string* error) {
    // One the service page stored wins; before any, the product file's serial stands for the
    // number the board's barcode store would hold.
    const std::string path = platform::rooted(kBarcodeAsnPath);
    std::string text;
    if (readFile(path, kMaxLineFileBytes, text) != platform::StartFileState::read) {
        const int cause = errno;
        if (std::string serial = productFileSerial(); !serial.empty())
            return serial;
        if (error)
            *error = "cannot read " + path + ": " + std::strerror(cause);
        return {};
    }
    return firstLine(text);
}

bool SetBarcodeASN(const std::string& asn, std::string* note) {
    std::string said;
    const auto say = [&said](const std::string& line) {
        if (line.empty())
            return;
        said += said.empty() ? line : "; " + line;
    };
    bool done = false;
    if (asn.find('\n') != std::string::npos) {
        say("an assembly SN is one line");
    } else {
        const std::string path = platform::rooted(kBarcodeAsnPath);
        say(platform::makeFolder(platform::folderOf(path), 0755).line);
        // Made afresh beside it and renamed, so a power loss leaves the old serial or the new one.
        // What stands at either name that is no regular file of its own (a FIFO, a link, a second
        // name of a file elsewhere, a folder) goes aside first: nothing is written through it.
        platform::ReplaceOptions options;
        options.side = path + ".tmp";
        options.mode = 0644;
        say(platform::setAsideUnlessRegular(options.side));
        say(platform::setAsideUnlessRegular(path));
        const platform::FileWrite wrote = platform::replaceFile(path, asn + "\n", options);
        for (const std::string& line : wrote.setAside)
            say(line);
        if (!wrote)
            say("Unable to store the assembly SN in " + path + ": " + wrote.error);
        done = wrote.done;
    }
    if (note)
        *note = said;
    else if (!said.empty())
        std::fprintf(stderr, "%s\n", said.c_str());
    return done;
}

}  // namespace zek_util::system
