#include "mosaicSubsystem/MosaicControllerSubsystem.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/ProcessAbort.h"
#include "platform/Clock.h"

namespace {

constexpr int kDefaultCommandPort = 28784;

struct MosaicLoginReply {
    std::string line;
    bool olderFirmware = false;
    bool refused = false;
};

std::string readString(const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key)) {
        config.getString(key, value);
    }
    return value;
}

int readInt(const std::string& key, int fallback) {
    int value = fallback;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key) && config.getInt(key, value) != 0) {
        value = fallback;
    }
    return value;
}

bool readPresent() {
    bool present = true;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("mosaic_config.mosaic_present")) {
        config.getBool("mosaic_config.mosaic_present", present);
    }
    return present;
}

// The module echoes the command on the first reply line, and the login line carries both
// passwords: only the acceptance mark of a login reply is ever logged.
std::string replyMark(const std::string& line) {
    if (line.rfind("$R:", 0) == 0)
        return "$R:";
    if (line.rfind("$R?", 0) == 0)
        return "$R?";
    return line.find("Ready for SUF download") != std::string::npos ? "Ready for SUF download" : "(other)";
}

MosaicLoginReply loginToMosaic(MosaicCmdSocket& socket, Poco::Logger& logger) {
    // The passwords are settings; the line that carries them is never logged.
    const std::string first = readString("mosaic_config.login.first_password", "");
    const std::string second = readString("mosaic_config.login.second_password", "");
    socket.sendMessage("login, admin, " + first + ", RxAdmin, " + second + "\r");
    MosaicLoginReply reply;
    socket.receiveMessage(reply.line);
    logger.debug(fmt::format("received initial message from mosaic: {}", replyMark(reply.line)));
    if (reply.line.find("Too many arguments") != std::string::npos) {
        logger.debug("old mosaic detected");
        reply.olderFirmware = true;
    } else if (reply.line.rfind("$R?", 0) == 0) {
        reply.refused = true;
    }
    return reply;
}

// More late replies than this mean a module that answers nothing; the oldest are forgotten.
constexpr std::size_t kMaxLateReplies = 16;
// Far above the longest reply the module sends (a caster's source table of some thousand lines).
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// How long a prompt-like line of a network command's reply waits for a line end after it.
constexpr std::chrono::milliseconds kPromptCheck{50};
// How long the health query reads the late replies that are already arriving.
constexpr std::chrono::milliseconds kSettleRead{20};

struct ReplyTooLong : std::runtime_error {
    ReplyTooLong() : std::runtime_error("reply too long") {}
};

// The command's name: the text before its first comma, without blanks.
std::string moduleCommandName(const std::string& command) {
    const std::string head = command.substr(0, command.find(','));
    const auto from = head.find_first_not_of(" \t");
    if (from == std::string::npos)
        return "";
    return head.substr(from, head.find_last_not_of(" \t") - from + 1);
}

