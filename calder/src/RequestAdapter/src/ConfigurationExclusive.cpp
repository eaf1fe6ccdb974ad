// The configuration API's exclusive terminal mode, the abort of a session's requests and the
// position-in-time endpoints.
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <cjson/cJSON.h>
#include <boost/asio/io_context.hpp>

#include "ConfigurationManager.h"
#include "Dispatcher.h"
#include "IParser.h"
#include "PositionInTime/PositionInTimeManager.h"
#include "RequestTexts.h"
#include "TOLKAdapter.h"
#include "UserManagement.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {
using request_texts::kRefused;

// Strips blanks, tabs and line ends at both ends, so "true\r\n" still compares equal to "true".
// Text of whitespace alone gives an empty string; past that check a last non-blank character must
// exist, so the length cannot go wrong: " true\n" has first 1 and last 4, which gives 4
// characters.
std::string trimmedBody(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A page argument: absent gives 1; present, an optional sign and digits only, in int's range.
bool pageArgument(cJSON* body, const char* name, int& out) {
    // Set before any return, so a null body or an absent member leaves the default with a true
    // result.
    out = 1;
    const cJSON* item = body != nullptr ? cJSON_GetObjectItemCaseSensitive(body, name) : nullptr;
    if (item == nullptr)
        return true;
    // Working on the JSON text with its quotes removed lets 12 and "12" read the same, while 1.5,
    // true or an array fail the digit check below.
    std::string text = zek::cJSON_Compact(item);
    std::erase(text, '"');
    // Index of the first digit: 1 after a sign, else 0. Empty text and a lone "-" both have no
    // digit left there and are refused.
    std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (at == text.size())
        return false;
    // strtoll stops at the first character it cannot use, so without this loop "12abc" would pass
    // as 12.
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // strtoll sets errno on overflow but does not clear it on success; an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Two limits: ERANGE catches what long long cannot hold, the comparisons what int cannot.
    // 2147483648 parses well and is refused here. Negative numbers pass; the caller sets its own
    // lower bound.
    if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}
}  // namespace

void CConfigurationManager::registerExclusiveRows() {
    using P = Permission;
    const std::uint16_t getPost = P::eptGet | P::eptPost;
    registerOpen(cst::CALDER_ABORT, P::eptDelete, &CConfigurationManager::HandleAbort);
    // Only those who may use the terminal take it.
    registerRestricted(cst::CALDER_EXCLUSIVE_MODE, getPost,
                       Permission(getPost, getPost, P::eptGet, P::eptGet),
                       &CConfigurationManager::HandleExclusiveMode);
    // Root and admin alone may ask who owns the terminal; the other two groups get no method at
    // all.
    registerRestricted(cst::CALDER_EX_SESSION_ID, P::eptGet, Permission(P::eptGet, P::eptGet, 0, 0),
                       &CConfigurationManager::HandleExModeSessionId);
    const Permission everyGet(P::eptGet, P::eptGet, P::eptGet, P::eptGet);
    const Permission everyGetPost(getPost, getPost, getPost, getPost);
    registerRestricted(cst::CALDER_POSITION_IN_TIME, P::eptGet, everyGet,
                       &CConfigurationManager::HandlePositionInTime);
    registerRestricted(cst::CALDER_POSITION_IN_TIME_CACHE, P::eptGet, everyGet,
                       &CConfigurationManager::HandlePositionInTimeCache);
    registerRestricted(cst::CALDER_POSITION_IN_TIME_CACHESIZE, getPost, everyGetPost,
                       &CConfigurationManager::HandlePositionInTimeCacheSize);
    registerRestricted(cst::CALDER_POSITION_IN_TIME_ENABLE, getPost, everyGetPost,
                       &CConfigurationManager::HandlePositionInTimeEnable);
    registerRestricted(cst::CALDER_POSITION_IN_TIME_PERIOD, getPost, everyGetPost,
                       &CConfigurationManager::HandlePositionInTimePeriod);
    registerRestricted(cst::CALDER_POSITION_IN_TIME_STREAM, P::eptGet, everyGet,
                       &CConfigurationManager::HandlePositionInTimeStream);
}

// Null until the dispatcher exists and is initialized. Callers test the result and skip their
// terminal step, so the link can be started or closed before that point.
IRequestManager* CConfigurationManager::exclusiveTerminalManager() {
    if (m_dispatcher == nullptr || !m_dispatcher->isInitialized())
        return nullptr;
    return m_dispatcher->getManager(Template::ettExclTerminal);
}

