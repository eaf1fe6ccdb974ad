/*
 * Keeps a TCP link to the receiver's terminal alive, logs in, and passes lines out and replies to
 * the current parser. connect() leads through onConnected(), the login and a firmware query to the
 * connected state, and failures go through drop() or a retry timer back to connect(). Socket,
 * timers and write queue belong to handlers on m_io, so other threads post their work there;
 * lines, address and parser have locks of their own. Each closeSocket() raises m_generation, by
 * which late handlers notice that their connection is gone.
 */
#include "TOLKAdapter.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Configurator.h"
#include "ModemParser.h"
#include "ServerLoop.h"
#include "StretchLog.h"
#include "TOLKParser.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/LocalPeer.h"

namespace asio = boost::asio;
namespace cst = zek::calder::constants;
using tcp = asio::ip::tcp;

namespace {
// The link's own query, tagged so that its reply never reaches a request manager.
constexpr const char* kFirmwareQuery = "%0_0%print,/par/rcv/ver/gnss/fw\r\n";

// pushRequest() uses this to decide what to store and flushAfterLogin() what to leave out of the
// waiting lines; both need the same test, or a line would be sent twice or not at all.
bool keptForReplay(const std::string& line) {
    return line.find("em,") != std::string::npos || line.find("out,") != std::string::npos;
}

// The text to remove must not be empty: find() would match at the same place for ever.
void removeAll(std::string& text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}
}  // namespace

namespace {
// Holds the response signals for subscribers across parser swaps; it parses nothing itself.
class SignalFront : public IParser {
  public:
    std::string parseData(const std::string& a, const std::string&) override { return a; }
};
}  // namespace

// The work guard keeps m_io from running out of work while no operation is pending, until
// shutdown() resets it. Numeric settings are raised to a minimum, since a zero or negative time
// would make a timer expire at once.
TOLKAdapter::TOLKAdapter(asio::io_context& io, bool exclusive)
    : m_io(io),
      m_exclusive(exclusive),
      m_work(asio::make_work_guard(io)),
      m_resolver(io),
      m_socket(io),
      m_deadline(io),
      m_retry(io),
      m_silence(io) {
    Configurator& settings = Configurator::instance();
    settings.get_string(cst::TOLK_IP_CONF_KEY, m_host, cst::DEFAULT_TOLK_IP);
    settings.get_string(cst::TOLK_PORT_CONF_KEY, m_port, "8002");
    if (exclusive) {
        // A terminal of its own, not the radio's port: by default the main link's.
        std::string port;
        settings.get_string(cst::TOLK_EXCLUSIVE_PORT_CONF_KEY, port, m_port);
        m_port = port;
    }
    // No password is built in: without one the link answers no password prompt.
    std::string password;
    settings.get_string(cst::TOLK_PASSWD_CONF_KEY, password, "");
    setPassword(password);
    std::string loginFree;
    settings.get_string(cst::TOLK_LOGIN_FREE_CONF_KEY, loginFree, cst::BF_VAL_FALSE);
    m_loginFree = loginFree == cst::BF_VAL_TRUE;
    m_timeout = std::chrono::seconds(std::max(1, settings.get_int(cst::TOLK_TIMEOUT_CONF_KEY, 5)));
    // The terminal route's request time-out: a request owed nothing longer is lost anyway.
    m_answerTimeout = std::chrono::seconds(std::max(1, settings.get_int("tolk.answer_timeout_s", 15)));
    m_retryMin = std::chrono::milliseconds(std::max(10, settings.get_int("tolk.retry_min_ms", 500)));
    // The upper limit is never below the lower one: with a minimum of 500 and a configured maximum
    // of 100, both become 500.
    m_retryMax = std::chrono::milliseconds(
        std::max<int>(static_cast<int>(m_retryMin.count()), settings.get_int("tolk.retry_max_ms", 10000)));
    m_retryNext = m_retryMin;
    m_refusedRetry =
        std::chrono::milliseconds(std::max(10, settings.get_int("tolk.refused_retry_ms", 60000)));
    // At least one line of the longest a request makes.
    m_queueLimit =
        static_cast<std::size_t>(std::clamp(settings.get_int("tolk.queue_limit_kb", 1024), 64, 1024 * 1024)) *
        1024;
    // Created before the first parser, because forwardSignals() takes its raw pointer into the
    // connected handlers.
    m_signals = std::make_unique<SignalFront>();
    m_parser = makeTolkParser();
    forwardSignals(*m_parser);
}

