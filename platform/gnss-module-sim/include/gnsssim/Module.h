#pragma once

// The GNSS module's command interface as the receiver relies on it: login in three firmware
// modes, one reply per command line ("$R: ..." accepted, "$R? ..." refused) ended by the prompt
// "IP1x>", and the module state that the accepted commands change. No sockets here: the command
// server feeds received bytes to a session and writes back what it returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gnsssim {

enum class Firmware { Newer, Older, Update };
std::optional<Firmware> firmwareFromString(std::string_view text);
const char* toString(Firmware firmware);

struct LoginSettings {
    // The user names are the protocol's; the passwords are settings and never logged.
    std::string user1 = "admin";
    std::string password1;
    std::string user2 = "RxAdmin";
    std::string password2;
};

// One output stream of the module (SBF or NMEA): the connection it goes to, the messages it
// carries and its interval text ("msec100", "sec1", "OnChange", "off").
struct OutputStream {
    std::string connection = "none";
    std::set<std::string> messages;
    std::string interval = "off";
};

struct NtripSettings {
    std::string mode = "off";  // off, Client, Server
    std::string caster;
    std::string port;
    std::string user;
    std::string password;
    std::string mountPoint;
    std::string version;
    std::string sendGga;
};

// The module's NTRIP caster: its port, mount points (with the source's credentials) and users.
struct CasterMount {
    std::string name;
    std::string sourceUser;
    std::string sourcePassword;
    bool basicAuth = false;
    std::string format;
};

struct CasterSettings {
    bool on = false;
    int port = 0;
    std::string name;
    std::map<std::string, CasterMount> mounts;                         // "MP1" .. "MP10", only those on
    std::map<std::string, std::pair<std::string, std::string>> users;  // "User1": name, password
};

// The L-band demodulator as "slbb", "slcs" and "slsm" set it.
struct LBandSettings {
    std::uint32_t frequency = 0;
    std::string baud;
    bool beamEnabled = false;
    unsigned sid = 0;
    unsigned scrambler = 0;
    bool customService = false;
    std::string mode = "off";  // "off", "auto" or "manual"
    // Demodulating: the user beam is enabled and selected by hand with its service switched on.
    bool demodulating() const { return beamEnabled && customService && mode == "manual" && frequency != 0; }
};

// What a session must do after a reply has been written.
enum class AfterReply { Nothing, Close, Reboot };

// Test hooks that make the module misbehave in ways the receiver must survive.
struct Faults {
    std::string refuseCommand;                 // commands of this name are refused
    std::chrono::milliseconds replyDelay{0};   // wait before the prompt of every reply
    bool closeMidReply = false;                // next reply: first line only, then close
    bool extraPrompt = false;                  // next reply: one more prompt after it
    // Every reply (or only those of lateCommand, by its short or long name) held back whole, by a
    // time drawn between lateMin and lateMax: a module that answers late.
    std::chrono::milliseconds lateMin{0};
    std::chrono::milliseconds lateMax{0};
    std::string lateCommand;
    // Next reply (of junkCommand, or any): junkBytes bytes without a line end before it, one every
    // junkEvery (all at once when zero): a module that trickles or floods the link.
    std::size_t junkBytes = 0;
    std::chrono::milliseconds junkEvery{0};
    std::string junkCommand;
};

class Module {
public:
    static constexpr int kStreams = 12;

    Module(LoginSettings login, Firmware firmware, Firmware afterUpdate = Firmware::Newer);

    Firmware firmware() const { return _firmware.load(); }
    void setFirmware(Firmware firmware) { _firmware = firmware; }

    // Seconds since the last (simulated) boot.
    std::uint32_t upTime() const;
    std::uint32_t bootCount() const { return _bootCount.load(); }
    // A reboot restarts the up time, clears the volatile state and tells the listeners, which drop
    // their connections.
    void reboot();
    void onReboot(std::function<void()> listener);

    // Adds an entry to the error log that "lif,Error" reports.
    void logError(const std::string& text);

    Faults faults() const;
    void setFaults(const Faults& faults);
    void takeOneShotFaults(bool& closeMidReply, bool& extraPrompt);
    // The junk bytes to send before this command's reply (Faults::junkBytes), taken once.
    std::size_t takeJunk(const std::string& name, std::chrono::milliseconds& every);
    // How long the reply to a command of this name is held back (Faults::lateMin, lateMax).
    std::chrono::milliseconds holdBack(const std::string& name);

    // State, copied out under the module's lock.
    std::map<int, OutputStream> sbfStreams() const;
    std::map<int, OutputStream> nmeaStreams() const;
    std::set<std::string> satelliteUsage() const;
    std::map<std::string, NtripSettings> ntripSettings() const;
    std::string inputDecoder(const std::string& connection) const;
    std::string setting(const std::string& longName) const;
    CasterSettings casterSettings() const;
    LBandSettings lband() const;
    // Messages of a kind ("RTCMv3", "RTCMv2", "CMRv2") switched on for a connection.
    std::set<std::string> outputs(const std::string& kind, const std::string& connection) const;

