#pragma once

#include <cstdint>

// Outcome of every calibration-core routine: 0 or above is success (some return a count).
using XM_Error_Type = std::int32_t;

enum : XM_Error_Type {
    XM_OK = 0,
    XM_ERROR_GENERAL = -1,
    XM_ERROR_INVALID_PARAMETER = -2,
    XM_ERROR_NOT_INITIALIZED = -3,
    XM_ERROR_ACCESS_DENIED = -4,
    XM_ERROR_NOT_FOUND = -5,
    XM_ERROR_INVALID_CONFIGURATION = -6,
    XM_ERROR_FILE_READING = -7,
    XM_ERROR_FILE_WRITING = -8,
    XM_ERROR_INVALID_TIMESTAMP = -9,
    XM_ERROR_NOT_ENOUGH_INPUT_DATA = -10,
    XM_ERROR_NOT_IMPLEMENTED = -11,
    XM_ERROR_NOT_ENOUGH_SPACE = -12,
    XM_ERROR_CRC = -13,
    XM_ERROR_OUT_OF_RANGE = -14,
    XM_ERROR_UNEXPECTED_DATA_TYPE = -15,
    XM_ERROR_NO_MATCHING_VALUE = -16,
    XM_ERROR_TOO_MANY_VALUES_MATCH = -17,
    XM_ERROR_FUNCTIONALITY_NOT_AVAILABLE = -18,
    XM_ERROR_INCORRECT_DEVICE_POSITIONING = -19,
};

// The sentence for log lines; "OK (no error)" for every success code.
const char* XM_Get_Return_Code_Text_Description(XM_Error_Type code);
// The short identifier the TOLK interface reports; "unknown_error" for positive codes too.
const char* XM_Get_Return_Code_Text_Description_For_TOLK(XM_Error_Type code);