std::unique_ptr<IParser> TOLKAdapter::makeTolkParser() {
    auto parser = std::make_unique<TOLKParser>();
    parser->linkReply = [this](const ReceiverResponse::Response& reply) {
        // Outside eLoggedOn no query of the link is open, so a reply that comes after the deadline
        // has already called queryDone() is ignored.
        if (ConnectionAdapter::getStatus() == eLoggedOn) {
            if (m_promptlessTry) {
                // A command was answered: the terminal asks for no login.
                m_promptlessTry = false;
                m_prompt = Prompt::none;
                zek::log::info(ZEK_LOG_LOC, "Receiver link logged in (the terminal asks for no login)");
            }
            // The reply is used before queryDone(), which moves the status on and releases the
            // waiting lines.
            requestParameter(reply);
            queryDone();
        }
    };
    return parser;
}

// Connects each signal of a parser to the same signal of the front, where subscribers stay
// connected while parsers come and go. A signal added to IParser has to be listed here too, or it
// will not reach them.
void TOLKAdapter::forwardSignals(IParser& parser) {
    IParser* front = m_signals.get();
    const auto forward = [front](IParser::ResponseSignal IParser::*member) {
        return [front, member](ReceiverResponse::Response reply) { (front->*member)(std::move(reply)); };
    };
    for (auto member : {&IParser::m_replySignal, &IParser::m_messageSignal, &IParser::m_modemSignal,
                        &IParser::m_configSignal, &IParser::m_terminalSignal, &IParser::m_rawSignal}) {
        (parser.*member).connect(forward(member));
    }
}

// Waits for the exclusive lock, which onData() holds shared while a parser runs. It must therefore
// not be called from a response handler on the link's own thread. The old parser is destroyed
// before the lock is released.
void TOLKAdapter::installModemParser() {
    std::unique_lock<std::shared_mutex> guard(m_parserLock);
    swapParser(std::make_unique<ModemParser>());
    zek::log::info(ZEK_LOG_LOC, "Receiver link reads radio-modem answers");
}

void TOLKAdapter::restoreTolkParser() {
    std::unique_lock<std::shared_mutex> guard(m_parserLock);
    // A TOLKParser already in place is kept, which is why onConnected() resets it afterwards.
    if (dynamic_cast<TOLKParser*>(m_parser.get()) == nullptr) {
        swapParser(makeTolkParser());
        zek::log::info(ZEK_LOG_LOC, "Receiver link reads TOLK replies again");
    }
}

TOLKAdapter::~TOLKAdapter() {
    ConnectionAdapter::handleEvent(evShutdown);
    boost::system::error_code ignored;
    m_deadline.cancel();
    m_retry.cancel();
    m_socket.close(ignored);
}

void TOLKAdapter::start() {
    // Posted rather than called, so that the first connection attempt runs among m_io's handlers
    // like all later socket work.
    asio::post(m_io, [this] { connect(); });
    zek::calder::runHandlers(m_io, "receiver link");
}

void TOLKAdapter::close() {
    // The status changes at once on the caller's thread, so a connect() or drop() already queued
    // sees it before the socket is closed.
    handleEvent(evClose);
    asio::post(m_io, [this] {
        m_deadline.cancel();
        m_retry.cancel();
        closeSocket();
    });
}

void TOLKAdapter::shutdown() {
    handleEvent(evShutdown);
    asio::post(m_io, [this] {
        m_deadline.cancel();
        m_retry.cancel();
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        closeSocket();
        // Stopping comes last inside the handler; called from outside, it could end the loop
        // before the socket was closed.
        m_io.stop();
    });
    m_work.reset();
}

