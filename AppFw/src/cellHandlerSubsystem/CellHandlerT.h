#pragma once

#include <termios.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ConfigUtil;
namespace Poco {
class Logger;
}

namespace cell_handler {

constexpr const char* PPP_IFACE_NAME = "ppp0";

constexpr int CELL_MODE_OFF = 0;
constexpr int CELL_MODE_ON = 1;
constexpr int CELL_MODE_RESTART = 2;

// The cellular settings passed between the subsystem and the engine.
struct cell_control_param_t {
    bool cell_enabled = false;
    bool allow_roaming = true;
    std::string pdp_type = "IP";
    std::string simpin;
    std::string username;
    std::string password;
    std::string apn;
    std::string at_tty;

    // The device path is not a setting of the link.
    bool operator==(const cell_control_param_t& o) const {
        return cell_enabled == o.cell_enabled && allow_roaming == o.allow_roaming && pdp_type == o.pdp_type &&
               simpin == o.simpin && username == o.username && password == o.password && apn == o.apn;
    }
    bool operator!=(const cell_control_param_t& o) const { return !(*this == o); }
};

// One address of a network interface, as numeric text.
struct InterfaceAddress {
    std::string interface;
    std::string address;
};

// The modem's texts go into the XML configuration: control characters would make it unloadable.
std::string withoutControlCharacters(const std::string& text);

// A PIN the modem may be sent: 4 to 8 digits, nothing that could close the quotes of AT+CPIN=.
bool isSendablePin(const std::string& pin);

// Talks AT to the cellular modem on the worker thread: finds and identifies it, unlocks the SIM,
// follows registration and publishes signal, operator, roaming and the data link's address.
class CellHandlerT {
  public:
    explicit CellHandlerT(ConfigUtil& config);
    CellHandlerT(const CellHandlerT&) = delete;
    CellHandlerT& operator=(const CellHandlerT&) = delete;

    int cell_work(bool onlyIdentify);

    void set_terminate(bool value) { terminate_cell_work_.store(value); }
    bool get_terminate() const { return terminate_cell_work_.load(); }
    void set_mode(int mode) { mode_.store(mode); }
    int get_mode() const { return mode_.load(); }

    void set_cell_ctrl_param(const cell_control_param_t& params);
    cell_control_param_t get_cell_ctrl_params() const;
    void set_vname_vvalue(const std::string& name, const std::string& value);
    std::pair<std::string, std::string> get_vname_vvalue() const;

    bool checkModelFwIMEICCIDEmpty();
    static std::string error_string(int code);

    // The steps of the worker, each on the open port.
    int open_modem_port(const std::string& path, speed_t speed, bool flowControl);
    int send_get_AT_cmd(std::string& reply, int fd, const std::string& command, bool& ok, int tries,
                        int timeoutMs);
    int clear_cell_port(int fd);
    int wait_SYSSTART();
    int stateInit(int fd);
    std::string getSimCcid(int fd);
    int stateCheckPin(int fd, bool allowPin);
    bool setPin(int fd);
    void set_SIMPIN_report(const std::string& reply);
    bool stateRegister(int fd);
    unsigned getRegCode(int fd);
    void stateGetSQ(int fd);
    int getSQ(int fd);
    std::pair<int, std::string> getOpName(int fd);
    std::string getIPaddr();
    void setIpAddrToCfg(const std::string& address, std::string& last);
    void setRoamToCfg(unsigned code, unsigned& last);
    void setOpnameToCfg(const std::string& name, std::string& last);
    void setRssiToCfg(int value, int& last);
    static void SplitToVector(std::vector<std::string>& out, const std::string& delimiters, const std::string& text);

    // The interfaces' addresses in the system's order; getifaddrs unless a test replaces it.
    std::function<std::vector<InterfaceAddress>()> interfaceAddresses;
    static std::vector<InterfaceAddress> systemInterfaceAddresses(Poco::Logger& logger);

  private:
    void setReport(const std::string& text);
    void setKey(const std::string& key, const std::string& value);
    void mirror(const char* name, const std::string& value);
    void closePort(int fd);

    std::vector<std::string> startIndications_{"^SYSSTART", "+CIEV: prov,"};
    cell_control_param_t params_;
    std::string reply_;
    bool ok_ = false;
    ConfigUtil& config_;
    Poco::Logger& logger_;
    char buffer_[257] = {};
    std::atomic<bool> terminate_cell_work_{true};
    std::atomic<int> mode_{CELL_MODE_OFF};
    mutable std::mutex mutex_;
    std::string vname_;
    std::string vvalue_;
};

}  // namespace cell_handler
