/*
 * Takes client requests for configuration URLs, finds the handler row that fits, checks method and
 * rights, and answers either at once or when the receiver replies. addClientRequest admits a
 * request and gives it a uid; loadClientRequest starts its timer and runs the row. A request left
 * waiting sits in m_clientRequests under its uid until onNewTolkResponse stores a result or the
 * timer expires; onRequestFinished then answers it and may load it again. The table is guarded by
 * m_mutex, exclusive for admission and finishing and shared for replies, while partly joined
 * receiver configurations have their own lock, taken after m_mutex.
 */
#include "ConfigurationManager.h"

#include <filesystem>
#include <mutex>

#include <boost/regex.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Configurator.h"
#include "Dispatcher.h"
#include "IParser.h"
#include "Licenses.h"
#include "PositionInTime/PositionInTimeManager.h"
#include "StretchLog.h"
#include "TOLKAdapter.h"
#include "UserManagement.h"
#include "action_thread.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "logger/reopen.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"

namespace cst = zek::calder::constants;

namespace {
// The common headline of the refusals here; what went wrong goes into the details text beside it.
const std::string kConfigRefused = "Cannot satisfy the request";

// {"filename": text} with the text escaped as JSON.
std::string filenameBody(const std::string& name) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("filename");
    // The length is passed along, so the writer does not stop at an embedded zero byte, and quotes
    // or backslashes in the name are escaped.
    writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.EndObject();
    return buffer.GetString();
}

// Counts records, not failures: a finished medium initialisation stores an eOk "Success" record,
// and that makes this true as well.
bool hasRecords(const std::shared_ptr<ClientRequest>& request) { return !request->getErrorVector().empty(); }

// Strips blanks only; tabs and line ends stay. An empty or all-blank text gives an empty string.
// For "  a b " first is 2 and the last non-blank is 4, so 4 - 2 + 1 = 3 characters remain: "a b".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
}  // namespace

// The document replays itself into the writer as a series of events, which yields compact JSON
// without indentation.
std::string printRapidJsonDocument(const rapidjson::Document& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

// The order matters in places: the device key must exist and have been loaded before the cookie
// object is built on it, and the rows must be registered before a request can find its handler.
CConfigurationManager::CConfigurationManager(TemplateManager& templates, IFirmwareAdapter* adapter,
                                             CMessageManager* messages)
    : IRequestManager(templates), logFileStorage(cst::TOLK_DEF_LOGFILE_WILDCARD),
      m_worker(std::make_unique<zek::action_thread>(0)),
      m_positionInTime(std::make_unique<PositionInTimeManager>(templates, adapter, messages)) {
    auto& settings = Configurator::instance();
    std::string licences;
    settings.get_string(cst::OPEN_SRC_LICENSES_KEY, licences, "/usr/share/common-licenses");
    // A board path: under the root folder.
    m_licenses = std::make_unique<Licenses>(platform::rooted(licences));
    m_throttle.configure(settings.get_int("auth.login_failures", 5),
                         std::chrono::milliseconds(settings.get_int("auth.login_backoff_ms", 1000)),
                         settings.get_int("auth.shared_failures", 10),
                         std::chrono::milliseconds(settings.get_int("auth.shared_failure_ms", 1000)));
    // Without a key file the device cookies last until calder restarts.
    const std::string deviceKey = settings.get_tree_value(cst::DEVICE_KEY_CONF_KEY);
    // An empty setting is handed on as an empty path instead of being placed under the root
    // folder.
    m_deviceKey =
        std::make_unique<zek::SecretKey>(deviceKey.empty() ? std::string() : platform::rooted(deviceKey));
    std::string problem;
    // A key that cannot be loaded does not stop the start; it is logged and construction goes on.
    if (!m_deviceKey->load(problem)) {
        zek::log::error(ZEK_LOG_LOC, "Device cookies last until calder restarts: {}", problem);
    }
    // A lifetime of zero or below in the settings is raised to one second.
    m_devices = std::make_unique<zek::DeviceCookie>(
        *m_deviceKey, cst::DEVICE_COOKIE,
        std::chrono::seconds(std::max<std::int32_t>(
            1, settings.get_int(cst::DEVICE_LIFETIME_CONF_KEY, cst::DEFAULT_DEVICE_LIFETIME))));
    // Raised to at least 1 before the cast: -1 turned into a size_t would become an enormous
    // limit.
    UserManagement::instance()->setSessionLimit(static_cast<std::size_t>(std::max<std::int32_t>(
        1, settings.get_int("auth.max_sessions", static_cast<std::int32_t>(UserManagement::kDefaultSessionLimit)))));
    setManager(adapter);
    settings.get_string(cst::TOLK_LOG_FILE_CONF_KEY, movedLogPath, "/home/root/log/calder/calder.log");
    settings.set_moved_log(movedLogPath);
    registerLoginRows();
    registerListRows();
    registerExclusiveRows();
    registerNetworkRows();
    registerFileRows();
    // The error_code overload keeps a failed rename from throwing. The reason is also written on
    // success, so callers have to go by the returned bool and not by whether the text is empty.
    m_rename = [](const std::string& from, const std::string& to, std::string& why) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        why = ec.message();
        return !ec;
    };
}

