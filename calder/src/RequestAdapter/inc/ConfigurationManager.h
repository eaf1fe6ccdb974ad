// The request manager of the administrative API: every "/config" request and the login
// endpoints. A fixed table maps each URL to its handler, methods and group rights; the manager
// checks them, runs the handler under its lock and sees that the request is answered once: at
// once, from a tagged receiver reply, or once per run of a periodic request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/fwd.h>
#include <boost/signals2/connection.hpp>

#include "IRequestManager.h"
#include "Permission.h"
#include "loginthrottle/DeviceCookie.h"
#include "loginthrottle/LoginThrottle.h"

class Dispatcher;
class CMessageManager;
class Licenses;
class PositionInTimeManager;
class TOLKAdapter;
namespace boost::asio {
class io_context;
}
namespace zek {
class action_thread;
}

using zek::LoginThrottle;

class CConfigurationManager : public IRequestManager {
  public:
    using Handler = std::function<bool(CConfigurationManager*, const std::string&,
                                       Permission::EPermissionType, std::shared_ptr<ClientRequest>)>;
    struct HandleStructure {
        Handler handler;
        std::uint16_t methods = 0;
        bool restricted = false;
        Permission permission;
    };

    CConfigurationManager(TemplateManager& templates, IFirmwareAdapter* adapter, CMessageManager* messages);
    ~CConfigurationManager() override;

