/*
 * Plays a GNSS receiver module over TCP: it answers commands and streams SBF blocks and NMEA
 * sentences, either made from a scenario on the system clock or replayed from a recorded log.
 * start() builds the servers, then runs one output thread (scenarioLoop or replayLoop), an NTRIP
 * thread and, if configured, a corrections thread. Command sessions change the state in _module,
 * and the loops read streams and settings back from it at each step. Blocks pass through
 * sendBlock, where the faults set by control() are applied. stop() clears _running, which the
 * loops and sleepFor() watch, and joins the threads before it stops the servers.
 */
#include "gnsssim/Simulator.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "gnsssim/Rtcm.h"
#include "sbf/Sbf.h"

namespace gnsssim {

namespace {

constexpr int kCommandClients = 8;  // IP10 .. IP17
// Scenario epochs lie on multiples of this, so an interval is met exactly when it is a multiple of
// 10 ms.
constexpr std::int64_t kTickMs = 10;

// Turns an interval name into milliseconds: "msec100" gives 100, "sec1" gives 1000, "min5" gives
// 300000. Names that match no prefix, "off" among them, give 0, which the callers take as "not
// sent".
int intervalMs(const std::string& interval) {
    // On-change output has no period of its own; here it is sent once a second.
    if (interval == "OnChange") return 1000;
    auto num = [&](std::size_t prefix) { return std::atoi(interval.c_str() + prefix); };
    if (interval.rfind("msec", 0) == 0) return num(4);
    if (interval.rfind("sec", 0) == 0) return num(3) * 1000;
    if (interval.rfind("min", 0) == 0) return num(3) * 60000;
    return 0;
}

// The steady clock does not jump when the system time is set, so differences between two readings
// are true elapsed time.
std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// In blocks, not a character at a time: logs run to tens of megabytes and every start reads one.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kBlock = 1 << 20;
    for (;;) {
        const std::size_t used = bytes.size();
        // Grown by a whole block before the read and cut back to what arrived after it, so the
        // size matches the bytes read at the end of each round.
        bytes.resize(used + kBlock);
        in.read(reinterpret_cast<char*>(bytes.data() + used), static_cast<std::streamsize>(kBlock));
        bytes.resize(used + static_cast<std::size_t>(in.gcount()));
        // A short read sets both the eof and the fail bit. A file of exactly 1 MiB needs a second
        // round, which reads nothing and ends here.
        if (!in) break;
    }
    // Reaching the end also leaves the stream failed, so the bad bit is what tells a read error
    // from a normal end.
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The first preamble from which RTCM 3 frame lengths chain to the end of the recording; 0 when
// none does (not a whole run of frames: it is played as it is).
std::size_t firstWholeRtcm3Frame(const std::vector<std::uint8_t>& bytes) {
    // Every offset is tried as a start. From there the walk steps over whole frames: 3 header
    // bytes, a 10-bit length and 3 CRC bytes. D3 01 2C has length 300, so it moves on by 306. The
    // preamble, the six bits after it and the length are looked at; the CRC is not computed.
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        std::size_t at = start;
        while (at + 3 <= bytes.size() && bytes[at] == 0xD3 && (bytes[at + 1] & 0xFC) == 0)
            at += 6 + ((std::size_t{bytes[at + 1]} & 3u) << 8 | bytes[at + 2]);
        // A last frame that is cut short carries the walk past the end, so it does not count as a
        // whole run.
        if (at == bytes.size() && at != start)
            return start;
    }
    return 0;
}

}  // namespace

// _module and _scenario are built from _s, not from the moved-from argument. Members are
// initialised in the order of their declaration, so _s has to stay declared before them.
Simulator::Simulator(SimSettings settings)
    : _s(std::move(settings)), _module(_s.login, _s.firmware, _s.afterUpdate), _scenario(_s.scenario) {
    _module.setVersion(_s.version);
    _module.setUploadSizes(_s.uploadSizes);
    _module.setVersionAfterUpload(_s.versionAfterUpload);
}

// The threads use this object, and destroying a std::thread that is still joinable ends the
// process, so they are joined first. After an explicit stop() this does nothing.
Simulator::~Simulator() { stop(); }

// Builds the servers, reads the correction recording and registers the reboot handler first;
// nothing runs until _running is set. An unreadable file therefore throws before any thread has
// been started here. The IMU, control and correction output servers exist only if their port is
// not negative.
void Simulator::start() {
    _command = std::make_unique<TcpServer>(
        "command", _s.address, _s.commandPort, kCommandClients,
        [this](int fd, int index) { commandClient(fd, index); }, true);
    _sbf = std::make_unique<TcpServer>(
        _s.sbfConnection, _s.address, _s.sbfPort, 16, [this](int fd, int) { sinkClient(fd); }, true);
    _nmea = std::make_unique<TcpServer>(
        _s.nmeaConnection, _s.address, _s.nmeaPort, 16, [this](int fd, int) { sinkClient(fd); }, true);
    if (_s.imuPort >= 0) {
        _imu = std::make_unique<TcpServer>(
            _s.imuConnection, _s.address, _s.imuPort, 4, [this](int fd, int) { sinkClient(fd); }, true);
    }
    if (_s.controlPort >= 0) {
        _control = std::make_unique<TcpServer>(
            "control", _s.address, _s.controlPort, 4, [this](int fd, int) { controlClient(fd); }, true);
    }
    if (_s.corrOutputPort >= 0) {
        _corrOutput = std::make_unique<TcpServer>(
            _s.corrOutputConnection, _s.address, _s.corrOutputPort, 16,
            [this](int fd, int) { corrOutputClient(fd); }, true);
        if (!_s.corrOutputReplay.empty()) {
            // Loaded before the server starts, since each client's handler reads these bytes
            // without a lock.
            _corrOutputBytes = readFile(_s.corrOutputReplay);
            _corrOutputLoopStart = firstWholeRtcm3Frame(_corrOutputBytes);
        }
    }
    if (!_s.replayFile.empty() && !std::ifstream(_s.replayFile, std::ios::binary)) {
        throw std::runtime_error("cannot read " + _s.replayFile);  // fail early on a missing log
    }

    // A reboot cuts the command, output and incoming correction connections, but the control
    // connection stays, so whoever asked for the reboot there still gets the answer.
    _module.onReboot([this] {
        _command->dropClients();
        _sbf->dropClients();
        _nmea->dropClients();
        if (_imu) _imu->dropClients();
        if (_corrOutput) _corrOutput->dropClients();
        dropCorrections();
    });
    // Set before the servers start: the client handlers loop on this flag and would return at once
    // if they saw it false.
    _running = true;
    _command->start();
    _sbf->start();
    _nmea->start();
    if (_control) _control->start();
    if (_corrOutput) _corrOutput->start();
    if (_imu) _imu->start();
    // One source feeds the outputs for the whole run: the log if one is named, the scenario
    // otherwise.
    _output = std::thread([this] { _s.replayFile.empty() ? scenarioLoop() : replayLoop(); });
    // Has to be set before the corrections thread is created, as that thread tests it in its first
    // round.
    _correctionsAllowed = !_s.correctionsHeld;
    if (_s.correctionsPort > 0) _corrections = std::thread([this] { correctionsLoop(); });
    _ntrip = std::thread([this] { ntripLoop(); });
}