CConfigurationManager::~CConfigurationManager() {
    // The dispatcher may be deleting its managers (the exclusive terminal's first): its table is
    // not read here.
    endExclusiveWatch();
    closeExclusiveLink(false);
    m_licenses.reset();
    // The connected lambda holds a plain this pointer, so the link to the parser's signal is cut
    // before the worker is released and the object goes away.
    m_replyConnection.disconnect();
    m_worker.reset();
}

// emplace does not overwrite: if a URL is registered twice, the first row stays and the second is
// dropped silently.
void CConfigurationManager::registerHandler(const std::string& url, HandleStructure row) {
    m_handlers.emplace(url, std::move(row));
}

// The row is marked as not restricted, so checkRequest returns before it looks at the default
// Permission stored here. The method mask still applies.
void CConfigurationManager::registerOpen(const char* url, std::uint16_t methods, Handler handler) {
    registerHandler(url, HandleStructure{std::move(handler), methods, false, Permission()});
}

void CConfigurationManager::registerRestricted(const char* url, std::uint16_t methods, Permission rights,
                                               Handler handler) {
    registerHandler(url, HandleStructure{std::move(handler), methods, true, rights});
}

// Uses the error_code form, so a failed lookup does not throw but counts as not found. The refusal
// is already recorded on the request when this returns false, so a caller has only to stop.
bool CConfigurationManager::fileExists(const std::string& path, const std::shared_ptr<ClientRequest>& request) {
    std::error_code error;
    // A dangling link is an entry too: it can be listed and removed.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return true;
    }
    request->setErrorVector(calder_errors::eNotFound, kConfigRefused, "File not found");
    zek::log::warn(ZEK_LOG_LOC, "File not found: {}", path);
    return false;
}

// Needs m_tolkManager to be set; without it, or without a parser, nothing is connected and no
// error is reported. The connection is kept because the destructor has to cut it.
void CConfigurationManager::connectCallback() {
    if (m_tolkManager == nullptr) return;
    if (IParser* parser = m_tolkManager->getSignals()) {
        m_replyConnection = parser->m_configSignal.connect(
            [this](ReceiverResponse::Response response) { onNewTolkResponse(std::move(response)); });
    }
}

// The whole URL has to match, so "/config/user/x" does not fit "(/config/user)". A pattern that
// does not compile throws, and that is answered as no match.
bool CConfigurationManager::isConfigUser(const std::string& url, const std::string& pattern) {
    try {
        return boost::regex_match(url, boost::regex(pattern, boost::regex::perl));
    } catch (const std::exception&) {
        return false;
    }
}

// For requests that wait for the receiver: onNewTolkResponse finds them by uid in this table. It
// takes no lock itself, so the caller must hold m_mutex exclusively, as addClientRequest and
// onRequestFinished do while they run handlers. A uid already present is refused and the older
// entry stays.
bool CConfigurationManager::enterPending(const std::shared_ptr<ClientRequest>& request) {
    if (m_clientRequests.count(request->getUid()) != 0) {
        request->setErrorVector(calder_errors::eInternalError, kConfigRefused, "Request already pending");
        return false;
    }
    m_clientRequests[request->getUid()] = request;
    return true;
}

