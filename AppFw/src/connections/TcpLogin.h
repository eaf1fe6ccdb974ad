#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <Poco/Net/StreamSocket.h>

namespace connections::login {

// A salted one-way hash of a password (libcrypt's strongest method); empty if hashing fails.
std::string hashPassword(const std::string& clear);
// True when the stored text is a hash made by hashPassword (or another crypt method).
bool isHashed(const std::string& stored);
// Checks a candidate against a stored hash; the comparison takes the same time for any candidate.
bool verifyPassword(const std::string& candidate, const std::string& storedHash);
// Comparison whose time does not depend on where the texts differ.
bool equalConstantTime(const std::string& a, const std::string& b);
// True for a peer address text ("host:port", "[v6]:port" or a bare host) on 127.0.0.0/8 or ::1.
bool isLoopbackPeer(const std::string& peer);
// A loopback peer whose dialler the kernel names as our own account: what a login-free way may
// take. Any account of this machine dials from the loopback.
bool isOwnLocalPeer(const Poco::Net::StreamSocket& socket, const std::string& peer);
// True for the receiver's own loopback address (127.0.0.1 or ::1, without a port): the programs
// on the board itself, the web back end's link among them, which no stranger may keep out.
bool isOwnLoopbackHost(const std::string& host);

// What a connection ending without a login adds to its address's penalty, and when it bites.
struct PenaltyRules {
    std::chrono::seconds noLogin{1};
    std::chrono::seconds failed{5};
    std::chrono::seconds overTime{10};
    std::chrono::seconds threshold{15};
    std::chrono::seconds most{600};
    // Addresses tracked at once; beyond them a new address goes unpenalized.
    std::size_t maxSources = 4096;
};

// Addresses whose connections keep ending without a login: each such end adds to the address's
// penalty, which runs down in real time. Once more than the threshold has built up, the address
// is barred until all of it has run out: for at least the threshold the first time, twice as long
// each time it comes back and earns another bar, up to the most. An address keeps its record
// (and its count of bars) for the most after its penalty has run out; a login from it clears it.
// The receiver's own loopback address is never penalized.
class SourcePenalties {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Reason {
        None,      // ended for a cause of the receiver's (no password configured)
        NoLogin,   // closed or turned away before a login
        Failed,    // a wrong name or password, or an answer too long
        OverTime,  // the login time-out, or closed past its grace for a newer connection
    };
    using Rules = PenaltyRules;
    SourcePenalties() = default;
    explicit SourcePenalties(Rules rules) : rules(rules) {}
    void add(const std::string& host, Reason reason, Clock::time_point now);
    // Barred: its connections are refused at once.
    bool refused(const std::string& host, Clock::time_point now);
    // The address has ended a connection without a login since it last logged in (within the
    // record's memory).
    bool marked(const std::string& host, Clock::time_point now);
    // The address keeps coming back without a login: a dialogue of it was closed for a newcomer
    // less than kComesBack ago, or it has been barred before. Its next close costs it more.
    bool comesBack(const std::string& host, Clock::time_point now);
    // A dialogue of the address (which has a record) has been closed for a newcomer.
    void noteClosed(const std::string& host, Clock::time_point now);
    // More of its penalty is left than one wrong password costs, or it has been barred before: the
    // address has lately done more than a user does by mistake (one typo, a try closed for a
    // newcomer, a neighbour behind the same address). Its dialogues give way first, and it may close
    // no dialogue within its grace.
    bool suspect(const std::string& host, Clock::time_point now);
    void forgive(const std::string& host);
    // Seconds of penalty left for the address (0 when none).
    long long left(const std::string& host, Clock::time_point now);

  private:
    struct Record {
        Clock::time_point until;
        bool barred = false;
        int bars = 0;
        bool closed = false;  // a dialogue of it closed for a newcomer, the last at lastClosed
        Clock::time_point lastClosed{};
    };
    void sweep(Clock::time_point now);

