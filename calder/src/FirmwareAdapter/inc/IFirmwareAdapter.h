// The receiver link as the request managers see it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

class ConnectionAdapter;
class IParser;

class IFirmwareAdapter {
  public:
    virtual ~IFirmwareAdapter() = default;
    virtual boost::asio::io_context& getIOService() = 0;
    virtual int getStatus() { return 13; }
    // Queues one command line; returns the status it read (the line is dropped unless the link
    // takes lines, see ConnectionAdapter::EConnectionStatus).
    virtual int pushRequest(const std::string& /*text*/, bool /*connectedOnly*/) { return 13; }
    virtual ConnectionAdapter* getConnectionAdapter() = 0;
    // The current reply parser, read under the parser lock (shared).
    virtual IParser* getParser() = 0;
    // The six response signals as subscribers should hold them: they stay valid when the link
    // replaces its parser. A link that never replaces it gives its parser.
    virtual IParser* getSignals() { return getParser(); }
    // Puts a radio-modem reply parser in place of the current one (a terminal talks to the radio
    // through the receiver), and the TOLK parser back.
    virtual void installModemParser() {}
    virtual void restoreTolkParser() {}
    // Password (line ends removed), port, host.
    virtual std::vector<std::string> getAddress() = 0;
    virtual void setAddress(std::string host, std::string port, std::string password) = 0;
};