// Tests the method first and the user's group second, and records the refusal on the request. The
// URL must be the key of a registered row, since at() throws for an unknown one; prefix rows are
// therefore checked under their prefix, not under the requested URL.
bool CConfigurationManager::checkRequest(const std::string& url, Permission::EPermissionType method,
                                         std::shared_ptr<ClientRequest> request) {
    const HandleStructure& row = m_handlers.at(url);
    // The open rows (the login and what a login page reads) take requests without a session:
    // their refusals are said once a stretch.
    if ((row.methods & method) == 0) {
        const std::string details = "Invalid permission for: [type_permission] " + url;
        request->setErrorVector(calder_errors::eMethodNotAllowed, kConfigRefused, details);
        CALDER_STRETCH_LOG(warn_l, "{}", details);
        return false;
    }
    // Open rows end here, and so does a PUT to the user management URL: for these the group is not
    // looked at, only the method mask above.
    if (!row.restricted || (method == Permission::eptPut && url == cst::CALDER_USER_MANAGEMENT_URL)) {
        return true;
    }
    if (row.permission.checkPermissions(static_cast<std::uint16_t>(request->getUserGroup()), method)) {
        return true;
    }
    const std::string details = "Invalid permission for: [user_permission] " + url;
    request->setErrorVector(calder_errors::eUnauthorized, kConfigRefused, details);
    CALDER_STRETCH_LOG(warn_l, "{}", details);
    return false;
}

// Returns true once loadClientRequest has taken the request, whether it is answered already or
// still waiting, and false for a refusal or a cancel. m_mutex stays held exclusively through the
// handler's run, so a receiver reply cannot look for the request before the handler has finished
// entering it.
bool CConfigurationManager::addClientRequest(std::shared_ptr<ClientRequest> request) {
    if (refuseUnready(request, "ConfigurationManager")) {
        return false;
    }
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eOk;
    auto json = request->getJson();
    if (!json) {
        noted = "Attempt to add a client request with null JSON request";
        code = calder_errors::eInternalError;
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
    } else {
        float period = 15.0f;
        // Starts at -1 because 0 means cancel: unless decodeGetPayload changes the count, the
        // request is not taken for a cancel.
        int count = -1;
        const bool periodic = decodeGetPayload(*json, period, count);
        // Tested before the period, so a cancel is accepted whatever period came with it.
        if (count == 0) {
            bool matched = false;
            for (auto& [uid, pending] : m_clientRequests) {
                if (pending->getUserInfo().sessionId == request->getUserInfo().sessionId &&
                    pending->getUrl(false) == request->getUrl(false) &&
                    pending->getConnectionId() == request->getConnectionId()) {
                    // Only marks the request. It leaves the table in onRequestFinished, which does
                    // not load a request again when its count is below 1. The loop does not stop
                    // at the first match, so several equal requests are cancelled together. A
                    // match leaves noted empty, and the cancel itself is then answered with a
                    // plain eOk.
                    pending->setCount(0);
                    matched = true;
                }
            }
            if (!matched) {
                noted = "Client request not found";
                code = calder_errors::eBadRequest;
                CALDER_STRETCH_LOG(warn_l, "{}", noted);
            }
        } else if (period < 0.1f) {
            // Refused before it runs: a request without a timer or uid would never be retired.
            noted = "Invalid period";
            code = calder_errors::eBadRequest;
            CALDER_STRETCH_LOG(warn_l, "{}", noted);
        } else if (periodic && !(noted = periodicRefusal(request->getUserInfo().sessionId)).empty()) {
            // Only a new request: one that runs again takes its own place back.
            code = calder_errors::eConflict;
            CALDER_STRETCH_LOG(warn_l, "{}", noted);
        } else {
            // Must come before loadClientRequest, which checks the table by uid, and before the
            // finish signal can fire, since onRequestFinished looks the request up by that uid.
            request->setUid(generateUID());
            request->m_finishSignal.connect([this](int uid, BasicClientRequest::ENotificationReason reason) {
                onRequestFinished(uid, reason);
            });
            request->setPeriod(period);
            if (periodic) {
                request->enablePeriodic();
                request->setCount(count);
            }
            zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}, uid: {}", request->getUrl(false),
                            period, count, request->getUid());
            if (loadClientRequest(request)) {
                return true;
            }
        }
    }
    if (!noted.empty()) {
        request->setErrorVector(code, kConfigRefused, noted);
    }
    // The refusal travels in the record set on the request, not in these arguments. Refusals from
    // loadClientRequest arrive here with noted empty because they are recorded already.
    request->sendResponse(calder_errors::eOk, "", "");
    return false;
}

