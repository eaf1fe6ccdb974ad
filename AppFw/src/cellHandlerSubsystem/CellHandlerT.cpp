/*
 * Drives the cellular modem over a serial port with AT commands and publishes what it learns as
 * configuration keys and a report text. cell_work is the worker's loop: find and open the device,
 * drain it, identify the modem, check the PIN, wait for registration, then poll signal, operator
 * and address until the modem stops answering or termination is requested. Commands go through
 * send_get_AT_cmd, whose replies the state methods parse. The parameters and the mirrored name and
 * value are guarded by mutex_, but buffer_, reply_ and ok_ are used without a lock, so only one
 * thread at a time may talk to the modem.
 */
#include "cellHandlerSubsystem/CellHandlerT.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/Clock.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace cell_handler {

namespace {

constexpr const char* kReport = "par.com.c.cur.report";
constexpr std::size_t kBufferSize = 256;
const std::string kPinCommand = "AT+CPIN=";

void pause(int ms) {
    platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

// Joins the lines of a reply into one, so the parsers can compare whole strings: "\r\n+CPIN:
// READY\r\n" becomes "+CPIN: READY".
std::string strip(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// The digits after every `+CPIN="` become asterisks: the modem echoes the PIN command back.
void maskPinEcho(std::string& text) {
    const std::string marker = "+CPIN=\"";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        // Each digit is replaced one for one, so the length stays the same and send_get_AT_cmd can
        // still cut the echo by the command's size. A reply read only in part may lack the closing
        // quote; the masking then runs to the end of the text.
        for (auto i = at + marker.size(); i < text.size() && text[i] != '"'; ++i) {
            text[i] = '*';
        }
    }
}

// A prefix test: the query AT+CPIN? does not match and is logged as it is.
bool isPinCommand(const std::string& command) {
    return command.rfind(kPinCommand, 0) == 0;
}

// The fixed four asterisks hide the length of the PIN as well as its digits.
std::string forLog(const std::string& command) {
    if (!isPinCommand(command)) {
        return command;
    }
    return kPinCommand + "\"****\"";
}

}  // namespace

// Drops bytes below 0x20 and 0x7f, so modem text cannot bring line breaks or escape sequences into
// the log or the configuration. Going through unsigned char keeps bytes from 0x80 up, such as
// those of UTF-8 names, even where char is signed.
std::string withoutControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        }
    }
    return out;
}

// Only digits may pass because the PIN is placed between quotes in an AT command: a quote or a CR
// inside it would end the string or the command early.
bool isSendablePin(const std::string& pin) {
    if (pin.size() < 4 || pin.size() > 8) {
        return false;
    }
    for (char c : pin) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

CellHandlerT::CellHandlerT(ConfigUtil& config)
    : config_(config), logger_(DebugLogger::getInstance().getLogger("CellHandlerT")) {
    // getIPaddr asks through this function object, so the source of addresses can be replaced. The
    // lambda captures this and must not be called after the object is gone.
    interfaceAddresses = [this] { return systemInterfaceAddresses(logger_); };
}

// The two groups of fields treat an empty value differently: an empty PIN, user, password or
// access point clears the stored one, while an empty at_tty or pdp_type keeps the value held so
// far.
void CellHandlerT::set_cell_ctrl_param(const cell_control_param_t& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (&params == &params_) {
        return;
    }
    params_.cell_enabled = params.cell_enabled;
    params_.allow_roaming = params.allow_roaming;
    params_.simpin = params.simpin;
    params_.username = params.username;
    params_.password = params.password;
    params_.apn = params.apn;
    if (!params.at_tty.empty()) {
        params_.at_tty = params.at_tty;
    }
    if (!params.pdp_type.empty()) {
        params_.pdp_type = params.pdp_type;
    }
}

// Returns a copy made under the lock, so the worker sees a consistent set while another thread
// sets new parameters. cell_work asks again on every pass, which is how a changed device path
// takes effect.
cell_control_param_t CellHandlerT::get_cell_ctrl_params() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
}

// Name and value change under one lock, so a reader never gets the new name with the old value.
void CellHandlerT::set_vname_vvalue(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    vname_ = name;
    vvalue_ = value;
}

