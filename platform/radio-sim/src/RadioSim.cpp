#include "radiosim/RadioSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <stdexcept>

namespace radiosim {

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("radio-sim: " + what + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The Satel "SL" codes and what the radio reports for them until they are set.
const std::map<std::string, std::string>& satelDefaults() {
    static const std::map<std::string, std::string> values{
        {"%D", "SATELLINE-TR4+"}, {"%C", "YM5600"}, {"%S", "231701234"}, {"!H", "1.3"}, {"%V", "3.62.4"},
        {"%B", "9600,8,N,1"},     {"&M", "1"},      {"%F", "0"},         {"$F", "1"},   {"@S", "1"},
        {"%N", "0"},              {"@M", "O"},      {"@P", "1000"},      {"%E", "0"},   {"@T", "-112 dBm"},
        {"@D", "0 ms"},           {"&P", "1"},      {"#Q", "0"},         {"#W", "0"},   {"@C", "1,15,ABC"},
        {"%Z", "3"}};
    return values;
}

// Frequency-hopping parameters: the command's word and the line the radio shows for it.
const std::map<std::string, std::string>& fhLines() {
    static const std::map<std::string, std::string> lines{
        {"type", "type=Receiver"},       {"prot", "protocol=Wendal"}, {"rlink", "rlink=12000"},
        {"extrlink", "extrlink=9600"},   {"loc", "location=Australia"}, {"base", "base=5"},
        {"power", "power=1W"},           {"netid", "netid=17"},       {"repnetid", "repnetid=18"},
        {"hotlock", "hotlock=0"},        {"savepower", "savepower=0"}};
    return lines;
}

// The Alinco queries with their values; the XE9030EP reports its channel with an "E".
const std::map<std::string, std::string>& alincoValues(Model model) {
    static const std::map<std::string, std::string> p{
        {"MODEM SER", "A1234567"}, {"MODEM VERR", "1.02"}, {"MPORT RATE", "9600"}, {"LINK PROT", "0"},
        {"LINK CHAN", "12"},       {"LINK PWRB", "1"},     {"LINK BUFFSIZE", "256"}, {"LINK FLOW", "0"},
        {"LINK UCODE", "1234"},    {"LINK SCAN", "0"}};
    static const std::map<std::string, std::string> ep = [] {
        auto v = p;
        v["LINK CHAN"] = "E12";
        v["MODEM CERT"] = "CERT-0042";
        v["MODEM CSM"] = "ALINCO";
        return v;
    }();
    return model == Model::xe9030ep ? ep : p;
}

}  // namespace

bool modelByName(const std::string& name, Model& model) {
    if (name == "satel") {
        model = Model::satel;
    } else if (name == "xe9030p") {
        model = Model::xe9030p;
    } else if (name == "xe9030ep") {
        model = Model::xe9030ep;
    } else {
        return false;
    }
    return true;
}

RadioSim::RadioSim(Model model, const std::string& link) : m_model(model), m_link(link) {
    // Our own openpty: the master for the radio, the slave for whoever opens the link.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        throw failure("cannot open a pty");
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        throw failure("no pty slave name");
    }
    m_slavePath = name;
    // Kept open so that the master never reads end of file between clients.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        throw failure("cannot open the pty slave");
    }
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::unlink(link.c_str());
    if (::symlink(name, link.c_str()) != 0) {
        throw failure("cannot link " + link);
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        throw failure("no pipe");
    }
    m_thread = std::thread([this] { loop(); });
}

RadioSim::~RadioSim() {
    if (m_wake[1] >= 0) {
        writeAll(m_wake[1], "x");
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::unlink(m_link.c_str());
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void RadioSim::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

void RadioSim::setSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void RadioSim::setSplit(std::chrono::milliseconds gap) {
    std::lock_guard lock(m_mutex);
    m_split = gap;
}

void RadioSim::setReply(const std::string& command, const std::string& reply, int times) {
    std::lock_guard lock(m_mutex);
    m_overrides[command] = Override{reply, times};
}

void RadioSim::setChannelCount(int count) {
    std::lock_guard lock(m_mutex);
    m_channels = count;
}

std::string RadioSim::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool RadioSim::waitReceived(const std::string& text, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_received.find(text) != std::string::npos; });
}

void RadioSim::clearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

bool RadioSim::commandMode() const {
    std::lock_guard lock(m_mutex);
    return m_commandMode;
}

void RadioSim::loop() {
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        handleBytes(std::string(buffer, static_cast<std::size_t>(n)));
    }
}