// The && keeps the handler from running when the check refuses. The url is the row's key, while
// body may be the request's body, a built file name object or, for prefix rows, the full URL.
bool CConfigurationManager::runRow(const std::string& url, const std::string& body, Permission::EPermissionType method,
                                   const std::shared_ptr<ClientRequest>& request) {
    return checkRequest(url, method, request) && m_handlers.at(url).handler(this, body, method, request);
}

// Runs a request for the first time or again; m_mutex must be held exclusively. A handler says how
// it ended through two things: true, or a record on the request, means answer now; false without a
// record means the receiver's reply is awaited.
bool CConfigurationManager::loadClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!request) {
        zek::log::error(ZEK_LOG_LOC, "Cannot start nullptr request!");
        return false;
    }
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eOk;
    // A request that runs again passes this test only because onRequestFinished has erased its
    // entry beforehand.
    if (m_clientRequests.count(request->getUid()) != 0) {
        noted = "Request already pending";
        code = calder_errors::eInternalError;
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
    } else if (!request->startTimer(0)) {
        noted = "Error starting timeout timer";
        code = calder_errors::eInternalError;
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
    } else {
        auto json = request->getJson();
        const std::string body = json->body();
        const auto method = static_cast<Permission::EPermissionType>(json->request());
        const std::string url = json->url(false);
        zek::log::debug(ZEK_LOG_LOC, "Request type: {}", static_cast<int>(method));
        bool result = false;
        std::string first;
        std::string second;
        const auto row = m_handlers.find(url);
        const char* const prefixes[] = {cst::CALDER_PREDEFINED_URL, cst::CALDER_PARAMETERS_URL,
                                        cst::CALDER_MESSAGES_URL, cst::CALDER_FS_INIT_STAT};
        const char* prefix = nullptr;
        for (const char* p : prefixes) {
            // rfind with position 0 tests only the start of the URL. The first registered prefix
            // in the list wins, so the order counts if one prefix begins with another. This result
            // is used only when no row has the exact URL.
            if (url.rfind(p, 0) == 0 && m_handlers.count(p) != 0) {
                prefix = p;
                break;
            }
        }
        // Called lazily from the condition chain below, so the patterns are tried only for URLs
        // that no exact or prefix row took. On success first names the row and second holds the
        // rest, the file name.
        const auto form = [&](const char* pattern) {
            return m_dispatcher != nullptr && m_dispatcher->moveToBody(url, pattern, first, second) &&
                   m_handlers.count(first) != 0;
        };
        if (row != m_handlers.end()) {
            // The exact URL /config/user goes straight to its handler; the method and group tests
            // of checkRequest apply to the other rows.
            result = isConfigUser(url, "(/config/user)") ? row->second.handler(this, body, method, request)
                                                         : runRow(url, body, method, request);
        } else if (prefix != nullptr) {
            // The full URL takes the place of the body, so the handler can read what follows the
            // prefix.
            result = runRow(prefix, url, method, request);
        } else if (form("(/config/fs/filelist)/(.*)") || form("(/config/fs/fwInfo)/(.*)")) {
            result = runRow(first, filenameBody(second), method, request);
        } else {
            CALDER_STRETCH_LOG(warn_l, "Invalid URL requested: {}", url);
            request->stopTimer();
            request->sendResponse(calder_errors::eBadRequest, kConfigRefused, "Invalid URL requested");
            // The answer has gone out already. With result false and no records left, the test
            // below returns at once and nothing is sent twice.
            request->getErrorVector().clear();
        }
        // The request is still waiting: its timer runs on, and onRequestFinished will answer it
        // after the reply or the timeout.
        if (!result && !hasRecords(request)) {
            return true;
        }
        if (request->getPeriodicStatus()) {
            // Entered before onComplete because onRequestFinished finds it by uid; that method
            // sends the answer and decides about the next run. m_mutex is held here and is not
            // recursive, so the finish signal must not be delivered inside this call.
            m_clientRequests[request->getUid()] = request;
            request->onComplete();
            return true;
        }
        // Answered now: a handler that entered the request into the pending table takes it out,
        // or its completion would answer it a second time.
        const auto pending = m_clientRequests.find(request->getUid());
        if (pending != m_clientRequests.end() && pending->second == request) {
            m_clientRequests.erase(pending);
        }
        request->stopTimer();
        if (request->sendResponse(calder_errors::eOk, "", "")) {
            return true;
        }
    }
    if (!noted.empty()) {
        request->setErrorVector(code, kConfigRefused, noted);
    }
    return false;
}

