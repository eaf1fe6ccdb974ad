#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gnsssim/Blocks.h"
#include "gnsssim/LbandStream.h"
#include "gnsssim/Module.h"
#include "gnsssim/NtripRoles.h"
#include "gnsssim/Tcp.h"

namespace gnsssim {

struct SimSettings {
    std::string address = "127.0.0.1";
    int commandPort = 28784;
    int sbfPort = 28785;
    std::string sbfConnection = "IPS1";
    int nmeaPort = 28786;
    std::string nmeaConnection = "IPS2";
    // The module dials the receiver's corrections listener; port 0 leaves it off.
    std::string correctionsHost = "127.0.0.1";
    int correctionsPort = 0;
    std::string correctionsConnection = "IPR1";
    std::chrono::milliseconds correctionsRetry{1000};
    // The corrections connection is dialled only after allowCorrections(): the port is not the
    // receiver's yet (another account held it at the start), and the module cannot tell.
    bool correctionsHeld = false;
    // Sees every byte that arrives on the corrections connection, in order (tests).
    std::function<void(const std::uint8_t*, std::size_t)> correctionsTap;
    std::chrono::milliseconds ntripRetry{1000};  // NTRIP client and server reconnection
    // The correction output (the module's IPS3): each client is sent the replay file's bytes,
    // `corrOutputRate` bytes a second (0: as fast as the link takes them), once or looped.
    // Port -1 leaves it off.
    int corrOutputPort = -1;
    std::string corrOutputConnection = "IPS3";
    std::string corrOutputReplay;
    int corrOutputRate = 0;
    bool corrOutputLoop = false;
    // Test control interface (text lines); port -1 leaves it off.
    int controlPort = -1;
    // The IMU's SBF output (the module's IPS5), served like the SBF output; port -1 leaves it off.
    int imuPort = -1;
    std::string imuConnection = "IPS5";

    LoginSettings login;
    Firmware firmware = Firmware::Newer;
    Firmware afterUpdate = Firmware::Newer;
    std::string version = "4.14.4";
    // Firmware uploads: the lengths that complete one, and the version the module restarts with.
    std::vector<std::size_t> uploadSizes;
    std::string versionAfterUpload;

    // Replay of a recorded log; empty runs the built-in scenario.
    std::string replayFile;
    double pace = 1.0;  // 1 = as recorded, 2 = twice as fast, 0 = as fast as the link takes it
    bool loop = true;
    bool replayWaitsForClient = false;  // start the replay when the first SBF client connects
    bool replayStreams = false;         // send only the blocks the configured streams name, where they say
    bool replayAtLogTime = false;       // each block leaves when the system's GPS time reaches its own
    bool replayHeld = false;            // start the replay only when releaseReplay() is called (tests)
    // A log recorded without VelCovGeodetic gets one after each VelCovCartesian, turned into the
    // local frame at the epoch's PVTGeodetic, as the module sends it when asked.
    bool deriveVelCovGeodetic = false;

    ScenarioSettings scenario;
};

// Faults of the output side, set through the control interface.
struct OutputFaults {
    std::atomic<bool> staleStatus{false};  // ReceiverStatus keeps its last UpTime
    std::atomic<bool> dnuTimes{false};     // TOW and WNc marked do-not-use
    std::atomic<int> badCrc{0};            // the next N blocks carry a wrong CRC
    std::atomic<int> badLength{0};         // the next N blocks carry a Length that is not a multiple of 4
    std::atomic<int> oddJunk{0};           // N odd-length junk runs before the next blocks
};

class Simulator {
public:
    explicit Simulator(SimSettings settings);
    ~Simulator();

    // Opens every port; throws std::runtime_error when one cannot be opened.
    void start();
    void stop();

    Module& module() { return _module; }
    OutputFaults& outputFaults() { return _faults; }
    int commandPort() const;
    int sbfPort() const;
    int nmeaPort() const;
    int controlPort() const;
    int corrOutputPort() const;
    int imuPort() const;
    // What each door another program held at the start says until it is ours (every other door
    // serves meanwhile); empty when all are.
    std::vector<std::string> heldDoors() const;
    // Clients of the correction output now, and bytes sent to each of them (tests).
    int corrOutputClients() const;
    void sendCorrOutput(const void* data, std::size_t size);
    std::uint64_t diffCorrInSent() const { return _diffCorrIn.load(); }
    // Starts a replay held by `replayHeld`.
    void releaseReplay();
    // Lets a corrections connection held by `correctionsHeld` be dialled.
    void allowCorrections();
    // Passes of the replay whose every byte has been handed to the SBF clients.
    std::uint64_t replayPassesSent() const { return _replayPasses.load(); }
    // Port of the module's NTRIP caster while it runs, else 0.
    int casterPort() const;