void TOLKAdapter::handleEvent(int event) {
    ConnectionAdapter::handleEvent(event);
    // The base class decides whether the event is allowed; a connection is started just when the
    // reconnect event really led to eConnecting.
    if (event == evReconnect && ConnectionAdapter::getStatus() == eConnecting) {
        asio::post(m_io, [this] { connect(); });
    }
}

// The lock covers the reading of the pointer, not its later use: the parser stays valid until the
// next swap.
IParser* TOLKAdapter::getParser() {
    std::shared_lock<std::shared_mutex> guard(m_parserLock);
    return m_parser.get();
}

// Takes no lock itself, so the caller must hold m_parserLock exclusively once the link runs. The
// previous parser is returned and belongs to the caller. A null argument leaves the link without a
// parser, which onData() checks for.
std::unique_ptr<IParser> TOLKAdapter::swapParser(std::unique_ptr<IParser> parser) {
    if (parser) {
        forwardSignals(*parser);
    }
    std::swap(parser, m_parser);
    return parser;
}

std::vector<std::string> TOLKAdapter::getAddress() {
    std::string password = getPassword();
    removeAll(password, "\r\n");
    std::lock_guard<std::mutex> guard(m_addressLock);
    // The order is password, port, host, and callers depend on these positions.
    return {password, m_port, m_host};
}

std::string TOLKAdapter::target() {
    std::lock_guard<std::mutex> guard(m_addressLock);
    return m_host + ":" + m_port;
}

void TOLKAdapter::setAddress(std::string host, std::string port, std::string password) {
    for (std::string* text : {&host, &port, &password}) {
        removeAll(*text, "\"");
    }
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        m_host = host;
        m_port = port;
    }
    setPassword(password);
    // In states other than the two below, the new address is just stored, and the next connect()
    // picks it up.
    const int status = ConnectionAdapter::getStatus();
    if (status == eConnected) {
        // Lines pushed while the link moves are refused (status 10), not lost on the closed socket.
        ConnectionAdapter::handleEvent(evDropped);
        asio::post(m_io, [this] { closeSocket(); });
        // Blocks the caller for a second while m_io carries out the close. On the loop's own
        // thread the sleep would hold that close back.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        handleEvent(evReconnect);
    } else if (status == ePasswordIncorrect) {
        // A refused login waits for a new password; this is it.
        setStatus(eBackOff);
        handleEvent(evReconnect);
    }
}

// Callable from any thread. Returns the status under which the line was taken, or the one that
// refused it, and eWriteError when the queue is full or queuing failed. During the login a line
// waits in m_waiting for flushAfterLogin(), unless connectedOnly is set.
int TOLKAdapter::pushRequest(const std::string& text, bool connectedOnly) {
    const int status = ConnectionAdapter::getStatus();
    const bool connected = status == eConnected || status == eRawConnected;
    const bool loggingIn = status == eUnblockSent || status == eStartingLogin || status == eLoggedOn;
    if ((!connected && !loggingIn) || (connectedOnly && !connected)) {
        return status;
    }
    // Reserves the bytes first and checks afterwards, so two threads cannot both claim the same
    // free space. With a limit of 1048576 and 1048000 bytes queued, a line of 1000 makes 1049000:
    // it is taken off again and refused.
    const std::size_t queued = m_queuedBytes.fetch_add(text.size()) + text.size();
    if (queued > m_queueLimit) {
        m_queuedBytes -= text.size();
        CALDER_STRETCH_LOG(warn_l,
                           "The receiver does not take the link's lines: {} bytes wait, beyond "
                           "tolk.queue_limit_kb; a line is refused",
                           queued - text.size());
        return eWriteError;
    }
    try {
        std::lock_guard<std::mutex> guard(m_linesLock);
        // Also stored while connected, because a later reconnection has to send these lines again.
        // An identical line is stored once and keeps its first place.
        if (keptForReplay(text) && std::find(m_kept.begin(), m_kept.end(), text) == m_kept.end()) {
            m_kept.push_back(text);
            m_keptBytes += text.size();
            std::size_t dropped = 0;
            // Drops from the oldest end until both limits hold, but leaves the newest line even if
            // it alone exceeds kKeptBytes.
            while (m_kept.size() > 1 && (m_kept.size() > kKeptLines || m_keptBytes > kKeptBytes)) {
                m_keptBytes -= m_kept.front().size();
                m_kept.pop_front();
                ++dropped;
            }
            if (dropped > 0) {
                CALDER_STRETCH_LOG(
                    warn_l,
                    "More em and out lines than the link replays after a reconnection ({} lines, "
                    "{} bytes): the oldest are no longer replayed",
                    kKeptLines, kKeptBytes);
            }
        }
        if (connected) {
            // The text is captured by value, since the caller's string may be gone when the
            // handler runs; true says that its bytes are already counted.
            asio::post(m_io, [this, text] { send(text, true); });
        } else {
            m_waiting.push_back(text);
        }
    } catch (const std::exception& e) {
        m_queuedBytes -= text.size();
        zek::log::error(ZEK_LOG_LOC, "Unable to queue a line for the receiver: {}", e.what());
        return eWriteError;
    }
    return status;
}

