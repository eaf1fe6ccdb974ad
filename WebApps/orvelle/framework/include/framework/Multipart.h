#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/Http.h"

namespace orvelle::framework {

// An uploaded file waiting in the spool folder; removed with the request unless moved away.
struct UploadedFile {
    std::string field;     // the form field's name
    std::string filename;  // as the browser gave it
    std::string mimeType;
    std::string path;  // in the spool folder
    std::size_t size = 0;
};

// Reads a multipart/form-data body piece by piece: fields into `fields` (each at most
// kFieldLimit bytes), files streamed into new files of the spool folder.
class MultipartParser {
  public:
    static constexpr std::size_t kFieldLimit = 64 * 1024;
    enum class State { ok, tooLarge, malformed };

    MultipartParser(const std::string& boundary, const std::string& spoolFolder);
    ~MultipartParser();
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;

    // False once the body is refused (see state()).
    bool feed(const char* data, std::size_t size);
    // True when the closing delimiter was seen and nothing was refused.
    bool finish();
    State state() const { return _state; }

    FormValues fields;
    std::vector<UploadedFile> files;

  private:
    bool fail(State state);
    bool startPart(const std::string& headers);
    bool emit(const char* data, std::size_t size);
    void endPart();

    enum class Step { preamble, headers, body, afterDelimiter, done };
    std::string _delimiter;  // "\r\n--" + boundary
    std::string _spool;
    std::string _buffer;
    Step _step = Step::preamble;
    State _state = State::ok;
    bool _isFile = false;
    int _fd = -1;
    std::string _name;
    std::string _value;
};

}  // namespace orvelle::framework