    // One control line ("reboot", "firmware older", ...); the answer line.
    std::string control(const std::string& line);

    // The L-band correction service: a message the beams broadcast next (a beam-table update, say),
    // and the on-air bytes sent so far in LBandRaw blocks.
    void queueLbandMessage(const lband::Bits& message);
    std::uint64_t lbandBytesSent() const { return _lbandBytes.load(); }

private:
    void commandClient(int fd, int index);
    void sinkClient(int fd);
    void controlClient(int fd);
    void corrOutputClient(int fd);
    void scenarioLoop();
    void replayLoop();
    void correctionsLoop();
    void ntripLoop();
    void reconcileNtrip(const std::map<std::string, NtripSettings>& wanted, const CasterSettings& caster);
    // Echoes correction bytes as DiffCorrIn blocks; `buffer` keeps a partial RTCM 3 frame.
    void echoCorrections(std::vector<std::uint8_t>& buffer, const std::uint8_t* data, std::size_t size,
                         const std::string& decoder);
    std::vector<std::uint8_t> ntripUpload(const std::string& connection);
    // Sends SBF bytes to the output connection with that name; faults applied to blocks.
    void sendBlock(const std::string& connection, std::vector<std::uint8_t> block);
    void sendBytes(const std::string& connection, const void* data, std::size_t size);
    // The sentences of every NMEA stream due at t, built from that epoch's fix, in epoch order.
    void sendNmeaEpoch(const GpsTime& t, const NmeaFix& fix);
    // Replay output: to the SBF connection, or where the configured streams send that block.
    void sendReplayed(std::vector<std::uint8_t> block, bool isBlock);
    // A stream that starts to name an on-change block (navigation, ionosphere, UTC) gets the newest
    // of each satellite at once, as the module sends what it holds when such a stream is set up.
    void serveOnChange();
    TcpServer* server(const std::string& connection);
    GpsTime now() const;
    // The module's own time: while a log is replayed, the log's time the replay has reached.
    GpsTime moduleTime() const;
    void dropCorrections();
    bool sleepFor(std::chrono::milliseconds d);
    std::vector<NtripStatusEntry> ntripEntries(const char* mode) const;
    // LBandTrackerStatus and LBandRaw while the demodulator is tuned to a beam the service uses.
    std::vector<std::uint8_t> lbandBlock(const std::string& name, const GpsTime& t);
    // During a replay: the L-band blocks of an epoch where the streams name them.
    void sendLbandEpoch(const GpsTime& t);
    bool lbandServing() const;

    SimSettings _s;
    std::unique_ptr<TcpServer> _imu;
    Module _module;
    ScenarioBlocks _scenario;
    OutputFaults _faults;
    std::unique_ptr<TcpServer> _command, _sbf, _nmea, _control, _corrOutput;
    std::vector<std::uint8_t> _corrOutputBytes;
    // Where its repeats begin: a recording cut into mid-frame plays that tail once, as a module
    // joined mid-stream would, and not at every turn.
    std::size_t _corrOutputLoopStart = 0;
    std::atomic<bool> _running{false};
    std::mutex _waitMutex;
    std::condition_variable _wake;
    std::thread _output, _corrections, _ntrip;
    mutable std::mutex _rolesMutex;
    std::map<std::string, std::unique_ptr<NtripRole>> _roles;
    std::unique_ptr<NtripCaster> _caster;
    int _casterPort = 0;
    std::atomic<int> _correctionsFd{-1};
    std::atomic<bool> _correctionsAllowed{true};
    std::atomic<std::uint64_t> _diffCorrIn{0};
    std::atomic<std::uint64_t> _replayPasses{0};
    std::atomic<bool> _replayReleased{false};
    // Time of the last replayed block (ms, -1 before the first) and when it went (steady clock, ns).
    std::atomic<std::int64_t> _replayedMs{-1};
    std::atomic<std::int64_t> _replayedAtNs{0};
    std::uint32_t _lastUpTime = 0;
    // Replay thread only: the newest on-change block by (block number, satellite), and the
    // (connection, block number) pairs whose streams already had them.
    std::map<std::pair<std::uint16_t, int>, std::vector<std::uint8_t>> _onChange;
    std::set<std::pair<std::string, std::uint16_t>> _onChangeServed;
    std::mutex _lbandMutex;
    lband::FrameEncoder _lbandEncoder;
    std::uint32_t _lbandTuned = 0;
    std::int64_t _lbandTunedMs = 0;
    std::int64_t _lbandNextContentMs = 0;
    std::atomic<std::uint64_t> _lbandBytes{0};
};

}  // namespace gnsssim