// Starts one attempt from a closed socket. After a close, a shutdown or a refused login it does
// nothing, so a stale retry cannot bring the link back.
void TOLKAdapter::connect() {
    const int status = ConnectionAdapter::getStatus();
    if (status == eClosed || status == ePasswordIncorrect || status == eShutDown) {
        return;
    }
    ConnectionAdapter::handleEvent(evConnect);
    setStatus(eConnecting);
    closeSocket();
    std::string host;
    std::string port;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        host = m_host;
        port = m_port;
    }
    if (!zek::net::is_loopback(host)) {
        zek::log::warn(
            ZEK_LOG_LOC,
            "The receiver link to {}:{} is not on loopback: its login crosses the network in clear", host,
            port);
    }
    // Handlers compare this number with the member before they act. Cancelling alone is not
    // enough: a completion that was already queued still runs, with a success code.
    const unsigned generation = ++m_generation;
    // One time limit spans both the name lookup and the connection.
    armDeadline(m_timeout, "connection");
    m_resolver.async_resolve(
        host, port,
        [this, generation, host, port](const boost::system::error_code& ec,
                                       tcp::resolver::results_type results) {
            if (generation != m_generation) {
                return;
            }
            if (ec) {
                zek::log::warn(ZEK_LOG_LOC, "Unable to resolve {}:{}: {}", host, port, ec.message());
                m_deadline.cancel();
                setStatus(eBackOff);
                scheduleReconnect();
                return;
            }
            asio::async_connect(
                m_socket, results,
                [this, generation, host, port](const boost::system::error_code& error, const tcp::endpoint&) {
                    if (generation != m_generation) {
                        return;
                    }
                    if (error) {
                        zek::log::debug(ZEK_LOG_LOC, "No connection to {}:{}: {}", host, port,
                                        error.message());
                        m_deadline.cancel();
                        closeSocket();
                        setStatus(eBackOff);
                        scheduleReconnect();
                        return;
                    }
                    onConnected();
                });
        });
}

