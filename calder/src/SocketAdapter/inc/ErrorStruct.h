// Error records: every failure reported to a client travels as a list of them.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace calder_errors {
// HTTP status codes.
enum EErrorType : int {
    eOk = 200,
    eNoContent = 204,
    ePartialContent = 206,
    eBadRequest = 400,
    eUnauthorized = 401,
    eForbidden = 403,
    eNotFound = 404,
    eMethodNotAllowed = 405,
    eNotAcceptable = 406,
    eRequestTimeout = 408,
    eConflict = 409,
    ePayloadTooLarge = 413,
    eTooManyRequests = 429,
    eInternalError = 500,
    eServiceUnavailable = 503,
    eInsufficientStorage = 507,
    eGatewayTimeout = 504,
};
}  // namespace calder_errors

struct ErrorStruct {
    calder_errors::EErrorType code = calder_errors::eOk;
    std::string message;
    std::string details;
};

class ErrorStructVector : public std::vector<ErrorStruct> {
  public:
    using std::vector<ErrorStruct>::vector;
    // Compact JSON array of {"message","details","code"} objects, the code as a decimal string.
    std::string getErrorList() const;
    // The same array as a value of the document (texts copied).
    bool getRapidJsonError(rapidjson::Document& document, rapidjson::Value& value) const;
};
