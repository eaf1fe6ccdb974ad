#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Net/SocketAddress.h>

#include "framework/BrandelSubsystem.h"
#include "framework/MainControllerIF.h"
#include "mosaicSubsystem/MosaicCmdConfig.h"
#include "mosaicSubsystem/MosaicCmdSocket.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "mosaicSubsystem/MosaicMessagesUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"

class ConfigUtil;
namespace Poco {
class Logger;
}

// The command link to the GNSS module: one connection, logged in once, one command exchange at
// a time.
class MosaicControllerSubsystem : public BrandelSubsystem, public MosaicControllerIF, public MosaicMessageOutputIF {
  public:
    explicit MosaicControllerSubsystem(MainControllerIF* mainController);
    ~MosaicControllerSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    void stop() override;

    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) override;
    int queryIfFree(const std::string& command, std::vector<std::string>& replies, bool quiet) override;
    // Subscriptions of all clients turned into module output commands.
    int enableDisableMessages(const std::vector<MsgSubscription>& batch, const std::string& client) override;
    int setMinInterval(int ms) override;
    MosaicMessagesUtil& messagesUtil() { return _messages; }

    // Start-up probe: blocks until the module answers on its command port. 0 when it answered or
    // is absent, 4 when every try failed.
    static int WaitForMosaic();

    // Connects and logs in; separate from initialize so tools and tests can use the link alone.
    void connectLink();
    void establishMosaicConnectionsAndStreams();
    // Sends the commands of one configuration section in file order; the first failure's result.
    int sendConfigMosaicCmds(const std::string& section);
    bool isConnected() const { return _connected; }
    MosaicCmdConfig& cmdConfig() { return _cmdConfig; }

    // Brings the module to the program's own settings, then replays the users' stored commands.
    int mosaicStateConfig();
    // RTCM output on the module's output connections; 0 or the first failure.
    int setCorrectionsEnabled(bool on, const std::string& kind);
    int setRTCMv2Enabled(bool on) override;
    int setRTCMv3Enabled(bool on) override;
    // Stops the module-facing components and resets the module; 0 once the module said STOP.
    int resetMosaic(const std::string& level) override;
    // Observer: the satellite-data command list waits for the first receiver time.
    void satdataInitialize(const Poco::AutoPtr<ZekNotification<228>>& notification);
    // The antenna database must be read before the antenna is configured; set by its owner.
    void setAntennaDatabaseLoader(std::function<void()> loader) { _antennaDatabaseLoader = std::move(loader); }

    // The command as logs may show it: whole, or for a quiet command only its name.
    static std::string loggable(const std::string& command, bool quiet);
    // How long the module may take to answer a command: the commands it carries out over a
    // network (a caster's source table) take the module's own time, the others rcvTimeoutMs.
    std::chrono::milliseconds replyWait(const std::string& command) const;
    // Replies still owed by commands that gave up waiting for them.
    std::size_t lateReplies() const { return _late.size(); }
    // Callers waiting for their turn on the link.
    std::size_t waitingForLink() { return _turns.waiting(); }

  private:
    // A command that gave up waiting for its reply: the module answers commands in order, so that
    // reply comes before the reply of any command sent later.
    struct LateReply {
        std::string name;  // the command's name, as the module echoes it
        // A reply later than this is lost: the link is free again and the reply, should it still
        // come, is a stray.
        std::chrono::steady_clock::time_point forgetAt;
        // Part of it has been read: its next prompt ends it, whatever that reply's lines say.
        bool started = false;
        // A command went without it, and the log said so.
        bool said = false;
    };
    enum class Owner { Undecided, Command, Late, Stray };
    using Deadline = std::chrono::steady_clock::time_point;

    // The link is served in the order it was asked for; a caller that is not served by its
    // deadline leaves the queue.
    class Turns {
      public:
        bool take(const std::optional<Deadline>& deadline);
        void give();
        std::size_t waiting() {
            std::lock_guard<std::mutex> lock(_m);
            return _waiting.size();
        }

      private:
        std::mutex _m;
        std::condition_variable _cv;
        std::deque<std::uint64_t> _waiting;
        std::uint64_t _next = 0;
        bool _held = false;
    };

    int command(const std::string& command, std::vector<std::string>& replies, bool quiet, bool onlyIfFree);
    int exchange(const std::string& command, std::vector<std::string>& replies, bool quiet, Deadline linkBy,
                 std::chrono::milliseconds wait, bool onlyIfFree);
    // Reads and drops the late replies that come until `until`, and forgets those owed too long;
    // true when no reply is owed or arriving afterwards.
    bool settleLateReplies(Deadline until);
    // Reads module messages, dropping late and stray replies, until the reply of the command
    // named `name` has ended (its lines into `replies`) or, without a name, until no late reply
    // is owed. Every read ends by `deadline`; a time-out passes to the caller. The kind of the
    // message that ended the reading.
    int readReplies(const std::string* name, std::vector<std::string>* replies, bool quiet,
                    Deadline deadline);
    // Whose reply a reply's first message (a line or a prompt) begins.
    Owner ownerOf(const std::string& text, int kind, const std::string* name);
    void owe(const std::string& name, bool started);
    void forget(const char* why);

    ConfigUtil& _config;
    Poco::Logger& _logger;
    MosaicCmdSocket _socket;
    std::string _address;
    int _port = 0;
    Turns _turns;
    // One module reset per run: a second waits for the first and is answered as failed, since the
    // components are stopped and the module is rebooting.
    std::mutex _resetLock;
    bool _resetDone = false;
    bool _connected = false;
    unsigned _rcvTimeoutMs = 550;
    unsigned _txTimeoutMs = 550;
    // mosaic_config.networkTimeoutMs: what the module may take for a command it carries out over
    // a network.
    unsigned _networkTimeoutMs = 10000;
    // mosaic_config.lateReplyLimitMs: how long a reply that came too late is still owed after its
    // command gave up; the link is busy meanwhile, for the health query.
    unsigned _lateReplyLimitMs = 120000;
    std::deque<LateReply> _late;
    // The command being answered saw another command's reply in its place (the module answers in
    // order): it is answered by its time-out and owes nothing.
    bool _slotTaken = false;
    bool _mosaicPresent = true;
    MainControllerIF* _mainController;
    // Receives the replies of accepted commands (never of quiet ones).
    MosaicCmdConfig _cmdConfig{*this};
    std::function<void()> _antennaDatabaseLoader;
    // The program's own module outputs; made by start, released before the link goes.
    std::unique_ptr<MsgSubscriptionManager> _startSubscriptions;
    std::shared_ptr<zek::NotificationCenter> _messageCenter;
    std::atomic<bool> _satdataPending{false};
    void stopSatdataObserver();
    MosaicMessagesUtil _messages{*this};
};