void TOLKAdapter::onConnected() {
    // The login sends tolk.passwd, and every line a client sends follows it: nothing goes to a
    // socket another account holds (the terminal's port is free for the taking while Brandel is
    // down). The link is then down, as for a refused connection, and tried again as usual.
    if (const platform::PeerHolder holder = platform::whoHoldsPeer(m_socket.native_handle());
        !holder.maySend()) {
        CALDER_STRETCH_LOG(error_l, "The receiver link to {} is refused, {}: nothing is sent to it", target(),
                           holder.text());
        m_deadline.cancel();
        closeSocket();
        setStatus(eBackOff);
        scheduleReconnect();
        return;
    }
    boost::system::error_code ignored;
    m_socket.set_option(tcp::no_delay(true), ignored);
    m_socket.set_option(asio::socket_base::keep_alive(true), ignored);
    ConnectionAdapter::handleEvent(evTcpConnected);
    resetLogin();
    // Each connection starts with the TOLK parser, whatever a terminal had installed.
    restoreTolkParser();
    if (auto* parser = dynamic_cast<TOLKParser*>(getParser())) {
        parser->reset();
    }
    zek::log::info(ZEK_LOG_LOC, "Receiver link connected to {}", target());
    // Cleared before awaitPrompt(), which may set m_promptlessTry for the new connection.
    m_heard = false;
    m_promptlessTry = false;
    read();
    if (m_loginFree) {
        loggedIn("");
    } else {
        awaitPrompt();
    }
}

void TOLKAdapter::awaitPrompt() {
    // Nothing is sent before the prompt: an early line would become the login name, and a busy
    // terminal may prompt late. One that asks for no login (the receiver's noauth) sends none: when
    // the last connection heard nothing at all in the whole time-out, or found it so, this one is
    // tried as such at once.
    if (m_prompt == Prompt::none) {
        zek::log::debug(ZEK_LOG_LOC, "Tried as a terminal without a login: {}", target());
        m_promptlessTry = true;
        loggedIn("");
        return;
    }
    armDeadline(m_timeout, "login prompt");
}

// Keeps one receive pending at a time. The next starts after onData() has returned, because every
// receive writes into the same m_readBuffer.
void TOLKAdapter::read() {
    const unsigned generation = m_generation;
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             [this, generation](const boost::system::error_code& ec, std::size_t size) {
                                 if (generation != m_generation) {
                                     return;
                                 }
                                 if (ec) {
                                     drop("connection lost: " + ec.message(), evDropped);
                                     return;
                                 }
                                 const auto next = [this, generation] {
                                     // onData() may have dropped the link; the connection that
                                     // follows starts its own chain of reads.
                                     if (generation == m_generation && m_socket.is_open()) {
                                         read();
                                     }
                                 };
                                 // Read on even when a reply's receiver throws: the loop says
                                 // it, and the link must not stay connected and deaf.
                                 try {
                                     onData(m_readBuffer.data(), size);
                                 } catch (...) {
                                     next();
                                     throw;
                                 }
                                 next();
                             });
}

// The bytes are whatever the socket delivered, perhaps half a line or several lines. During the
// login they go to loginStep(), later to the modem check or the parser.
void TOLKAdapter::onData(const char* data, std::size_t size) {
    const std::string text(data, size);
    m_heard = true;
    // Anything received counts as a sign of life, also when it is no reply to the line that
    // started the silence watch.
    m_owedSince.reset();
    if (m_promptlessTry) {
        if (text.find("Login: ") != std::string::npos) {
            // It asks for a login after all, and took the query for the name: a connection of
            // its own, which waits for the prompt.
            drop("the terminal asks for a login after all", evDropped);
            m_prompt = Prompt::asked;
            return;
        }
        if (m_exclusive) {
            // Its raw parser reads no reply: what came that is no prompt is the terminal's.
            m_promptlessTry = false;
            m_prompt = Prompt::none;
        }
    }
    if (ConnectionAdapter::getStatus() == eStartingLogin) {
        loginStep(text);
        return;
    }
    std::lock_guard<std::mutex> link(m_linkMutex);
    // Held shared for the whole parse, so the parser cannot be swapped or destroyed under it.
    std::shared_lock<std::shared_mutex> parserGuard(m_parserLock);
    std::istringstream input(text);
    // A state of 1 means that a modem load or reset to defaults waits for its result line. The
    // parser is then passed over and parseModemResponse() gets the bytes.
    if (m_uhfLoadState.load() == 1 || m_uhfDefaultState.load() == 1) {
        parseModemResponse(input);
    } else if (m_parser) {
        m_parser->parseAnswer(input);
    }
}

