/*
 * Speaks both ends of NTRIP, the HTTP-like protocol that carries GNSS corrections. An NtripRole
 * runs one thread that connects to a caster, logs in and then either passes received data to its
 * sink or uploads what its source yields, and it reconnects after a pause until destroyed. An
 * NtripCaster answers such connections: serve() handles one at a time per call, checks the login
 * and then treats the peer as listener or uploader. Listeners and uploaders meet in a shared
 * Mount, whose client list links them. Both ends share the header parsing and base64 helpers.
 */
#include "gnsssim/NtripRoles.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace gnsssim {

namespace {

const char* kAgent = "NTRIP gnss-module-sim/1.0";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Reads up to the end of an HTTP-style header (an empty line), or for a version-1 reply up to
// the end of its status line when `statusLineOnly`. What came after it stays in `rest`.
bool readHeader(int fd, std::string& header, std::string& rest, bool statusLineOnly, int timeoutMs) {
    header.clear();
    rest.clear();
    std::string buf;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf.size() < 16384) {
        std::size_t cut = buf.find("\r\n\r\n");
        std::size_t len = 4;
        // Only a reply starting with ICY may end at its first line. An HTTP reply has fields to
        // come, such as the transfer coding, so it waits for the empty line.
        if (statusLineOnly && cut == std::string::npos) {
            std::size_t firstLine = buf.find("\r\n");
            if (firstLine != std::string::npos && buf.rfind("ICY", 0) == 0) {
                cut = firstLine;
                len = 2;
            }
        }
        if (cut != std::string::npos) {
            header = buf.substr(0, cut);
            rest = buf.substr(cut + len);
            // Casters differ in whether an empty line follows "ICY 200 OK".
            if (len == 2 && rest.rfind("\r\n", 0) == 0) rest.erase(0, 2);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char c[4096];
        ssize_t n = ::recv(fd, c, sizeof c, 0);
        if (n <= 0) return false;
        buf.append(c, static_cast<std::size_t>(n));
    }
    return false;
}

// Field names are lowercased, since HTTP ignores their case, while values keep theirs. A repeated
// field keeps its last value, and a line without a colon is skipped.
std::map<std::string, std::string> headerFields(const std::string& header) {
    std::map<std::string, std::string> fields;
    std::istringstream in(header);
    std::string line;
    std::getline(in, line);  // the request or status line
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        fields[lower(line.substr(0, colon))] = value;
    }
    return fields;
}

// Undoes HTTP chunked transfer coding incrementally.
class Dechunker {
public:
    // Appends the payload found in `in` to `out`.
    void feed(const std::string& in, std::string& out) {
        // Input may be cut anywhere, so unread bytes wait in _buf. Feeding "5\r\nhel" and then
        // "lo\r\n0\r\n\r\n" gives "hel" from the first call, with _left at 2, and "lo" from the
        // second.
        _buf += in;
        for (;;) {
            if (_left == 0) {
                std::size_t eol = _buf.find("\r\n");
                if (eol == std::string::npos) return;
                std::string size = _buf.substr(0, eol);
                _buf.erase(0, eol + 2);
                if (size.empty()) continue;  // the CR LF after a chunk
                // The parse stops at the first character that is not a hex digit, so a chunk
                // extension is ignored: "1A;x" gives 26.
                _left = std::strtoul(size.c_str(), nullptr, 16);
                if (_left == 0) return;
            }
            std::size_t take = std::min(_left, _buf.size());
            if (take == 0) return;
            out.append(_buf, 0, take);
            _buf.erase(0, take);
            _left -= take;
        }
    }

private:
    std::string _buf;
    // Payload bytes still due from the current chunk; 0 means that a size line comes next.
    std::size_t _left = 0;
};

}  // namespace

// Three bytes become four characters of six bits each: "u:p" is 75 3A 70 in hex, giving the
// indexes 29, 19, 41 and 48, thus "dTpw".
std::string base64(const std::string& text) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        // Without the unsigned casts a byte above 0x7F could be sign-extended and spoil the bits
        // of its neighbours.
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    // One or two bytes are left over. Padding brings the output to a multiple of four: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < text.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---- client and server roles -------------------------------------------------------------------