bool CConfigurationManager::HandleExclusiveMode(const std::string& body, Permission::EPermissionType method,
                                                std::shared_ptr<ClientRequest> request) {
    if (method == Permission::eptGet) {
        // As the owner's route says: a mode whose session ended is off, also before the watch saw it.
        const bool on = m_dispatcher != nullptr && m_dispatcher->exclusiveMode &&
                        !UserManagement::instance()->getExModeSession().empty();
        request->setResult(on ? "true" : "false");
        return true;
    }
    // Held for the whole switch, so the watch thread cannot close the link or lower the flag
    // halfway through.
    std::lock_guard<std::recursive_mutex> switching(m_exMutex);
    const std::string word = trimmedBody(body);
    bool mode = false;
    if (word == "true") {
        mode = true;
        // The owner stored here is what the watch polls: an empty owner while the flag is up makes
        // it end the mode.
        UserManagement::instance()->saveExModeSession(request->getUserInfo().sessionId);
        startExTerm();
    } else if (word == "false") {
        // With the owner cleared, a GET answers "false" from here on, even before the flag itself
        // is lowered.
        UserManagement::instance()->saveExModeSession("");
        stopExTerm();
    } else {
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Invalid parameters");
        return false;
    }
    if (m_dispatcher == nullptr) {
        request->setErrorVector(calder_errors::eInternalError, kRefused, "Unhandled command");
        return true;
    }
    // Reached with a link just after "true"; for "false" stopExTerm() has already reset the
    // pointer.
    if (m_exLink) {
        // Dropped while the link still connects: it carries no message output of its own.
        m_exLink->pushRequest("dm,/cur/term\r\n", false);
    }
    if (IRequestManager* terminal = exclusiveTerminalManager()) {
        terminal->abortAllRequest();
    }
    m_dispatcher->exclusiveMode = mode;
    // The watch is started once and outlives a switch-off, idling while the flag is down. A later
    // switch-on finds it joinable and keeps it: assigning over a joinable std::thread would
    // terminate the program. A new watch waits for m_exMutex until this handler returns.
    if (mode && !m_exWatch.joinable()) {
        m_exWatch = std::thread([this] { watchExclusiveOwner(); });
    }
    zek::log::info(ZEK_LOG_LOC, "Exclusive terminal mode {} by session {}", mode ? "on" : "off",
                   UserManagement::reference(request->getUserInfo().sessionId));
    return true;
}

// Runs on its own thread. wait_for gives up m_exMutex while it waits and holds it again for the
// check and the teardown, so a switch request and this loop never overlap. An ended session is
// noticed after about a second; a true stop flag ends the loop.
void CConfigurationManager::watchExclusiveOwner() {
    std::unique_lock<std::recursive_mutex> lock(m_exMutex);
    while (!m_exWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_exWatchStop; })) {
        if (m_dispatcher == nullptr || !m_dispatcher->exclusiveMode ||
            !UserManagement::instance()->getExModeSession().empty()) {
            continue;
        }
        closeExclusiveLink(true);
        if (IRequestManager* terminal = exclusiveTerminalManager()) {
            terminal->abortAllRequest();
        }
        // Once the flag is down the check above skips the following rounds, so one ended session
        // is torn down once.
        m_dispatcher->exclusiveMode = false;
        zek::log::info(ZEK_LOG_LOC, "Exclusive terminal mode off: its session ended");
    }
}

void CConfigurationManager::endExclusiveWatch() {
    {
        // The flag changes under the mutex so that the watch cannot miss it between testing it and
        // going to sleep. The lock must be gone before the join: the watch needs it to return from
        // its wait, and joining while holding it would deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_exMutex);
        m_exWatchStop = true;
    }
    m_exWake.notify_all();
    if (m_exWatch.joinable())
        m_exWatch.join();
}

bool CConfigurationManager::HandleExModeSessionId(const std::string&, Permission::EPermissionType,
                                                  std::shared_ptr<ClientRequest> request) {
    // References, not the ids: an id is the session's credential. Equal sessions give equal texts.
    const std::string owner = UserManagement::instance()->getExModeSession();
    // A client learns whether it is the owner by comparing the two values; with no owner the
    // second is a fixed phrase instead of a reference.
    request->setResult(
        "{ \"userId\" : \"" + UserManagement::reference(request->getUserInfo().sessionId) +
        "\" ,\"ExOwnerId\" : \"" +
        (owner.empty() ? std::string("Exclusive Mode available") : UserManagement::reference(owner)) +
        "\" }");
    return true;
}

bool CConfigurationManager::HandleAbort(const std::string&, Permission::EPermissionType,
                                        std::shared_ptr<ClientRequest> request) {
    if (m_dispatcher == nullptr) {
        request->setErrorVector(calder_errors::eInternalError, kRefused, "Unhandled command");
        return false;
    }
    // Before initialization nothing is aborted and the request still succeeds. Otherwise the abort
    // is limited to the caller's own session.
    if (m_dispatcher->isInitialized()) {
        m_dispatcher->abortSession(request->getUserInfo().sessionId);
    }
    return true;
}

