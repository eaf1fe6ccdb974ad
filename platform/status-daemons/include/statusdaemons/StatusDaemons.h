#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mxipc/MXIPC.h"

// The three status daemons in one process. The values file (key = value lines, read again for
// every request, so a test changes the answers by rewriting it) says what they report:
//   gprs.<field> for the modem statistics (fields as the message names them, e.g. gprs.signal_strength),
//   server.connected, server.address (dotted), vpn.connected, vpn.time_in_state, vpn.status,
//   port.<n> = function,received,transmitted,message for the serial daemon's stats reply,
//   silent = seriald statusd openvpnd serial (those named do not answer).
class StatusDaemons {
  public:
    StatusDaemons(std::string valuesFile, std::string serialSocket);
    ~StatusDaemons();
    // Opens the endpoints; false (with the reason) when one cannot be had.
    bool open(std::string& problem);
    // Serves until stop() is called.
    void run();
    void stop() { _stop = true; }

    static std::map<std::string, std::string> readValues(const std::string& path);

  private:
    class Handler;
    std::string _valuesFile, _serialSocket;
    std::unique_ptr<Handler> _handler;
    std::vector<std::unique_ptr<cMXIPC>> _endpoints;
    int _serialFd = -1;
    std::atomic<bool> _stop{false};
};