std::pair<std::string, std::string> CellHandlerT::get_vname_vvalue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {vname_, vvalue_};
}

// One empty value is enough for true, and stateInit then queries the modem for all four again.
bool CellHandlerT::checkModelFwIMEICCIDEmpty() {
    std::string text;
    for (const char* key : {"par.rcv.ver.cell.model", "par.rcv.ver.cell.fw", "par.rcv.ver.cell.imei",
                            "par.rcv.ver.cell.SIM_CCID"}) {
        config_.getString(key, text);
        if (text.empty()) {
            return true;
        }
    }
    return false;
}

std::string CellHandlerT::error_string(int code) {
    return std::strerror(code);
}

void CellHandlerT::setReport(const std::string& text) {
    logger_.debug("CellHandlerT: report " + text);
    // A worker looking for a missing modem repeats its report every second: the file is
    // rewritten only for a new text.
    std::string current;
    // A failed read of the current report counts as a different text, so the report is then
    // written.
    if (config_.getString(kReport, current) == 0 && current == text) {
        return;
    }
    config_.setString(kReport, text, true);
}

void CellHandlerT::setKey(const std::string& key, const std::string& value) {
    config_.setString(key, value, true);
}

void CellHandlerT::closePort(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Returns a descriptor in raw mode with 8 data bits, no parity and one stop bit, which the caller
// must close, or -1; the failure paths close the descriptor themselves.
int CellHandlerT::open_modem_port(const std::string& path, speed_t speed, bool flowControl) {
    const std::string device = platform::rooted(path);
    // The open never waits and takes only a character device; the descriptor then reads blocking.
    const int fd = platform::openDevice(device, O_RDWR);
    if (fd < 0) {
        std::perror("open");
        return -1;
    }
    termios tty{};
    if (::tcgetattr(fd, &tty) != 0) {
        ::close(fd);
        return -1;
    }
    cfsetispeed(&tty, speed);
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a dropped carrier does not hang up the port under
    // the worker.
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    if (flowControl) {
        tty.c_cflag |= CRTSCTS;
    }
    // CR and LF must arrive untranslated, since send_get_AT_cmd searches for "\nOK" in the raw
    // bytes. Software flow control is off so that no data byte is taken for a stop or start
    // character.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR);
    tty.c_iflag |= IGNBRK;
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ICANON a read need not wait for a full line, and without ECHO the modem's output is
    // not sent back to it as input.
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG);
    // A read returns what is there, or 0 after 0.2 s of silence. The polling in send_get_AT_cmd
    // and the draining loop in clear_cell_port both rely on 0 meaning silence.
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 2;
    if (::tcsetattr(fd, TCSANOW, &tty) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a command and collects the answer over several reads. A positive result only says that a
// final answer came, be it OK or ERROR, so callers must test ok as well; the number is the size of
// the last read, not of the reply. Failures give -1 for a bad descriptor or empty command and -2
// otherwise. On some of these paths reply keeps its earlier content.
int CellHandlerT::send_get_AT_cmd(std::string& reply, int fd, const std::string& command, bool& ok, int tries,
                                  int timeoutMs) {
    ok = false;
    // timeoutMs sets a number of polls, not a deadline: 1000 gives 10, and on a port from
    // open_modem_port each silent one lasts about 0.2 s, so a mute modem takes about 2 s per try.
    const int polls = timeoutMs <= 100 ? 1 : timeoutMs / 100;
    if (fd <= 0 || command.empty()) {
        return -1;
    }
    if (tries <= 0) {
        reply.clear();
        return -2;
    }
    const bool secret = isPinCommand(command);
    // The echo is looked for in masked text, so a PIN command has to be masked the same way to be
    // found.
    std::string match = command;
    if (secret) {
        maskPinEcho(match);
    }
    ssize_t lastRead = 0;
    // The command is sent again only when all polls pass without a final answer; an ERROR ends the
    // call at once.
    for (int t = 0; t < tries; ++t) {
        if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()) ||
            ::write(fd, "\r", 1) != 1) {
            return -2;
        }
        std::memset(buffer_, 0, sizeof buffer_);
        std::size_t fill = 0;
        for (int p = 0; p < polls; ++p) {
            // Checked before each read, so a termination request is noticed within about one poll
            // rather than after all tries.
            if (terminate_cell_work_.load()) {
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ssize_t n = ::read(fd, buffer_ + fill, kBufferSize - fill);
            // An interrupted read counts as silence and costs one poll instead of failing the
            // command.
            if (n < 0 && errno == EINTR) {
                n = 0;
            }
            if (n < 0) {
                return -2;
            }
            lastRead = n;
            if (n == 0) {
                continue;
            }
            fill += static_cast<std::size_t>(n);
            // fill can reach kBufferSize, so buffer_ needs room for one byte beyond it.
            buffer_[fill] = '\0';
            std::string text(buffer_, fill);
            if (secret) {
                maskPinEcho(text);
            }
            // The answer may come in pieces: "\r\n+CSQ: 18" has no end mark and polling goes on,
            // then ",99\r\n\r\nOK\r\n" completes it and the call returns 11, the size of that
            // second piece. The leading newline keeps an "OK" inside a line from ending the
            // answer.
            const auto okAt = text.find("\nOK");
            if (okAt != std::string::npos) {
                ok = true;
                text.resize(okAt);
            } else if (text.find("ERROR") == std::string::npos) {
                continue;
            }
            if (text.find(match) != std::string::npos) {
                // Cuts the echoed command and the CR after it: for AT+CSQ that is 7 characters.
                // The min keeps substr within range when the text is shorter.
                text = text.substr(std::min(command.size() + 1, text.size()));
            }
            reply = text;
            return static_cast<int>(n);
        }
    }
    if (lastRead > 0) {
        logger_.debug(fmt::format("\tcmd={} !!!readval>0 and ptr==nullptr!!!", forLog(command)));
        return -2;
    }
    reply.clear();
    return -2;
}

// Drains stale input so the next command does not read an older answer. The CR ends a command line
// the modem may still hold, the pause leaves time for its response, and reading goes on until a
// silent read. It overwrites buffer_ and returns -1 when writing or reading fails.
int CellHandlerT::clear_cell_port(int fd) {
    const ssize_t w = ::write(fd, "\r", 1);
    if (w < 0) {
        logger_.error(fmt::format("clear_cell_port: ERROR: {}", error_string(errno)));
        return static_cast<int>(w);
    }
    pause(1000);
    ssize_t r;
    do {
        r = ::read(fd, buffer_, kBufferSize);
        if (r > 0) {
            logger_.debug(fmt::format("read from cell_fd={}: r_val={} bytes", fd, r));
        }
    } while (r > 0);
    return r < 0 ? -1 : 0;
}

// Waits for the texts a modem prints when it starts. It opens the port for itself and closes it
// again, so cell_work opens it anew afterwards. Only the first indication decides: the result is 1
// when it is not seen or the port cannot be opened, while a missing later one still gives 0.
// cell_work just logs the result and goes on.
int CellHandlerT::wait_SYSSTART() {
    if (startIndications_.empty()) {
        logger_.warning("wait_SYSSTART: nothing to wait");
        return 0;
    }
    const std::string path = get_cell_ctrl_params().at_tty;
    const int fd = open_modem_port(path, B115200, false);
    if (fd < 0) {
        logger_.error(fmt::format("wait_SYSSTART: cannot open {}, {}", path, error_string(errno)));
        return 1;
    }
    for (std::size_t i = 0; i < startIndications_.size(); ++i) {
        const std::string& indication = startIndications_[i];
        std::memset(buffer_, 0, sizeof buffer_);
        bool seen = false;
        // Ten reads with a pause between them, none after the last, so one absent indication costs
        // about nine seconds of pauses plus the reads.
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            const ssize_t n = ::read(fd, buffer_, kBufferSize);
            if (n < 0) {
                logger_.debug(fmt::format("wait_SYSSTART: ERROR read {}, {}", path, error_string(errno)));
                ::close(fd);
                return i == 0 ? 1 : 0;
            }
            if (n > 0 &&
                std::string(buffer_, static_cast<std::size_t>(n)).find(indication) != std::string::npos) {
                seen = true;
            } else if (attempt < 9) {
                pause(1000);
            }
        }
        if (!seen && i == 0) {
            ::close(fd);
            return 1;
        }
        logger_.debug(fmt::format("wait_SYSSTART: found {}", indication));
    }
    ::close(fd);
    return 0;
}