NtripRole::NtripRole(std::string connection, NtripSettings settings, Sink sink, Source source,
                     std::chrono::milliseconds retry)
    : _connection(std::move(connection)),
      _settings(std::move(settings)),
      _sink(std::move(sink)),
      _source(std::move(source)),
      _retry(retry),
      _thread([this] { run(); }) {}

// The flag goes up before the shutdown, so that the thread, once woken from a blocking recv(),
// finds it set and leaves its loops. The socket is only shut down here; run() closes it.
NtripRole::~NtripRole() {
    _stop = true;
    int fd = _fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    _thread.join();
}

// The connection's number is the last character of its name, so the name must not be empty and has
// to end in a digit: an ending of '2' gives 2.
NtripStatusEntry NtripRole::status() const {
    return {static_cast<std::uint8_t>(_connection.back() - '0'), static_cast<std::uint8_t>(_state.load()),
            static_cast<std::uint8_t>(_error.load())};
}

// Sleeps in slices of 20 ms so that a stop cuts a long pause short. Returns false when the role is
// stopping.
bool NtripRole::wait(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!_stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !_stop;
}

// Session results show only in _state and _error, as the return value of session() is not used. An
// old error stays readable through later attempts until another replaces it or a session connects
// and clears it.
void NtripRole::run() {
    while (!_stop) {
        _state = NtripState::Connecting;
        int fd = connectTo(_settings.caster == "localhost" ? "127.0.0.1" : _settings.caster, std::stoi(_settings.port));
        if (fd < 0) {
            _state = NtripState::Error;
            _error = NtripError::Unreachable;
        } else {
            _fd = fd;
            session(fd);
            // Withdrawn before the close, because the system may reuse the number for an unrelated
            // socket, which the destructor must not shut down.
            _fd = -1;
            ::close(fd);
        }
        if (_state != NtripState::Error) _state = NtripState::Connecting;
        wait(_retry);
    }
}

bool NtripRole::session(int fd) {
    return _settings.mode == "Client" ? clientSession(fd) : serverSession(fd);
}

bool NtripRole::clientSession(int fd) {
    const bool v2 = _settings.version == "v2";
    std::string request = "GET /" + _settings.mountPoint + (v2 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    if (v2) request += "Host: " + _settings.caster + ":" + _settings.port + "\r\nNtrip-Version: Ntrip/2.0\r\n";
    request += std::string("User-Agent: ") + kAgent + "\r\n";
    if (!_settings.user.empty()) request += "Authorization: Basic " + base64(_settings.user + ":" + _settings.password) + "\r\n";
    if (v2) request += "Connection: close\r\n";
    request += "\r\n";
    if (!writeAll(fd, request.data(), request.size())) return false;

    std::string header, rest;
    if (!readHeader(fd, header, rest, true, 10000)) {
        _state = NtripState::Error;
        _error = NtripError::BadReply;
        return false;
    }
    const bool ok = header.rfind("ICY 200", 0) == 0 || header.rfind("HTTP/1.1 200", 0) == 0 ||
                    header.rfind("HTTP/1.0 200", 0) == 0;
    if (!ok) {
        _state = NtripState::Error;
        // A SOURCETABLE reply means an unknown mount point: a version 1 caster answers with its
        // table instead of an error, as serve() does below.
        _error = header.find(" 401") != std::string::npos ? NtripError::Unauthorized
                 : header.rfind("SOURCETABLE", 0) == 0 || header.find(" 404") != std::string::npos
                     ? NtripError::NoSuchMountPoint
                     : NtripError::BadReply;
        return false;
    }
    _state = NtripState::Connected;
    _error = NtripError::None;
    const bool chunked = lower(headerFields(header)["transfer-encoding"]) == "chunked";
    Dechunker dechunker;
    auto deliver = [&](const std::string& data) {
        std::string payload;
        if (chunked) {
            dechunker.feed(data, payload);
        } else {
            payload = data;
        }
        // A read can hold nothing but chunk framing, in which case the sink is not called. _bytes
        // counts payload without the framing.
        if (!payload.empty()) {
            _bytes += payload.size();
            _sink(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        }
    };
    if (!rest.empty()) deliver(rest);
    char buf[4096];
    while (!_stop) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        deliver(std::string(buf, static_cast<std::size_t>(n)));
    }
    return true;
}

// Version 1 sends only a password, in the request line, while version 2 sends user and password as
// Basic credentials. After the go-ahead, the source is asked for data about once a second.
bool NtripRole::serverSession(int fd) {
    const bool v2 = _settings.version == "v2";
    std::string request;
    if (v2) {
        request = "POST /" + _settings.mountPoint + " HTTP/1.1\r\nHost: " + _settings.caster + ":" + _settings.port +
                  "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: " + kAgent + "\r\nAuthorization: Basic " +
                  base64(_settings.user + ":" + _settings.password) + "\r\nConnection: close\r\n\r\n";
    } else {
        request = "SOURCE " + _settings.password + " /" + _settings.mountPoint + "\r\nSource-Agent: " + kAgent + "\r\n\r\n";
    }
    if (!writeAll(fd, request.data(), request.size())) return false;
    std::string header, rest;
    if (!readHeader(fd, header, rest, true, 10000) ||
        !(header.rfind("ICY 200", 0) == 0 || header.rfind("HTTP/1.1 200", 0) == 0 || header.rfind("HTTP/1.0 200", 0) == 0)) {
        _state = NtripState::Error;
        _error = header.find("401") != std::string::npos || header.find("Bad Password") != std::string::npos
                     ? NtripError::Unauthorized
                     : NtripError::BadReply;
        return false;
    }
    _state = NtripState::Connected;
    _error = NtripError::None;
    while (!_stop) {
        const auto data = _source();
        if (!data.empty()) {
            if (!writeAll(fd, data.data(), data.size())) break;
            _bytes += data.size();
        }
        // A caster that closes the upload is noticed here.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char c[256];
            if (::recv(fd, c, sizeof c, 0) <= 0) break;
        }
        if (!wait(std::chrono::milliseconds(1000))) break;
    }
    return true;
}

