/*
 * Routes JSON requests to one request manager per template type and answers those it turns away.
 * checkAuthentication looks at the session first; newJsonRequest then strips the URL prefixes,
 * picks the type from the path and gives a wrapped request to sendToManager, which hands it over
 * at once or after a start delay. Errors travel back as text, empty meaning accepted, and become a
 * reply at the end of newJsonRequest. Threads share the manager table: routing reads it under
 * TableReader, while adding, stopping and destroying lock it exclusively.
 */
#include "Dispatcher.h"

#include <curl/curl.h>

#include <cstring>

#include <boost/asio/deadline_timer.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/regex.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Configurator.h"
#include "RequestTexts.h"
#include "ConnectionAdapter.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalClientRequest.h"
#include "UserManagement.h"
#include "constants.h"
#include "StretchLog.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {

bool beginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

using request_texts::jsonString;

// Nesting depth of TableReader on this thread alone; isInitialized reads it too, to avoid a second
// lock.
thread_local int s_tableReaders = 0;

const char* const P1 = "(/receiver/settings/message/default/[A-Za-z0-9])/([/A-Za-z0-9]*_?[/A-Za-z0-9]?[/A-Za-z0-9]?)";
// In /receiver/settings/ports/COM1/outmsgset/GGA_1, group 1 ends at outmsgset and group 2 is
// GGA_1; moveToBody turns them into the new URL and the name. Group 2 may be empty, so a URL
// ending in the slash matches.
const char* const P2 =
    "(/receiver/settings/ports/[/A-Za-z0-9]*/outmsgset)/([/A-Za-z0-9]*_?[/A-Za-z0-9]?[/A-Za-z0-9]?)";
const char* const P3 =
    "(/receiver/settings/ports/[/A-Za-z0-9]*/messages)/([/A-Za-z0-9]*_?[/A-Za-z0-9]?[/A-Za-z0-9]?)";
const char* const P4 = "(/receiver/dataLogging/storage/control)/(.*)";

}  // namespace

// Shared hold of the manager table for one routing; a hand-over that routes again on the same
// thread (an internal request) does not lock twice.
class Dispatcher::TableReader {
  public:
    explicit TableReader(std::shared_mutex& lock) : m_lock(lock) {
        // Locks only on the step from 0 to 1. A std::shared_mutex must not be locked again by a
        // thread that already owns it, so a nested reader relies on the outer one and must concern
        // the same mutex.
        if (s_tableReaders++ == 0) m_lock.lock_shared();
    }
    ~TableReader() {
        if (--s_tableReaders == 0) m_lock.unlock_shared();
    }
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

  private:
    std::shared_mutex& m_lock;
};

// Null templates fall back to the shared TemplateManager. With a null adapter nothing is
// connected, and isInitialized reports false.
Dispatcher::Dispatcher(IFirmwareAdapter* adapter, TemplateManager* templates)
    : adapter(adapter),
      templateManager(templates != nullptr ? templates : &TemplateManager::getInstance()),
      m_alive(std::make_shared<Dispatcher*>(this)) {
    isInitialized();
    const std::int32_t timeout = Configurator::instance().get_int("request.start_timeout", 0);
    // Zero or negative settings give 0; casting -1 directly would make a delay of 4294967295
    // seconds.
    startTimeout = timeout > 0 ? static_cast<std::uint32_t>(timeout) : 0;
    if (adapter != nullptr) {
        if (ConnectionAdapter* connection = adapter->getConnectionAdapter()) {
            m_connection = connection->m_connectionSignal.connect([this] { onConnection(); });
        }
    }
}

Dispatcher::~Dispatcher() {
    // Cut first, so that a later connection signal does not start onConnection, whose slot
    // captured this. Managers are only deleted here; stopping them is stopDispatcher's work.
    m_connection.disconnect();
    std::unique_lock<std::shared_mutex> guard(managersLock);
    for (auto& [type, manager] : requestManagers) {
        delete manager;
    }
    requestManagers.clear();
}

bool Dispatcher::isInitialized() {
    std::shared_lock<std::shared_mutex> guard(managersLock, std::defer_lock);
    // An internal request routed from within a hand-over arrives here with the table already held
    // by this thread, so the lock is taken only at depth 0.
    if (s_tableReaders == 0) guard.lock();
    if (adapter != nullptr && templateManager != nullptr && templateManager->isInitialized()) {
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "Dispatcher not initialized");
    return false;
}