// Reads model, firmware and IMEI, then the card's CCID, unless the configuration already has all
// four. The result is that of the last command sent; cell_work starts over when it is below 1. A
// command answered with ERROR ends the loop but leaves a positive result, so the worker continues.
int CellHandlerT::stateInit(int fd) {
    if (!checkModelFwIMEICCIDEmpty()) {
        setReport("M106#Configuring modem");
        return 1;
    }
    std::string values[3];
    // The order of the first three must match keys below. AT+CMEE=2 yields no value to store; it
    // makes the modem report errors in words, the form set_SIMPIN_report compares.
    const char* commands[] = {"AT+CGMM", "AT+CGMR", "AT+CGSN", "AT+CMEE=2"};
    int result = 1;
    for (int i = 0; i < 4; ++i) {
        std::string reply;
        bool ok = false;
        result = send_get_AT_cmd(reply, fd, commands[i], ok, 5, 1000);
        if (result <= 0 || !ok) {
            logger_.debug(fmt::format("stateInit: error response: retval={}", result));
            break;
        }
        if (i < 3) {
            values[i] = withoutControlCharacters(strip(reply));
            logger_.debug(fmt::format("CellHandlerT::stateInit: response={}", values[i]));
        }
        pause(500);
    }
    const std::string ccid = getSimCcid(fd);
    logger_.debug(fmt::format("model    ={}", values[0]));
    logger_.debug(fmt::format("fw       ={}", values[1]));
    logger_.debug(fmt::format("imei     ={}", values[2]));
    logger_.debug(fmt::format("ccid     ={}", ccid));
    const char* keys[] = {"par.rcv.ver.cell.model", "par.rcv.ver.cell.fw", "par.rcv.ver.cell.imei"};
    for (int i = 0; i < 3; ++i) {
        // Values read before a failing command are kept, and an empty one never overwrites what
        // the configuration holds.
        if (!values[i].empty()) {
            setKey(keys[i], values[i]);
        }
    }
    if (!ccid.empty()) {
        setKey("par.rcv.ver.cell.SIM_CCID", ccid);
    }
    setReport("M106#Configuring modem");
    return result;
}

