#include "tolkInterpreter/ReplyFraming.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace {

// One slot per number from 1; numbers left without a text by the table get the generic text.
const char* const kErrorTexts[] = {
    "wrong command",                   // 1
    "1st parameter missed",            // 2
    "wrong 1st parameter",             // 3
    "value missed",                    // 4
    "value out of range",              // 5
    "2nd parameter missed",            // 6
    "wrong 2nd parameter",             // 7
    "wrong file name",                 // 8
    "file open error",                 // 9
    "file system not mounted",         // 10
    "file read error",                 // 11
    "file already exists",             // 12
    "data transfer open",              // 13
    "can't create file",               // 14
    "terminated by user",              // 15
    "wrong receiver id",               // 16
    nullptr,                           // 17
    "bad option date",                 // 18
    "bad option value",                // 19
    "access denied",                   // 20
    nullptr,                           // 21
    "operation in progress",           // 22
    "no file system device",           // 23
    "dup loop",                        // 24
    "not supported",                   // 25
    "can't remove file",               // 26
    "device is not accessible",        // 27
    "broken file",                     // 28
    "wrong hardware version",          // 29
    "incompatible file version",       // 30
    "file write error",                // 31
    "data transfer error",             // 32
    "can't lock",                      // 33
    "no valid mass storage found",     // 34
    "can't create work directory",     // 35
    "file system not supported",       // 36
    "file not found",                  // 37
    "can't copy onto itself",          // 38
    "device is write protected",       // 39
    "device busy",                     // 40
    "invalid file length",             // 41
    "data transfer delay",             // 42
    "logs write rate overrun",         // 43
    "feature under development",       // 44
    "process interrupt failure",       // 45
    "folder not exists",               // 46
    "configuration incomplete",        // 47
    "checksum error",                  // 48
    "read-only parameter",             // 49
    "wrong service code received",     // 50
    "unable to retrieve sourcetable",  // 51
    "input is too long",               // 52
};
constexpr int kTableSize = static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));
const char* const kGenericText = "unknown error";

}  // namespace

const char* get_ermsg_str(int number) {
    if (number < 1 || number > kTableSize) {
        return nullptr;
    }
    return kErrorTexts[number - 1];
}

int get_ermsg_data(int number, const char* tag, void* buffer) {
    const char* text = get_ermsg_str(number);
    if (text == nullptr) {
        text = kGenericText;
    }
    const std::string body = fmt::format("{}{{{},,{}}}", tag != nullptr ? tag : "", number, text);
    const int size = static_cast<int>(body.size()) + 1;
    if (buffer != nullptr) {
        std::memcpy(buffer, body.c_str(), static_cast<std::size_t>(size));
    }
    return size;
}

namespace zek::tolk {

std::string er_string(int number, const std::string& tag) {
    const char* t = tag.empty() ? nullptr : tag.c_str();
    const int size = get_ermsg_data(number, t, nullptr);
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    get_ermsg_data(number, t, buffer.data());
    const std::string body(buffer.data());
    return fmt::format("ER{:03X}{}", body.size(), body);
}

std::string er_string(int number, const std::string& tag, const std::string& text) {
    const std::string body = fmt::format("{}{{{},,{}}}", tag, number, text);
    return fmt::format("ER{:03X}{}", body.size(), body);
}

}  // namespace zek::tolk