// The exchange lets one caller through. A second stop(), or one without a start(), returns here.
void Simulator::stop() {
    if (!_running.exchange(false)) return;
    _wake.notify_all();
    // The corrections thread may be blocked in recv(), which a notification does not end; shutting
    // the socket down does.
    dropCorrections();
    if (_output.joinable()) _output.join();
    if (_corrections.joinable()) _corrections.join();
    if (_ntrip.joinable()) _ntrip.join();
    {
        // Cleared after the NTRIP thread has been joined, or reconcileNtrip() could create the
        // roles again. It also comes before the servers stop, because the roles' callbacks send
        // through them.
        std::lock_guard<std::mutex> lock(_rolesMutex);
        _roles.clear();
        _caster.reset();
    }
    for (auto* s : {_control.get(), _command.get(), _sbf.get(), _nmea.get(), _corrOutput.get(), _imu.get()}) {
        if (s) s->stop();
    }
}

// Gathers the non-empty held() lines of the servers that exist; before start() the result is
// empty.
std::vector<std::string> Simulator::heldDoors() const {
    std::vector<std::string> held;
    for (const TcpServer* server :
         {_command.get(), _sbf.get(), _nmea.get(), _imu.get(), _control.get(), _corrOutput.get()}) {
        if (server != nullptr) {
            if (std::string line = server->held(); !line.empty())
                held.push_back(std::move(line));
        }
    }
    return held;
}

// The port getters return 0 as long as their server has not been created.
int Simulator::commandPort() const { return _command ? _command->port() : 0; }
int Simulator::sbfPort() const { return _sbf ? _sbf->port() : 0; }
int Simulator::nmeaPort() const { return _nmea ? _nmea->port() : 0; }
int Simulator::controlPort() const { return _control ? _control->port() : 0; }
int Simulator::corrOutputPort() const { return _corrOutput ? _corrOutput->port() : 0; }
int Simulator::imuPort() const { return _imu ? _imu->port() : 0; }
int Simulator::corrOutputClients() const { return _corrOutput ? _corrOutput->clientCount() : 0; }
// Without a correction output server the data is dropped silently.
void Simulator::sendCorrOutput(const void* data, std::size_t size) {
    if (_corrOutput) _corrOutput->broadcast(data, size);
}

// Waits for the given time unless stop() ends it sooner. Returns false once the simulator is
// stopping, so a caller can leave its loop on the result. A zero or negative time does not block.
bool Simulator::sleepFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(_waitMutex);
    // The predicate keeps a spurious wakeup, or a notification that is not about stopping, from
    // cutting the wait short.
    _wake.wait_for(lock, d, [this] { return !_running.load(); });
    return _running;
}

// The system clock as GPS time, with the scenario's leap seconds taken into account.
GpsTime Simulator::now() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return gpsFromUnixMs(ms, _s.scenario.leapSeconds);
}

// The time the module would show. During a replay it is the time of the last timed block plus the
// time since then at the replay's pace: at pace 2, half a second after a block, it stands 1000 ms
// past that block.
GpsTime Simulator::moduleTime() const {
    const std::int64_t replayed = _replayedMs.load();
    // Negative means no timed block has been replayed yet, as in a scenario run, so the system
    // time serves.
    if (replayed < 0) return now();
    const std::int64_t sinceNs = steadyNs() - _replayedAtNs.load();
    // With no pace set, the blocks go out as fast as they can and time stands still between them.
    const double sinceMs = _s.pace > 0 ? sinceNs / 1e6 * _s.pace : 0.0;
    return GpsTime::fromTotalMs(replayed + static_cast<std::int64_t>(sinceMs));
}

// Maps a stream's connection name to the server behind it. Only the SBF, NMEA and IMU outputs are
// known here. Null means that nothing is served under that name, and callers skip such streams.
TcpServer* Simulator::server(const std::string& connection) {
    if (connection == _s.sbfConnection) return _sbf.get();
    if (connection == _s.nmeaConnection) return _nmea.get();
    if (_imu && connection == _s.imuConnection) return _imu.get();
    return nullptr;
}

void Simulator::sendBytes(const std::string& connection, const void* data, std::size_t size) {
    if (auto* s = server(connection)) s->broadcast(data, size);
}

// The one way out for a block, and the place where stream faults are applied. The block is taken
// by value because the faults alter it. The fault counters are shared by all connections, so a
// block sent to two of them can use up two counts.
void Simulator::sendBlock(const std::string& connection, std::vector<std::uint8_t> block) {
    // Drops the empty result of a generator with nothing to send, and keeps the writes at fixed
    // offsets below inside the buffer.
    if (block.size() < sbf::kTimeHeaderLength) return;
    // The junk goes ahead of the block and starts with '$', the first sync byte of SBF, but
    // without the '@' that has to follow. A reader must take it as a false start and find the real
    // block after it.
    if (_faults.oddJunk > 0) {
        --_faults.oddJunk;
        static const std::uint8_t junk[] = {'$', 0x01, 0x02};
        sendBytes(connection, junk, sizeof junk);
    }
    // The CRC is made right again, so the block is valid in form and only its time is unusable.
    // Unlike the counted faults, this one lasts until it is switched off.
    if (_faults.dnuTimes) {
        sbf::putU4(block, sbf::kOffsetTow, sbf::kDnuU4);
        sbf::putU2(block, sbf::kOffsetWnc, sbf::kDnuU2);
        sbf::restoreCrc(block);
    }
    if (_faults.badCrc > 0) {
        --_faults.badCrc;
        // XOR with a non-zero value changes the byte whatever it was, so the stored CRC can no
        // longer match.
        block[sbf::kOffsetCrc] ^= 0x5A;
    } else if (_faults.badLength > 0) {
        --_faults.badLength;
        // Only the length field shrinks; all bytes are still sent. A 96-byte block announces 94,
        // which also breaks the SBF rule that lengths are multiples of 4. A block gets either this
        // or the bad CRC, so with both pending the length fault waits for a later block.
        sbf::putU2(block, sbf::kOffsetLength, static_cast<std::uint16_t>(block.size() - 2));
    }
    sendBytes(connection, block.data(), block.size());
}

// The status of the roles in one mode, "Client" or "Server", for the NTRIP status blocks. Takes
// _rolesMutex, so it must not be called with that mutex held.
std::vector<NtripStatusEntry> Simulator::ntripEntries(const char* mode) const {
    std::vector<NtripStatusEntry> entries;
    std::lock_guard<std::mutex> lock(_rolesMutex);
    for (const auto& [cd, role] : _roles) {
        if (role->settings().mode == mode) entries.push_back(role->status());
    }
    return entries;
}

int Simulator::casterPort() const {
    std::lock_guard<std::mutex> lock(_rolesMutex);
    return _caster ? _caster->port() : 0;
}

