#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/Net/StreamSocket.h>

#include "connections/ConnectionController.h"
#include "connections/TcpLogin.h"

// The port behind one accepted TCP connection: login, then a read loop on the connection's
// thread; output is queued and sent by a write thread so slow peers never hold up writers.
class TCPConnectionController : public ConnectionController {
  public:
    struct Limits {
        // An unauthenticated connection is closed after this long.
        std::chrono::milliseconds loginTimeout{30000};
        // A failed login waits this long before "Incorrect", on that connection only.
        std::chrono::milliseconds failureDelay{2000};
        // Queued output above this closes the connection: the client has stopped reading. A client
        // that reads keeps far below it; every terminal may hold this much, so it is kept small.
        std::size_t maxQueuedBytes = 4u * 1024u * 1024u;
        // For this long after its prompt a connection is not closed to make room for a newer one:
        // a user takes seconds to answer, and idle connections coming faster than that would
        // otherwise close every prompt before it is answered.
        std::chrono::milliseconds loginGrace{10000};
        // A transfer relayed to the client waits while this much of it is still unsent...
        std::size_t relayQueueBytes = 256u * 1024u;
        // ...and ends, saying so, when the client takes nothing for this long.
        std::chrono::milliseconds relayStall{60000};
    };
    static Limits& limits();

    TCPConnectionController();
    // A login password stored in clear (a hand-edited file) is replaced by its salted hash and
    // saved; true when it was.
    static bool hashStoredPassword();
    ~TCPConnectionController() override;

    // Serves the connection until it ends: its login dialogue, then serve(). peer is the address
    // captured at accept.
    void processSocket(Poco::Net::StreamSocket& socket, const std::string& peer);
    // Serves the logged-in connection as the terminal it has been named until it ends; the
    // greeting goes first when its dialogue asked for one.
    void serve(Poco::Net::StreamSocket& socket, const std::string& peer, bool greet);
    // 0 when the client may go on.
    int checkLogin(const std::string& peer);
    // When the connection was accepted (the login deadline runs from there), what the server and
    // the dialogue tell each other (the terminal's last input too), and what to call once logged in.
    void setLoginTicket(std::chrono::steady_clock::time_point accepted,
                        std::shared_ptr<connections::login::DialogueState> state,
                        std::function<void()> onLoggedIn) {
        acceptedAt = accepted;
        dialogueState = std::move(state);
        loggedInCallback = std::move(onLoggedIn);
    }
    // A terminal of a loopback server that needs no login (honoured for loopback peers only).
    void setLoginFree(bool on) { loginFree = on; }
    // Application settings: the login time-out in seconds, and whether the loopback servers'
    // terminals skip the login.
    static constexpr const char* kLoginTimeoutKey = "TCP_login.timeout";
    // Seconds; the grace above, when present.
    static constexpr const char* kLoginGraceKey = "TCP_login.grace";
    static std::chrono::milliseconds loginGrace();
    static constexpr const char* kLoopNoAuthKey = "TCP_login.loop_noauth";
    // The web back end's receiver link gives an empty name at the prompt: while it does (true
    // unless set false), a login name would shut it out, and `set` refuses one.
    static constexpr const char* kWebLinkKey = "TCP_login.web_link";
    // At start: a login name the terminal file holds while the web link needs none is cleared, in
    // one line; true when one was.
    static bool clearNameForWebLink(Poco::Logger& logger);

  protected:
    void writeImpl(const std::string& text) override;
    void onTermSet() override;
    void initDTP() override;
    void initCMD() override;
    bool waitForRelayRoom(std::size_t bytes, std::string& why) override;
    void stopRelayWait() override;
    void wakeRelayWait() override;

  private:
    void writeThread();
    void endWriter();
    void sendAll(const char* data, std::size_t size);
    void waitForMainController();
    void setNoDelay(bool on);
    void shutdownQuietly();
    void saveChangedSettings();
    std::string threadName() const;

    Poco::Net::StreamSocket connectionSocket;
    std::mutex queueMutex;
    // Shared, so that an output burst that deferred a wake-up may still notify it after the
    // port is gone.
    std::shared_ptr<std::condition_variable> wake = std::make_shared<std::condition_variable>();
    // Told when queued output leaves, the writer ends or the port goes: a waiting relay looks again.
    std::condition_variable room;
    bool writerGone = false;
    bool relayStopped = false;
    // Bytes the writer has sent in all; guarded by queueMutex.
    std::uint64_t sentBytes = 0;
    // The writer's wake-up waits for the end of another thread's output burst.
    bool wakeDeferred = false;
    std::deque<std::string> writeQueue;
    std::size_t queuedBytes = 0;
    // Bytes of the batch being sent beyond its first message.
    std::size_t unsentOfBatch = 0;
    bool attached = false;
    std::atomic<bool> running{true};
    bool loginFree = false;
    std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
    std::shared_ptr<connections::login::DialogueState> dialogueState;
    std::function<void()> loggedInCallback;
    std::thread writerThread;
    // Terminal settings reset for this connection that differ from the stored file.
    std::vector<std::pair<std::string, std::string>> changedSettings;
};

// The login dialogue of an accepted connection before it has a terminal: it holds the socket, what
// the client has sent of two answer lines (at most 4 KiB each) and its deadline, and nothing of a
// port, so that many of them cost little.
class TcpLoginDialogue {
  public:
    using State = connections::login::DialogueState;
    TcpLoginDialogue(Poco::Net::StreamSocket socket, std::string peer,
                     std::chrono::steady_clock::time_point accepted, std::shared_ptr<State> state,
                     bool loginFree);
    // The whole dialogue (none for a login-free terminal, or gps_a named by `terminal`): 0 when the
    // client may go on; otherwise it has been told so, or a wrong login will be by the timer it was
    // handed to (deferRefusal).
    int run(const std::string& terminal);
    // 0 when the client may go on.
    int checkLogin();
    // The dialogue ran: its greeting goes out once the connection has its terminal.
    bool greetingDue() const { return greeting; }
    // Hands a wrong login's delayed "Incorrect" to a timer, which is told when it is due; the
    // dialogue then ends at once. When it takes none (false), the dialogue waits and says it.
    void deferRefusal(std::function<bool(std::chrono::steady_clock::time_point)> to) {
        refuseLater = std::move(to);
    }

  private:
    void sendRaw(const std::string& text);
    std::string readLine(connections::login::LoginLineReader& reader);
    bool evicted() const { return state->evicted.load(); }
    void failedAs(connections::login::SourcePenalties::Reason reason) {
        state->failure.store(static_cast<int>(reason));
    }
    void progressed(State::Progress to) {
        if (state->progress.load() < to)
            state->progress.store(to);
    }
    Poco::Logger& logger() { return *log; }

    // Taken once, as a port takes its logger.
    Poco::Logger* log;
    Poco::Net::StreamSocket socket;
    std::string peer;
    std::chrono::steady_clock::time_point accepted;
    std::shared_ptr<State> state;
    bool loginFree;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool peerGone = false;
    // The client ended its input before it sent any of a password: no password was tried.
    bool noPassword = false;
    bool greeting = false;
    std::function<bool(std::chrono::steady_clock::time_point)> refuseLater;
};
