// The receiver link: a TCP connection to Brandel's terminal that logs in, keeps reconnecting
// with a back-off, writes queued command lines and hands everything received to the parser.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ConnectionAdapter.h"
#include "IFirmwareAdapter.h"
#include "IParser.h"

class TOLKAdapter : public IFirmwareAdapter, public ConnectionAdapter {
  public:
    // exclusive: the second terminal of the exclusive mode (tolk.exclusive_port, default the
    // value of tolk.port); it asks no firmware version after its login.
    TOLKAdapter(boost::asio::io_context& io, bool exclusive);
    ~TOLKAdapter() override;

    // Posts the first connection attempt and runs the I/O context until it is stopped.
    void start();
    // No reconnection afterwards.
    void close();
    // Ends the link: later events are ignored and the I/O context's run ends.
    void shutdown();

    boost::asio::io_context& getIOService() override { return m_io; }
    int getStatus() override { return ConnectionAdapter::getStatus(); }
    int pushRequest(const std::string& text, bool connectedOnly) override;
    ConnectionAdapter* getConnectionAdapter() override { return this; }
    IParser* getParser() override;
    IParser* getSignals() override { return m_signals.get(); }
    void installModemParser() override;
    void restoreTolkParser() override;
    std::shared_mutex& parserLock() { return m_parserLock; }
    // Replaces the parser (the caller holds parserLock exclusively); returns the old one. The
    // new parser's signals are forwarded to getSignals().
    std::unique_ptr<IParser> swapParser(std::unique_ptr<IParser> parser);

    std::vector<std::string> getAddress() override;
    void setAddress(std::string host, std::string port, std::string password) override;

    // Radio procedure states (UHF load configuration, UHF defaults): while one is 1, lines go to
    // parseModemResponse instead of the parser.
    std::atomic<int> m_uhfLoadState{0};
    std::atomic<int> m_uhfDefaultState{0};
    void parseModemResponse(std::istream& input);

    void handleEvent(int event) override;

  private:
    void connect();
    // host:port, for log lines.
    std::string target();
    void onConnected();
    void read();
    void onData(const char* data, std::size_t size);
    void loginStep(const std::string& text);
    void loggedIn(const std::string& rest);
    // Waits for the login prompt; a terminal that sends none is tried as one without a login.
    void awaitPrompt();
    void queryDone();
    // counted: the line's bytes are already in m_queuedBytes (it came through pushRequest).
    void send(const std::string& line, bool counted = false);
    void writeNext();
    void drop(const std::string& why, int event);
    void scheduleReconnect();
    void scheduleRefusedRetry();
    void closeSocket();
    void armDeadline(std::chrono::seconds limit, const char* what);
    std::unique_ptr<IParser> makeTolkParser();
    void forwardSignals(IParser& parser);
    void flushAfterLogin();

    boost::asio::io_context& m_io;
    const bool m_exclusive;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_deadline;
    boost::asio::steady_timer m_retry;
    // A tagged line is always answered: a connection that says nothing for this long after one is
    // dead (a stopped receiver, a terminal taken by a transfer) and is made again, so that no
    // request holds every client's way to the receiver.
    boost::asio::steady_timer m_silence;
    std::chrono::seconds m_answerTimeout{15};
    std::optional<std::chrono::steady_clock::time_point> m_owedSince;
    void watchSilence();
    std::array<char, 16384> m_readBuffer{};
    // Bumped for each connection: handlers of an older one do nothing.
    unsigned m_generation = 0;

    std::mutex m_addressLock;
    std::string m_host;
    std::string m_port;
    bool m_loginFree = false;
    std::chrono::seconds m_timeout{5};
    // What the terminal did at the last connection: asked for a login, or took commands without
    // one (the receiver's noauth, for a client of its own machine), or said nothing in the whole
    // time-out (so the next connection tries it without a login).
    enum class Prompt { unknown, asked, none };
    Prompt m_prompt = Prompt::unknown;
    // This connection is being tried without a login: logged in once a command is answered, and
    // dropped when a prompt comes after all.
    bool m_promptlessTry = false;
    // Something came on this connection.
    bool m_heard = false;
    std::chrono::milliseconds m_retryMin{500};
    std::chrono::milliseconds m_retryMax{10000};
    std::chrono::milliseconds m_retryNext{500};
    // A refused login is tried again this long after: the receiver may get its password later.
    std::chrono::milliseconds m_refusedRetry{60000};
    bool m_refusedLogged = false;  // the refusal is logged once until a login succeeds

    std::mutex m_linesLock;
    std::deque<std::string> m_waiting;       // accepted before status 4
    std::deque<std::string> m_kept;          // em and out lines, replayed after each reconnection
    std::size_t m_keptBytes = 0;
    std::deque<std::string> m_writes;        // on the I/O thread only
    bool m_writing = false;
    // The bytes of the lines waiting, posted or being written. A receiver that stops reading
    // holds the link's writes; lines beyond this bound are refused rather than queued.
    std::atomic<std::size_t> m_queuedBytes{0};
    std::size_t m_queueLimit = 1024 * 1024;
    // Every distinct em or out line a client sends is kept for the replay: the newest this many
    // lines and bytes, so that clients cannot grow the list without end.
    static constexpr std::size_t kKeptLines = 256;
    static constexpr std::size_t kKeptBytes = 64 * 1024;

    std::mutex m_linkMutex;
    std::shared_mutex m_parserLock;
    // Declared before the parser: it outlives every parser that forwards to it.
    std::unique_ptr<IParser> m_signals;
    std::unique_ptr<IParser> m_parser;
    std::string m_modemLine;
};
