#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>

#include "connections/ConnectionTypes.h"
#include "connections/EscapeSearch.h"
#include "connections/PortServices.h"
#include "notification/MsgNotification.h"
#include "notification/SysNotification.h"
#include "tolkInterpreter/AimModeHandler.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "util/LogStretch.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
namespace Net {
class StreamSocket;
}
}  // namespace Poco
namespace tolk {
class TOLKConverter;
}

// Base of every port: a terminal for TOLK commands and the router of the port's input by its
// input mode. Subclasses read their medium and hand each chunk to proc(); output ends in writeImpl().
//
// Lock order, the same on every path: _procMutex, then _modeMutex, then _writeMutex. A mode
// reload therefore takes _procMutex first, so a reload on another thread waits for a running
// handler instead of deadlocking against it.
class ConnectionController : public TermFeedbackIF, public AIM_Mode_Handler::OnAimSpecChangeCallbackIF {
  public:
    using Handler = std::function<std::string(const std::string&)>;
    // Longest command line a port keeps while waiting for its line end.
    static constexpr std::size_t kMaxCommandLine = 4096;

    ConnectionController(const std::string& loggerName, std::string term);
    ~ConnectionController() override;
    ConnectionController(const ConnectionController&) = delete;
    ConnectionController& operator=(const ConnectionController&) = delete;

    // TermFeedbackIF
    void initialize(bool restore) override;
    void subscribe(const subscription_t& msg) override;
    void unsubscribe(const subscription_t& msg) override;
    void unsubscribeAll() override;
    int syncWithMosaic() override;
    const std::string& getTerm() const override { return _term; }
    void writeInto(const std::string& text) override;
    std::vector<subscription_t> getMessages() override;
    void processInto(const std::string& text) override;

    virtual void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void onAimSpecChange() override;

    // Which link of the port's medium a chunk came from, where links follow one another or run at
    // once (a Bluetooth port's).
    using LinkId = std::uint64_t;

    // Routes one received chunk by the input mode.
    void proc(const std::string& text);
    // The same for a chunk of one link: what another link left unfinished (a command line's start,
    // the rest of a refused put) is not this link's, and goes first.
    void proc(const std::string& text, LinkId link);
    // The link has closed: what it left unfinished goes with it, before the next chunk.
    void linkClosed(LinkId link);
    // Another client may follow (the line was lost and opened again): what the last one left
    // unfinished goes before the next chunk.
    void newClient();
    // The port's client has gone (its last link, its cable, its device): a transfer it started ends
    // at once, and what it left unfinished goes, so that the next client starts on an empty line.
    void clientGone();
    // Writes the port's own output (replies, messages), copying it to the duplicate terminal.
    void write(const std::string& text);
    // Gives the port its terminal name; a port named for the first time loads its mode.
    void setTerm(std::string name);
    void setPortType(ConnectionPORTS port);
    ConnectionPORTS getPortType() const { return _portType; }
    connections::INPUTMODES getMode() const { return _imode.load(); }
    std::string getCfxPrefix() const;
    std::string term_tag() const;

    static ConnectionPORTS getPortEnum(const std::string& name) { return connections::getPortEnum(name); }
    static std::string convertHandleFromTOLK(const std::string& handle);
    std::string convertHandleToTOLK() const;

    // Ends the port's transfer, if one runs: a put stores nothing. The port tells its client and
    // is in command mode once the client has been quiet for the fast time-out (a mode set from
    // another terminal); when the port's link has gone, at once and without a word, since what
    // comes next is a new client's.
    void endTransfer(bool linkGone = false);
    // Drops the transfer lines and transfer modes that settings kept from the last run, saying so
    // on `logger`: a transfer needs the client that asked for it. Run at start, before any port
    // exists.
    static void clearStoredTransfers(Poco::Logger& logger);
    // Drops the echoes and duplicates that settings kept towards a TCP terminal, saying so on
    // `logger`, one line a port: such a terminal lasts one connection, so what a command switched
    // on for its client (a web server's radio session) would reach the next client instead. A port
    // echoing into the gone terminal is in command mode. Those towards fixed ports stay. Run at
    // start, before any port exists.
    static void clearStoredConnectionModes(Poco::Logger& logger);
    // Whether a stored port handle ("/dev/tcp/a") names a terminal that lasts one connection.
    static bool namesConnectionTerminal(const std::string& handle);
    // The same for the TCP terminal `term` ("tcp_a") whose connection has ended, while the program
    // runs: the ports concerned reload their modes.
    static void dropModesTowards(const std::string& term, Poco::Logger& logger);