// The end of requests from the pending table, after a reply, a periodic run or a timeout. The lock
// is kept to the end, because loadClientRequest changes the table again.
void CConfigurationManager::onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    zek::log::debug(ZEK_LOG_LOC, "Request finished with uid: {} - reason {}", uid, static_cast<int>(reason));
    const auto it = m_clientRequests.find(uid);
    // A second finish for the same uid, such as a timer that expires just after the reply, ends
    // here without another answer.
    if (it == m_clientRequests.end()) {
        zek::log::debug(ZEK_LOG_LOC, "Failed to find request uid: {}", uid);
        return;
    }
    // The pointer is copied first: erasing the entry drops the table's own reference and makes the
    // iterator invalid.
    auto request = it->second;
    m_clientRequests.erase(it);
    {
        std::lock_guard<std::mutex> joinGuard(m_receiverConfigLock);
        // Drops a half-joined configuration. A request that runs again keeps its uid, and leftover
        // frames would otherwise end up in front of the new ones.
        receiverConfigBuffers.erase(uid);
    }
    // The receiver never answered: that is no success.
    if (reason == BasicClientRequest::enrTimerExpired && request->getResult().empty() && !hasRecords(request)) {
        request->setErrorVector(calder_errors::eGatewayTimeout, kConfigRefused, "Timeout: " + request->getUrl(false));
    }
    if (!request->sendResponse(calder_errors::eOk, "", "")) {
        zek::log::warn(ZEK_LOG_LOC, "Cant sent response: {}", request->getUrl(false));
        // An answer that cannot be sent ends the repetition instead of running the request for
        // nobody.
        request->setCount(0);
    }
    request->decrementCounter();
    // After the countdown a count of 1 still brings another run, 0 ends it.
    if (request->getCount() < 1) {
        zek::log::debug(ZEK_LOG_LOC, "Not re-scheduling request: {}", request->getUrl(false));
    } else {
        zek::log::debug(ZEK_LOG_LOC, "Re-scheduling request: {}", request->getUrl(false));
        // Both must be emptied before the next run: an old record would make loadClientRequest
        // answer at once instead of waiting, and an old result would hide a timeout in this
        // method.
        request->getErrorVector().clear();
        request->setResult("");
        loadClientRequest(request);
    }
}