// The command that a reply's first line echoes ("$R: gsu", "$R? lif: Invalid command!"); empty
// for a line without the reply mark.
std::string echoedName(const std::string& line) {
    if (line.size() < 4 || line.compare(0, 2, "$R") != 0 ||
        (line[2] != ':' && line[2] != '?' && line[2] != ';'))
        return "";
    const auto from = line.find_first_not_of(" \t", 3);
    if (from == std::string::npos)
        return "";
    const auto to = line.find_first_of(",: \t", from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Commands the module carries out by reaching a server over a network before it answers.
bool goesOverNetwork(const std::string& name) {
    return sameName(name, "lnst") || sameName(name, "lstNTRIPSourceTable");
}

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

MosaicControllerSubsystem::MosaicControllerSubsystem(MainControllerIF* mainController)
    : _config(ConfigUtil::getInstance()),
      _logger(DebugLogger::getInstance().getLogger("MosaicController_subsystem")),
      _mainController(mainController) {}

MosaicControllerSubsystem::~MosaicControllerSubsystem() {
    stopSatdataObserver();
    _startSubscriptions.reset();
    _socket.close();
}

const char* MosaicControllerSubsystem::name() const {
    return "MosaicController_subsystem";
}

std::string MosaicControllerSubsystem::loggable(const std::string& command, bool quiet) {
    return quiet ? command.substr(0, command.find(',')) : command;
}

void MosaicControllerSubsystem::initialize(Poco::Util::Application&) {
    _logger.information("MosaicController_subsystem::initialize START");
    connectLink();
    establishMosaicConnectionsAndStreams();
    _messages.initialize();
    _logger.information("MosaicController_subsystem::initialize done");
}

void MosaicControllerSubsystem::connectLink() {
    _mosaicPresent = readPresent();
    _address = readString("mosaic_config.IP", _address);
    _port = readInt("mosaic_config.mosaic_ctrl_port.number", _port);
    _rcvTimeoutMs =
        static_cast<unsigned>(readInt("mosaic_config.rcvTimeoutMs", static_cast<int>(_rcvTimeoutMs)));
    _txTimeoutMs =
        static_cast<unsigned>(readInt("mosaic_config.txTimeoutMs", static_cast<int>(_txTimeoutMs)));
    if (const int network = readInt("mosaic_config.networkTimeoutMs", static_cast<int>(_networkTimeoutMs));
        network > 0) {
        _networkTimeoutMs = static_cast<unsigned>(network);
    }
    if (const int limit = readInt("mosaic_config.lateReplyLimitMs", static_cast<int>(_lateReplyLimitMs));
        limit > 0) {
        _lateReplyLimitMs = static_cast<unsigned>(limit);
    }
    // An absent module is never resolved or dialled.
    if (!_mosaicPresent) {
        return;
    }
    try {
        const Poco::Net::SocketAddress address(_address, static_cast<Poco::UInt16>(_port & 0xFFFF));
        _socket.connect(address, Poco::Timespan(static_cast<long>(_rcvTimeoutMs) * 4000));
        _socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(_rcvTimeoutMs) * 1000));
        _socket.setSendTimeout(Poco::Timespan(static_cast<long>(_txTimeoutMs) * 1000));
        MosaicLoginReply reply = loginToMosaic(_socket, _logger);
        if (reply.refused) {
            _logger.critical("login refused");
            _socket.close();
            return;
        }
        // The rest of the greeting, whatever its number of lines, ends with the prompt. The login
        // line ends in CR CR LF, and the module answers that empty line with a second prompt, which
        // would otherwise be taken for the reply to the first command.
        if (_socket.discardToPrompt(std::chrono::milliseconds(_rcvTimeoutMs * 2))) {
            _socket.discardToPrompt(std::chrono::milliseconds(_rcvTimeoutMs));
        }
        _logger.debug("MosaicController_subsystem::initialize after connect");
        _connected = true;
    } catch (const Poco::Exception& e) {
        // A login time-out counts like any other I/O failure: the link stays down.
        _logger.fatal(fmt::format("FATAL: could not connect to Mosaic control port : {}", e.displayText()));
        _socket.close();
    }
}

void MosaicControllerSubsystem::establishMosaicConnectionsAndStreams() {
    _logger.information("MosaicControllerSubsystem::establishMosaicConnectionsAndStreams()");
    sendConfigMosaicCmds("mosaic_initialize");
}

int MosaicControllerSubsystem::sendConfigMosaicCmds(const std::string& section) {
    std::vector<std::string> names;
    _config.enumerate(section, names);
    int first = 0;
    std::size_t sent = 0;
    for (const auto& name : names) {
        std::string command;
        if (_config.getString(section + "." + name, command) != 0) {
            _logger.error(fmt::format("Incorrect mosaic cmd syntax in {} configuration", section));
            continue;
        }
        if (command.empty())
            continue;
        _logger.debug(fmt::format("sending cmd({} of {}): {}", ++sent, names.size(), command));
        std::vector<std::string> replies;
        const int result = sendMsg(command, replies, false);
        if (result != 0 && first == 0)
            first = result;
    }
    return first;
}