// Supplies what an NTRIP role sends to its caster. Only messages switched on for this connection
// are made; with neither of them on, the result is empty.
std::vector<std::uint8_t> Simulator::ntripUpload(const std::string& connection) {
    // The base's own corrections: the station messages the scenario can make.
    double x, y, z;
    geodeticToEcef(_s.scenario.latitudeDeg, _s.scenario.longitudeDeg, _s.scenario.heightM, x, y, z);
    std::vector<std::uint8_t> out;
    const auto wanted = _module.outputs("RTCMv3", connection);
    if (wanted.count("RTCM1005")) {
        auto f = rtcm1005(0, x, y, z);
        out.insert(out.end(), f.begin(), f.end());
    }
    if (wanted.count("RTCM1006")) {
        auto f = rtcm1006(0, x, y, z, 0.0);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Polls the settings rather than being told of changes, so a new setting takes effect within about
// 100 ms.
void Simulator::ntripLoop() {
    while (_running) {
        const auto wanted = _module.ntripSettings();
        const CasterSettings caster = _module.casterSettings();
        reconcileNtrip(wanted, caster);
        sleepFor(std::chrono::milliseconds(100));
    }
}

// Brings the running roles and the caster in line with the settings. Roles that are gone, off or
// changed are erased first, then the missing ones are created, so a changed role is replaced
// within a single call. Unchanged roles keep running.
void Simulator::reconcileNtrip(const std::map<std::string, NtripSettings>& wanted, const CasterSettings& caster) {
    // A difference in any of these fields means a new role.
    auto same = [](const NtripSettings& a, const NtripSettings& b) {
        return a.mode == b.mode && a.caster == b.caster && a.port == b.port && a.user == b.user &&
               a.password == b.password && a.mountPoint == b.mountPoint && a.version == b.version;
    };
    {
        std::lock_guard<std::mutex> lock(_rolesMutex);
        for (auto it = _roles.begin(); it != _roles.end();) {
            auto w = wanted.find(it->first);
            if (w == wanted.end() || w->second.mode == "off" || !same(w->second, it->second->settings())) {
                it = _roles.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [cd, settings] : wanted) {
            if (settings.mode == "off" || _roles.count(cd)) continue;
            // Holds the start of a frame that is split between two callbacks. Each role has its
            // own buffer, shared with the callback so that it outlives this function.
            auto buffer = std::make_shared<std::vector<std::uint8_t>>();
            // A structured binding cannot be captured by a lambda before C++20, so the name is
            // copied into a plain variable.
            const std::string connection = cd;
            _roles[cd] = std::make_unique<NtripRole>(
                cd, settings,
                [this, buffer](const std::uint8_t* data, std::size_t size) {
                    echoCorrections(*buffer, data, size, "RTCMv3");
                },
                [this, connection] { return ntripUpload(connection); }, _s.ntripRetry);
        }
        // Port 0 stands for "off", which lets a single comparison cover switching on, switching
        // off and moving to another port.
        const int port = caster.on ? caster.port : 0;
        if (port != _casterPort) {
            _caster.reset();
            _casterPort = 0;
            if (port > 0) {
                try {
                    // The caster gets a function for its settings instead of a copy, so only a
                    // change of port needs a new caster. The old one is destroyed above before
                    // this one is made.
                    _caster = std::make_unique<NtripCaster>(_s.address, port, [this] { return _module.casterSettings(); });
                    _casterPort = port;
                } catch (const std::exception& e) {
                    _module.logError(std::string("NTRIP caster: ") + e.what());
                    _casterPort = port;  // not retried until the setting changes
                }
            }
        }
    }
}

// Sends each epoch of the 10 ms grid, first its SBF blocks and then its NMEA, at or just after its
// time on the system clock.
void Simulator::scenarioLoop() {
    // Rounded down to the grid, so the first epoch sent is the next one, not the one already under
    // way.
    std::int64_t last = now().totalMs() / kTickMs * kTickMs;
    while (_running) {
        const std::int64_t current = now().totalMs();
        // The next grid point strictly after now: at 12345 it is 12350, and the wait is 5 ms.
        // Computed anew in each round, so late wakeups do not add up.
        const std::int64_t next = (current / kTickMs + 1) * kTickMs;
        if (!sleepFor(std::chrono::milliseconds(next - current))) break;
        // The sleep may overrun. With 12340 sent last and 12370 reached, the epochs 12350, 12360
        // and 12370 go out in this round. After a stall of 5 s the loop starts 1000 ms back and
        // sends 101 epochs; the earlier ones are lost.
        const std::int64_t tick = now().totalMs() / kTickMs * kTickMs;
        // After a long stall only the latest epochs are caught up.
        for (std::int64_t t = std::max(last + kTickMs, tick - 100 * kTickMs); t <= tick; t += kTickMs) {
            const GpsTime gt = GpsTime::fromTotalMs(t);
            // Sets, so a block named by two streams of one connection goes out once per epoch.
            std::map<std::string, std::set<std::string>> due;  // connection -> block names
            for (const auto& [n, stream] : _module.sbfStreams()) {
                const int ms = intervalMs(stream.interval);
                // The remainder is taken on absolute GPS time, so "sec1" falls on whole GPS
                // seconds whenever the simulator was started.
                if (ms > 0 && t % ms == 0 && server(stream.connection)) {
                    due[stream.connection].insert(stream.messages.begin(), stream.messages.end());
                }
            }
            std::uint32_t up = _module.upTime();
            // While the fault is on, the up time stays at the last value sent before it.
            if (_faults.staleStatus) {
                up = _lastUpTime;
            } else {
                _lastUpTime = up;
            }
            const auto clients = ntripEntries("Client");
            const auto servers = ntripEntries("Server");
            for (const auto& [connection, names] : due) {
                // The set yields the names in alphabetical order; the stable sort then puts them
                // in rank order and leaves names of equal rank alphabetical.
                std::vector<std::string> ordered(names.begin(), names.end());
                std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
                    return ScenarioBlocks::rank(a) < ScenarioBlocks::rank(b);
                });
                for (const auto& name : ordered) {
                    // L-band blocks depend on the demodulator's settings and the encoder's state,
                    // so they are made here and not by the scenario.
                    auto block = name.rfind("LBand", 0) == 0 ? lbandBlock(name, gt)
                                                             : _scenario.block(name, gt, up, clients, servers);
                    if (!block.empty()) sendBlock(connection, std::move(block));
                }
            }
            sendNmeaEpoch(gt, _scenario.nmeaFix());
        }
        // If the system clock was set back, the loop above sends nothing in this round and the
        // count goes on from the new time.
        last = tick;
    }
}

// Sends the sentences due at this time, for scenario and replay alike. In a replay, intervals are
// therefore measured on the log's time.
void Simulator::sendNmeaEpoch(const GpsTime& t, const NmeaFix& fix) {
    std::map<std::string, std::set<std::string>> sentences;  // connection -> sentence names
    for (const auto& [n, stream] : _module.nmeaStreams()) {
        const int ms = intervalMs(stream.interval);
        if (ms > 0 && t.totalMs() % ms == 0 && server(stream.connection)) {
            sentences[stream.connection].insert(stream.messages.begin(), stream.messages.end());
        }
    }
    for (const auto& [connection, names] : sentences) {
        std::vector<std::string> ordered(names.begin(), names.end());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const std::string& a, const std::string& b) { return nmeaRank(a) < nmeaRank(b); });
        // Joined into one string, so an epoch goes to each connection in a single send.
        std::string epoch;
        for (const auto& name : ordered) epoch += nmeaSentence(name, t, _s.scenario.leapSeconds, fix);
        if (!epoch.empty()) sendBytes(connection, epoch.data(), epoch.size());
    }
}