// Returns an empty string on failure or when the reply lacks the "+CCID: " marker, and stateInit
// then leaves the stored CCID alone.
std::string CellHandlerT::getSimCcid(int fd) {
    std::string reply;
    bool ok = false;
    if (send_get_AT_cmd(reply, fd, "AT+CCID", ok, 5, 1000) <= 0 || !ok) {
        return {};
    }
    const std::string text = strip(reply);
    const std::string marker = "+CCID: ";
    const auto at = text.find(marker);
    return at == std::string::npos ? std::string()
                                   : withoutControlCharacters(text.substr(at + marker.size()));
}

// Returns 0 when the card is ready and 1 otherwise, with the cause in the report. allowPin limits
// the PIN to one sending per call: the check after setPin runs with false. This matters because a
// SIM locks itself after a few wrong PINs.
int CellHandlerT::stateCheckPin(int fd, bool allowPin) {
    setReport("M107#Checking SIM card");
    const std::string command = "AT+CPIN?";
    const int result = send_get_AT_cmd(reply_, fd, command, ok_, 2, 1000);
    if (result > 0) {
        // Text and flag are copied here because setPin and the nested check reuse reply_ and ok_.
        const std::string text = strip(reply_);
        const bool ok = ok_;
        if (ok && text == "+CPIN: READY") {
            logger_.debug("stateCheckPin: READY");
            return 0;
        }
        if (ok) {
            const std::string pin = get_cell_ctrl_params().simpin;
            if (!pin.empty() && allowPin && isSendablePin(pin)) {
                pause(200);
                if (setPin(fd)) {
                    pause(500);
                    if (stateCheckPin(fd, false) == 0) {
                        return 0;
                    }
                }
            } else {
                if (!pin.empty() && allowPin) {
                    logger_.warning(
                        "stateCheckPin: the configured SIM PIN is not 4 to 8 digits; it is not sent");
                }
                logger_.debug(fmt::format("SIMPIN is required, {}\n", withoutControlCharacters(text)));
            }
        } else {
            logger_.debug(
                fmt::format("stateCheckPin: Error on {}: {}", command, withoutControlCharacters(text)));
            set_SIMPIN_report(text);
        }
    } else {
        logger_.debug(fmt::format("stateCheckPin: error response: retval={}", result));
    }
    // reply_ now holds the latest answer, which may be that of setPin: a rejected PIN gives "+CME
    // ERROR: incorrect password" and so the wrong-PIN report.
    set_SIMPIN_report(strip(reply_));
    return 1;
}