bool MosaicControllerSubsystem::Turns::take(const std::optional<Deadline>& deadline) {
    std::unique_lock<std::mutex> lock(_m);
    const std::uint64_t me = _next++;
    _waiting.push_back(me);
    const auto served = [&] { return !_held && _waiting.front() == me; };
    if (deadline) {
        if (!_cv.wait_until(lock, *deadline, served)) {
            _waiting.erase(std::find(_waiting.begin(), _waiting.end(), me));
            lock.unlock();
            // The caller behind may be first now.
            _cv.notify_all();
            return false;
        }
    } else {
        _cv.wait(lock, served);
    }
    _waiting.pop_front();
    _held = true;
    return true;
}

void MosaicControllerSubsystem::Turns::give() {
    {
        std::lock_guard<std::mutex> lock(_m);
        _held = false;
    }
    _cv.notify_all();
}

void MosaicControllerSubsystem::stop() {
    // A command may wait long for its reply (a caster's source table): the stop does not.
    if (_mosaicPresent && _connected)
        _socket.shutdown();
    _turns.take(std::nullopt);
    if (_mosaicPresent && _connected) {
        _logger.information("Closing socket)");
        _socket.close();
    }
    _connected = false;
    _turns.give();
}

void MosaicControllerSubsystem::uninitialize() {
    stop();
}

int MosaicControllerSubsystem::sendMsg(const std::string& command, std::vector<std::string>& replies,
                                       bool quiet) {
    return this->command(command, replies, quiet, false);
}

int MosaicControllerSubsystem::queryIfFree(const std::string& command, std::vector<std::string>& replies,
                                           bool quiet) {
    return this->command(command, replies, quiet, true);
}

int MosaicControllerSubsystem::command(const std::string& command, std::vector<std::string>& replies,
                                       bool quiet, bool onlyIfFree) {
    replies.clear();
    if (!_mosaicPresent || command.empty()) {
        return 0;
    }
    // A line end or another control character would let a user value start a second command.
    if (hasControlCharacter(command)) {
        _logger.error(
            fmt::format("Refused to send a command with control characters: {}", loggable(command, true)));
        return 1;
    }
    // The command's time bounds its wait for the link (its turn, then the replies still owed to
    // earlier commands), and then, from the send, its exchange.
    const std::chrono::milliseconds wait = replyWait(command);
    const Deadline linkBy = std::chrono::steady_clock::now() + wait;
    if (!_turns.take(linkBy)) {
        if (onlyIfFree)
            return kBusy;
        _logger.error(fmt::format("Mosaic cmd ({}) not sent: the link was busy for {} ms",
                                  loggable(command, true), wait.count()));
        return 10;
    }
    struct Give {
        Turns& turns;
        ~Give() { turns.give(); }
    } give{_turns};
    return exchange(command, replies, quiet, linkBy, wait, onlyIfFree);
}

std::chrono::milliseconds MosaicControllerSubsystem::replyWait(const std::string& command) const {
    return std::chrono::milliseconds(goesOverNetwork(moduleCommandName(command)) ? _networkTimeoutMs
                                                                                 : _rcvTimeoutMs);
}

void MosaicControllerSubsystem::owe(const std::string& name, bool started) {
    if (_late.size() >= kMaxLateReplies) {
        _logger.warning(fmt::format("No reply came for {}; no longer waiting for it", _late.front().name));
        _late.pop_front();
    }
    const auto limit = std::chrono::milliseconds(std::max(_lateReplyLimitMs, _networkTimeoutMs));
    _late.push_back({name, std::chrono::steady_clock::now() + limit, started, false});
}

void MosaicControllerSubsystem::forget(const char* why) {
    _logger.warning(fmt::format("{} {}; no longer waiting for it", why, _late.front().name));
    _late.pop_front();
}

MosaicControllerSubsystem::Owner MosaicControllerSubsystem::ownerOf(const std::string& text, int kind,
                                                                    const std::string* name) {
    const std::string echo = kind == MosaicCmdSocket::Line ? echoedName(text) : std::string();
    if (!_late.empty() && _late.front().started) {
        if (echo.empty())
            return Owner::Late;
        // A reply mark begins a reply: the late one that had begun was cut.
        forget("The rest of the late reply never came for");
    }
    if (echo.empty()) {
        // Nothing names its command (a bare prompt): the module answers in order.
        return !_late.empty() ? Owner::Late : name != nullptr ? Owner::Command : Owner::Stray;
    }
    const auto match =
        std::find_if(_late.begin(), _late.end(), [&](const LateReply& l) { return sameName(l.name, echo); });
    if (match != _late.end()) {
        // The replies owed before it are lost: the module answers in order.
        for (auto lost = std::distance(_late.begin(), match); lost > 0; --lost)
            forget("No reply came for");
        return Owner::Late;
    }
    if (name != nullptr && sameName(echo, *name)) {
        while (!_late.empty())
            forget("No reply came for");
        return Owner::Command;
    }
    return Owner::Stray;
}