// Takes ownership whatever the result: a refused manager is deleted, so the caller must drop its
// pointer after false. A type keeps its first manager, and nothing is added after stopDispatcher.
bool Dispatcher::addManager(Template::ETemplateType type, IRequestManager* manager) {
    std::unique_lock<std::shared_mutex> guard(managersLock);
    if (m_stopped || manager == nullptr || requestManagers.count(type) != 0) {
        delete manager;
        return false;
    }
    requestManagers[type] = manager;
    return true;
}

// Returns null for a type without a manager. The dispatcher keeps ownership, and the lock covers
// the lookup only; the pointer is good until stopDispatcher or the destructor.
IRequestManager* Dispatcher::getManager(Template::ETemplateType type) {
    TableReader reader(managersLock);
    const auto it = requestManagers.find(type);
    return it == requestManagers.end() ? nullptr : it->second;
}

// Reaches the five listed types only; configuration and import/export managers are not told of the
// aborted session.
void Dispatcher::abortSession(const std::string& sessionId) {
    for (const auto type : {Template::ettMessage, Template::ettParameter, Template::ettModem,
                            Template::ettExclTerminal, Template::ettStdTerminal}) {
        if (IRequestManager* manager = getManager(type)) {
            manager->abort(sessionId);
        }
    }
}

// Must not be called from inside a manager's addClientRequest: that thread holds the table through
// TableReader, and the exclusive lock would wait for it. m_stopped is set under the same lock that
// addManager takes, so no manager can slip in afterwards.
void Dispatcher::stopDispatcher() {
    std::unique_lock<std::shared_mutex> guard(managersLock);
    m_stopped = true;
    for (auto& [type, manager] : requestManagers) {
        if (manager != nullptr) {
            manager->stopIRequestManager();
            delete manager;
            manager = nullptr;
        }
    }
    requestManagers.clear();
}

bool Dispatcher::checkAuthentication(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> client) {
    if (!request || !client) {
        return false;
    }
    if (!request->isInitialized()) {
        CALDER_STRETCH_LOG(warn_l, "Invalid JSON request");
        const std::string detail = request->error().empty() ? "Invalid parameters" : request->error();
        client->sendError(
            ErrorStructVector{{calder_errors::eBadRequest, "Cannot satisfy the request", detail}},
            request->url(true));
        return false;
    }
    zek::log::trace(ZEK_LOG_LOC, "Valid JSON request");
    // No session is asked for here, as openRouteAllowed decides for each open route later. The
    // test needs the full prefix, so it must run before newJsonRequest strips the URL.
    if (beginsWith(request->url(false), cst::TEMPLATE_FULL_OPENPARAMS_PREFIX)) {
        zek::log::trace(ZEK_LOG_LOC, "Open param request authenticated");
        return true;
    }
    const std::string session = client->userInfo().sessionId;
    if (session.empty()) {
        client->sendError(ErrorStructVector{{calder_errors::eUnauthorized, "Request not authorized", "Token undefined"}},
                          request->url(true));
        return false;
    }
    if (!UserManagement::instance()->isUserActive(session)) {
        client->sendError(
            ErrorStructVector{{calder_errors::eUnauthorized, "Request not authorized", "Token not recognized"}},
            request->url(true));
        return false;
    }
    return true;
}

// Both terminal request types go out as TerminalClientRequest, chosen at compile time. Callers
// hold the table lock, which keeps the manager from being deleted during the call.
template <class T>
bool Dispatcher::handOver(IRequestManager* manager, std::shared_ptr<T> request) {
    if constexpr (std::is_same_v<T, ClientRequest>) {
        return manager->addClientRequest(std::shared_ptr<ClientRequest>(request));
    } else {
        return manager->addClientRequest(std::static_pointer_cast<TerminalClientRequest>(request));
    }
}