    // The port currently configured for each kind of corrections (0 for none).
    static ConnectionPORTS currentRtcm3Port();
    static ConnectionPORTS currentRtcmPort();
    static ConnectionPORTS currentCmrPort();
    static ConnectionPORTS currentAutoPort();

  protected:
    virtual void writeImpl(const std::string& text) = 0;
    virtual void onTermSet() {}
    virtual void initDTP();
    virtual void initCMD();
    virtual void initEcho();

    void loadMode();
    Poco::Logger& logger() const { return *_logger; }
    std::recursive_mutex& modeMutex() const { return _modeMutex; }
    // Stops this port's input and output from reaching other components; subclasses whose
    // threads call back into the port run it before they stop those threads.
    void detach();
    // Lets the relay send the transfer: the reply to the command that started it has left.
    void signalDtpStart();
    // The relay waits here before it passes `bytes` more of a transfer to the port, so that a slow
    // client sets the pace; false when the transfer must end, with the line that tells the client
    // why in `why` (empty when none can reach it).
    virtual bool waitForRelayRoom(std::size_t bytes, std::string& why);
    // Ends such a wait at once: the port goes away.
    virtual void stopRelayWait() {}
    // Wakes such a wait, so that it sees the transfer ended (transferEnded()).
    virtual void wakeRelayWait() {}
    // endTransfer has ended the running transfer: a relay that waits for room stops waiting.
    bool transferEnded() const { return _dtpEnded.load(); }

  private:
    // A chunk whose handling threw, and the count of such a stretch.
    void inputFailed(const char* what);
    void sayFailedInput(std::uint64_t n, const char* more);
    void setMode();
    void initEscape();
    void initCMDModeEscape();
    void initRvs();
    void identifyCorrectionsTerminals();
    void dropRoverCount(connections::INPUTMODES mode);
    Handler handlerFor(connections::INPUTMODES mode);
    // A received chunk through the handler of the port's mode, and of each mode it switches to.
    void runHandlers(const std::string& text);
    // Goes on with what the command reader left when it stopped for its commands' notices, now
    // that they have been delivered: under the mode they left.
    void continueInput();
    // Hands what a handler that switched the mode left to the handlers of the modes that follow.
    void handOn(connections::INPUTMODES before, std::string rest);
    // After the command reader stopped on a line of a receiver-format frame: whether the frame's
    // handler must return (the rest of the stream is a transfer's or a refused put's, or waits).
    bool stoppedInFrame();
    // The echo of a chunk that another mode's handler took.
    void echoStep(const std::string& text, connections::INPUTMODES first);
    // An escape of echo mode: command mode, or echo waiting for a target.
    void leaveEcho(const std::string& sequence);
    // Leaves a data mode for command mode on an escape; what followed the escape is the command
    // reader's, handed to it as the handler's rest.
    void escapeToCommandMode(const char* what, const connections::EscapeMatch& match);
    bool findDataEscape(const std::string& text, connections::EscapeMatch& match);

    // The command reader: the one way in for a terminal's command bytes, from every mode and path.
    // It runs the complete lines and stops after a line whose commands asked for notices (the
    // lines behind it wait in _cmdBuffer until proc has delivered them), after a line that stored
    // a transfer (what follows is the transfer's, held until it starts) and after a put that was
    // refused (what follows is its file's, dropped). Its callers return at once when it stopped.
    std::string bufferTOLK(const std::string& text);
    bool commandReaderStopped() const { return _stoppedForNotices || _transferPending || _refusedPut; }
    // The port's transfer key holds a transfer's line.
    bool transferStored() const;
    // Starts dropping what the client sends for a put that was refused.
    void refusePutRest();
    // Drops the chunk when it belongs to a refused put; the put's time-out of quiet ends that.
    bool dropRefusedPutInput(const std::string& text);
    // Hands what followed a transfer's command line to the transfer that has just started.
    void takeHeldTransferBytes();
    // Takes the command escapes and CRs out of one command line.
    void cleanCommandLine(std::string& line);
    void processTOLKMessage(const std::string& line);
    void writeHeldReply(bool held, const std::string& reply);
    std::string processEcho(const std::string& text);
    std::string processCorrections(const std::string& text, const char* what, connections::CorrectionsAgentIF* agent);
    std::string processRTCMMessage(const std::string& text);
    std::string processRvsMessage(const std::string& text);
    std::string processDTP(const std::string& text);
    void writeSubscribed(const Poco::AutoPtr<MsgNotification>& message);
    void onReinit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void runDeferredReinit();