void RadioSim::handleBytes(const std::string& bytes) {
    std::vector<std::string> answers;
    {
        std::lock_guard lock(m_mutex);
        m_received += bytes;
        m_changed.notify_all();
        for (const char c : bytes) {
            if (c != '\n') {
                m_line += c;
                continue;
            }
            std::string line = m_line;
            m_line.clear();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            std::string answer;
            const auto o = m_overrides.find(line);
            if (o != m_overrides.end() && o->second.times != 0) {
                if (o->second.times > 0) {
                    --o->second.times;
                }
                answer = o->second.reply;
            } else {
                answer = answerLine(line);
            }
            if (!answer.empty() && !m_silent) {
                answers.push_back(answer + "\r\n");
            }
        }
    }
    for (const auto& a : answers) {
        send(a);
    }
}

void RadioSim::send(const std::string& answer) {
    std::chrono::milliseconds delay;
    std::chrono::milliseconds split;
    {
        std::lock_guard lock(m_mutex);
        delay = m_delay;
        split = m_split;
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    if (split.count() > 0 && answer.size() > 1) {
        const std::size_t half = answer.size() / 2;
        writeAll(m_master, answer.substr(0, half));
        std::this_thread::sleep_for(split);
        writeAll(m_master, answer.substr(half));
        return;
    }
    writeAll(m_master, answer);
}

std::string RadioSim::answerLine(const std::string& line) {
    return m_model == Model::satel ? satel(line) : alinco(line);
}

std::string RadioSim::satel(const std::string& line) {
    if (line == "++++" || line == "SL+++") {
        m_commandMode = true;
        return {};
    }
    if (line == "SL++O" || line == "---" || line == "ATO") {
        m_commandMode = false;
        return {};
    }
    if (!m_commandMode) {
        return {};  // data mode: the line goes out over the air
    }
    if (line == "SL*R>") {
        m_commandMode = false;
        return "OK";
    }
    if (line == "SL**>") {
        return "OK";
    }
    if (startsWith(line, "print,modem/fh/")) {
        const auto it = fhLines().find(line.substr(15));
        return it == fhLines().end() ? "Error: unknown parameter" : it->second;
    }
    if (startsWith(line, "set,modem/fh/")) {
        const auto comma = line.find(',', 13);
        return comma != std::string::npos && fhLines().count(line.substr(13, comma - 13)) != 0
                   ? "OK"
                   : "Error: unknown parameter";
    }
    if (line.size() < 5 || !startsWith(line, "SL")) {
        return "ERROR";
    }
    const std::string code = line.substr(2, 2);
    const char op = line[4];
    const std::string rest = line.substr(5);
    if (code == "$C") {
        if (op == '?') {
            return std::to_string(m_channels);
        }
        m_channels = std::atoi(rest.c_str());
        return "OK";
    }
    if (code == "$L") {
        if (op == '?') {
            const int i = std::atoi(rest.c_str());
            return i >= 0 && i < m_channels ? std::to_string(i + 1) + ", 438.125, 438.125, 12.5, 1" : "ERROR";
        }
        return "OK";
    }
    if (code == "#A") {
        if (op == '?') {
            return m_addresses;
        }
        m_addresses = rest;
        return "OK";
    }
    static const std::set<std::string> setOnly{"#T", "#R", "$D"};
    const auto known = satelDefaults().find(code);
    if (known == satelDefaults().end() && setOnly.count(code) == 0) {
        return "ERROR";
    }
    if (op == '?' && known != satelDefaults().end()) {
        const auto v = m_values.find(code);
        return v != m_values.end() ? v->second : known->second;
    }
    if (op == '=') {
        m_values[code] = rest;
        return "OK";
    }
    return "ERROR";
}

std::string RadioSim::alinco(const std::string& line) {
    if (line == "++++") {
        m_commandMode = !m_commandMode;
        return m_commandMode ? "@00" : "@02";
    }
    if (!m_commandMode) {
        return {};
    }
    if (line == "LINK RST") {
        m_commandMode = false;  // the radio restarts in data mode
        return "@00";
    }
    if (line == "SAVE") {
        return "@00";
    }
    const auto& values = alincoValues(m_model);
    const auto v = m_values.find(line);
    if (v != m_values.end()) {
        return v->second;
    }
    const auto it = values.find(line);
    if (it != values.end()) {
        return it->second;
    }
    // A setting: a query's keyword, a blank and the value.
    const auto blank = line.rfind(' ');
    if (blank != std::string::npos && blank + 1 < line.size() && values.count(line.substr(0, blank)) != 0 &&
        startsWith(line, "LINK")) {
        m_values[line.substr(0, blank)] = line.substr(blank + 1);
        return "@00";
    }
    return "@01";
}

}  // namespace radiosim