// Carries out what loginInput() asks for until it needs more text or the login has ended. One
// chunk may call for several steps, hence the loop.
void TOLKAdapter::loginStep(const std::string& text) {
    std::string input = text;
    for (;;) {
        std::string rest;
        const auto action = loginInput(input, rest);
        // The text is handed over once; later rounds pass an empty string, so that the same prompt
        // is not answered twice.
        input.clear();
        switch (action) {
            case LoginAction::NeedMore:
                return;
            case LoginAction::SendName:
                m_prompt = Prompt::asked;
                send("\r\n");
                break;
            case LoginAction::SendPassword:
                send(getPassword() + "\r\n");
                break;
            case LoginAction::LoggedIn:
                loggedIn(rest);
                return;
            case LoginAction::Refused:
                // Logged once for a run of refusals; loggedIn() clears the flag.
                if (!m_refusedLogged) {
                    zek::log::error(ZEK_LOG_LOC,
                                    "The receiver refused the link's login at {}: wrong tolk.passwd, or no "
                                    "password is set on the receiver; tried again every {} s",
                                    target(), m_refusedRetry.count() / 1000.0);
                    m_refusedLogged = true;
                }
                m_deadline.cancel();
                closeSocket();
                handleEvent(evLoginRefused);
                // Set after closeSocket() has raised m_generation: a timer started before it would
                // take itself for outdated and do nothing.
                scheduleRefusedRetry();
                return;
            case LoginAction::NoPassword:
                zek::log::error(ZEK_LOG_LOC, "No tolk.passwd is configured: the link does not log in to {}",
                                target());
                m_deadline.cancel();
                closeSocket();
                handleEvent(evNoPassword);
                return;
            case LoginAction::Busy:
                drop("the terminal is not free", evBusy);
                return;
        }
    }
}

// The rest is text that arrived together with the end of the login; it already belongs to the
// session and is fed back through onData(). The retry delay returns to its minimum.
void TOLKAdapter::loggedIn(const std::string& rest) {
    m_deadline.cancel();
    m_retryNext = m_retryMin;
    m_refusedLogged = false;
    ConnectionAdapter::handleEvent(evGreeting);
    setStatus(eLoggedOn);
    // Tried without a login, it is in once a command is answered (said then).
    if (!m_promptlessTry)
        zek::log::info(ZEK_LOG_LOC, "Receiver link logged in");
    if (m_exclusive) {
        // Its parser passes everything through raw: the query's reply could not be read.
        queryDone();
        if (!rest.empty())
            onData(rest.data(), rest.size());
        return;
    }
    // Client lines stay back until this query is settled, either by its reply through linkReply or
    // by the deadline; both end in queryDone().
    send(kFirmwareQuery);
    armDeadline(m_timeout, "firmware version");
    if (!rest.empty()) {
        onData(rest.data(), rest.size());
    }
}

void TOLKAdapter::queryDone() {
    // Reply and deadline can both lead here; whichever comes second finds another status and
    // changes nothing.
    if (ConnectionAdapter::getStatus() != eLoggedOn) {
        return;
    }
    m_deadline.cancel();
    // The event comes before the flush, because send() starts the silence watch only in
    // eConnected.
    handleEvent(evQueryDone);
    flushAfterLogin();
}

// Sends the stored em and out lines first and then the other waiting ones. The lists are copied or
// emptied under the lock and sent outside it. m_kept is copied, not moved, since the next
// reconnection needs it again.
void TOLKAdapter::flushAfterLogin() {
    std::vector<std::string> kept;
    std::vector<std::string> waiting;
    {
        std::lock_guard<std::mutex> guard(m_linesLock);
        kept.assign(m_kept.begin(), m_kept.end());
        for (auto& line : m_waiting) {
            if (keptForReplay(line)) {
                // Sent among the kept lines.
                m_queuedBytes -= line.size();
            } else {
                waiting.push_back(std::move(line));
            }
        }
        m_waiting.clear();
    }
    // Sent as uncounted, so send() adds their bytes. A 20-byte line that also stood in m_waiting
    // had its 20 taken off above and is counted once.
    for (const auto& line : kept) {
        send(line);
    }
    for (const auto& line : waiting) {
        send(line, true);
    }
}