// True only when the modem accepted the command; whether the card is ready is left to the next
// check. The messages use forLog so that they do not contain the PIN.
bool CellHandlerT::setPin(int fd) {
    const std::string command = kPinCommand + "\"" + get_cell_ctrl_params().simpin + "\"";
    const int result = send_get_AT_cmd(reply_, fd, command, ok_, 1, 1000);
    if (result > 0 && ok_) {
        return true;
    }
    if (result > 0) {
        logger_.debug(fmt::format("setPin: unexpected response on command {}", forLog(command)));
    } else {
        logger_.debug(fmt::format("setPin: cannot send command {}", forLog(command)));
    }
    return false;
}

// Translates the modem's answer into a report code; an answer not in the table becomes the report
// itself, without control characters.
void CellHandlerT::set_SIMPIN_report(const std::string& reply) {
    const std::string text = withoutControlCharacters(reply);
    logger_.debug(fmt::format("set_SIMPIN_report: {}", text));
    static const std::pair<const char*, const char*> table[] = {
        {"+CPIN: SIM PIN", "E101#Wrong PIN: SIM PIN"},
        {"+CME ERROR: incorrect password", "E101#Wrong PIN: SIM PIN"},
        {"+CME ERROR: SIM PIN required", "E101#Wrong PIN: SIM PIN"},
        {"+CPIN: SIM PUK", "E101#Wrong PIN: SIM PUK"},
        {"+CME ERROR: SIM PUK required", "E101#Wrong PIN: SIM PUK"},
        {"+CPIN: SIM PIN2", "E101#Wrong PIN: SIM PIN2"},
        {"+CME ERROR: SIM PIN2 required", "E101#Wrong PIN: SIM PIN2"},
        {"+CPIN: SIM PUK2", "E101#Wrong PIN: SIM PUK2"},
        {"+CME ERROR: SIM PUK2 required", "E101#Wrong PIN: SIM PUK2"},
        {"+CME ERROR: SIM not inserted", "E101#Wrong PIN: SIM not inserted"},
    };
    for (const auto& [from, to] : table) {
        // The whole text must be equal, so "+CPIN: SIM PIN2" is not taken for "+CPIN: SIM PIN" and
        // the order of the table does not matter.
        if (reply == from) {
            setReport(to);
            return;
        }
    }
    setReport(text);
}

// Asks up to three times and stops early on 1, 3, 4 or 5; 0 and 2 are asked again as they may soon
// change. With answers 2 and then 5 it returns 5 after the second query. A failed query keeps the
// code found before, and 0 is returned when none was recognised.
unsigned CellHandlerT::getRegCode(int fd) {
    unsigned code = 0;
    for (int query = 0; query < 3; ++query) {
        std::string reply;
        bool ok = false;
        if (send_get_AT_cmd(reply, fd, "AT+CREG?", ok, 1, 1000) <= 0 || !ok) {
            continue;
        }
        const std::string text = strip(reply);
        bool matched = false;
        for (unsigned c = 0; c <= 5; ++c) {
            if (text == "+CREG: 0," + std::to_string(c)) {
                code = c;
                matched = true;
                break;
            }
        }
        if (matched && (code == 1 || code == 3 || code == 4 || code == 5)) {
            break;
        }
    }
    return code;
}

