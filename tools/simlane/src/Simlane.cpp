#include "simlane/Simlane.h"

#include <getopt.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/OpenFile.h"
#include "simlane/GprsApn.h"
#include "simlane/SerialPort.h"
#include "spc/SpcLib.h"
#include "zek_util/Daemon.h"
#include "zek_util/GlobalLock.h"

namespace simlane {

namespace {

const char* const kPdpTypes[] = {"IP", "IPV4V6", "IPV6"};

void pauseBetweenTries() {
    std::this_thread::sleep_for(zek_util::helperWait(std::chrono::milliseconds(100)));
}

bool acceptedPdp(const std::string& pdp) {
    for (const char* accepted : kPdpTypes) {
        if (pdp == accepted) {
            return true;
        }
    }
    return false;
}

// The APN goes between double quotes into an AT command: a quote or a control character would end
// the command early and add commands of its own.
bool safeInQuotes(const std::string& text) {
    for (unsigned char c : text) {
        if (c == '"' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// The ICCID after "CID:" (any case) and one more character, up to the line's end.
std::string iccidIn(const std::string& reply) {
    const char* found = ::strcasestr(reply.c_str(), "CID:");
    if (found == nullptr) {
        return {};
    }
    const std::size_t start = static_cast<std::size_t>(found - reply.c_str()) + 5;
    if (start >= reply.size()) {
        return {};
    }
    const std::size_t end = reply.find_first_of("\r\n", start);
    return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int usage(Messages& messages, const char* program) {
    messages.print("%s --port <modem_port_name>\n", program);
    return 1;
}

}  // namespace

int run(int argc, char** argv, std::FILE* err) {
    Messages messages(err);
    std::string why;
    const std::string folder = platform::ownFolder(why);
    if (!why.empty()) {
        messages.log(LOG_WARNING, "%s", why.c_str());
    }
    zek_util::GlobalLock lock(folder + "/" + kLockName);
    if (folder.empty() || !lock.lock()) {
        messages.log(LOG_WARNING, "failed to start");
        return 1;
    }
    ::openlog("simlane", 0, LOG_USER);
    cSpcLib spc(8);
    std::string function;
    if (spc.getPar("serial/port/gprs/function", function) == 0 && function == "fwupgrade") {
        messages.log(LOG_WARNING, "modem in FW upgrade mode");
        return 0;
    }

    static const option kOptions[] = {{"port", required_argument, nullptr, 'p'},
                                      {"cmd", required_argument, nullptr, 'c'},
                                      {"apnonly", no_argument, nullptr, 'a'},
                                      {nullptr, 0, nullptr, 0}};
    std::string port;
    std::string command;
    bool haveCommand = false;
    optind = 0;
    opterr = 0;
    int option;
    while ((option = ::getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (option) {
            case 'p':
                port = optarg;
                break;
            case 'c':
                command = optarg;
                haveCommand = true;
                break;
            case 'a':
                break;
            default:
                return usage(messages, argv[0]);
        }
    }
    if (port.empty()) {
        return usage(messages, argv[0]);
    }
    SerialPort modem(messages);
    if (!modem.Open(port)) {
        messages.print("Invalid port %d\n", modem.fd());
        return 1;
    }

    std::string reply;
    if (haveCommand) {
        if (modem.SendReceive(command, reply) == SerialPort::kOk) {
            messages.print("Wrote: '%s'\n", command.c_str());
            messages.print("Reply: '%s'\n", reply.c_str());
        }
        return 0;
    }

    int silentInARow = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) {
            pauseBetweenTries();
        }
        const int result = modem.SendReceive(attempt % 2 == 0 ? "AT+CCID" : "AT^SCID", reply);
        if (result == SerialPort::kOk) {
            break;
        }
        silentInARow = result == SerialPort::kSilent ? silentInARow + 1 : 0;
        if (silentInARow == 3) {
            break;
        }
    }
    const std::string iccid = iccidIn(reply);
    messages.log(LOG_INFO, "SIM CCID: %.5s...", iccid.c_str());
    if (iccid.size() < 15) {
        messages.log(LOG_ERR, "failed to read SIM CCID '%s'", iccid.c_str());
        return 1;
    }

    spc.FlushReadCache();
    cGprs_Apn settings(spc);
    settings.SetSimType(iccid);
    const std::string apn = settings.GetSimParameter("apn");
    std::string pdp = settings.GetPDPType();
    if (apn.empty() && pdp.empty()) {
        messages.log(LOG_ERR, "No APN or PDP for '%s' SIM", settings.GetSimType().c_str());
        return 1;
    }
    if (!safeInQuotes(apn)) {
        messages.log(LOG_ERR, "APN for '%s' SIM holds a quote or a control character, not set",
                     settings.GetSimType().c_str());
        return 1;
    }

    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            pauseBetweenTries();
        }
        if (modem.SendReceive("AT+CGDCONT?", reply) == SerialPort::kOk) {
            break;
        }
    }
    // The modem's type when its reply does not name one; a configured type that is not accepted
    // (it goes into the command between quotes) is replaced by it.
    std::string modemPdp = "IP";
    bool apnSet = false;
    if (!reply.empty()) {
        if (reply.find("\"" + apn + "\"") != std::string::npos) {
            messages.log(LOG_INFO, "'%s'", apn.c_str());
            apnSet = true;
        }
        const std::string marker = "+CGDCONT: 1,\"";
        const auto at = reply.find(marker);
        const auto close = at == std::string::npos ? at : reply.find('"', at + marker.size());
        if (close == std::string::npos) {
            messages.log(LOG_WARNING, "Invalid CGDCONT from modem");
        } else {
            modemPdp = reply.substr(at + marker.size(), close - at - marker.size());
            messages.log(LOG_DEBUG, "Retrieved PDP %s from CGDCONT", modemPdp.c_str());
        }
    }
    if (!acceptedPdp(pdp)) {
        ::syslog(LOG_DAEMON | LOG_INFO, "%.7s~:%i Invalid PDP %s, defaulting to %s\n\n", "simlane", 473,
                 pdp.c_str(), modemPdp.c_str());
        pdp = modemPdp;
    }
    if (apnSet && pdp == modemPdp) {
        return 0;
    }

    modem.SendReceive("AT+COPS=2\r", reply);
    const std::string context = "AT+CGDCONT=1,\"" + pdp + "\",\"" + apn + "\"\r";
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            pauseBetweenTries();
        }
        if (modem.SendReceive(context, reply) == SerialPort::kOk) {
            messages.log(LOG_INFO, "Set to '%s'", apn.c_str());
            break;
        }
    }
    return 0;
}

}  // namespace simlane
