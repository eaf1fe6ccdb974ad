/*
 * Dials a cellular modem by exchanging AT commands over two descriptors. Settings come from the
 * environment first and from the command line second; dial() then opens a Chat on the descriptors
 * and hands it to run(), which goes through the steps in a fixed order: answer check, error
 * format, SIM, network, dial command. Each step judges the text that Chat::exchange() collected. A
 * failed select or read throws Exit from deep inside the chat, and dial() turns it into the return
 * status.
 */
#include "ronnel/Ronnel.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/select.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zek_util/Daemon.h"

namespace ronnel {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Ends the program with the status.
struct Exit {
    int status;
};

// A null pointer, such as an unset variable, becomes an empty string. Longer text is cut without
// notice: with a limit of 63, a text of 70 characters loses its last 7.
std::string limited(const char* text, std::size_t most) {
    return std::string(text == nullptr ? "" : text).substr(0, most);
}

void pause(milliseconds real) {
    std::this_thread::sleep_for(zek_util::helperWait(real));
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Borrows both descriptors: nothing here closes them, so they must outlive the object.
class Chat {
  public:
    Chat(int in, int out, bool debug) : _in(in), _out(out), _debug(debug) {
        const int flags = ::fcntl(_in, F_GETFL);
        if (flags >= 0) {
            ::fcntl(_in, F_SETFL, flags | O_NONBLOCK);
        }
    }

    // Sends the command (when not empty) and, with a reply wanted, collects what comes back within
    // the time-out, until the pattern (if any) has come or the modem falls silent.
    std::string exchange(const std::string& command, bool wantReply, seconds timeout = seconds(0),
                         const char* pattern = nullptr) {
        pause(milliseconds(100));
        if (!command.empty()) {
            if (_debug) {
                ::syslog(LOG_INFO, "%i:wrote: %s\n", 159, command.c_str());
            }
            (void)!::write(_out, command.data(), command.size());
        }
        if (!wantReply) {
            return {};
        }
        // The time-out covers the wait for the first bytes. Once something has arrived, the 300 ms
        // silence below decides when the reply is over.
        if (!waitInput(zek_util::helperTimeout(timeout))) {
            return {};
        }
        std::string reply;
        if (!readSome(reply)) {
            return reply;
        }
        // The pattern is sought in everything collected so far, so one split over two reads is
        // still found. The size check also keeps readSome() from asking for zero bytes, whose
        // result would look like the end of input.
        while (reply.size() < kMaxReply && (pattern == nullptr || !contains(reply, pattern))) {
            // Only a short silence ends a reply: this window is not scaled.
            if (!waitInput(milliseconds(300)) || !readSome(reply)) {
                break;
            }
        }
        if (_debug) {
            ::syslog(LOG_INFO, "%i:received: %s\n", 217, reply.c_str());
        }
        return reply;
    }

    // Leaves any answer unread; the next exchange that wants a reply would pick it up.
    void write(const std::string& text) { exchange(text, false); }

  private:
    static constexpr std::size_t kMaxReply = 255;

    bool waitInput(milliseconds limit) {
        // Splits the limit into whole seconds and microseconds: 300 ms becomes 0 s and 300000 us.
        // It is built anew for each call because select may change it.
        timeval tv{static_cast<time_t>(limit.count() / 1000),
                   static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(_in, &readable);
        const int ready = ::select(_in + 1, &readable, nullptr, nullptr, &tv);
        if (ready == 0) {
            return false;
        }
        if (ready < 0 || !FD_ISSET(_in, &readable)) {
            throw Exit{1};
        }
        return true;
    }

    // False at the end of input.
    bool readSome(std::string& reply) {
        char buffer[kMaxReply];
        // Asks just for the room left: with 200 bytes collected, at most 55 more are read and the
        // rest waits in the descriptor.
        const ssize_t n = ::read(_in, buffer, kMaxReply - reply.size());
        if (n < 0) {
            throw Exit{1};
        }
        reply.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    }

    int _in;
    int _out;
    bool _debug;
};

// A SIM error that still lets the dialling go on: 10 (no SIM) and 11 to 18 but 14 (SIM busy).
bool simErrorGoesOn(const std::string& reply) {
    // The case is ignored, so "+cme error: 11" matches too.
    const char* found = ::strcasestr(reply.c_str(), "+CME ERROR: ");
    if (found == nullptr) {
        return false;
    }
    // Parsing stops at the first non-digit, such as the line end. Text without digits gives 0,
    // which is not an accepted code.
    const long code = std::strtol(found + std::strlen("+CME ERROR: "), nullptr, 10);
    return code == 10 || (code >= 11 && code <= 18 && code != 14);
}

// Past the end it gives a null character, which matches no registration state, so callers need no
// length check.
char at(const std::string& text, std::size_t start, std::size_t offset) {
    return start + offset < text.size() ? text[start + offset] : '\0';
}

int run(const Settings& settings, Chat& chat) {
    // The answer is read but not judged; the first "OK" that counts is the one to the next
    // command.
    chat.exchange("AT\r", true, seconds(1));

    // E0 turns the echo off and V1 asks for result codes as words, which the searches for "OK"
    // rely on.
    std::string reply = chat.exchange("ATE0V1\r", true, seconds(5));
    if (!contains(reply, "OK")) {
        // Sends nothing and listens once more, for an "OK" that comes late.
        reply = chat.exchange("", true, seconds(5));
    }
    if (!contains(reply, "OK")) {
        // The escape sequence takes no carriage return and needs silence around it, hence the
        // pause before the hang-up command.
        chat.write("+++");
        pause(seconds(2));
        chat.write("ATH0\r");
        pause(seconds(2));
        return 1;
    }

    // Asks for numeric error codes, the form that simErrorGoesOn() parses, so it must come before
    // the SIM query.
    if (!contains(chat.exchange("AT+CMEE=1\r", true, seconds(5)), "OK")) {
        return 1;
    }

    // Running out of tries is no failure: after the third the dialling goes on, whatever the SIM
    // said.
    for (int attempt = 0; attempt < 3; ++attempt) {
        reply = chat.exchange("AT+CPIN?\r", true, seconds(10));
        if (contains(reply, "READY") || simErrorGoesOn(reply)) {
            break;
        }
        pause(seconds(2));
    }

    const bool cdma = ::strcasecmp(settings.radioTechnology.c_str(), "CDMA") == 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (cdma) {
            reply = chat.exchange("AT^SREG?\r", true, seconds(10));
            const auto start = reply.find("^SREG: ");
            if (start != std::string::npos) {
                // In "^SREG: 0,0,1" offset 9 holds the second number and offset 11 the third; a 1
                // or 5 in either is enough.
                const char first = at(reply, start, 9);
                const char second = at(reply, start, 11);
                if (first == '1' || first == '5' || second == '1' || second == '5') {
                    break;
                }
            }
        } else {
            reply = chat.exchange("AT+CREG?\r", true, seconds(10));
            const auto start = reply.find("+CREG: ");
            if (start != std::string::npos) {
                // "+CREG: " is 7 characters long, so in "+CREG: 0,1" offset 9 is the state. 1 is
                // registered at home and 5 roaming.
                const char state = at(reply, start, 9);
                if (state == '1' || state == '5') {
                    break;
                }
                // 3 means registration denied, the one state that gives up at once. The others are
                // asked again, and after three tries the dial is attempted anyway.
                if (state == '3') {
                    return 1;
                }
            }
        }
        pause(seconds(2));
    }

    reply = chat.exchange(settings.dialCommand + "\r", true, seconds(30), "CONNECT");
    return contains(reply, "CONNECT") ? 0 : 1;
}

}  // namespace

Settings settingsFrom(int argc, char** argv) {
    Settings settings;
    settings.dialCommand = limited(std::getenv("MX_DIAL_COMMAND"), 63);
    settings.radioTechnology = limited(std::getenv("MX_RADIO_TECHNOLOGY"), 31);
    const char* debug = std::getenv("MX_DEBUG");
    // Any non-empty text switches it on, "0" included.
    settings.debug = debug != nullptr && *debug != '\0';
    settings.apn = limited(std::getenv("MX_GPRS_APN"), 63);
    settings.pdp = limited(std::getenv("MX_GPRS_PDP"), 63);
    settings.modemType = limited(std::getenv("MX_MODEM_TYPE"), 63);

    static const option kOptions[] = {{"dial_command", required_argument, nullptr, 'c'},
                                      {"radio_technology", required_argument, nullptr, 'r'},
                                      {"debug", no_argument, nullptr, 'd'},
                                      {"apn", required_argument, nullptr, 'a'},
                                      {"pdp", required_argument, nullptr, 'p'},
                                      {"modem_type", required_argument, nullptr, 'm'},
                                      {nullptr, 0, nullptr, 0}};
    // Zero makes glibc's getopt start afresh, so the function can be called again with other
    // arguments.
    optind = 0;
    // Unknown options print nothing and fall to the default case, which skips them.
    opterr = 0;
    int option;
    while ((option = ::getopt_long(argc, argv, "d", kOptions, nullptr)) != -1) {
        switch (option) {
            case 'c':
                settings.dialCommand = limited(optarg, 63);
                break;
            case 'r':
                settings.radioTechnology = limited(optarg, 31);
                break;
            case 'd':
                settings.debug = true;
                break;
            case 'a':
                settings.apn = limited(optarg, 63);
                break;
            case 'p':
                settings.pdp = limited(optarg, 63);
                break;
            case 'm':
                settings.modemType = limited(optarg, 63);
                break;
            default:
                break;
        }
    }
    return settings;
}

int dial(const Settings& settings, int in, int out) {
    try {
        Chat chat(in, out, settings.debug);
        return run(settings, chat);
    } catch (const Exit& exit) {
        return exit.status;
    }
}

}  // namespace ronnel