int MosaicControllerSubsystem::readReplies(const std::string* name, std::vector<std::string>* replies,
                                           bool quiet, Deadline deadline) {
    Owner owner = Owner::Undecided;
    std::string text;
    std::string strayName;
    std::size_t replyBytes = 0;
    _socket.setDeadline(deadline);
    struct NoDeadline {
        MosaicCmdSocket& socket;
        ~NoDeadline() { socket.setDeadline(std::nullopt); }
    } restore{_socket};
    try {
        for (;;) {
            if (owner == Owner::Undecided && name == nullptr && _late.empty())
                return MosaicCmdSocket::Prompt;
            int kind = _socket.receiveMosaicMessage(text);
            if (kind == MosaicCmdSocket::EndOfStream)
                return kind;
            if (kind == MosaicCmdSocket::TooLong) {
                // Whoever's it is, none of it is kept; the rest of it is dropped by the socket.
                if (owner != Owner::Undecided && owner != Owner::Command)
                    continue;
                text.clear();
                kind = MosaicCmdSocket::Line;
                if (owner == Owner::Undecided)
                    owner = ownerOf(text, kind, name);
                if (owner == Owner::Command)
                    throw ReplyTooLong();
                if (owner == Owner::Late)
                    _late.front().started = true;
                continue;
            }
            // A reply mark inside a late or stray reply begins the next reply: that one was cut.
            if (kind == MosaicCmdSocket::Line && (owner == Owner::Late || owner == Owner::Stray) &&
                !echoedName(text).empty()) {
                if (owner == Owner::Late)
                    forget("The rest of the late reply never came for");
                owner = Owner::Undecided;
            }
            if (owner == Owner::Undecided) {
                owner = ownerOf(text, kind, name);
                if (owner == Owner::Stray)
                    strayName = echoedName(text).substr(0, 40);
            }
            if (owner == Owner::Command) {
                if (kind == MosaicCmdSocket::Prompt)
                    return kind;
                replyBytes += text.size() + 2;
                if (replyBytes > kMaxReplyBytes)
                    throw ReplyTooLong();
                if (!quiet && _logger.trace())
                    _logger.trace(fmt::format("resp({}): {}", replies->size(), text));
                replies->push_back(text);
                continue;
            }
            if (owner == Owner::Late) {
                if (kind == MosaicCmdSocket::Prompt) {
                    // The name only: a quiet command's reply echoes its arguments.
                    _logger.warning(fmt::format("Dropped the late reply of {}", _late.front().name));
                    _late.pop_front();
                    owner = Owner::Undecided;
                } else {
                    _late.front().started = true;
                }
                continue;
            }
            if (kind == MosaicCmdSocket::Prompt) {
                _logger.warning(fmt::format("Dropped a reply of {}, which no command waits for", strayName));
                // Nothing was owed before the command that waits: the module answers in order, so
                // this reply stands in the place of that command's own.
                if (name != nullptr)
                    _slotTaken = true;
                owner = Owner::Undecided;
            }
        }
    } catch (const Poco::TimeoutException&) {
        // What is left of a reply cut by the wait still comes, and its next prompt ends it.
        if (owner == Owner::Stray)
            _late.push_front({strayName,
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(_networkTimeoutMs),
                              true, true});
        throw;
    }
}