namespace {

// Lower than any satellite number and than the 0 of whole-system blocks, which also makes it a
// lower bound for a search in _onChange.
constexpr int kNotOnChange = -1;

// The satellite of an on-change block (0 for the ones of a whole system), kNotOnChange for others.
int onChangeSatellite(std::uint16_t number, const std::vector<std::uint8_t>& block) {
    switch (number) {
        case 5891:  // GPSNav
        case 4004:  // GLONav
        case 4002:  // GALNav
        case 4081:  // BDSNav
        case 4095:  // QZSNav
        case 4042:  // GPSCNav
            // Offset 14 is the first byte after the 8-byte header and the 6 bytes of time. A block
            // too short to hold it is treated as not on-change and is not kept.
            return block.size() > 14 ? block[14] : kNotOnChange;
        case 5893:  // GPSIon
        case 5894:  // GPSUtc
        case 4036:  // GLOTime
        case 4030:  // GALIon
        case 4031:  // GALUtc
        case 4032:  // GALGstGps
        case 4120:  // BDSIon
        case 4121:  // BDSUtc
            return 0;
        default:
            return kNotOnChange;
    }
}

}  // namespace

// Gives a stream that has just begun to name an on-change kind the blocks replayed before that, as
// they may not come again soon. It compares the pairs of connection and block number named now
// with those already served, and sends the held blocks for the new pairs only.
void Simulator::serveOnChange() {
    static constexpr std::uint16_t kOnChange[] = {5891, 4004, 4002, 4081, 4095, 4042, 5893,
                                                  5894, 4036, 4030, 4031, 4032, 4120, 4121};
    std::set<std::pair<std::string, std::uint16_t>> naming;
    for (const auto& [n, stream] : _module.sbfStreams()) {
        if (stream.interval == "off") continue;
        for (const std::uint16_t number : kOnChange)
            if (stream.messages.count(std::string(sbf::blockName(number))) > 0) naming.insert({stream.connection, number});
    }
    for (const auto& pair : naming) {
        if (_onChangeServed.count(pair) > 0) continue;
        // _onChange is sorted by block number and then satellite, so the blocks of one kind lie
        // side by side, starting at this bound.
        for (auto it = _onChange.lower_bound({pair.second, kNotOnChange});
             it != _onChange.end() && it->first.first == pair.second; ++it)
            sendBlock(pair.first, it->second);
    }
    // A stream that stops naming a kind gets the held blocks again when it names it anew.
    _onChangeServed = std::move(naming);
}

// Routes one piece of a log. Without replayStreams the SBF connection gets everything, whatever
// its streams say; with it, the active streams decide. With isBlock set, the bytes must be a block
// whose number can be read, as it is used without a check.
void Simulator::sendReplayed(std::vector<std::uint8_t> bytes, bool isBlock) {
    if (!_s.replayStreams) {
        if (!isBlock) {
            sendBytes(_s.sbfConnection, bytes.data(), bytes.size());
            return;
        }
        // Every block to the SBF connection; the other served connections (the IMU's) get the
        // blocks their active streams name.
        const std::string name(sbf::blockName(*sbf::BlockView(bytes).number()));
        std::set<std::string> others;
        for (const auto& [n, stream] : _module.sbfStreams()) {
            if (stream.interval != "off" && stream.connection != _s.sbfConnection && stream.messages.count(name) > 0 &&
                server(stream.connection)) {
                others.insert(stream.connection);
            }
        }
        for (const auto& c : others) sendBlock(c, bytes);
        // Last, because it gives the bytes away; the sends above work on copies.
        sendBlock(_s.sbfConnection, std::move(bytes));
        return;
    }
    // Before the new block is stored: a stream served for the first time would otherwise get this
    // block twice, once from the store and once below.
    serveOnChange();
    if (isBlock) {
        const std::uint16_t number = *sbf::BlockView(bytes).number();
        // The latest block per kind and satellite replaces the one before, and it is kept even if
        // no stream names it yet.
        if (const int satellite = onChangeSatellite(number, bytes); satellite != kNotOnChange)
            _onChange[{number, satellite}] = bytes;
    }
    // Damaged bytes follow every active stream of the SBF connection; a block goes where the
    // streams that name it go (their intervals are not applied to a recording).
    const std::string name(isBlock ? sbf::blockName(*sbf::BlockView(bytes).number()) : "");
    // A set, so a connection with two streams naming the block gets it once.
    std::set<std::string> connections;
    for (const auto& [n, stream] : _module.sbfStreams()) {
        if (stream.interval == "off") continue;
        if (isBlock ? stream.messages.count(name) > 0 : stream.connection == _s.sbfConnection) {
            connections.insert(stream.connection);
        }
    }
    for (const auto& c : connections) {
        // Damaged bytes bypass sendBlock(), since the faults there write to fields at fixed
        // offsets of a real block.
        if (isBlock) {
            sendBlock(c, bytes);
        } else {
            sendBytes(c, bytes.data(), bytes.size());
        }
    }
}

namespace {

constexpr std::uint16_t kVelCovCartesian = 5907;
constexpr std::uint16_t kVelCovGeodetic = 5908;

// The VelCovGeodetic of a VelCovCartesian at the given place; its terms stay "do not use" if any is.
std::vector<std::uint8_t> velCovGeodeticOf(const sbf::BlockView& cartesian, double latDeg, double lonDeg) {
    std::array<double, 10> terms{};
    bool usable = true;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto v = cartesian.f4(16 + 4 * i);
        // One missing or "do not use" term spoils the result, because the rotation mixes the terms
        // with each other. The flag stays false once it has been cleared.
        usable = usable && v && !sbf::isDnu(*v);
        terms[i] = v ? *v : 0;
    }
    const auto local = localCovariance(terms, latDeg, lonDeg);
    sbf::BlockWriter w(kVelCovGeodetic, 0, *cartesian.tow(), *cartesian.wnc());
    w.u1(14, cartesian.u1(14).value_or(0)).u1(15, cartesian.u1(15).value_or(0));
    for (std::size_t i = 0; i < local.size(); ++i)
        w.f4(16 + 4 * i, usable ? static_cast<float>(local[i]) : sbf::kDnuF4);
    return w.finish();
}

}  // namespace