// Returns an error text only when the type has no manager. A request the manager refuses is
// logged, and the caller still gets the empty string that means accepted. The table stays locked
// during a direct hand-over, so a stop waits for it.
template <class T>
const std::string Dispatcher::sendToManager(Template::ETemplateType type, std::shared_ptr<T> request) {
    TableReader reader(managersLock);
    const auto it = requestManagers.find(type);
    if (it == requestManagers.end() || it->second == nullptr) {
        const std::string text = "Cannot find any request manager for " + std::to_string(static_cast<int>(type));
        zek::log::error(ZEK_LOG_LOC, "{}", text);
        return text;
    }
    const int status = adapter->getStatus();
    // In these two link states the hand-over waits startTimeout seconds. Even with 0 it goes
    // through the timer, so it runs on the adapter's io service and not inside this call.
    if (status == ConnectionAdapter::eLoggedOn || status == ConnectionAdapter::eUnblockSent) {
        auto timer = std::make_shared<boost::asio::deadline_timer>(adapter->getIOService());
        timer->expires_at(boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(startTimeout));
        std::weak_ptr<Dispatcher*> alive = m_alive;
        // The handler holds the timer because destroying a deadline_timer cancels its wait. It
        // holds the dispatcher only weakly: if that is gone when the timer fires, lock() gives
        // null and the request is let go.
        timer->async_wait([alive, timer, type, request](const boost::system::error_code& error) {
            if (error) {
                zek::log::error(ZEK_LOG_LOC, "Timer error: {}", error.message());
                return;
            }
            const auto self = alive.lock();
            if (!self) return;
            Dispatcher* dispatcher = *self;
            TableReader late(dispatcher->managersLock);
            // Looked up again: a stop in between deleted the managers, and the request is dropped.
            const auto found = dispatcher->requestManagers.find(type);
            if (found == dispatcher->requestManagers.end() || found->second == nullptr) {
                zek::log::warn(ZEK_LOG_LOC, "Deferred request dropped: no manager for {}", static_cast<int>(type));
                return;
            }
            if (!dispatcher->handOver(found->second, request)) {
                zek::log::warn(ZEK_LOG_LOC, "Add Client Request failed... ignore it");
            }
        });
        return {};
    }
    if (!handOver(it->second, request)) {
        zek::log::warn(ZEK_LOG_LOC, "Add Client Request failed... ignore it");
    }
    return {};
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here.
template const std::string Dispatcher::sendToManager<ClientRequest>(Template::ETemplateType,
                                                                    std::shared_ptr<ClientRequest>);
template const std::string Dispatcher::sendToManager<StandardTerminalClientRequest>(
    Template::ETemplateType, std::shared_ptr<StandardTerminalClientRequest>);
template const std::string Dispatcher::sendToManager<ExclusiveTerminalClientRequest>(
    Template::ETemplateType, std::shared_ptr<ExclusiveTerminalClientRequest>);

// True means passed on, perhaps still waiting for its start delay. False after the first check
// means the client has been answered. The request object is changed on the way: prefixes are cut,
// and URL and body may be rewritten. internal skips only the default-password gate.
bool Dispatcher::newJsonRequest(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> client,
                                bool internal) {
    if (!request || !client || !isInitialized()) {
        zek::log::error(ZEK_LOG_LOC, "Dispatcher not initialized or Json request is null");
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "user: {} req: {} url: {}", client->user(), request->request(), request->url(false));
    std::string error;
    const auto asRequest = [&](Template::ETemplateType type) {
        error = sendToManager(type, getClientRequest<ClientRequest>(request, client));
    };
    const std::string url = request->url(false);
    if (url.empty() || url == cst::PATH_SEPARATOR) {
        error = "Empty URL";
    } else if (!beginsWith(url, cst::TEMPLATE_V2_PREFIX)) {
        error = "Invalid URL requested";
    } else {
        request->deleteUrlPrefix(cst::TEMPLATE_V2_PREFIX);
        const std::string& current = request->url(false);
        if (beginsWith(current, cst::TEMPLATE_OPENPARAMS_PREFIX)) {
            request->deleteUrlPrefix(cst::TEMPLATE_OPENPARAMS_PREFIX);
            static const char* const configUrls[] = {"/doAutoLogin",          "/doLogin",         "/doLogout",
                                                     "/config/guest",         "/config/address",  "/config/connectionstatus",
                                                     "/config/user",          "/config/interface", "/config/cleanCache",
                                                     "/config/isPasswordDefault"};
            const std::string& rest = request->url(false);
            // openRouteAllowed has already answered a refusal; going on could send a second reply.
            if (!openRouteAllowed(*request, *client)) {
                return false;
            }
            bool toConfiguration = false;
            for (const char* prefix : configUrls) {
                if (beginsWith(rest, prefix)) {
                    toConfiguration = true;
                    break;
                }
            }
            if (toConfiguration) {
                // These two run as guest even when the client has a session; the other listed
                // routes keep the client's user.
                if (beginsWith(rest, "/config/guest") || beginsWith(rest, "/config/interface")) {
                    client->setUser(cst::USER_GROUP_GUEST);
                }
                asRequest(Template::ettConfiguration);
            } else {
                client->setUser(cst::USER_GROUP_GUEST);
                asRequest(Template::ettParameter);
            }
        } else if (!internal && current != "/config/settings/users" && Configurator::instance().is_password_default()) {
            getClientRequest<ClientRequest>(request, client)
                ->sendResponse(calder_errors::eUnauthorized, "Cannot satisfy the request", "Please change the password");
            return false;
        } else if (beginsWith(current, cst::TEMPLATE_MESSAGE_PREFIX)) {
            request->deleteUrlPrefix(cst::TEMPLATE_MESSAGE_PREFIX);
            asRequest(Template::ettMessage);
        } else if (beginsWith(current, cst::TEMPLATE_CONFIGURATION_PREFIX)) {
            asRequest(beginsWith(current, "/config/modem") ? Template::ettModem : Template::ettConfiguration);
        } else if (beginsWith(current, "/receiver/utility/uploadfirmware") ||
                   beginsWith(current, "/receiver/utility/uploadFirmwareStatus") ||
                   current == cst::CALDER_RECEIVER_INFORMATION) {
            // The vendor and model are the configuration API's, not a parameter template.
            asRequest(Template::ettConfiguration);
        } else if (beginsWith(current, cst::TEMPLATE_MODEM_PREFIX)) {
            asRequest(Template::ettModem);
        } else if (beginsWith(current, cst::TEMPLATE_EXPORT_PREFIX) || beginsWith(current, cst::TEMPLATE_IMPORT_PREFIX)) {
            asRequest(Template::ettImportExport);
        } else if (beginsWith(current, cst::TEMPLATE_TERMINAL_PREFIX)) {
            // A command line reaches every setting of the receiver, beyond what the templates
            // let a user or a guest write.
            const auto group = Permission::getUserFromString(client->userInfo().user);
            if (group != Permission::epgRoot && group != Permission::epgAdmin) {
                zek::log::warn(ZEK_LOG_LOC, "Terminal refused to the group {}", client->userInfo().user);
                getClientRequest<ClientRequest>(request, client)
                    ->sendResponse(calder_errors::eUnauthorized, "Cannot satisfy the request",
                                   "Invalid permission for: terminal");
                return false;
            }
            // A mode whose owner's session ended is off: its end releases the terminal.
            const std::string owner =
                exclusiveMode ? UserManagement::instance()->getExModeSession() : std::string();
            // A live owner keeps the terminal to its own session. Without one, the request is
            // taken as a standard terminal command.
            if (!owner.empty()) {
                if (owner == client->userInfo().sessionId) {
                    error = sendToManager(Template::ettExclTerminal,
                                          getClientRequest<ExclusiveTerminalClientRequest>(request, client));
                } else {
                    error = "Exclusive Mode rejected";
                }
            } else {
                const std::string body = request->body();
                if (body.find("em,") != std::string::npos || body.find("out,") != std::string::npos ||
                    body.find("dm") != std::string::npos) {
                    error = "Exclusive Mode disabled";
                } else {
                    auto terminal = getClientRequest<StandardTerminalClientRequest>(request, client);
                    error = terminal->refusal();
                    // The first error wins, whether the request's own refusal or the first
                    // transfer verb found. One transfer refuses the whole request, so none of its
                    // commands is sent.
                    for (const auto& command : terminal->getCommands()) {
                        // A file transfer would take the link shared by every session for its
                        // data: no other request could pass until it ended.
                        const std::string verb = TerminalClientRequest::verbOf(command);
                        if (error.empty() && (verb == "put" || verb == "putopt" || verb == "get")) {
                            error = "File transfers are not taken on the terminal: " + verb;
                        }
                    }
                    if (error.empty()) {
                        error = sendToManager(Template::ettStdTerminal, terminal);
                    }
                }
            }
        } else {
            const std::uint16_t method = request->request();
            std::string newUrl;
            std::string name;
            // The item named in the URL moves to the body: DELETE
            // /receiver/settings/ports/COM1/messages/GGA_1 becomes
            // /receiver/settings/ports/COM1/messages with {"name":"GGA_1"}. A body the client sent
            // is replaced; a URL matching no pattern goes on unchanged.
            if (method == Permission::eptDelete) {
                if (moveToBody(current, P1, newUrl, name) || moveToBody(current, P3, newUrl, name) ||
                    moveToBody(current, P4, newUrl, name)) {
                    request->setUrl(newUrl);
                    request->setBody("{\"name\":" + jsonString(name) + "}");
                } else if (moveToBody(current, P2, newUrl, name)) {
                    if (name.empty()) name = "None";
                    request->setUrl(newUrl);
                    request->setBody(jsonString(name));
                }
            } else if (method == Permission::eptPut) {
                if (moveToBody(current, P1, newUrl, name)) {
                    request->appendField("name", name);
                    request->setUrl(newUrl);
                }
            }
            asRequest(Template::ettParameter);
        }
    }
    if (!error.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Request failed: {}", error);
        getClientRequest<ClientRequest>(request, client)
            ->sendResponse(calder_errors::eBadRequest, "Cannot satisfy the request", error);
        return false;
    }
    return true;
}

bool Dispatcher::openRouteAllowed(const JSONRequest& request, IReceiveInterface& client) {
    const std::string session = client.userInfo().sessionId;
    if (!session.empty() && UserManagement::instance()->isUserActive(session)) {
        return true;
    }
    const std::string& rest = request.url(false);
    // Matches whole path parts: /config/user covers /config/user/x and /config/user?x, but not
    // /config/users. The index is valid because rest is longer than route there.
    const auto is = [&](const char* route) {
        return rest == route || (beginsWith(rest, route) &&
                                 (rest[std::strlen(route)] == '/' || rest[std::strlen(route)] == '?'));
    };
    // Without a session: the login itself and what a login page reads before it.
    if (is("/doLogin") || is("/doAutoLogin") || is("/doLogout")) {
        return true;
    }
    // These reads pass even with guest access off. Without a session, GET /config/address depends
    // on guest access, and a PUT to any of these routes is refused with "Token undefined".
    const bool read = request.request() == Permission::eptGet;
    if (read && (is("/config/isPasswordDefault") || is("/config/user") || is("/config/guest") ||
                 is("/config/connectionstatus") || is("/config/interface"))) {
        return true;
    }
    const char* details = nullptr;
    if (!read) {
        details = "Token undefined";
    } else {
        IRequestManager* configuration = getManager(Template::ettConfiguration);
        if (configuration == nullptr || !configuration->getGuestAccess()) {
            details = "Guest access disabled";
        }
    }
    if (details == nullptr) {
        return true;
    }
    client.sendError(ErrorStructVector{{calder_errors::eUnauthorized, "Request not authorized", details}},
                     request.url(true));
    return false;
}

// newUrl and name are written only on a match, so callers can try several patterns in turn with
// the same variables.
bool Dispatcher::moveToBody(const std::string& url, const std::string& pattern, std::string& newUrl,
                            std::string& name) {
    try {
        // Decoded before matching, so GGA%5F1 is found as GGA_1 and reaches the body unescaped.
        // The buffer must be released with curl_free.
        char* decoded = curl_unescape(url.c_str(), static_cast<int>(url.size()));
        if (decoded == nullptr) {
            return false;
        }
        const std::string text(decoded);
        curl_free(decoded);
        const boost::regex expression(pattern, boost::regex::perl);
        boost::smatch match;
        if (!boost::regex_search(text, match, expression)) {
            zek::log::debug(ZEK_LOG_LOC, "Regex not found elements: {}", text);
            return false;
        }
        if (match.size() != 3) {
            zek::log::debug(ZEK_LOG_LOC, "Regex wrong number of elements: {}", text);
            return false;
        }
        newUrl = match[1].matched ? match[1].str() : std::string();
        name = match[2].matched ? match[2].str() : std::string();
        zek::log::trace(ZEK_LOG_LOC, "Regex found 1=\"{}\", 2=\"{}\"", newUrl, name);
        return true;
    } catch (const std::exception& e) {
        // An invalid pattern or a search that grows too complex throws; it counts as no match, so
        // the URL stays as it was.
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} regex={}", e.what(), __LINE__, pattern);
        return false;
    }
}

// Sends fixed GET requests through the normal routing under the admin group and the link's session
// id. internal is true so that a default password does not hold them back. Results are ignored: a
// refused request does not stop the next.
void Dispatcher::onConnection() {
    auto interface = std::make_shared<CEmptyInterface>(UserInfo(cst::USER_GROUP_ADMIN, cst::LINK_SESSION_ID));
    static const std::pair<const char*, const char*> requests[] = {
        {"/api/v2/message/calder/satelliteList", "{\"period\": 10, \"count\": 1}"},
        {"/api/v2/message/calder/almanacs", "{\"period\": 10, \"count\": 1}"},
        {"/api/v2/receiver/antennadatabase", ""},
        {"/api/v2/receiver/settings/advancedpositioning/antenna", ""},
    };
    for (const auto& [url, body] : requests) {
        newJsonRequest(std::make_shared<JSONRequest>(url, "GET", body), interface, true);
    }
}