// ---- caster ------------------------------------------------------------------------------------

struct NtripCaster::Mount {
    std::string name;
    // Guards clients against listeners coming and going while an uploader walks the list.
    std::mutex mutex;
    std::vector<int> clients;
};

NtripCaster::NtripCaster(const std::string& address, int port, std::function<CasterSettings()> config)
    : _config(std::move(config)), _server("caster", address, port, 32, [this](int fd, int) { serve(fd); }) {
    _server.start();
}

// The server is stopped while _config, _mounts and _mutex, which serve() uses, still exist.
NtripCaster::~NtripCaster() { _server.stop(); }

// Creates the mount on first use, so listeners may come before the uploader, and both get the same
// object. No entry is removed here, so a listener stays attached from one upload to the next.
std::shared_ptr<NtripCaster::Mount> NtripCaster::mount(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& m : _mounts) {
        if (m->name == name) return m;
    }
    auto m = std::make_shared<Mount>();
    m->name = name;
    _mounts.push_back(m);
    return m;
}

std::string NtripCaster::sourceTable(const CasterSettings& settings) const {
    std::string table;
    for (const auto& [id, m] : settings.mounts) {
        table += "STR;" + m.name + ";" + m.name + ";RTCM 3.2;" + m.format + ";2;GPS+GLO+GAL+BDS;SIM;XXX;0.00;0.00;0;0;" +
                 "gnss-module-sim;none;" + (m.basicAuth ? "B" : "N") + ";N;0;\r\n";
    }
    return table + "ENDSOURCETABLE\r\n";
}