    const Rules rules{};
    std::mutex mutex;
    std::unordered_map<std::string, Record> records;
    Clock::time_point lastSweep{};
};

// What the server and a connection's login dialogue tell each other.
struct DialogueState {
    // Set when the connection was closed to make room; it then ends at once.
    std::atomic<bool> evicted{false};
    // For whom it was closed, for its log line ("from ADDRESS (N logins in progress)"): written
    // once, before evicted is set, and read only after it is seen set.
    std::string closedFor;
    // How far the dialogue got (a Progress).
    std::atomic<int> progress{0};
    // How the dialogue ended without a login (a SourcePenalties::Reason).
    std::atomic<int> failure{static_cast<int>(SourcePenalties::Reason::NoLogin)};
    // Steady-clock nanoseconds of the terminal's last input, once logged in.
    std::atomic<long long> lastInput{0};
    enum Progress {
        Silent = 0,     // nothing received
        Typing = 1,     // some bytes, no whole line
        Answered = 2,   // at least one whole line
        Verifying = 3,  // name and password in, being checked: about to end either way
        Refused = 4,    // wrong credentials, waiting to say so
    };
};

// One dialogue not logged in yet, as the server sees it when a newcomer needs its place.
struct DialogueView {
    bool own = false;        // of the receiver's own loopback address
    bool gone = false;       // its client has closed its side: its dialogue ends at once
    bool barred = false;     // its address is barred now
    bool suspect = false;    // its address is suspect (SourcePenalties::suspect)
    bool pastGrace = false;  // prompted (or, while it waits for a thread, accepted) before the grace
    bool fresh = false;      // prompted (or accepted) less than kAnswerTime ago
    bool sameAddress = false;  // of the stranger newcomer's own address
    int progress = DialogueState::Silent;
};
// Where a dialogue comes in the order in which a newcomer closes them: lower goes first, and
// kKeep means this newcomer may not close it. First one that ends at once anyway (its client
// gone, its address barred, its login refused), then one of a suspect address, then one past its
// grace or of the newcomer's own address (a stranger's second connection takes the place of its
// first before another address's), then, for a newcomer that is not suspect itself, one within its
// grace; among these a
// silent one before one that has typed, and one that has typed before one that has answered a
// whole line. A silent one whose prompt went out moments ago (fresh) has had no time to answer,
// and counts as one that has typed. A dialogue whose password is being checked is kept, and no
// stranger closes a dialogue of the receiver's own address; those come after every stranger's.
constexpr int kKeep = -1;
// What a connection that can get no terminal reads before it is closed.
inline constexpr char kTerminalInUse[] = "The requested terminal is in use\r\n";
// What one reads for whom no thread could be started (its connection's, its terminal's writer):
// no client holds the terminal then.
inline constexpr char kNoTerminalNow[] = "The receiver cannot serve a terminal now; try again\r\n";
// Ample for a client to answer the prompt: one that sends its name at once does so in milliseconds.
constexpr std::chrono::milliseconds kAnswerTime{1000};
// A dialogue closed for a newcomer this soon after the last one of its address: the address comes
// back at once (a user whose try was closed reads the prompt again and types first).
constexpr std::chrono::seconds kComesBack{3};
int closingOrder(const DialogueView& dialogue, bool newcomerOwn, bool newcomerSuspect);

// Cuts the login dialogue's input into lines ending at CR LF, LF or CR (not part of the line).
class LoginLineReader {
  public:
    static constexpr std::size_t kMaxLine = 4096;
    enum class Result { Line, NeedMore, TooLong };

    void feed(const char* data, std::size_t size) { pending.append(data, size); }
    // Takes the next complete line out of what was fed.
    Result next(std::string& line);
    // At the end of the input: whatever is left, as the last line.
    void takeRest(std::string& line);

  private:
    std::string pending;
    // A CR ended the last line: an LF right after it belongs to that line end.
    bool skipLf = false;
};

}  // namespace connections::login