// Runs on m_io's thread, as m_writes has no lock. The flag says whether the bytes are already in
// m_queuedBytes; on a closed socket the line is discarded and counted bytes are given back.
void TOLKAdapter::send(const std::string& line, bool counted) {
    if (!m_socket.is_open()) {
        if (counted) {
            m_queuedBytes -= line.size();
        }
        return;
    }
    if (!counted) {
        m_queuedBytes += line.size();
    }
    m_writes.push_back(line);
    // One write runs at a time: overlapping async_write calls on a socket could mix their bytes. A
    // running write takes up the new line when it completes.
    if (!m_writing) {
        writeNext();
    }
    // The raw terminal of the exclusive mode may rightly stay silent; so may an untagged line.
    if (!m_exclusive && !line.empty() && line.front() == '%' &&
        ConnectionAdapter::getStatus() == eConnected && !m_owedSince) {
        // The time of the first unanswered line is kept. With a limit of 15 s and lines sent at 0
        // and 10 s, the link is dropped at 15 s if nothing was heard.
        m_owedSince = std::chrono::steady_clock::now();
        watchSilence();
    }
}

void TOLKAdapter::watchSilence() {
    const unsigned generation = m_generation;
    m_silence.expires_at(*m_owedSince + m_answerTimeout);
    m_silence.async_wait([this, generation](const boost::system::error_code& ec) {
        if (ec || generation != m_generation || !m_owedSince) {
            return;
        }
        // A wait that had already completed when an answer came can find the time of a newer line
        // here; it then waits out the remainder instead of dropping the link.
        if (std::chrono::steady_clock::now() < *m_owedSince + m_answerTimeout) {
            watchSilence();
            return;
        }
        drop(fmt::format("no answer within {} s, connected again", m_answerTimeout.count()), evDropped);
    });
}

