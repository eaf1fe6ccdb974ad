// The texts at the start of an upload: the Content-Length header, and the head of the one part of
// a multipart/form-data body (its boundary line, its header lines and the file name they give).
// Pure functions over texts, so that they can be checked and fuzzed without a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IReceiveInterface.h"

namespace upload {

// A Content-Length as an unsigned 64-bit decimal number, as std::stoull reads it (leading blanks
// and a sign accepted, a negative number wraps); false with the conversion's error text.
bool parseContentLength(const std::string& text, std::uint64_t& value, std::string& error);

// The text up to and including the next LF of data from offset on (all of it without an LF).
std::string_view safeGetLine(std::string_view data, std::size_t offset);

// The attribute of a header value made of ";"-separated attributes (name case-insensitive, value
// unquoted and percent-decoded, a "+" kept); false when the value has no such attribute.
bool headerAttribute(const std::string& value, const std::string& name, std::string& out);

// The name an uploaded file is stored under: the filename attribute after its last "/". Empty when
// that leaves nothing usable: an empty text, "." or "..", or a name with a NUL byte in it (which
// the file system would cut short, past every check of the name).
std::string storedFileName(const std::string& filenameAttribute);

struct PartHead {
    std::size_t boundaryLine = 0;  // bytes of the boundary line with its line end
    std::size_t headBytes = 0;     // bytes of the header lines with the empty line that ends them
    bool complete = false;         // the empty line was found
    HeaderMap headers;
};

// Splits the start of a body into the boundary line and the part's header lines.
PartHead parsePartHead(std::string_view body);

}  // namespace upload