bool MosaicControllerSubsystem::settleLateReplies(Deadline until) {
    const auto now = std::chrono::steady_clock::now();
    // A reply this late will not come: the module answers within its own time or not at all.
    for (auto it = _late.begin(); it != _late.end();) {
        if (it->forgetAt > now) {
            ++it;
            continue;
        }
        _logger.warning(fmt::format("No reply came for {}; no longer waiting for it", it->name));
        it = _late.erase(it);
    }
    if (_late.empty())
        return true;
    try {
        readReplies(nullptr, nullptr, true, until);
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Exception& e) {
        // A broken link: the command's own exchange finds it out.
        _logger.debug(fmt::format("while reading late replies: {}", e.displayText()));
    }
    return _late.empty();
}

int MosaicControllerSubsystem::exchange(const std::string& command, std::vector<std::string>& replies,
                                        bool quiet, Deadline linkBy, std::chrono::milliseconds wait,
                                        bool onlyIfFree) {
    if (!_connected) {
        _logger.error(fmt::format("Connection error! ({}:{})", __FILE__, __LINE__));
        return 4;
    }
    const std::string shown = loggable(command, quiet);
    const std::string name = moduleCommandName(command);
    // The module answers in order: a command sent before the late replies have come would spend
    // its own wait on them. The health query takes only what has come already.
    const auto settleBy = std::chrono::steady_clock::now() + kSettleRead;
    const bool free = settleLateReplies(onlyIfFree ? settleBy : std::max(settleBy, linkBy));
    if (onlyIfFree && !free) {
        _logger.debug(fmt::format("{} not sent: a reply of another command is owed", name));
        return kBusy;
    }
    if (free) {
        // Whatever arrived unasked must not be taken for this command's reply.
        if (const std::size_t stale = _socket.drainPending(); stale > 0) {
            _logger.warning(fmt::format("Dropped {} unexpected bytes before sending {}", stale, name));
        }
    }
    for (auto& late : _late) {
        if (!std::exchange(late.said, true))
            _logger.warning(fmt::format("Still no reply for {}; sending {}", late.name, name));
    }
    if (!quiet) {
        _logger.debug(fmt::format("sending cmd: {}", command));
    }
    try {
        _socket.sendMessage(command);
    } catch (const Poco::TimeoutException& e) {
        _logger.error(fmt::format("Exeption: Sending msg({}) timed out: {}", shown, e.displayText()));
        _logger.error(fmt::format("sendMsg() timed out. Restarting Brandel, line {}", __LINE__));
        mosaic::requestProcessAbort("sendMsg() timed out. Restarting Brandel");
        return 4;
    } catch (const Poco::Exception& e) {
        _logger.error(
            fmt::format("Exeption: Sending msg({}) error: {}, line {}", shown, e.displayText(), __LINE__));
        _logger.error(fmt::format("sendMsg() timed out. Restarting Brandel, line {}", __LINE__));
        mosaic::requestProcessAbort("sendMsg() timed out. Restarting Brandel");
        return 4;
    }
    if (!quiet) {
        _logger.trace("message sent. Awaiting response");
    }
    _slotTaken = false;
    // A caster's table is the caster's text: a line of it may look like the prompt.
    _socket.setPromptCheck(goesOverNetwork(name) ? kPromptCheck : std::chrono::milliseconds(0));
    struct NoPromptCheck {
        MosaicCmdSocket& socket;
        ~NoPromptCheck() { socket.setPromptCheck(std::chrono::milliseconds(0)); }
    } restore{_socket};
    try {
        const int kind = readReplies(&name, &replies, quiet, std::chrono::steady_clock::now() + wait);
        if (replies.empty() || replies.front().rfind("$R?", 0) == 0) {
            // The refusal echoes the command, arguments included.
            _logger.error(fmt::format("Mosaic cmd ({}) responded with error: {}", shown,
                                      quiet || replies.empty() ? std::string("$R?") : replies.back()));
            if (kind == MosaicCmdSocket::Prompt)
                return 1;
        } else if (kind == MosaicCmdSocket::Prompt) {
            if (!quiet)
                _cmdConfig.addMsg(replies);
            return 0;
        }
        // The link has ended: nothing owed will come.
        _late.clear();
        _logger.error(fmt::format("Mosaic \"no response\" error! ({}:{})", __FILE__, __LINE__));
        return 4;
    } catch (const ReplyTooLong&) {
        _logger.error(fmt::format("The reply to {} is longer than {} bytes: dropped", name, kMaxReplyBytes));
        replies.clear();
        // Its rest still comes, and its prompt ends it.
        owe(name, true);
        return 4;
    } catch (const Poco::TimeoutException& e) {
        _logger.error(fmt::format("Connection error! ({}:{})", __FILE__, __LINE__));
        _logger.fatal(e.displayText());
        if (_slotTaken) {
            // Its place in the module's order was taken by a reply that named another command.
            _logger.warning(fmt::format("Another command's reply came in place of {}'s", name));
            replies.clear();
            return 10;
        }
        // The reply still comes; it is dropped when it does, never taken for another command's.
        owe(name, !replies.empty() || _socket.hasPending());
        return 10;
    } catch (const Poco::IOException& e) {
        _logger.fatal("FATAL: could not send message to Mosaic");
        _logger.fatal(e.displayText());
        return 4;
    } catch (const Poco::Exception& e) {
        _logger.error(fmt::format("Connection error! ({}:{})", __FILE__, __LINE__));
        _logger.fatal(e.displayText());
        return e.displayText().find("Timeout") != std::string::npos ? 10 : 4;
    } catch (const std::exception& e) {
        _logger.error(fmt::format("General Exception ({}:{})", __FILE__, __LINE__));
        _logger.error(e.what());
        return 1;
    }
}