    // Executes one command line of a logged-in session; the reply lines without the prompt.
    struct Result {
        std::vector<std::string> lines;
        AfterReply after = AfterReply::Nothing;
    };
    Result execute(const std::string& line);
    // How many times a command line came to execute, as it was sent (for tests that count what the
    // receiver asks).
    int received(const std::string& line) const;

    const LoginSettings& login() const { return _login; }
    Firmware afterUpdate() const { return _afterUpdate; }

    // The firmware version that "lif,Identification" reports.
    std::string version() const;
    void setVersion(const std::string& version);
    // A firmware upload: in upload mode the bytes after the banner are the image. It is complete
    // once it holds the length set here (the sizes are taken in turn, the last one repeating;
    // none set: never complete); the module then keeps the image and restarts with the version
    // set here (none: its version stays). An upload cut short changes nothing.
    void setUploadSizes(std::vector<std::size_t> sizes);
    void setVersionAfterUpload(const std::string& version);
    std::size_t uploadSize() const;
    void completeUpload(std::string image);
    std::vector<std::string> uploads() const;
    // A pause after each read of image bytes, so that an upload takes its time (tests).
    void setUploadReadDelay(std::chrono::milliseconds delay) { _uploadReadDelay = delay.count(); }
    std::chrono::milliseconds uploadReadDelay() const { return std::chrono::milliseconds(_uploadReadDelay.load()); }

private:
    friend class Commands;
    mutable std::mutex _mutex;
    LoginSettings _login;
    std::atomic<Firmware> _firmware;
    Firmware _afterUpdate;
    std::atomic<std::chrono::steady_clock::rep> _bootTicks;
    std::atomic<std::uint32_t> _bootCount{0};
    std::vector<std::function<void()>> _rebootListeners;

    Faults _faults;
    std::uint32_t _holdBackDraw = 1;
    std::vector<std::string> _errorLog;
    std::size_t _errorsReported = 0;
    std::string _version = "4.14.4";
    std::vector<std::size_t> _uploadSizes;
    std::string _versionAfterUpload;
    std::vector<std::string> _uploads;
    bool _enterUpload = false;  // the next reset leads into upload mode
    std::atomic<std::int64_t> _uploadReadDelay{0};

    std::map<int, OutputStream> _sbf;
    std::map<int, OutputStream> _nmea;
    std::set<std::string> _satellites;
    std::map<std::string, std::string> _settings;          // long name (+ key) -> echoed arguments
    std::map<std::string, std::string> _listed;            // the same as the configuration lists it, secrets masked
    std::map<std::string, std::string> _inputDecoders;     // connection -> decoder
    std::map<std::string, std::set<std::string>> _outputs;  // connection -> output kinds / messages
    std::map<std::string, NtripSettings> _ntrip;
    CasterSettings _caster;
    LBandSettings _lband;
    std::map<std::string, int> _received;

    void resetState();
};

// One command connection: splits the byte stream into lines (CR, LF and CR LF each end one),
// handles the login and hands logged-in command lines to the module.
class CommandSession {
public:
    CommandSession(Module& module, int connectionIndex);

    // Bytes received; returns what to send back, in order, each part after its delay.
    struct Chunk {
        std::chrono::milliseconds delay{0};
        std::string bytes;
        std::size_t fill = 0;  // then this many bytes without a line end
    };
    std::vector<Chunk> receive(std::string_view bytes);
    // Set after a reply that ends the connection (a reset, an injected fault).
    AfterReply after() const { return _after; }
    std::string prompt() const;
    bool loggedIn() const { return _loggedIn; }
    // The upload banner went out: what comes now is image bytes.
    bool receivingImage() const { return _receivingImage; }

private:
    void handleLine(const std::string& line, std::vector<Chunk>& out);
    // Bytes after the upload banner: a reset line, or image bytes.
    void receiveImage(std::string_view bytes, std::vector<Chunk>& out);
    std::string handleLogin(const std::vector<std::string>& args);

    static constexpr std::size_t kMaxLine = 4096;
    Module& _module;
    int _index;
    std::string _partial;
    bool _overlong = false;
    bool _skipLf = false;
    bool _loggedIn = false;
    AfterReply _after = AfterReply::Nothing;
    bool _receivingImage = false;  // the banner went out
    bool _imageIsData = false;     // the bytes are no reset line
    std::string _image;
};

// Splits a command line into its name and its comma-separated arguments, blanks trimmed; commas
// inside double quotes do not split.
void splitCommand(const std::string& line, std::string& name, std::vector<std::string>& args);

}  // namespace gnsssim