void NtripCaster::serve(int fd) {
    std::string header, rest;
    if (!readHeader(fd, header, rest, false, 10000)) return;
    const std::string requestLine = header.substr(0, header.find("\r\n"));
    std::istringstream words(requestLine);
    std::string method, a, b;
    // Words absent from the line stay empty. For SOURCE, a is the password and b the path; for GET
    // and POST, a is the path.
    words >> method >> a >> b;
    auto fields = headerFields(header);
    const bool v2 = fields.count("ntrip-version") && fields["ntrip-version"].find("2.0") != std::string::npos;
    // One snapshot serves the whole request. It must outlive target, which points into it.
    const CasterSettings settings = _config();

    auto reply = [&](const std::string& text) { writeAll(fd, text.data(), text.size()); };
    auto credentials = [&]() -> std::pair<std::string, std::string> {
        const std::string auth = fields["authorization"];
        if (lower(auth.substr(0, 6)) != "basic ") return {};
        const std::string given = auth.substr(6);
        // Compare encoded forms: what was given against every user that could match.
        for (const auto& [id, u] : settings.users) {
            if (base64(u.first + ":" + u.second) == given) return u;
        }
        for (const auto& [id, m] : settings.mounts) {
            if (base64(m.sourceUser + ":" + m.sourcePassword) == given) return {m.sourceUser, m.sourcePassword};
        }
        return {"?", "?"};
    };
    auto findMount = [&](const std::string& path) -> const CasterMount* {
        const std::string name = path.rfind('/', 0) == 0 ? path.substr(1) : path;
        for (const auto& [id, m] : settings.mounts) {
            if (m.name == name) return &m;
        }
        return nullptr;
    };

    const CasterMount* target = nullptr;
    bool source = false;
    if (method == "SOURCE") {  // version 1 upload: SOURCE <password> /<mount>
        target = findMount(b);
        // An empty password shifts the words: in "SOURCE  /M1" the path lands in a and b stays
        // empty, which is refused here.
        if (!target || b.empty() || a != target->sourcePassword) {
            reply("ERROR - Bad Password\r\n");
            return;
        }
        reply("ICY 200 OK\r\n");
        source = true;
    } else if (method == "POST") {  // version 2 upload
        target = findMount(a);
        auto who = credentials();
        if (!target || who.first != target->sourceUser || who.second != target->sourcePassword) {
            reply("HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\nConnection: close\r\n\r\n");
            return;
        }
        reply("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nConnection: close\r\n\r\n");
        source = true;
    } else if (method == "GET") {
        target = findMount(a);
        // A path that names no mount point gets the table. The "/" that fetchSourceTable()
        // requests becomes an empty name and ends up here as long as the mount points have names.
        if (!target) {
            const std::string table = sourceTable(settings);
            if (v2) {
                reply("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " +
                      std::to_string(table.size()) + "\r\nConnection: close\r\n\r\n" + table);
            } else {
                reply("SOURCETABLE 200 OK\r\nServer: " + std::string(kAgent) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(table.size()) + "\r\n\r\n" + table);
            }
            return;
        }
        if (target->basicAuth) {
            auto who = credentials();
            bool allowed = false;
            // The name check keeps a request without a login, which yields an empty pair, from
            // matching a blank user entry. A mount point's upload login passes only if it is a
            // user too.
            for (const auto& [id, u] : settings.users) allowed = allowed || (u == who && !u.first.empty());
            if (!allowed) {
                reply(std::string(v2 ? "HTTP/1.1" : "HTTP/1.0") + " 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" +
                      target->name + "\"\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        reply(v2 ? "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\nConnection: close\r\n\r\n"
                 : "ICY 200 OK\r\n");
    } else {
        reply("HTTP/1.0 400 Bad Request\r\n\r\n");
        return;
    }

    auto m = mount(target->name);
    if (!source) {
        {
            // Entered only after the reply has been sent, so relayed data cannot land ahead of the
            // status line.
            std::lock_guard<std::mutex> lock(m->mutex);
            m->clients.push_back(fd);
        }
        char c[256];
        while (::recv(fd, c, sizeof c, 0) > 0) {
        }
        std::lock_guard<std::mutex> lock(m->mutex);
        // Must happen before serve() returns, or relay could write to a number that has since
        // passed to another connection.
        m->clients.erase(std::remove(m->clients.begin(), m->clients.end(), fd), m->clients.end());
        return;
    }
    // An upload: relay everything to the mount point's clients.
    auto relay = [&](const std::string& data) {
        std::lock_guard<std::mutex> lock(m->mutex);
        for (int client : m->clients) {
            // A failed listener is only shut down: that wakes its own serve() call, which removes
            // it. Erasing it here would break the loop over the list.
            if (!writeAll(client, data.data(), data.size())) ::shutdown(client, SHUT_RDWR);
        }
    };
    if (!rest.empty()) relay(rest);
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        relay(std::string(buf, static_cast<std::size_t>(n)));
    }
}

}  // namespace gnsssim