int MosaicControllerSubsystem::enableDisableMessages(const std::vector<MsgSubscription>& batch,
                                                     const std::string& client) {
    return _messages.enableDisableMessages(batch, client);
}

int MosaicControllerSubsystem::setMinInterval(int ms) {
    return _messages.setMinInterval(ms);
}

int MosaicControllerSubsystem::WaitForMosaic() {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("MosaicController_subsystem");
    logger.information("Waiting for GPS...");
    if (!readPresent()) {
        return 0;
    }

    // The probe dials the same configured address as the link, so a simulator on loopback works.
    const std::string host = readString("mosaic_config.IP", "");
    int port = readInt("mosaic_config.mosaic_ctrl_port.number", kDefaultCommandPort);
    if (port <= 0 || port > 65535) {
        port = kDefaultCommandPort;
    }
    const auto retryWait = std::chrono::milliseconds(readInt("mosaic_config.probe_retry_wait_ms", 500));
    const auto resetWait = std::chrono::milliseconds(readInt("mosaic_config.probe_reset_wait_ms", 5000));
    const long replyWaitMs = readInt("mosaic_config.rcvTimeoutMs", 550);
    // A module stuck in update mode must not hold the start-up for ever.
    const int maxSoftResets = readInt("mosaic_config.probe_max_soft_resets", 3);

    int counter = 9;
    int softResets = 0;
    bool succeeded = false;
    for (;;) {
        succeeded = false;
        MosaicCmdSocket socket;
        try {
            socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)),
                           Poco::Timespan(replyWaitMs * 4000));
            socket.setReceiveTimeout(Poco::Timespan(replyWaitMs * 4000));
            MosaicLoginReply reply = loginToMosaic(socket, logger);
            if (reply.line.find("Ready for SUF download") != std::string::npos) {
                logger.warning("Mosaic is in update mode, sending soft reset command");
                socket.sendMessage("erst, soft, none\r");
                platform::clock().sleepFor(resetWait);
                if (++softResets <= maxSoftResets) {
                    counter = 10;
                } else {
                    logger.error("Mosaic stays in update mode after the soft resets");
                }
            } else {
                succeeded = true;
            }
        } catch (const Poco::Exception&) {
            // Connection refused, reset, unknown host, no greeting: the module is not up yet.
            logger.warning("Failed to connect to Mosaic. Retrying after 0.5 sec...");
            platform::clock().sleepFor(retryWait);
        }
        socket.close();
        if (counter == 0) {
            counter = -1;
            break;
        }
        --counter;
        if (succeeded) {
            break;
        }
    }
    logger.information(fmt::format("counter = {}", counter));
    if (succeeded) {
        logger.information("GPS is active");
        return 0;
    }
    logger.critical("GPS is not active");
    return 4;
}
