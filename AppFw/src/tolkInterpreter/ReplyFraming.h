#pragma once

#include <string>

#include "util/TolkReply.h"

namespace zek::tolk {

// Error numbers of "ER" replies.
enum tolk_er_codes : int {
    ER_OK = 0,
    ER_WRONG_COMMAND = 1,
    ER_1ST_PARAM_MISSED = 2,
    ER_WRONG_1ST_PARAM = 3,
    ER_VALUE_MISSED = 4,
    ER_OUT_OF_RANGE = 5,
    ER_2ND_PARAM_MISSED = 6,
    ER_WRONG_2ND_PARAM = 7,
    ER_WRONG_FILE_NAME = 8,
    ER_FILE_READ = 11,
    ER_CANT_CREATE_FILE = 14,
    ER_WRONG_RECEIVER_ID = 16,
    ER_BAD_OPTION_VALUE = 19,
    ER_OPERATION_IN_PROGRESS = 22,
    ER_NOT_SUPPORTED = 25,
    ER_CANT_REMOVE_FILE = 26,
    ER_DEVICE_NOT_ACCESSIBLE = 27,
    ER_BROKEN_FILE = 28,
    ER_FILE_WRITE = 31,
    ER_FILE_NOT_FOUND = 37,
    ER_DEVICE_BUSY = 40,
    ER_CHECKSUM = 48,
    ER_READ_ONLY = 49,
    ER_INPUT_TOO_LONG = 52,
};

// "ER", three upper-case hex digits of the body length, then tag{number,,text}. Every number
// gets a frame: one without a text of its own carries a generic text.
std::string er_string(int number, const std::string& tag);
// The same with a text of its own in place of the number's.
std::string er_string(int number, const std::string& tag, const std::string& text);

}  // namespace zek::tolk

// Size of the error body tag{number,,text} with its terminating NUL, written to buffer when it
// is not null; a null tag counts as empty.
int get_ermsg_data(int number, const char* tag, void* buffer);
// The text of an error number; null for none.
const char* get_ermsg_str(int number);