// Matches a receiver reply to its request by uid and lets the tag choose how the text is read.
// Outside the configuration branch, "RE" marks a usable reply and "ER" an error whose text is
// passed on to the client.
void CConfigurationManager::onNewTolkResponse(ReceiverResponse::Response response) {
    const std::string text(response.data.begin(), response.data.end());
    zek::log::trace(ZEK_LOG_LOC, "Structure arrived on parameter manager: size={}:{}", response.sgsLenght, text);
    // Shared is enough because the table is only read; entries are erased under the exclusive
    // lock, so the reference to the request stays valid. Several replies may run here together,
    // which is why the join buffers need a lock of their own.
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto it = m_clientRequests.find(response.sgsClientReqId);
    if (it == m_clientRequests.end()) {
        zek::log::warn(ZEK_LOG_LOC, "Client request not found: size={}:{}", response.sgsLenght, text);
        return;
    }
    auto& request = it->second;
    const std::string& tag = response.sgsInfo;
    const bool re = response.sgsId == "RE";
    const auto endsWith = [&](const char* end) {
        const std::string e(end);
        return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
    };
    if (tag.find("CONFIGALL_") != std::string::npos) {
        std::lock_guard<std::mutex> joinGuard(m_receiverConfigLock);
        ConfigJoin& join = receiverConfigBuffers[response.sgsClientReqId];
        // The link hands each frame without its own line end: a frame that ends in "," or "{" is
        // continued too, and its line end is put back.
        const bool more = endsWith(",\n") || endsWith("{\n") || endsWith(",") || endsWith("{");
        // A frame "a," gets a line end added, "a,\n" stays as it is, and "}" is the last one and
        // gets none.
        const bool lineEnd = more && !endsWith("\n");
        // The added line end is counted too; a text of exactly kMaxReceiverConfig bytes still
        // fits.
        if (!join.tooLong && join.text.size() + text.size() + (lineEnd ? 1 : 0) > kMaxReceiverConfig) {
            zek::log::error(ZEK_LOG_LOC, "Receiver configuration of request {} longer than {} bytes dropped",
                            response.sgsClientReqId, kMaxReceiverConfig);
            // The mark outlives the freed text, so the remaining frames are swallowed up to the
            // last one, and only then is the request refused.
            join.tooLong = true;
            join.text.clear();
            join.text.shrink_to_fit();
        }
        if (!join.tooLong) {
            join.text += text;
            if (lineEnd) join.text += '\n';
        }
        if (more) {
            // The request stays pending without onComplete until the last frame arrives or the
            // timer expires.
            return;
        }
        if (join.tooLong) {
            request->setErrorVector(calder_errors::eInternalError, kConfigRefused, "Receiver configuration too long");
        } else {
            request->setResult(join.text);
        }
        // Has to follow the last use of join, which refers into this map.
        receiverConfigBuffers.erase(response.sgsClientReqId);
    } else if (tag.find("TECHDUMP") != std::string::npos) {
        if (response.sgsId == "ER") {
            request->setErrorVector(calder_errors::eBadRequest, kConfigRefused, text);
        } else {
            // Any id other than "ER" has its text taken as the name: " dump.tgz " gives {
            // "filename": "dump.tgz" }.
            request->setResult("{ \"filename\": \"" + trimmed(text) + "\" }");
        }
    } else if (tag.find("FILEINFO") != std::string::npos) {
        // The first and last characters are cut off as brackets, and the length test keeps size()
        // - 2 from wrapping around. "[12, 34]" becomes the items "12" and " 34", answered as
        // [{"lastmod":"34","size":"12"}], both as strings.
        if (re && text.size() >= 2) {
            std::vector<std::string> items;
            const std::string inner = text.substr(1, text.size() - 2);
            std::size_t start = 0;
            // The bound includes size() so that a text ending in a comma is handled: the last
            // search starts at the end, finds nothing and leaves the loop. Empty items are skipped
            // and do not count towards the two needed.
            while (start <= inner.size()) {
                const auto comma = inner.find(',', start);
                const std::string item = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!item.empty()) items.push_back(item);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartArray();
            writer.StartObject();
            if (items.size() < 2) {
                // No size and time to answer.
                request->setErrorVector(calder_errors::eBadRequest, kConfigRefused, text);
                // This early return passes by the common ending below, so the request is completed
                // here.
                request->setCount(0);
                request->onComplete();
                return;
            }
            const std::string size = trimmed(items[0]);
            const std::string lastmod = trimmed(items[1]);
            writer.Key("lastmod");
            writer.String(lastmod.c_str(), static_cast<rapidjson::SizeType>(lastmod.size()));
            writer.Key("size");
            writer.String(size.c_str(), static_cast<rapidjson::SizeType>(size.size()));
            writer.EndObject();
            writer.EndArray();
            request->setResult(buffer.GetString());
        } else if (response.sgsId == "ER" || re) {
            request->setErrorVector(calder_errors::eBadRequest, kConfigRefused, text);
        }
    } else if (tag.find("CONFIGFSINITSTAT_") != std::string::npos) {
        const auto blank = text.rfind(' ');
        if (re && blank != std::string::npos) {
            // Keeps only the last word of the reply: "state 42" gives "42". A reply without a
            // blank is refused.
            request->setResult(trimmed(text.substr(blank + 1)));
        } else {
            request->setErrorVector(calder_errors::eBadRequest, kConfigRefused, text);
        }
    } else if (tag.find("CONFIGFSINIT_") != std::string::npos) {
        if (re) {
            // The receiver has emptied the medium, our own log with it: the lines that follow
            // go into a new file, not into the removed one.
            platform::makeFolder(platform::folderOf(movedLogPath), 0755);
            if (zek::log::reopen_file(movedLogPath)) {
                zek::log::info(ZEK_LOG_LOC, "Storage medium initialised, log file reopened");
            } else {
                zek::log::warn(ZEK_LOG_LOC, "Storage medium initialised, log file not reopened: {}",
                               movedLogPath);
            }
            // No result text is set here; the eOk record is what marks the request as answered, so
            // a late timer does not turn it into a timeout.
            request->setErrorVector(calder_errors::eOk, "Success", "");
        } else {
            request->setErrorVector(calder_errors::eBadRequest, kConfigRefused, text);
        }
    }
    // Reached with an unknown tag as well, which completes the request without a result. The zero
    // count keeps onRequestFinished from running an answered request again.
    request->setCount(0);
    request->onComplete();
}