    void setDispatcher(Dispatcher* dispatcher) { m_dispatcher = dispatcher; }
    bool addClientRequest(std::shared_ptr<ClientRequest> request) override;
    using IRequestManager::addClientRequest;
    // The caller holds the manager's lock exclusively.
    virtual bool loadClientRequest(std::shared_ptr<ClientRequest> request);
    bool checkRequest(const std::string& url, Permission::EPermissionType method,
                      std::shared_ptr<ClientRequest> request);
    void onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason);
    using IRequestManager::onRequestFinished;
    void onNewTolkResponse(ReceiverResponse::Response response) override;
    void connectCallback() override;
    bool getGuestAccess() override { return m_guestAccess.load(); }

    static bool isConfigUser(const std::string& url, const std::string& pattern);
    // At start: removes the package copies of killed updaters, and concludes an update that both
    // calder and its updater left without its end (a kill, a power cut): "failed", Brandel resumed,
    // or the missed reboot made. Then watches the update lock for as long as calder runs: an
    // updater that another program started (an earlier calder, fld, a shell) and that ends
    // without its end is concluded the same way.
    static void concludeInterruptedUpdate();
    static void stopUpdateWatch();
    // Enters a request into the pending table (the caller holds the lock); false with the record
    // 500 "Request already pending" when its uid is there already.
    bool enterPending(const std::shared_ptr<ClientRequest>& request);
    // Adds a row; later rows of the same URL are ignored.
    void registerHandler(const std::string& url, HandleStructure row);
    // A row for every group, and one whose group rights are checked.
    void registerOpen(const char* url, std::uint16_t methods, Handler handler);
    void registerRestricted(const char* url, std::uint16_t methods, Permission rights, Handler handler);
    LoginThrottle& throttle() { return m_throttle; }
    // The longest receiver configuration a /config/receiverConfig read gathers.
    static constexpr std::size_t kMaxReceiverConfig = 4u * 1024u * 1024u;

    // Login, logout, cookies and user endpoints.
    bool HandleLogin(const std::string& body, Permission::EPermissionType method,
                     std::shared_ptr<ClientRequest> request);
    bool HandleAutoLogin(const std::string& body, Permission::EPermissionType method,
                         std::shared_ptr<ClientRequest> request);
    bool HandleLogout(const std::string& body, Permission::EPermissionType method,
                      std::shared_ptr<ClientRequest> request);
    bool HandleUserStatus(const std::string& body, Permission::EPermissionType method,
                          std::shared_ptr<ClientRequest> request);
    bool HandleIsPasswdDefault(const std::string& body, Permission::EPermissionType method,
                               std::shared_ptr<ClientRequest> request);
    bool HandleSessions(const std::string& body, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request);
    bool HandleSetCookieExpireTime(const std::string& body, Permission::EPermissionType method,
                                   std::shared_ptr<ClientRequest> request);
    bool HandleUserManagement(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);
    bool HandleGuest(const std::string& body, Permission::EPermissionType method,
                     std::shared_ptr<ClientRequest> request);
    bool addAuthenticationCookie(std::shared_ptr<ClientRequest> request, const std::string& group);

    // Definition lists and per-session templates.
    bool HandleBasicFieldsList(const std::string& body, Permission::EPermissionType method,
                               std::shared_ptr<ClientRequest> request);
    bool HandleBasicMessagesList(const std::string& body, Permission::EPermissionType method,
                                 std::shared_ptr<ClientRequest> request);
    bool HandleBasicModemList(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);
    bool HandleMessageList(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    bool HandleParameterList(const std::string& body, Permission::EPermissionType method,
                             std::shared_ptr<ClientRequest> request);
    bool HandleDefaultList(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    bool HandleParameter(const std::string& body, Permission::EPermissionType method,
                         std::shared_ptr<ClientRequest> request);
    bool HandleMessage(const std::string& body, Permission::EPermissionType method,
                       std::shared_ptr<ClientRequest> request);
    bool HandleModem(const std::string& body, Permission::EPermissionType method,
                     std::shared_ptr<ClientRequest> request);
    bool HandleCleanCache(const std::string& body, Permission::EPermissionType method,
                          std::shared_ptr<ClientRequest> request);
    bool HandleTemplate(const std::string& text, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request, int kind);
    bool HandleTemplateList(const std::string& text, Permission::EPermissionType method,
                            std::shared_ptr<ClientRequest> request, int kind);
    // The body with its first member renamed "/" + session + name, compact; empty when no JSON.
    static std::string renameDynamicTemplate(const std::string& body, const std::string& sessionId);
    // "[", then one element a line ("," and a blank after all but the last), then "]"; names are
    // written as JSON strings, elements as they stand.
    static std::string convertNamesToJson(const std::vector<std::string>& names);
    static std::string convertJsonsToJsonArray(const std::vector<std::string>& elements);

    // Predefined message sets, information, version and log levels.
    bool HandlePredefinedMessageSet(const std::string& text, Permission::EPermissionType method,
                                    std::shared_ptr<ClientRequest> request);
    bool HandleInformation(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    bool HandleVersion(const std::string& body, Permission::EPermissionType method,
                       std::shared_ptr<ClientRequest> request);
    bool HandleLogLevel(const std::string& body, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request);
    bool HandleLogSystem(const std::string& body, Permission::EPermissionType method,
                         std::shared_ptr<ClientRequest> request);
    bool HandleOpenSrcLicenses(const std::string& body, Permission::EPermissionType method,
                               std::shared_ptr<ClientRequest> request);

    // Exclusive terminal mode and abort.
    bool HandleExclusiveMode(const std::string& body, Permission::EPermissionType method,
                             std::shared_ptr<ClientRequest> request);
    bool HandleExModeSessionId(const std::string& body, Permission::EPermissionType method,
                               std::shared_ptr<ClientRequest> request);
    bool HandleAbort(const std::string& body, Permission::EPermissionType method,
                     std::shared_ptr<ClientRequest> request);
    // Opens the second receiver link (a running one is closed first) and hands it to the
    // exclusive terminal manager.
    void startExTerm();
    // Closes it and joins its thread; nothing of it runs afterwards.
    void stopExTerm();
    bool exclusiveLinkRunning() const { return m_exLink != nullptr; }

    // Position in time.
    bool HandlePositionInTime(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);
    bool HandlePositionInTimeEnable(const std::string& body, Permission::EPermissionType method,
                                    std::shared_ptr<ClientRequest> request);
    bool HandlePositionInTimePeriod(const std::string& body, Permission::EPermissionType method,
                                    std::shared_ptr<ClientRequest> request);
    bool HandlePositionInTimeCacheSize(const std::string& body, Permission::EPermissionType method,
                                       std::shared_ptr<ClientRequest> request);
    bool HandlePositionInTimeCache(const std::string& body, Permission::EPermissionType method,
                                   std::shared_ptr<ClientRequest> request);
    bool HandlePositionInTimeStream(const std::string& body, Permission::EPermissionType method,
                                    std::shared_ptr<ClientRequest> request);
    PositionInTimeManager& positionInTime() { return *m_positionInTime; }

    // Network, control IP, certificates and the web server's restart.
    bool HandleControlIp(const std::string& body, Permission::EPermissionType method,
                         std::shared_ptr<ClientRequest> request);
    bool HandleAddress(const std::string& body, Permission::EPermissionType method,
                       std::shared_ptr<ClientRequest> request);
    bool HandleIfaceStatus(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    bool HandleConnectionStatus(const std::string& body, Permission::EPermissionType method,
                                std::shared_ptr<ClientRequest> request);
    bool HandleInstallCertificate(const std::string& body, Permission::EPermissionType method,
                                  std::shared_ptr<ClientRequest> request);
    bool HandleRestartNginx(const std::string& body, Permission::EPermissionType method,
                            std::shared_ptr<ClientRequest> request);
    // The key and certificate belong together and the TLS library nginx uses takes them under the
    // system's policy; else the record 400 "Invalid file requested" (with the library's reason).
    bool checkGoodSSLPair(const std::string& keyPath, const std::string& certificatePath,
                          const std::shared_ptr<ClientRequest>& request);
    // An entry of a rule list: an IPv4 or IPv6 address with an optional prefix length of its
    // family, and neither 0.0.0.0 nor 255.255.255.255.
    static bool isAcceptedRuleAddress(const std::string& entry);

    // File-system API: true when the path exists; else the record 404 "File not found".
    bool fileExists(const std::string& path, const std::shared_ptr<ClientRequest>& request);
    // One client path, or a list of them, from the body's "filename" (records on failure).
    bool getRequestedPath(const std::string& body, const std::shared_ptr<ClientRequest>& request,
                          std::string& path);
    bool getRequestedPath(const std::string& body, const std::shared_ptr<ClientRequest>& request,
                          std::vector<std::string>& paths);
    // Appends {"name", "filename", "lastmod", "size", "type"} of a real path to a JSON array.
    static void describeFile(const std::string& real, const std::string& clientPath,
                             rapidjson::Document& array);
    bool HandleMountList(const std::string& body, Permission::EPermissionType method,
                         std::shared_ptr<ClientRequest> request);
    bool HandleMediapoint(const std::string& body, Permission::EPermissionType method,
                          std::shared_ptr<ClientRequest> request);
    bool HandleLogFileStorage(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);
    bool HandleFsList(const std::string& body, Permission::EPermissionType method,
                      std::shared_ptr<ClientRequest> request);
    bool HandleCreateDirectory(const std::string& body, Permission::EPermissionType method,
                               std::shared_ptr<ClientRequest> request);
    bool HandleFsRemoveFile(const std::string& body, Permission::EPermissionType method,
                            std::shared_ptr<ClientRequest> request);
    bool HandleMoveLogFile(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    bool HandleZekDownload(const std::string& body, Permission::EPermissionType method,
                           std::shared_ptr<ClientRequest> request);
    // The file moves of /config/movelog: true on success, else the reason in why (then mv is run).
    using RenameFunction =
        std::function<bool(const std::string& from, const std::string& to, std::string& why)>;
    void setRenameForTesting(RenameFunction rename) { m_rename = std::move(rename); }

    // The receiver's media and information: answered from its tagged replies.
    bool HandleFsInit(const std::string& body, Permission::EPermissionType method,
                      std::shared_ptr<ClientRequest> request);
    bool HandleFsInitStat(const std::string& text, Permission::EPermissionType method,
                          std::shared_ptr<ClientRequest> request);
    bool HandleFileInfo(const std::string& body, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request);
    bool HandleTechdump(const std::string& body, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request);
    bool HandleReceiverConfig(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);

    // Firmware update: the package's information, the updater's start and its progress.
    bool HandleFwInfo(const std::string& body, Permission::EPermissionType method,
                      std::shared_ptr<ClientRequest> request);
    bool HandleFwUpdate(const std::string& body, Permission::EPermissionType method,
                        std::shared_ptr<ClientRequest> request);
    bool HandleFwUpdateStatus(const std::string& body, Permission::EPermissionType method,
                              std::shared_ptr<ClientRequest> request);

  private:
    void registerLoginRows();
    void registerListRows();
    void registerExclusiveRows();
    void registerNetworkRows();
    void registerFileRows();
    bool parseFilenameBody(const std::string& body, const std::shared_ptr<ClientRequest>& request,
                           rapidjson::Document& doc);
    // checkPathValidity and sanitizePath, their records moved to the request.
    static bool resolveClientPath(std::string& path, const std::shared_ptr<ClientRequest>& request);
    // True (with the record) for a protected target (kProtected), or one whose whole path leaves
    // its medium (kContained).
    static constexpr int kProtected = 1;
    static constexpr int kContained = 2;
    static bool refuseTarget(const std::string& clientPath, const std::string& real, int checks,
                             const std::shared_ptr<ClientRequest>& request);
    // Sends a tagged line; false when the link took it, else completes the request with 504.
    bool sendTagged(const std::shared_ptr<ClientRequest>& request, const std::string& line);
    // detach: take the link from the exclusive terminal manager first (not while the dispatcher
    // deletes its managers).
    void closeExclusiveLink(bool detach);
    IRequestManager* exclusiveTerminalManager();
    // The mode ends with its owner's session (logged out, removed, expired): a watch looks once a
    // second while the mode is on, and switches it off as a POST "false" does.
    void watchExclusiveOwner();
    void endExclusiveWatch();
    bool runRow(const std::string& url, const std::string& body, Permission::EPermissionType method,
                const std::shared_ptr<ClientRequest>& request);
    static std::string clientAddress(const std::shared_ptr<ClientRequest>& request);

    std::map<std::string, HandleStructure> m_handlers;
    Dispatcher* m_dispatcher = nullptr;
    std::atomic<bool> m_guestAccess{false};
    std::string movedLogPath;
    std::string logFileStorage;
    // The parts of each /config/receiverConfig reply gathered so far, by request uid: two reads
    // at once must not share one text. Replies come on the link's thread while the manager's
    // lock is held only shared, hence their own lock.
    struct ConfigJoin {
        std::string text;
        bool tooLong = false;
    };
    std::mutex m_receiverConfigLock;
    std::map<int, ConfigJoin> receiverConfigBuffers;
    std::string fwImagePath;
    RenameFunction m_rename;
    LoginThrottle m_throttle;
    // The key of the device cookies (files.device_key) and the cookies a login issues and knows.
    std::unique_ptr<zek::SecretKey> m_deviceKey;
    std::unique_ptr<zek::DeviceCookie> m_devices;
    std::unique_ptr<zek::action_thread> m_worker;
    std::unique_ptr<PositionInTimeManager> m_positionInTime;
    std::unique_ptr<Licenses> m_licenses;
    // The exclusive terminal's link, its I/O context and the thread that runs it.
    std::unique_ptr<boost::asio::io_context> m_exIo;
    std::unique_ptr<TOLKAdapter> m_exLink;
    std::thread m_exThread;
    // Serialises switching the mode; the owner's watch and its thread.
    std::recursive_mutex m_exMutex;
    std::condition_variable_any m_exWake;
    bool m_exWatchStop = false;
    std::thread m_exWatch;
    boost::signals2::scoped_connection m_replyConnection;
};

// A JSON document as compact text.
std::string printRapidJsonDocument(const rapidjson::Document& document);
