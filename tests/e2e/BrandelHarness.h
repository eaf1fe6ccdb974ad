// Brandel as a child process in a scratch root, with the simulated MCU beside it, and a client of
// its TCP terminals: what the process tests of the receiver share.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/StreamSocket.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace e2e {

// Inserts text right after the first occurrence of anchor in a file; false when the anchor is absent.
bool insertAfter(const std::string& path, const std::string& anchor, const std::string& text);

// One Brandel in a root made by testsupport::makeRoot; the MCU simulator runs from construction.
class BrandelUnderTest {
  public:
    explicit BrandelUnderTest(std::string root);
    ~BrandelUnderTest();
    BrandelUnderTest(const BrandelUnderTest&) = delete;
    BrandelUnderTest& operator=(const BrandelUnderTest&) = delete;

    // The root's configuration folder, or a file in it.
    std::string config(const std::string& file = "") const;
    std::vector<std::string> args(const std::vector<std::string>& extra = {}) const;
    std::map<std::string, std::string> env() const;

    // Starts Brandel with its output files in workDir; true once its set-up has completed.
    bool start(const std::string& workDir, const std::vector<std::string>& extra = {});
    // The same, returning at once.
    void launch(const std::string& workDir, const std::vector<std::string>& extra = {});
    // SIGTERM and wait; the exit status (128 + signal), or nullopt when it did not end.
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
    testsupport::ChildProcess& process() { return *_process; }
    bool running() const { return _process != nullptr; }
    // Standard output and error, for failure messages.
    std::string output() const;
    // For the failure message of a terminal whose connection ended: whether the receiver still
    // runs after `wait` or how it ended (a kill from outside says only that), its lines about its
    // TCP terminals, and the ends of its output and its log.
    std::string whyConnectionEnded(std::chrono::milliseconds wait = std::chrono::seconds(2));

    mcusim::SimulatedMcu mcu;
    // Added to (or replacing) the environment of env().
    std::map<std::string, std::string> extraEnv;

  private:
    std::string _root;
    std::unique_ptr<mcusim::SimulatorServer> _mcuServer;
    std::unique_ptr<testsupport::ChildProcess> _process;
};

// Reads from one source into `received` until a text arrives, the source ends or a limit passes.
class Reader {
  public:
    virtual ~Reader() = default;
    // True when the text is in `received`.
    bool readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads until the text and cuts everything up to and including it off `received`; what came
    // before the time-out when it did not arrive.
    std::string take(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads until the text arrives for as long as bytes keep coming: gives up only after `silence`
    // without one, or when the source ends. True when the text is in `received`.
    bool readUntilQuiet(const std::string& text, std::chrono::milliseconds silence);
    // Reads for the given time, or until `enough` (asked after every read) says so.
    void readFor(std::chrono::milliseconds time, const std::function<bool()>& enough = {});
    bool waitEnded(std::chrono::milliseconds limit);

    std::string received;
    bool ended = false;
    // Every byte read so far, `received` cut or not.
    std::size_t bytesRead = 0;

  protected:
    // One read of at most a short wait; sets `ended` when the source is gone.
    virtual void readSome() = 0;
};

// A client of a TCP terminal on loopback; `from` binds the client to that local address first
// (127.0.0.2 is another peer to the server than 127.0.0.1).
class TcpLine : public Reader {
  public:
    explicit TcpLine(int port, const std::string& from = "");
    void send(const std::string& text);
    // The login dialogue, without waiting for its outcome.
    void sendLogin(const std::string& name, const std::string& password);
    // The login dialogue up to the end of the greeting; `received` is empty afterwards.
    bool login(const std::string& name, const std::string& password);

  private:
    void readSome() override;
    Poco::Net::StreamSocket _socket;
};

// A pseudo-terminal whose slave side is linked at `link` (a serial device under a root's /dev),
// the test holding the master side.
class PtyLine : public Reader {
  public:
    explicit PtyLine(const std::string& link);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    // Writes all of it, waiting while the receiver has not read what came before.
    void send(const std::string& text);
    // Bytes the receiver has written that the test has not read.
    std::size_t pending() const;
    // Each read takes at most this much (0: as much as there is), so a test can play a slow host.
    std::size_t readLimit = 0;

  private:
    void readSome() override;
    int _master = -1;
    int _slave = -1;
};

// Asks `done` every 50 ms until it says so or the limit passes; its last answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// One command on a logged-in terminal and its whole answer: the reply frames up to those of a
// marker command sent after it ("copy").
std::string ask(TcpLine& line, const std::string& command);
// The same with another marker command, whose reply after its tag is `markerAnswer`. Each call's
// marker has a tag of its own, so the tail of an answer that an earlier call gave up on is dropped,
// never taken for this one's. A long answer on a loaded machine takes as long as it takes; one
// that stops coming for two minutes fails the test, and what came of it is returned and dropped.
std::string askBefore(TcpLine& line, const std::string& command, const std::string& markerCommand,
                      const std::string& markerAnswer);

// The module commands a Brandel has sent, in order, from its log at the module controller's debug level.
std::vector<std::string> moduleCommands(const std::string& log);

// The GNSS module simulator program at `simPath` on the given command and SBF ports (NMEA on a free
// one), with the passwords the made root's configuration logs in with; started in `workDir`. A
// control port other than -1 opens the simulator's test control interface there; `extra` options
// follow (a replay, its pace). The NMEA output listens on `nmeaPort`, or on a free port when 0.
std::unique_ptr<testsupport::ChildProcess> startModuleSim(const std::string& simPath, const std::string& workDir,
                                                          int commandPort, int sbfPort, int controlPort = -1,
                                                          const std::vector<std::string>& extra = {},
                                                          int nmeaPort = 0);

}  // namespace e2e