// Scans the log once for its time span and for the blocks it lacks, then plays it in passes. Later
// passes get shifted times and up times, so the receiver seems to run on instead of jumping back.
void Simulator::replayLoop() {
    const auto pieces = sbf::splitStream(readFile(_s.replayFile));
    // `first` is the time of the log's first block (the pace counts from it); `earliest` and
    // `lastTime` bound all its times.
    std::int64_t first = -1, earliest = -1, lastTime = -1;
    bool hasGpsUtc = false;
    bool hasVelCovGeodetic = false;
    bool placeKnown = false;  // the latest PVTGeodetic's latitude and longitude, degrees
    double placeLat = 0, placeLon = 0;
    NmeaFix fix;                        // the log's latest solution, for the NMEA sentences
    std::optional<GpsTime> nmeaEpoch;  // whose NMEA is still to go
    for (const auto& p : pieces) {
        if (!p.isBlock) continue;
        sbf::BlockView v(p.bytes);
        hasGpsUtc = hasGpsUtc || v.number() == sbf::block::GPSUtc;
        hasVelCovGeodetic = hasVelCovGeodetic || v.number() == kVelCovGeodetic;
        if (!v.tow() || !v.wnc()) continue;
        // Week and time of week as one count of milliseconds, so that times compare across a
        // week's end. Week 2300 with 1000 ms gives 1391040001000.
        const std::int64_t t = static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow();
        if (first < 0) first = t;
        earliest = earliest < 0 ? t : std::min(earliest, t);
        lastTime = std::max(lastTime, t);
    }
    // A log without any timed block is played as if it lay at the present moment, and each pass
    // then moves time on by one second.
    if (first < 0) first = earliest = lastTime = now().totalMs();
    // Each pass moves time on by the whole seconds that hold the log: epochs on the second (and
    // on any interval that divides it) stay on their grid, and the next pass starts after the
    // last epoch of this one, however short the log.
    const std::int64_t shift = ((lastTime - earliest) / 1000 + 1) * 1000;

    while (_s.replayWaitsForClient && _running && _sbf->clientCount() == 0) sleepFor(std::chrono::milliseconds(10));
    while (_s.replayHeld && _running && !_replayReleased) sleepFor(std::chrono::milliseconds(10));

    // One clock for the whole replay, so a pass follows the one before at the log's own pace.
    const auto replayStart = std::chrono::steady_clock::now();
    // Waits until a log time is due and returns false once the simulator is stopping. A time
    // already past returns at once, so a late replay catches up.
    auto waitFor = [&](std::int64_t t) {
        if (_s.replayAtLogTime) {
            // A log written at the present time leaves as it was recorded, against the system clock.
            const std::int64_t wait = t - now().totalMs();
            return wait > 0 ? sleepFor(std::chrono::milliseconds(wait)) : _running.load();
        }
        if (_s.pace <= 0) return _running.load();
        // Due times count from the start of the replay and not from the previous block, so delays
        // do not add up. At pace 2, a block 3000 ms after the first is due 1500 ms after the
        // start.
        const auto due = replayStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double, std::milli>((t - first) / _s.pace));
        // Rounded up, as a wait rounded down would end just before the block is due.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        return wait.count() > 0 ? sleepFor(wait) : _running.load();
    };

    // Seconds added to the recorded up time: the length of the passes already played, or a new
    // base after a reboot.
    std::int64_t upShift = 0;
    std::uint32_t bootSeen = _module.bootCount();
    for (std::int64_t pass = 0; _running; ++pass) {
        // For a log spanning 9900 ms the shift is 10000, so the third pass runs 20000 ms after the
        // recorded times.
        const std::int64_t offset = pass * shift;
        if (pass > 0) upShift += shift / 1000;
        // A log without GPSUtc gets one made from the scenario's leap seconds at the start of each
        // pass.
        if (!hasGpsUtc) {
            if (!waitFor(first + offset)) return;
            sendReplayed(gpsUtcBlock(GpsTime::fromTotalMs(first + offset), _s.scenario.leapSeconds), true);
        }
        for (const auto& p : pieces) {
            if (!_running) return;
            if (!p.isBlock) {
                sendReplayed(p.bytes, false);
                continue;
            }
            // A copy, because the pieces are played again in the next pass and must keep their
            // recorded values.
            std::vector<std::uint8_t> block = p.bytes;
            sbf::BlockView v(block);
            bool changed = false;
            if (v.tow() && v.wnc()) {
                const std::int64_t t = static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow();
                // The first block of a later time shows that the epoch is complete. Its NMEA goes
                // out before the wait below, or it would be held back until the next epoch is due.
                if (nmeaEpoch && t + offset > nmeaEpoch->totalMs()) {
                    sendNmeaEpoch(*nmeaEpoch, fix);
                    nmeaEpoch.reset();
                }
                if (!waitFor(t + offset)) return;
                // In the first pass the recorded times stand. Later, week and time of week are
                // both derived from the total, so a shift across the week's end comes out right.
                if (offset > 0) {
                    const GpsTime nt = GpsTime::fromTotalMs(t + offset);
                    sbf::putU4(block, sbf::kOffsetTow, nt.towMs);
                    sbf::putU2(block, sbf::kOffsetWnc, nt.week);
                    changed = true;
                }
            }
            if (sbf::BlockView(block).number() == sbf::block::ReceiverStatus) {
                auto up = sbf::BlockView(block).u4(sbf::receiver_status::UpTime);
                if (up) {
                    if (_module.bootCount() != bootSeen) {
                        // A reboot: the up time starts again from one second.
                        bootSeen = _module.bootCount();
                        // With a recorded up time of 5000 the shift becomes -4999: this block says
                        // 1, and a recorded 5001 after it says 2.
                        upShift = 1 - static_cast<std::int64_t>(*up);
                    }
                    std::uint32_t out = static_cast<std::uint32_t>(static_cast<std::int64_t>(*up) + upShift);
                    if (_faults.staleStatus) {
                        out = _lastUpTime;
                    } else {
                        _lastUpTime = out;
                    }
                    if (out != *up) {
                        sbf::putU4(block, sbf::receiver_status::UpTime, out);
                        changed = true;
                    }
                }
            }
            // Once, after the last change to time and up time, as the CRC covers both.
            if (changed) sbf::restoreCrc(block);
            const sbf::BlockView out(block);
            if (out.tow() && out.wnc()) {
                // Read by moduleTime(), which stamps incoming corrections with the log's time
                // while a log is played.
                _replayedMs = static_cast<std::int64_t>(*out.wnc()) * 604800000LL + *out.tow();
                _replayedAtNs = steadyNs();
            }
            // Fed before the cases below that skip or replace a block, so the fix sees those too.
            addToFix(fix, block);
            // An epoch with a PVT gets its NMEA once the epoch's last block (its channel status
            // among them) has gone.
            if (out.number() == sbf::block::PVTGeodetic && out.tow() && out.wnc()) {
                nmeaEpoch = GpsTime::fromTotalMs(static_cast<std::int64_t>(*out.wnc()) * 604800000LL + *out.tow());
                // Goes out ahead of the PVTGeodetic block it is tied to, which is sent further
                // down.
                sendLbandEpoch(*nmeaEpoch);
            }
            // While the demodulator serves a beam, its own tracker status stands for the log's.
            if (out.number() == 4201 && lbandServing()) continue;
            // The NTRIP roles are this module's own, not the recorded receiver's: their status
            // blocks stand for the log's, at the log's time.
            if ((out.number() == sbf::block::NTRIPClientStatus ||
                 out.number() == sbf::block::NTRIPServerStatus) &&
                out.tow() && out.wnc()) {
                const char* name =
                    out.number() == sbf::block::NTRIPClientStatus ? "NTRIPClientStatus" : "NTRIPServerStatus";
                const auto at =
                    GpsTime::fromTotalMs(static_cast<std::int64_t>(*out.wnc()) * 604800000LL + *out.tow());
                sendReplayed(_scenario.block(name, at, _module.upTime(), ntripEntries("Client"),
                                             ntripEntries("Server")),
                             true);
                continue;
            }
            // Filled only if the log holds no VelCovGeodetic at all, so a recorded one is never
            // doubled. It is computed before the block is moved away.
            std::optional<std::vector<std::uint8_t>> derived;
            if (_s.deriveVelCovGeodetic && !hasVelCovGeodetic) {
                if (out.number() == sbf::block::PVTGeodetic) {
                    const auto lat = out.f8(16), lon = out.f8(24);
                    // A PVTGeodetic without a position clears the place, and nothing is derived
                    // until one with a position comes.
                    placeKnown = lat && lon && *lat != sbf::kDnuF8 && *lon != sbf::kDnuF8;
                    if (placeKnown) {
                        placeLat = *lat * 180 / M_PI;
                        placeLon = *lon * 180 / M_PI;
                    }
                } else if (out.number() == kVelCovCartesian && placeKnown) {
                    derived = velCovGeodeticOf(out, placeLat, placeLon);
                }
            }
            sendReplayed(std::move(block), true);
            if (derived) sendReplayed(std::move(*derived), true);
        }
        // The last epoch of a pass has no later block to complete it, so its NMEA is sent here.
        if (nmeaEpoch) {
            sendNmeaEpoch(*nmeaEpoch, fix);
            nmeaEpoch.reset();
        }
        ++_replayPasses;
        // Without looping, the thread idles until stop() and the clients stay connected to a quiet
        // module.
        if (!_s.loop) break;
    }
    while (_running) sleepFor(std::chrono::milliseconds(500));
}