// Only home registration (1) and roaming (5) count as registered; for the rest cell_work asks
// again after a second. Code 4 leaves the "Registering" report in place.
bool CellHandlerT::stateRegister(int fd) {
    setReport("M101#Registering");
    switch (getRegCode(fd)) {
        case 1:
            setReport("M109#Registered");
            return true;
        case 2:
            setReport("E104#Not registered, searching");
            return false;
        case 3:
            setReport("E105#Registration denied");
            return false;
        case 4:
            logger_.debug("CellHandlerT::stateRegister: creg_UNKNOWN_code");
            return false;
        case 5:
            setReport("M110#Roaming");
            return true;
        default:
            setReport("E103#Not registered");
            return false;
    }
}

// Returns the first number of the answer, 18 for "+CSQ: 18,99", or -1 when there is no usable one.
// An answer to something else, or one without a number, also drains the port so that leftovers do
// not reach the next command.
int CellHandlerT::getSQ(int fd) {
    std::string reply;
    bool ok = false;
    if (send_get_AT_cmd(reply, fd, "AT+CSQ", ok, 1, 1000) <= 0 || !ok) {
        return -1;
    }
    const std::string text = strip(reply);
    const std::string marker = "+CSQ: ";
    if (text.size() <= marker.size()) {
        logger_.debug(fmt::format("CellHandlerT::getSQ: response.size = {}", text.size()));
        return -1;
    }
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        logger_.debug(
            fmt::format("CellHandlerT::getSQ: strange response={}", withoutControlCharacters(text)));
        clear_cell_port(fd);
        return -1;
    }
    const std::string rest = text.substr(at + marker.size());
    if (rest.empty()) {
        logger_.debug("CellHandlerT::getSQ: response is too short");
        return -1;
    }
    const auto comma = rest.find(',');
    if (comma == std::string::npos) {
        logger_.debug("CellHandlerT::getSQ: comma is not found");
        return -1;
    }
    const std::string number = rest.substr(0, comma);
    if (number.empty()) {
        logger_.debug("CellHandlerT::getSQ: csq_str is empty");
        return -1;
    }
    try {
        return std::stoi(number);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("CellHandlerT::getSQ: catch: {}, csq_str={}\n", e.what(),
                                  withoutControlCharacters(number)));
        clear_cell_port(fd);
        return -1;
    }
}

// Runs of delimiters count as one, so empty fields disappear and later ones move up: "0,,7" gives
// two fields, "0" and "7".
void CellHandlerT::SplitToVector(std::vector<std::string>& out, const std::string& delimiters,
                                 const std::string& text) {
    out.clear();
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

// Returns the command's result with the name, because an empty name is no failure: stateGetSQ
// counts only a negative result. For example +COPS: 0,0,"Net",7 gives "Net 4G".
std::pair<int, std::string> CellHandlerT::getOpName(int fd) {
    std::string reply;
    bool ok = false;
    const int result = send_get_AT_cmd(reply, fd, "AT+COPS?", ok, 1, 1000);
    if (result <= 0 || !ok) {
        return {result, {}};
    }
    const std::string text = strip(reply);
    const std::string marker = "+COPS: ";
    if (text.size() <= marker.size()) {
        logger_.debug("CellHandlerT::getOpName: response is too short\n");
        return {result, {}};
    }
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        logger_.debug(
            fmt::format("CellHandlerT::getOpName: strange response={}", withoutControlCharacters(text)));
        clear_cell_port(fd);
        return {result, {}};
    }
    std::vector<std::string> fields;
    SplitToVector(fields, ",", text.substr(at + marker.size()));
    // Without an operator the modem answers with fewer fields, such as "+COPS: 0", and the name
    // stays empty.
    if (fields.size() < 4) {
        return {result, {}};
    }
    std::string name = fields[2];
    if (!name.empty() && name.front() == '"') {
        // Removes the surrounding quotes; a lone quote becomes an empty name, since size() - 2
        // would wrap around.
        name = name.size() < 2 ? std::string() : name.substr(1, name.size() - 2);
    }
    if (!fields[3].empty()) {
        try {
            // The fourth field is the access technology; a number not listed leaves the name
            // without a suffix.
            switch (std::stoi(fields[3])) {
                case 0:
                case 3:
                    name += " 2G";
                    break;
                case 2:
                case 4:
                case 6:
                    name += " 3G";
                    break;
                case 7:
                    name += " 4G";
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            std::cout << "CellHandlerT::getOpName: catch type of network: " << e.what() << std::endl;
            clear_cell_port(fd);
            return {result, {}};
        }
    }
    return {result, withoutControlCharacters(name)};
}

// Lists one entry per IPv4 or IPv6 address, so an interface can appear several times. The list is
// empty when the system call fails.
std::vector<InterfaceAddress> CellHandlerT::systemInterfaceAddresses(Poco::Logger& logger) {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null ifa_addr.
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        char host[NI_MAXHOST];
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // NI_NUMERICHOST gives the address as text without a name lookup, which could block.
        const int rc = ::getnameinfo(entry->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            logger.debug(fmt::format("getnameinfo AF_INET error: {}\n", gai_strerror(rc)));
            continue;
        }
        out.push_back({entry->ifa_name, host});
    }
    ::freeifaddrs(list);
    return out;
}

