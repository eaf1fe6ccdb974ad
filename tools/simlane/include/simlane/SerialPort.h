#pragma once

#include <string>

#include "simlane/Messages.h"

namespace simlane {

// The modem's AT command port.
class SerialPort {
  public:
    // What SendReceive saw.
    enum Result { kWriteFailed = 0, kNotOpen = 1, kError = 2, kSilent = 3, kOk = 4 };

    explicit SerialPort(Messages& messages) : _messages(messages) {}
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The path as given (the root folder is put in front); false when it cannot be opened.
    bool Open(const std::string& path);
    // Writes the command and a CR and collects the reply until "OK", "ERROR" or the time-out.
    int SendReceive(const std::string& command, std::string& reply, int timeoutMs = 2000);
    int fd() const { return _fd; }

  private:
    void reopen();

    Messages& _messages;
    std::string _path;
    int _fd = -1;
};

}  // namespace simlane