// Shuts the socket down without closing it: the blocked recv() returns, and correctionsLoop(),
// which owns the descriptor, closes it and connects again after the retry time.
void Simulator::dropCorrections() {
    int fd = _correctionsFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Releases a connection held back by correctionsHeld. start() sets the same flag from the
// settings, so a call before start() has no effect.
void Simulator::allowCorrections() {
    _correctionsAllowed = true;
    _wake.notify_all();
}

// Keeps one outgoing connection to the corrections source, and waits the retry time after a failed
// attempt as well as after a lost connection.
void Simulator::correctionsLoop() {
    while (_running) {
        if (!_correctionsAllowed.load()) {
            sleepFor(_s.correctionsRetry);
            continue;
        }
        int fd = connectTo(_s.correctionsHost, _s.correctionsPort);
        if (fd < 0) {
            sleepFor(_s.correctionsRetry);
            continue;
        }
        _correctionsFd = fd;
        // New for each connection, so half a frame from a broken one is not joined to the first
        // bytes of the next.
        std::vector<std::uint8_t> buffer;
        std::uint8_t chunk[4096];
        while (_running) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            if (_s.correctionsTap) _s.correctionsTap(chunk, static_cast<std::size_t>(n));
            // The decoder is asked for with each chunk, so a changed input setting applies from
            // the next bytes received.
            echoCorrections(buffer, chunk, static_cast<std::size_t>(n), _module.inputDecoder(_s.correctionsConnection));
        }
        // Cleared before the close, so a later dropCorrections() finds no descriptor to act on.
        _correctionsFd = -1;
        ::close(fd);
        sleepFor(_s.correctionsRetry);
    }
}

// Reports received corrections back as DiffCorrIn blocks. The first value of each message tells
// the format: 0 for RTCMv2, 1 for CMRv2, 2 for RTCMv3. With "none" nothing is reported. The caller
// owns the buffer and must pass the same one for each chunk of a connection.
void Simulator::echoCorrections(std::vector<std::uint8_t>& buffer, const std::uint8_t* data, std::size_t size,
                                const std::string& decoder) {
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> messages;
    if (decoder == "RTCMv2" || decoder == "CMRv2") {
        // Echoed as they arrive; these framings are not split into messages here.
        messages.emplace_back(decoder == "RTCMv2" ? 0 : 1, std::vector<std::uint8_t>(data, data + size));
    } else if (decoder != "none") {
        buffer.insert(buffer.end(), data, data + size);
        for (auto& f : takeRtcm3Frames(buffer)) messages.emplace_back(2, std::move(f));
        // Keeps input that never forms a frame from growing the buffer without end.
        if (buffer.size() > 65536) buffer.clear();
    }
    for (const auto& [mode, bytes] : messages) {
        // Stamped with the module's time, which is the log's while one is replayed.
        auto block = diffCorrInBlock(moduleTime(), mode, bytes.data(), bytes.size());
        ++_diffCorrIn;
        // A plain replay ignores the streams for its own blocks too, see sendReplayed().
        if (!_s.replayFile.empty() && !_s.replayStreams) {
            sendBlock(_s.sbfConnection, block);
            continue;
        }
        for (const auto& [i, stream] : _module.sbfStreams()) {
            if (stream.messages.count("DiffCorrIn") && stream.interval != "off") sendBlock(stream.connection, block);
        }
    }
}

// Runs one command connection: bytes go into the session, and the reply chunks it returns are
// written in order, each after its own delay. Returning from here ends the handling of the client.
void Simulator::commandClient(int fd, int index) {
    CommandSession session(_module, index);
    char buf[1024];
    while (_running) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        for (const auto& chunk : session.receive(std::string_view(buf, static_cast<std::size_t>(n)))) {
            if (chunk.delay.count() > 0 && !sleepFor(chunk.delay)) return;
            if (!writeAll(fd, chunk.bytes.data(), chunk.bytes.size())) return;
            static const std::string kJunk(65536, 'x');
            // Filler after the reply, written in pieces so that one static buffer does for any
            // size: 150000 bytes go as 65536, 65536 and 18928.
            for (std::size_t left = chunk.fill; left > 0 && _running;) {
                const std::size_t n = std::min(left, kJunk.size());
                if (!writeAll(fd, kJunk.data(), n))
                    return;
                left -= n;
            }
        }
        if (session.after() == AfterReply::Close) return;
        // Slows down the reading of an image. While nothing is read, TCP's flow control holds the
        // sender back too.
        if (session.receivingImage() && _module.uploadReadDelay().count() > 0 && !sleepFor(_module.uploadReadDelay())) {
            return;
        }
        // Checked after the chunks have been written, so the client has been sent the reply to its
        // reboot command.
        if (session.after() == AfterReply::Reboot) {
            // The new state is in place before the connection drops, so a client that reconnects
            // at once meets the rebooted module.
            _module.reboot();
            return;
        }
    }
}