// Takes the first address listed for the PPP interface; an empty string means it is absent or has
// none.
std::string CellHandlerT::getIPaddr() {
    for (const auto& entry : interfaceAddresses()) {
        if (entry.interface == PPP_IFACE_NAME) {
            return entry.address;
        }
    }
    return {};
}

// Copies a value to the key of the selected variable when name is the one chosen through
// set_vname_vvalue; otherwise nothing is written. The lock ends before setKey, so mutex_ is not
// held during the configuration write.
void CellHandlerT::mirror(const char* name, const std::string& value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (vname_ != name) {
            return;
        }
        vvalue_ = value;
    }
    setKey("par.com.c.vvalue", value);
}

// Like the three setters after it, this writes only on a change, with the caller keeping the last
// value. As stateGetSQ starts with an empty one, "PPP disconnected" is reported only after an
// address was seen.
void CellHandlerT::setIpAddrToCfg(const std::string& address, std::string& last) {
    if (address == last) {
        return;
    }
    last = address;
    setReport(address.empty() ? "M203#PPP disconnected" : "M204#PPP connected");
    setKey("par.com.c.var._4.value", address);
    mirror("ppp.addr", address);
}

void CellHandlerT::setRoamToCfg(unsigned code, unsigned& last) {
    if (code == last) {
        return;
    }
    // Remembered even for codes that write nothing: going 5, 2, 5 leaves "yes" in place during the
    // 2 and writes it again on the return to 5.
    last = code;
    if (code != 1 && code != 5) {
        return;
    }
    const std::string value = code == 5 ? "yes" : "no";
    setKey("par.com.c.var._6.value", value);
    mirror("cell.roam.status", value);
}

void CellHandlerT::setOpnameToCfg(const std::string& name, std::string& last) {
    if (name == last) {
        return;
    }
    last = name;
    setKey("par.com.c.var._7.value", name);
    mirror("cell.op.name", name);
}

void CellHandlerT::setRssiToCfg(int value, int& last) {
    if (value == last) {
        return;
    }
    last = value;
    // -1 stands for no reading and is published as an empty text.
    const std::string text = value == -1 ? std::string() : std::to_string(value);
    setKey("par.com.c.var._9.value", text);
    mirror("cell.sq", text);
}

