/*
 * Splits a multipart/form-data body that arrives in pieces into form fields, kept in memory, and
 * uploaded files, written to the spool folder. feed() appends each piece to _buffer and moves
 * through the steps until it needs more data or has seen the closing delimiter. startPart() sets
 * up where a part goes, emit() adds content to it and endPart() completes it. A failure is final:
 * feed() then takes nothing more. finish() is called after the last piece and tells whether the
 * body was complete.
 */
#include "framework/Multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include "platform/OpenFile.h"

namespace orvelle::framework {

namespace {

// Applies while the blank line that ends a part's headers has not come yet, so _buffer cannot grow
// without end in that step.
constexpr std::size_t kHeaderLimit = 16 * 1024;

}  // namespace

// An unusable boundary does not throw here; feed() and finish() then return false.
MultipartParser::MultipartParser(const std::string& boundary, const std::string& spoolFolder)
    : _delimiter("\r\n--" + boundary), _spool(spoolFolder), _buffer("\r\n") {
    // The first delimiter may stand at the very start, without the line break before it.
    if (boundary.empty() || boundary.size() > 200)
        _state = State::malformed;
}

MultipartParser::~MultipartParser() {
    if (_fd >= 0)
        ::close(_fd);
}

// Closes an open spool file at once and returns false, so that callers can end with it. The entry
// in files stays, because the file is still on disk and whoever takes files has to remove it.
bool MultipartParser::fail(State state) {
    _state = state;
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    return false;
}

bool MultipartParser::startPart(const std::string& headers) {
    std::string disposition, type;
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(at, end - at);
        // On the last line this goes beyond the size, which ends the loop.
        at = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = asciiLower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (name == "content-disposition")
            disposition = value;
        else if (name == "content-type")
            type = value;
    }
    // A part without a Content-Disposition header leaves the text empty and is refused here too.
    if (asciiLower(disposition.substr(0, 9)) != "form-data")
        return fail(State::malformed);
    _name = headerParameter(disposition, "name");
    _value.clear();
    _isFile = disposition.find("filename=") != std::string::npos;
    if (!_isFile)
        return true;
    if (_spool.empty())
        return fail(State::malformed);
    // The counter is shared by the parsers of this process, and the process number is part of the
    // name, so parallel uploads get different paths.
    static std::atomic<unsigned long> counter{0};
    UploadedFile file;
    file.field = _name;
    file.filename = headerParameter(disposition, "filename");
    file.mimeType = type;
    file.path = _spool + "/upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    _fd = platform::openFreshFile(file.path, 0600);
    if (_fd < 0)
        return fail(State::malformed);
    // Entered only once the open succeeded; emit() relies on the current file being the last
    // entry.
    files.push_back(file);
    return true;
}

bool MultipartParser::emit(const char* data, std::size_t size) {
    if (size == 0)
        return true;
    if (!_isFile) {
        // Checked before appending, so a field that comes in many pieces is held to the same limit
        // as one that comes whole.
        if (_value.size() + size > kFieldLimit)
            return fail(State::tooLarge);
        _value.append(data, size);
        return true;
    }
    std::size_t done = 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (done < size) {
        const ssize_t n = ::write(_fd, data + done, size - done);
        if (n <= 0)
            return fail(State::malformed);
        done += static_cast<std::size_t>(n);
    }
    files.back().size += size;
    return true;
}

void MultipartParser::endPart() {
    if (_isFile) {
        ::close(_fd);
        _fd = -1;
    } else {
        fields.emplace_back(_name, _value);
    }
}

// Returns false once the body is refused; true means only that nothing is wrong so far.
bool MultipartParser::feed(const char* data, std::size_t size) {
    if (_state != State::ok)
        return false;
    _buffer.append(data, size);
    for (;;) {
        switch (_step) {
            case Step::preamble: {
                const auto at = _buffer.find(_delimiter);
                if (at == std::string::npos) {
                    // Keep only what could still begin the delimiter.
                    if (_buffer.size() > _delimiter.size())
                        _buffer.erase(0, _buffer.size() - _delimiter.size());
                    return true;
                }
                _buffer.erase(0, at + _delimiter.size());
                _step = Step::afterDelimiter;
                break;
            }
            case Step::afterDelimiter: {
                // The two bytes that tell the closing delimiter from one before another part may
                // come only with the next piece.
                if (_buffer.size() < 2)
                    return true;
                if (_buffer.compare(0, 2, "--") == 0) {
                    _step = Step::done;
                    _buffer.clear();
                    return true;
                }
                if (_buffer.compare(0, 2, "\r\n") != 0)
                    return fail(State::malformed);
                _buffer.erase(0, 2);
                _step = Step::headers;
                break;
            }
            case Step::headers: {
                const auto end = _buffer.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (_buffer.size() > kHeaderLimit)
                        return fail(State::tooLarge);
                    return true;
                }
                if (!startPart(_buffer.substr(0, end)))
                    return false;
                _buffer.erase(0, end + 4);
                _step = Step::body;
                break;
            }
            case Step::body: {
                const auto at = _buffer.find(_delimiter);
                if (at == std::string::npos) {
                    if (_buffer.size() > _delimiter.size()) {
                        // The last bytes may be a delimiter cut in two by the end of the piece, so
                        // they wait. With the delimiter "\r\n--x" (5 bytes) and 12 bytes buffered,
                        // 7 go out and 5 stay.
                        const std::size_t safe = _buffer.size() - _delimiter.size();
                        if (!emit(_buffer.data(), safe))
                            return false;
                        _buffer.erase(0, safe);
                    }
                    return true;
                }
                if (!emit(_buffer.data(), at))
                    return false;
                endPart();
                _buffer.erase(0, at + _delimiter.size());
                _step = Step::afterDelimiter;
                break;
            }
            case Step::done:
                // Whatever follows the closing delimiter is dropped.
                _buffer.clear();
                return true;
        }
    }
}

bool MultipartParser::finish() {
    // A body that stops before its closing delimiter is malformed, even if the parts so far were
    // whole.
    if (_state == State::ok && _step != Step::done)
        _state = State::malformed;
    return _state == State::ok;
}

}  // namespace orvelle::framework