// Output clients have nothing to say, but reading is how a closed connection is noticed. What they
// send is thrown away.
void Simulator::sinkClient(int fd) {
    char buf[512];
    while (_running && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// Plays the recording to one client. Each client starts at the beginning, whenever it connects.
void Simulator::corrOutputClient(int fd) {
    const auto& bytes = _corrOutputBytes;
    // At a given rate, a tenth of a second's bytes at a time.
    const std::size_t step = _s.corrOutputRate > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(_s.corrOutputRate) / 10)
                                                   : std::size_t{4096};
    std::size_t from = 0;
    do {
        // The first pass plays from byte 0, with any cut frame at the head. At a rate of 500 bytes
        // a second, 50 go out every 100 ms.
        for (std::size_t at = from; _running && at < bytes.size(); at += step) {
            if (!writeAll(fd, bytes.data() + at, std::min(step, bytes.size() - at))) return;
            if (_s.corrOutputRate > 0 && !sleepFor(std::chrono::milliseconds(100))) return;
        }
        // Later passes skip the cut frame at the head, so the last frame of one pass is followed
        // directly by a whole one.
        from = _corrOutputLoopStart;
    } while (_running && _s.corrOutputLoop && !bytes.empty());
    sinkClient(fd);  // the rest of the connection is quiet, as a module with nothing to send
}

// Reads commands line by line and answers each with one line. Carriage returns are dropped, so
// both common line endings work. A line without its end when the client leaves is not carried out.
void Simulator::controlClient(int fd) {
    std::string line;
    char c;
    while (_running && ::recv(fd, &c, 1, 0) == 1) {
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        const std::string answer = control(line) + "\n";
        line.clear();
        if (!writeAll(fd, answer.data(), answer.size())) return;
    }
}

namespace {

// The beams of the service as its default table lists them: name, frequency, data rate.
struct ServedBeam {
    const char* name;
    std::uint32_t frequency;
};
// The order is part of the data: a beam's number is its row plus one, so a new row in the middle
// would renumber those after it.
constexpr ServedBeam kServedBeams[] = {
    {"AORE", 1545855000u}, {"AORW", 1545845000u}, {"IOR", 1545865000u},    {"POR", 1545905000u},
    {"25E", 1545825000u},  {"143.5E", 1545835000u}, {"98W", 1545865000u},
};
constexpr unsigned kServiceSid = 0x974C;
constexpr unsigned kServiceScrambler = 0x1D2F;
// What the 1200 bit/s link carries in one second: 150 bytes.
constexpr std::size_t kLbandBytesPerSecond = 1200 / 8;
constexpr unsigned kLbandStation = 100;

// The beam number (table row + 1) of a frequency, 0 for none.
unsigned servedBeam(std::uint32_t frequency) {
    // The first match wins. 1545865000 stands in two rows, IOR and 98W, and gives 3.
    for (std::size_t i = 0; i < std::size(kServedBeams); ++i)
        if (kServedBeams[i].frequency == frequency) return static_cast<unsigned>(i + 1);
    return 0;
}

// One round of the service's content: the station's position as a raw RTCM 2 type 3 and its
// corrections for five satellites as a compressed type 1.
void addLbandContent(lband::FrameEncoder& encoder, const GpsTime& t) {
    // The remainder keeps the count within its 13 bits. At 600000 ms into the week it is 1000.
    const unsigned z = static_cast<unsigned>((t.towMs / 600) % 8192);  // modified Z-count, 0.6 s
    // Type 3: X, Y, Z in 0.01 m over 32 bits each, after word 2 (Z-count, sequence, length 4, health).
    const std::int32_t xyz[3] = {-373926390, 334246760, 365204380};
    // The count fills the top 13 of the word's 24 bits and the length sits above the 3 health
    // bits; sequence and health stay 0. A count of 1000 gives 2048032.
    std::vector<std::uint32_t> words = {(z << 11) | (4u << 3)};
    // The 96 bits of the three coordinates in four 24-bit words.
    lband::Bits coords;
    for (int i = 0; i < 3; ++i) lband::put(coords, static_cast<std::uint32_t>(xyz[i]), 32);
    // Words and coordinates do not line up: the second word holds the last 8 bits of X and the
    // first 16 of Y.
    for (int w = 0; w < 4; ++w) {
        std::uint32_t word = 0;
        for (int k = 0; k < 24; ++k) word = (word << 1) | coords[24 * w + k];
        words.push_back(word);
    }
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, kLbandStation, words)));
    lband::CompressedMessage m;
    m.type = 1;
    m.station = kLbandStation;
    m.z = z;
    // The corrections follow from the satellite number alone, so a receiver's decoding can be
    // checked against known values. Satellite 8 has iode 24, prc -100 and rrc -2.
    for (unsigned prn : {3u, 8u, 14u, 22u, 31u}) {
        lband::CompressedSatellite sat;
        sat.number = prn;
        sat.iode = prn * 3;
        sat.prc = static_cast<int>(prn) * 25 - 300;
        sat.rrc = static_cast<int>(prn % 7) - 3;
        m.satellites.push_back(sat);
    }
    encoder.add(lband::longMessage(1, lband::compressedBody(m)));
}

}  // namespace

// The lock is the one lbandBlock() holds while it draws bytes, as both work on the same encoder.
void Simulator::queueLbandMessage(const lband::Bits& message) {
    std::lock_guard<std::mutex> lock(_lbandMutex);
    _lbandEncoder.add(message);
}

// True only if the demodulator is on and frequency, service, scrambler and data rate all match;
// one wrong setting means no signal. It takes no L-band lock, so lbandBlock() can call it before
// taking its own.
bool Simulator::lbandServing() const {
    const LBandSettings l = _module.lband();
    return l.demodulating() && servedBeam(l.frequency) != 0 && l.sid == kServiceSid &&
           l.scrambler == kServiceScrambler && l.baud == "baud1200";
}

// The replay's way to send L-band blocks. Only whole seconds count, because each LBandRaw carries
// one second of data. The streams' intervals are not applied, apart from "off".
void Simulator::sendLbandEpoch(const GpsTime& t) {
    if (t.towMs % 1000 != 0) return;
    for (const char* name : {"LBandTrackerStatus", "LBandRaw"}) {
        std::set<std::string> connections;
        for (const auto& [n, stream] : _module.sbfStreams()) {
            if (stream.interval != "off" && stream.messages.count(name) > 0) connections.insert(stream.connection);
        }
        if (connections.empty()) continue;
        // Built once and sent to every connection: making an LBandRaw takes bytes from the
        // encoder, so one build per connection would give each a different part of the stream.
        const auto block = lbandBlock(name, t);
        if (block.empty()) continue;
        for (const auto& c : connections) sendBlock(c, block);
    }
}

// Makes one L-band block, or an empty one if no beam is served or the name is not known here. It
// also keeps track of tuning, which the lock time is counted from.
std::vector<std::uint8_t> Simulator::lbandBlock(const std::string& name, const GpsTime& t) {
    const LBandSettings l = _module.lband();
    const unsigned beam = servedBeam(l.frequency);
    const bool serving = lbandServing();
    std::lock_guard<std::mutex> lock(_lbandMutex);
    if (!serving) {
        // Forgetting the frequency makes the lock time start from zero when service resumes, even
        // on the same beam.
        _lbandTuned = 0;
        return {};
    }
    if (_lbandTuned != l.frequency) {
        _lbandTuned = l.frequency;
        _lbandTunedMs = t.totalMs();
        _lbandEncoder.setBeam(beam);
    }
    if (name == "LBandTrackerStatus") {
        // Whole seconds since tuning: tuned at 10000 ms, an epoch at 73500 ms gives 63. The limit
        // keeps the value from wrapping in its two bytes after some 18 hours.
        const auto lockTime = static_cast<std::uint16_t>(std::min<std::int64_t>((t.totalMs() - _lbandTunedMs) / 1000, 65534));
        return sbf::BlockWriter(4201, 3, t.towMs, t.week)
            .u1(14, 1)
            .u1(15, 24)
            .u4(16, l.frequency)
            .u2(20, 1200)
            .u2(22, static_cast<std::uint16_t>(l.sid))
            .f4(24, 0.0f)
            .u2(28, 4520)  // C/N0 45.20 dB-Hz
            .i2(30, -2500)
            .i1(32, 30)
            .u1(33, 1)
            .u1(34, 3)  // locked
            .u1(35, 0)
            .u2(36, lockTime)
            .u1(38, 1)
            .finish();
    }
    if (name != "LBandRaw") return {};
    // A new round of messages is queued at most every 5 s of epoch time.
    if (t.totalMs() >= _lbandNextContentMs) {
        addLbandContent(_lbandEncoder, t);
        _lbandNextContentMs = t.totalMs() + 5000;
    }
    // Each call moves the stream on by one second's worth of bytes, whichever time the block
    // carries.
    const std::vector<std::uint8_t> data = _lbandEncoder.bytes(kLbandBytesPerSecond);
    _lbandBytes += data.size();
    return sbf::BlockWriter(4212, 0, t.towMs, t.week)
        .u2(14, static_cast<std::uint16_t>(data.size()))
        .u4(16, l.frequency)
        .bytes(20, data.data(), data.size())
        .finish();
}