// Polls until termination or until three rounds in a row fail, then lets cell_work reopen the
// port. Each round takes at least three seconds because of the pauses between the commands.
void CellHandlerT::stateGetSQ(int fd) {
    std::string lastAddress;
    std::string lastOperator;
    unsigned lastRoam = 0;
    int lastSignal = 0;
    int failed = 0;
    while (!terminate_cell_work_.load()) {
        if (lastAddress.empty()) {
            setReport("M205#PPP obtaining IP address");
        }
        pause(1000);
        int signal = getSQ(fd);
        pause(1000);
        auto [opResult, op] = getOpName(fd);
        pause(1000);
        const unsigned code = getRegCode(fd);
        std::string address;
        // If either query fails, signal, operator and address are all cleared, so the
        // configuration does not show old values for a modem that no longer answers. The
        // registration query does not count as a failure.
        if (signal < 0 || opResult < 0) {
            signal = -1;
            op.clear();
        } else {
            address = getIPaddr();
        }
        setIpAddrToCfg(address, lastAddress);
        setRoamToCfg(code, lastRoam);
        setOpnameToCfg(op, lastOperator);
        setRssiToCfg(signal, lastSignal);
        // One good round resets the count: fail, fail, good, fail stands at 1, not 3.
        if (signal >= 0 && opResult >= 0) {
            failed = 0;
        } else if (++failed >= 3) {
            return;
        }
    }
}

// The worker's body. Problems with the port or with identification lead back to the search for the
// device, while a refused PIN ends the run. The result is negative when the last identification
// failed, otherwise 0.
int CellHandlerT::cell_work(bool onlyIdentify) {
    int identified = 1;
    int pinChecked = 1;
    // Counts failed opens over the whole run: five failures are retried after a second each, and
    // the sixth reports the modem as not found and ends the loop.
    int openRetries = 5;
    while (!terminate_cell_work_.load()) {
        setReport("M105#Looking for modem");
        const std::string path = get_cell_ctrl_params().at_tty;
        std::error_code ec;
        // A device node that does not exist yet is waited for without using up retries. The
        // error_code overload makes a failed lookup count as absent instead of throwing.
        if (path.empty() || !std::filesystem::exists(platform::rooted(path), ec)) {
            pause(1000);
            continue;
        }
        const int sysstart = wait_SYSSTART();
        if (sysstart != 0) {
            logger_.debug(fmt::format("wait_SYSSTART_res = {}", sysstart));
        }
        const int fd = open_modem_port(path, B115200, false);
        if (fd < 0) {
            logger_.debug(fmt::format("cell_work: can't open file {}, attempt={}", path, openRetries));
            if (openRetries > 0) {
                --openRetries;
                pause(1000);
            } else {
                setReport("E100#Modem not found");
                set_terminate(true);
            }
            continue;
        }
        if (clear_cell_port(fd) == -1) {
            logger_.debug("cell_work: ERROR: cannot clear cell_port");
            closePort(fd);
            setReport("E100#Modem not found");
            continue;
        }
        identified = stateInit(fd);
        if (onlyIdentify) {
            // Identification alone ends here whether or not it succeeded, with the report cleared.
            // The PIN is not touched, so pinChecked stays 1 and the flag set here is reset at the
            // end.
            set_terminate(true);
            closePort(fd);
            setReport("");
            break;
        }
        if (identified < 1 || terminate_cell_work_.load()) {
            setReport("E100#Modem not found");
            closePort(fd);
            continue;
        }
        pause(1000);
        pinChecked = stateCheckPin(fd, true);
        if (pinChecked != 0 || terminate_cell_work_.load()) {
            logger_.debug("CellHandlerT::cell_work: SIMPIN error");
            // Going round again would send the same refused PIN until the card locks, so the
            // worker stops instead.
            set_terminate(true);
            closePort(fd);
            break;
        }
        pause(1000);
        while (!stateRegister(fd)) {
            if (terminate_cell_work_.load()) {
                break;
            }
            pause(1000);
        }
        if (!terminate_cell_work_.load()) {
            // Returns when the modem stopped answering or termination was requested; in the first
            // case the outer loop goes through port, PIN and registration again.
            stateGetSQ(fd);
        }
        closePort(fd);
    }
    // After a run that did not pass the PIN check, the termination flag is cleared so that a later
    // run can enter the loop. Otherwise the flag stays set and the state becomes "off".
    if (pinChecked != 0) {
        set_terminate(false);
    } else {
        setKey("par.com.c.cur.state", "off");
    }
    logger_.debug("CellHandlerT::cell_work: finished");
    return identified < 0 ? identified : 0;
}

}  // namespace cell_handler