    // The newest re-initialisation notice not yet applied; a reload covers every earlier one
    // only when their keys agree, so differing keys become the empty key (reload all).
    class PendingReinit {
      public:
        void store(const Poco::AutoPtr<SysReinitNotification>& notification) {
            std::lock_guard<std::mutex> g(mutex);
            if (pending.isNull()) {
                pending = notification;
            } else if (pending->getKey() != notification->getKey()) {
                pending = new SysReinitNotification(std::string());
            }
            flag.store(true);
        }
        Poco::AutoPtr<SysReinitNotification> take() {
            std::lock_guard<std::mutex> g(mutex);
            Poco::AutoPtr<SysReinitNotification> out = pending;
            pending = nullptr;
            flag.store(false);
            return out;
        }
        bool waiting() const { return flag.load(); }

      private:
        std::mutex mutex;
        Poco::AutoPtr<SysReinitNotification> pending;
        std::atomic<bool> flag{false};
    };
    PendingReinit _reinitPending;

    mutable std::recursive_mutex _modeMutex;
    Poco::Logger* _logger;
    std::string _term;
    std::atomic<connections::INPUTMODES> _imode{connections::MODE_CMD};
    std::unique_ptr<connections::PortOutputIF> _notifier;
    std::unique_ptr<tolk::TOLKConverter> _converter;
    std::recursive_mutex _writeMutex;
    std::recursive_mutex _procMutex;
    std::map<connections::INPUTMODES, Handler> _modeHandlers;
    // Whether a port still takes what other ports write into it: its end waits for a write in
    // progress and turns the later ones away.
    struct Life {
        std::mutex mutex;
        bool gone = false;
    };
    // A port that another one echoes or copies into, with its life when it is a port.
    struct Peer {
        TermFeedbackIF* client = nullptr;
        std::shared_ptr<Life> life;
    };
    static Peer peerNamed(const std::string& handle);
    // False when the peer is none or gone: nothing was written.
    static bool writeIntoPeer(const Peer& peer, const std::string& text);
    // Drops what the stored settings keep towards a terminal for which `lasts(handle)` holds; the
    // keys changed are added to `changed`.
    static void clearModesTowards(Poco::Logger& logger, const std::function<bool(const std::string&)>& lasts,
                                  const char* why, std::vector<std::string>* changed);
    const std::shared_ptr<Life> _life = std::make_shared<Life>();
    // Guarded by _procMutex.
    Peer _echoTarget;
    // Read by every writing thread, so guarded by a lock of its own.
    Peer _dupTarget;
    std::mutex _dupMutex;
    std::atomic<bool> _hasDup{false};
    std::string _cmdBuffer;
    // Drops what the client left unfinished: a command line's start, the rest of a refused put,
    // the partial escape or receiver message of a data mode. Under _procMutex.
    void dropUnfinishedInput();
    // The link whose input the buffers hold (under _procMutex; mirrored for linkClosed), and that
    // they are to be dropped before the next chunk.
    LinkId _inputLink = 0;
    std::atomic<LinkId> _inputLinkSeen{0};
    std::atomic<bool> _dropInput{false};
    // A put that its command refused: the bytes the client sends after it are the file's, dropped
    // until it has been quiet for the put's time-out (`_refusedPutQuiet`; the platform clock's time
    // of its last byte). Under _procMutex.
    bool _refusedPut = false;
    // The port's mode was set by another terminal: its client is told when the mode changes.
    bool _modeSetElsewhere = false;
    std::chrono::steady_clock::time_point _refusedPutInput{};
    std::chrono::seconds _refusedPutQuiet{0};
    // A line stored a transfer: what followed it in _cmdBuffer, and what comes until the transfer
    // starts, is the transfer's. Under _procMutex.
    bool _transferPending = false;
    // The command reader stopped inside a receiver-format frame: the rest of _rvsBuffer is routed
    // after its lines.
    bool _stoppedInRvs = false;
    // Bytes at the end of the chunk being handled that are a transfer's or a refused put's, which
    // no escape search may look at.
    std::size_t _transferTail = 0;
    // Another port's command input that a receiver-format frame carried: delivered once this
    // port's notices and replies are out, so that it meets that port's own loop.
    struct Routed {
        std::string term;
        std::string text;
    };
    std::vector<Routed> _routedInput;
    // Replies of commands whose notices wait until this port's lock is released: written after
    // them, so that an answered set has taken effect. Guarded by _procMutex.
    std::string _heldReply;
    bool _replyHeld = false;  // also for a command that answers nothing
    bool _stoppedForNotices = false;
    // Bytes of an over-long line are dropped up to its line end.
    bool _discardingLine = false;
    // Over-long lines, said once a stretch: a client may send them as fast as it likes.
    LogStretch _longLines;
    // Chunks whose handling failed (a correction stream while the module refuses its decoder), said
    // once a stretch. Guarded by _procMutex.
    LogStretch _failedInput;
    std::string _rvsBuffer;
    bool _rvsUnsupportedLogged = false;
    std::atomic<bool> _aimSpecChanged{false};
    bool _echoDeferred = false;
    // Tail of the previous data-mode chunk, so an escape split across two reads is found.
    std::string _escapeCarry;
    connections::PortAgents _agents;
    std::string _cfgKey;
    ConnectionPORTS _portType = PORT_NONE;
    std::shared_ptr<zek::NotificationCenter> _systemCentre;
    std::unique_ptr<Poco::NObserver<ConnectionController, SysReinitNotification>> _reinitObserver;
    std::atomic<bool> _detached{false};

