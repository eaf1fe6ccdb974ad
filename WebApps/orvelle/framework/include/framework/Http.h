#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::framework {

// Form and query values in arrival order; one name may come several times (multiple selects).
using FormValues = std::vector<std::pair<std::string, std::string>>;

// "%41+b" -> "A b"; a malformed escape is kept as it stands.
std::string urlDecode(std::string_view text, bool plusIsSpace = true);
std::string urlEncode(std::string_view text);
// "a=1&b=&c" -> (a,1) (b,"") (c,""); empty pieces are skipped.
FormValues parseUrlEncoded(std::string_view text);

// ASCII letters made lower case.
std::string asciiLower(std::string text);

// The one HTML-escaping helper of the views: & < > " ' become entities.
std::string escapeHtml(std::string_view text);

// True when the text can stand in a header value: no CR, LF or NUL.
bool isSafeHeaderValue(std::string_view text);
// A file name for a Content-Disposition header: quotes, backslashes and control characters dropped.
std::string attachmentName(std::string_view name);

// The media type of a Content-Type value, lower-cased, without parameters.
std::string mediaType(std::string_view contentType);
// A parameter of a header value ("boundary" of multipart/form-data), unquoted; empty when absent.
std::string headerParameter(std::string_view value, std::string_view name);

}  // namespace orvelle::framework