// Ends the hold that replayLoop() polls for. The flag is not cleared again, so a release before
// start() counts as well.
void Simulator::releaseReplay() { _replayReleased = true; }

// Carries out one control line: the first word is the command, the rest, inner spaces included,
// its argument. Some commands act at once and return. The others change the copy of the module's
// faults, which is handed back at the end, so an ERR answer leaves those faults as they were.
std::string Simulator::control(const std::string& line) {
    std::istringstream in(line);
    std::string what, arg;
    in >> what;
    std::getline(in >> std::ws, arg);
    auto onOff = [&](std::atomic<bool>& flag) {
        if (arg != "on" && arg != "off") return std::string("ERR on or off");
        flag = arg == "on";
        return std::string("OK");
    };
    // Adds to what is still pending: no argument adds 1, "3" adds 3, and "0" or a word adds 1.
    auto count = [&](std::atomic<int>& n) {
        n += arg.empty() ? 1 : std::max(1, std::atoi(arg.c_str()));
        return std::string("OK");
    };
    Faults f = _module.faults();
    if (what == "firmware") {
        auto fw = firmwareFromString(arg);
        if (!fw) return "ERR newer, older or update";
        _module.setFirmware(*fw);
        return "OK";
    }
    if (what == "reboot") {
        _module.reboot();
        return "OK";
    }
    if (what == "refuse") {
        f.refuseCommand = arg == "none" ? "" : arg;
    } else if (what == "delay") {
        f.replyDelay = std::chrono::milliseconds(std::max(0, std::atoi(arg.c_str())));
    } else if (what == "late") {
        // late MIN[-MAX] [COMMAND]: replies held back whole; late 0 ends it.
        // Without COMMAND every reply is late, whatever an earlier control named.
        std::istringstream spec(arg);
        std::string range;
        f.lateCommand.clear();
        spec >> range >> f.lateCommand;
        // "200-500" gives a range from 200 to 500 ms, while "200" sets both ends to 200.
        const auto dash = range.find('-');
        f.lateMin = std::chrono::milliseconds(std::max(0, std::atoi(range.c_str())));
        f.lateMax = dash == std::string::npos
                        ? f.lateMin
                        : std::chrono::milliseconds(std::max(0, std::atoi(range.c_str() + dash + 1)));
        if (f.lateMax < f.lateMin)
            return "ERR late MIN[-MAX] [COMMAND]";
    } else if (what == "junk") {
        // junk BYTES [EVERY_MS] [COMMAND]: the next reply comes after BYTES bytes without a line
        // end, one every EVERY_MS (all at once without it).
        std::istringstream spec(arg);
        // With nothing after "junk" the read leaves the -1 in place, and the check below answers
        // with ERR.
        long long bytes = -1, every = 0;
        spec >> bytes;
        // The second word may already be the command. Reading it as a number then fails, and
        // clear() lets the same word be read again as text.
        if (!(spec >> every)) {
            spec.clear();
            every = 0;
        }
        f.junkCommand.clear();
        spec >> f.junkCommand;
        if (bytes < 0 || every < 0)
            return "ERR junk BYTES [EVERY_MS] [COMMAND]";
        f.junkBytes = static_cast<std::size_t>(bytes);
        f.junkEvery = std::chrono::milliseconds(every);
    } else if (what == "close-mid-reply") {
        f.closeMidReply = true;
    } else if (what == "extra-prompt") {
        f.extraPrompt = true;
    } else if (what == "stale-status") {
        // This fault and the ones down to odd-junk act on the output streams. They live in this
        // class and not in the module, so they return without reaching setFaults().
        return onOff(_faults.staleStatus);
    } else if (what == "dnu-times") {
        return onOff(_faults.dnuTimes);
    } else if (what == "bad-crc") {
        return count(_faults.badCrc);
    } else if (what == "bad-length") {
        return count(_faults.badLength);
    } else if (what == "odd-junk") {
        return count(_faults.oddJunk);
    } else if (what == "drop-corrections") {
        dropCorrections();
        return "OK";
    } else if (what == "drop") {
        // The clients of one output connection (IPS5, ...), as a module that closes them.
        TcpServer* served = server(arg);
        // server() knows the output connections only, so command and control clients cannot be
        // dropped by this command.
        if (served == nullptr) return "ERR no served connection " + arg;
        served->dropClients();
        return "OK";
    } else if (what == "error") {
        _module.logError(arg);
        return "OK";
    } else if (what == "received") {
        return "OK " + std::to_string(_module.received(arg));
    } else if (what == "upload-size") {
        std::vector<std::size_t> sizes;
        std::istringstream list(arg);
        std::size_t size = 0;
        while (list >> size) sizes.push_back(size);
        _module.setUploadSizes(sizes);
        return "OK";
    } else if (what == "upload-delay") {
        _module.setUploadReadDelay(std::chrono::milliseconds(std::max(0, std::atoi(arg.c_str()))));
        return "OK";
    } else if (what == "version-after-upload") {
        _module.setVersionAfterUpload(arg);
        return "OK";
    } else if (what == "uploads") {
        // The count, then each image's length and its bytes' FNV-1a hash.
        std::string answer = "OK " + std::to_string(_module.uploads().size());
        for (const auto& image : _module.uploads()) {
            std::uint64_t hash = 1469598103934665603ull;
            for (unsigned char c : image) hash = (hash ^ c) * 1099511628211ull;
            answer += " " + std::to_string(image.size()) + ":" + std::to_string(hash);
        }
        return answer;
    } else if (what == "status") {
        return std::string("OK firmware ") + toString(_module.firmware()) + " uptime " +
               std::to_string(_module.upTime()) + " boots " + std::to_string(_module.bootCount()) + " diffcorrin " +
               std::to_string(_diffCorrIn.load()) + " version " + _module.version() + " replayed " +
               std::to_string(_replayPasses.load());
    } else {
        return "ERR unknown control " + what;
    }
    // Reached only by the commands that edited the copy; the others have returned by now.
    _module.setFaults(f);
    return "OK";
}

}  // namespace gnsssim