    // Data-transfer relay. The relay thread owns the end of its socket: others only shut it down.
    void dtpRelay(std::shared_ptr<Poco::Net::StreamSocket> socket);
    // After a put that ended unstored (refused, failed, ended, or the server never reached), or
    // one whose client sent again after its time-out: drops what the client still sends for it,
    // until the client has sent nothing for drainQuiet(), the transfer is ended or the port goes.
    void drainRefusedPut();
    // How long a client of a put that ended early must send nothing before it is heard again:
    // the put's own time-out, the bound its client was given; the fast one (or the put's, when
    // shorter) once a set of the mode ended the transfer, which wants the terminal back.
    std::chrono::seconds drainQuiet() const;
    // The line a transfer ends with when the server gave none: it could not be reached, or it
    // closed a put while the client was still sending. Empty when the transfer ended as it should.
    std::string unheardEnd(bool connected, bool linkBroken);
    void endDtp();
    // Closes the link to the server with a reset, which the server takes as a cut transfer.
    void resetTransferLink(const std::shared_ptr<Poco::Net::StreamSocket>& socket);
    std::shared_ptr<Poco::Net::StreamSocket> _dtpSocket;
    std::mutex _dtpStartMutex;
    std::condition_variable _dtpStartCv;
    bool _dtpStart = false;
    std::thread _dtpThread;
    std::shared_ptr<std::atomic<bool>> _dtpDone;
    std::vector<std::thread> _retiredDtpThreads;
    // Whether the transfer is a put, and the time-out that ends it (the client sends nothing for it).
    bool _dtpPut = false;
    // The transfer began in echo mode, which the port takes again when it ends.
    bool _dtpFromEcho = false;
    std::chrono::seconds _dtpQuiet{0};
    // When the client last sent a byte of the transfer (steady clock, ns).
    std::atomic<std::int64_t> _dtpLastInput{0};
    // When a byte last went to the server (the command line included): the server's time-out for
    // a put cannot have run out before this plus the time-out.
    std::atomic<std::int64_t> _dtpLastSent{0};
    // When the client's first quiet of a put's time-out began, if it then sent again (0: it did
    // not): the server may have stored the put then.
    std::atomic<std::int64_t> _dtpQuietSince{0};
    // The server ended a put early: the client's bytes are dropped until the put's end. Guarded
    // by _modeMutex, as the flag that the link to the server failed.
    bool _dtpDraining = false;
    bool _dtpSendFailed = false;
    // endTransfer ended the transfer: its link to the server is reset, not closed; ended again
    // while the rest of a put is dropped, the dropping ends too.
    std::atomic<bool> _dtpEnded{false};
    std::atomic<bool> _dtpLinkGone{false};
    std::atomic<bool> _dtpDrainEnded{false};
    // No relay could be started for the transfer: the client reads why after the command's
    // reply, and a put's bytes are dropped until it has been quiet (under _modeMutex).
    bool _dtpNoRelay = false;
};
