/*
 * Turns calibration return codes into text, either a sentence or a short identifier. Both lookups
 * negate the code to index one shared table, so the order of its rows must follow the numbering of
 * the error codes, and a new code needs its row at the matching place.
 */
#include "imuSubsystem/calibration/xm_error.h"

#include <iterator>

namespace {

struct XmReturnCodeTexts {
    const char* sentence;
    const char* identifier;
};

// Indexed by -code.
constexpr XmReturnCodeTexts kXmReturnCodeTexts[] = {
    {"OK (no error)", "ok"},
    {"General error (not specified)", "general_error"},
    {"ERROR: Invalid parameter value", "invalid_parameter"},
    {"ERROR: Data which must be initialized previously are not initialized", "not_initialized"},
    {"ERROR: Access denied", "access_denied"},
    {"ERROR: An appropriate object (or value) is not found", "not_found"},
    {"ERROR: Invalid configuration", "invalid_configuration"},
    {"ERROR: A file reading error occurs", "file_reading_error"},
    {"ERROR: A file writing error occurs", "file_writing_error"},
    {"ERROR: An invalid timestamp detected", "invalid_timestamp"},
    {"ERROR: Not enough input data to provide available calculations", "not_enough_input_data"},
    {"ERROR: Functionality required is not implemented", "not_implemented"},
    {"ERROR: Not enough space (memory allocation error)", "not_enough_space"},
    {"ERROR: CRC Value Doesn't Match", "crc_error"},
    {"ERROR: Some value is out of range", "out_of_range"},
    {"ERROR: Unexpected data type detected", "unexpected_data_type"},
    {"ERROR: No matching value has been detected", "no_matching_value_has_been_detected"},
    {"ERROR: Too many values match the criterion", "too_many_values_match_the_criterion"},
    {"ERROR: The required functionality is not available", "required_functionality_is_not_available"},
    {"ERROR: Input values correspond to an incorrect device positioning (alignment, etc)",
     "input_values_correspond_to_an_incorrect_device_positioning"},
};
// With 20 rows the lowest known code is -19. The size is cast to the signed type before it is
// negated, as negating the unsigned size would wrap.
constexpr XM_Error_Type kXmLowestReturnCode = -static_cast<XM_Error_Type>(std::size(kXmReturnCodeTexts) - 1);

}  // namespace

const char* XM_Get_Return_Code_Text_Description(XM_Error_Type code) {
    if (code >= 0) {
        return kXmReturnCodeTexts[0].sentence;
    }
    // The range is tested before -code is used as an index: -19 reads the last row, -20 gives
    // "Unknown error".
    return code >= kXmLowestReturnCode ? kXmReturnCodeTexts[-code].sentence : "Unknown error";
}

const char* XM_Get_Return_Code_Text_Description_For_TOLK(XM_Error_Type code) {
    // Unlike the sentence lookup, a positive code such as 2 does not count as success here, so
    // only 0 yields "ok".
    return code <= 0 && code >= kXmLowestReturnCode ? kXmReturnCodeTexts[-code].identifier : "unknown_error";
}