void TOLKAdapter::writeNext() {
    if (m_writes.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    const unsigned generation = m_generation;
    // The buffer refers to the string inside m_writes without copying it, so the front element
    // must stay until the write completes. Adding at the back does not move it.
    asio::async_write(m_socket, asio::buffer(m_writes.front()),
                      [this, generation](const boost::system::error_code& ec, std::size_t) {
                          // closeSocket() has already cleared the queue and corrected the byte
                          // count, so popping here would hit a line of the next connection.
                          if (generation != m_generation) {
                              return;
                          }
                          if (ec) {
                              m_writing = false;
                              drop("write failed: " + ec.message(), evWriteError);
                              return;
                          }
                          m_queuedBytes -= m_writes.front().size();
                          m_writes.pop_front();
                          writeNext();
                      });
}

// The common way out of a connection that failed: it closes the socket, reports the given event
// and schedules the next attempt.
void TOLKAdapter::drop(const std::string& why, int event) {
    const int status = ConnectionAdapter::getStatus();
    // In these states the link is meant to stay down, so the socket is closed without an event or
    // a retry.
    if (status == eClosed || status == eShutDown || status == ePasswordIncorrect) {
        closeSocket();
        return;
    }
    zek::log::warn(ZEK_LOG_LOC, "Receiver link {}: {}", target(), why);
    if (m_promptlessTry) {
        // The try failed: the next connection waits for a prompt again.
        m_promptlessTry = false;
        if (m_prompt == Prompt::none)
            m_prompt = Prompt::unknown;
    }
    m_deadline.cancel();
    closeSocket();
    handleEvent(event);
    scheduleReconnect();
}

void TOLKAdapter::scheduleReconnect() {
    // Checked again, because the event just handled may have changed the status.
    const int status = ConnectionAdapter::getStatus();
    if (status == eClosed || status == eShutDown || status == ePasswordIncorrect) {
        return;
    }
    const unsigned generation = m_generation;
    m_retry.expires_after(m_retryNext);
    // The delay doubles up to the limit: with the defaults it runs 500, 1000, 2000, 4000, 8000 and
    // then 10000 ms, until a login resets it.
    m_retryNext = std::min(m_retryNext * 2, m_retryMax);
    m_retry.async_wait([this, generation](const boost::system::error_code& ec) {
        if (!ec && generation == m_generation) {
            connect();
        }
    });
}

// Waits a fixed time and leaves the doubling delay of scheduleReconnect() untouched.
void TOLKAdapter::scheduleRefusedRetry() {
    const unsigned generation = m_generation;
    m_retry.expires_after(m_refusedRetry);
    m_retry.async_wait([this, generation](const boost::system::error_code& ec) {
        // Only while still refused: a new password or a close since then decides instead.
        if (ec || generation != m_generation || ConnectionAdapter::getStatus() != ePasswordIncorrect) {
            return;
        }
        // connect() returns at once in ePasswordIncorrect, so the status has to leave it first.
        setStatus(eBackOff);
        connect();
    });
}

// Ends everything tied to the current connection and may be called repeatedly. The deadline and
// retry timers are not cancelled here, but their handlers return when they see the changed
// generation.
void TOLKAdapter::closeSocket() {
    ++m_generation;
    m_owedSince.reset();
    m_silence.cancel();
    boost::system::error_code ignored;
    m_resolver.cancel();
    m_socket.close(ignored);
    // Lines not fully written are given up and their bytes released, otherwise the queue limit
    // would shrink with every lost connection. Of these, em and out lines come back through
    // m_kept.
    for (const auto& line : m_writes) {
        m_queuedBytes -= line.size();
    }
    m_writes.clear();
    m_writing = false;
}

// There is one deadline timer, so arming it replaces the wait before. The name is kept as a bare
// pointer until the timer fires and must be a literal or live as long.
void TOLKAdapter::armDeadline(std::chrono::seconds limit, const char* what) {
    const unsigned generation = m_generation;
    m_deadline.expires_after(limit);
    m_deadline.async_wait([this, generation, what, limit](const boost::system::error_code& ec) {
        if (ec || generation != m_generation) {
            return;
        }
        const int status = ConnectionAdapter::getStatus();
        // The attempt without a login got no answer. drop() resets the guess, so the next
        // connection waits for a prompt again.
        if (status == eLoggedOn && m_promptlessTry) {
            drop(fmt::format("no login prompt and no answer within {} s", limit.count()), evBusy);
            return;
        }
        // drop() leaves this finding alone, as m_promptlessTry is false during a login, and the
        // next awaitPrompt() acts on it.
        if (status == eStartingLogin && !m_heard) {
            // Not a word in the whole time-out: busy, or a terminal that asks for no login.
            m_prompt = Prompt::none;
        }
        // A missing version is no reason to give up the link: it is opened for client lines
        // without it.
        if (status == eLoggedOn) {
            zek::log::warn(ZEK_LOG_LOC, "No answer to the firmware version query within {} s", limit.count());
            queryDone();
            return;
        }
        drop(fmt::format("no {} within {} s", what, limit.count()), evBusy);
    });
}

void TOLKAdapter::parseModemResponse(std::istream& input) {
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // Collects chunks until a line feed is there: "O" followed by "K\r\n" is judged once, as
    // "OK\r".
    m_modemLine += text;
    const auto lf = m_modemLine.find('\n');
    if (lf == std::string::npos) {
        return;
    }
    const std::string line = m_modemLine.substr(0, lf);
    m_modemLine.erase(0, lf + 1);
    zek::log::trace(ZEK_LOG_LOC, "Modem received: {}", line);
    // 2 stands for a line that contains OK and 3 for any other line; both end the waiting state 1.
    const int result = line.find("OK") != std::string::npos ? 2 : 3;
    // The reset to defaults is looked at first, so if both states are 1 this line settles that one
    // alone.
    if (m_uhfDefaultState.load() == 1) {
        m_uhfDefaultState = result;
    } else {
        m_uhfLoadState = result;
    }
}