void CConfigurationManager::startExTerm() {
    // A second switch-on replaces the running link: it is closed the same way first.
    closeExclusiveLink(true);
    // The adapter is built on this context, so the context is created first and must be destroyed
    // last.
    m_exIo = std::make_unique<boost::asio::io_context>();
    m_exLink = std::make_unique<TOLKAdapter>(*m_exIo, true);
    // Before its thread runs: the parser is read there.
    if (IParser* parser = m_exLink->getParser())
        parser->setExclusiveMode(true);
    if (IRequestManager* terminal = exclusiveTerminalManager()) {
        // The manager gets a plain pointer while m_exLink keeps ownership, which is why closing
        // must take the pointer back before the adapter is destroyed.
        terminal->setManager(m_exLink.get());
    }
    // The thread captures the adapter itself, not this, so it never reads m_exLink while another
    // thread resets it. The pointer stays valid because closeExclusiveLink() joins the thread
    // before the reset.
    TOLKAdapter* link = m_exLink.get();
    m_exThread = std::thread([link] { link->start(); });
    zek::log::debug(ZEK_LOG_LOC, "Started direct mode");
}

void CConfigurationManager::stopExTerm() {
    closeExclusiveLink(true);
}

// The order matters: take the link from the terminal manager, close it, join its thread, then
// destroy adapter and context. Without a link or thread these steps do nothing, so a repeated call
// is harmless. With detach false the manager keeps its pointer.
void CConfigurationManager::closeExclusiveLink(bool detach) {
    if (detach && m_exLink) {
        if (IRequestManager* terminal = exclusiveTerminalManager()) {
            terminal->setManager(nullptr);
        }
    }
    if (m_exLink) {
        m_exLink->close();
        m_exLink->shutdown();
    }
    if (m_exThread.joinable())
        m_exThread.join();
    // Only after the join, since start() runs on this object; and before the context it refers to.
    m_exLink.reset();
    m_exIo.reset();
    zek::log::debug(ZEK_LOG_LOC, "Closed direct mode");
}

bool CConfigurationManager::HandlePositionInTime(const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> request) {
    return m_positionInTime->handlePositionInTime(request);
}

bool CConfigurationManager::HandlePositionInTimeEnable(const std::string&, Permission::EPermissionType,
                                                       std::shared_ptr<ClientRequest> request) {
    // The route takes GET and POST, but the method is not passed on: the manager has the request
    // alone to tell them apart. The period and cache size routes work the same way.
    return m_positionInTime->handleEnable(request);
}

bool CConfigurationManager::HandlePositionInTimePeriod(const std::string&, Permission::EPermissionType,
                                                       std::shared_ptr<ClientRequest> request) {
    return m_positionInTime->handlePeriod(request);
}

bool CConfigurationManager::HandlePositionInTimeCacheSize(const std::string&, Permission::EPermissionType,
                                                          std::shared_ptr<ClientRequest> request) {
    return m_positionInTime->handleCacheSize(request);
}

bool CConfigurationManager::HandlePositionInTimeStream(const std::string&, Permission::EPermissionType,
                                                       std::shared_ptr<ClientRequest> request) {
    return m_positionInTime->handleStream(request);
}

bool CConfigurationManager::HandlePositionInTimeCache(const std::string& body, Permission::EPermissionType,
                                                      std::shared_ptr<ClientRequest> request) {
    // No body asks for the cache unpaged. Any body selects paging, with 1 for each absent member:
    // {"page":2} gives page 2 with size 1, and {} gives page 1 with size 1.
    if (body.empty()) {
        return m_positionInTime->handleCache(request);
    }
    cJSON* json = zek::parseCJson(body);
    // A body that is no JSON object holds neither member.
    cJSON* object = cJSON_IsObject(json) ? json : nullptr;
    int page = 1;
    int pageSize = 1;
    const bool ok = pageArgument(object, "page", page) && pageArgument(object, "pagesize", pageSize);
    // object is the same tree or null, so one delete frees everything. Both numbers are already
    // copied out, and no return lies between the parse and this line.
    cJSON_Delete(json);
    // pageArgument() lets zero and negative numbers through, so 0 or -3 is refused here, with the
    // same answer as text that is no number.
    if (!ok || page < 1 || pageSize < 1) {
        request->setErrorVector(calder_errors::eBadRequest, kRefused, "Invalid parameters");
        return false;
    }
    return m_positionInTime->handleCachePagination(request, page, pageSize);
}
