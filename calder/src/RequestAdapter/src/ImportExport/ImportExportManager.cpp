/*
 * Serves /export and /import by turning each user request into one internal JSON request on the
 * export template. addClientRequest gives the request a uid, hooks its finish signal, stores it in
 * m_clientRequests and picks the handler by URL; handle checks method and group, then passes the
 * work to the dispatcher. The answer comes back through an ExportReceiverInterface, which fills
 * the user's request and completes it. onRequestFinished sends the reply through doSend and drops
 * the request once its count is 0. m_mutex guards the map and is not held while a reply is sent.
 */
#include "ImportExport/ImportExportManager.h"

#include <mutex>

#include "Dispatcher.h"
#include "Template/Template.h"
#include "TemplateManager/TemplateManager.h"
#include "logger/log.h"

namespace {
const std::string kRefusal = "Cannot satisfy the request";

// Cuts every match out of text in place, so "/api/v2/export/template" becomes "/export/template".
// The search resumes at the cut itself, which also catches a match that directly follows the last
// one. what must not be empty, as an empty match would be found at the same spot forever.
void eraseEach(std::string& text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}
}  // namespace

ExportReceiverInterface::ExportReceiverInterface(const std::string& user,
                                                 std::shared_ptr<ClientRequest> request, bool import)
    : IReceiveInterface(UserInfo(user, "")), m_request(std::move(request)), m_import(import) {}

ExportReceiverInterface::~ExportReceiverInterface() = default;

// The text goes to the user's request unchanged. The result has to be set before onComplete, since
// completing is what ends the wait.
bool ExportReceiverInterface::send(const std::string& text, const std::string&, Permission::EPermissionType) {
    m_request->setResult(text);
    m_request->onComplete();
    return true;
}

// Ends the request on the strength of the error list: records that matter are copied to the user's
// request, and if it holds none the template is rendered as the answer. onComplete runs on each
// path, even when no template is found, so the user is not left waiting for the time-out.
bool ExportReceiverInterface::sendError(const ErrorStructVector& errors, const std::string& url) {
    for (const auto& record : errors) {
        // Refusals, failures and what never reached the receiver (time-outs, a link that refused
        // the lines) reach the user; so does every setting the receiver refused on an import, or
        // a restore that lost settings would read as a success.
        if (record.code == calder_errors::eUnauthorized || record.code == calder_errors::eInternalError ||
            record.code == calder_errors::eRequestTimeout || record.code == calder_errors::eGatewayTimeout ||
            (m_import && record.code != calder_errors::eOk)) {
            m_request->setErrorVector(record.code, record.message, record.details);
        }
    }
    if (m_request->getErrorVector().empty()) {
        std::string name = url;
        eraseEach(name, "/api/v2");
        if (auto found = TemplateManager::getInstance().getTemplate(name, m_request->getUserInfo().sessionId)) {
            TDocument document;
            // Held until the block ends, so rendering and copying the text out are not mixed with
            // another rendering that takes the same template's mutex.
            std::lock_guard<std::mutex> render(found->renderMutex());
            const auto rendering =
                found->render(document, static_cast<std::uint16_t>(m_request->getUserGroup()));
            if (rendering.tooLarge) {
                m_request->setErrorVector(calder_errors::ePayloadTooLarge, kRefusal,
                                          Template::tooLargeDetails());
            } else {
                m_request->setResult(rendering.text);
            }
        }
    }
    m_request->onComplete();
    return true;
}

// The dispatcher is kept as a plain pointer and not owned here. handle uses it without a check, so
// it must be valid for as long as requests are accepted.
CImportExportManager::CImportExportManager(TemplateManager& templates, IFirmwareAdapter* link, Dispatcher* dispatcher)
    : IRequestManager(templates), m_dispatcher(dispatcher) {
    setManager(link);
}

CImportExportManager::~CImportExportManager() = default;

// False means that the request was not taken at all. Once it has a uid the result is true even for
// a refusal, because the refusal has then been answered here or in handle.
bool CImportExportManager::addClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!m_initialized || !request) {
        zek::log::error(ZEK_LOG_LOC, "Added a null Client Request or ConfigurationManager not initialized!");
        return false;
    }
    request->setUid(generateUID());
    request->m_finishSignal.connect(
        [this](int uid, BasicClientRequest::ENotificationReason reason) { onRequestFinished(uid, reason); });
    {
        // Stored before the handlers run, because onRequestFinished finds the request by uid and
        // would send nothing for an unknown one. The lock ends with this block, since
        // onRequestFinished takes the same mutex and could otherwise block on its own thread.
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        m_clientRequests[request->getUid()] = request;
    }
    auto json = request->getJson();
    if (!json || !json->isInitialized()) {
        request->sendResponse(calder_errors::eInternalError, kRefusal,
                              "Attempt to add a client request with null JSON request");
        return true;
    }
    const auto method = static_cast<Permission::EPermissionType>(json->request());
    const std::string url = json->url(false);
    zek::log::info(ZEK_LOG_LOC, "Request type: {}", static_cast<int>(method));
    if (url == "/export") {
        HandleExport(method, request);
    } else if (url == "/import") {
        HandleImport(method, request);
    } else {
        request->sendResponse(calder_errors::eBadRequest, kRefusal, "Invalid URL requested");
    }
    return true;
}

// Shared by both handlers; accepted is the one method the URL allows and also tells export from
// import. The method is checked before the group, so a POST to /export gets eMethodNotAllowed
// whoever sends it. Refusals go through setErrorVector and onComplete, like any other finished
// request.
void CImportExportManager::handle(Permission::EPermissionType method, Permission::EPermissionType accepted,
                                  const char* name, std::shared_ptr<ClientRequest> request) {
    const std::string details = std::string("Invalid permission for: ") + name;
    if (method != accepted) {
        request->setErrorVector(calder_errors::eMethodNotAllowed, kRefusal, details);
        request->onComplete();
        return;
    }
    if (request->getUserGroup() != Permission::epgAdmin) {
        request->setErrorVector(calder_errors::eUnauthorized, kRefusal, details);
        request->onComplete();
        return;
    }
    // The inner request runs under the internal session, while the receiver interface carries the
    // user's name. Only an import has a body to pass on, and for it getJson() must not be null,
    // which addClientRequest has checked.
    auto json = std::make_shared<JSONRequest>("/api/v2/" + m_templateManager.getInternalSessionID() + "/export/template",
                                              accepted == Permission::eptGet ? "GET" : "POST",
                                              accepted == Permission::eptGet ? std::string() : request->getJson()->body());
    // The last argument is true for an import, which makes sendError report every setting that was
    // not eOk.
    auto interface =
        std::make_shared<ExportReceiverInterface>(request->user(), request, accepted == Permission::eptPost);
    m_dispatcher->newJsonRequest(json, interface, false);
}

void CImportExportManager::HandleExport(Permission::EPermissionType method, std::shared_ptr<ClientRequest> request) {
    handle(method, Permission::eptGet, "export", std::move(request));
}

void CImportExportManager::HandleImport(Permission::EPermissionType method, std::shared_ptr<ClientRequest> request) {
    handle(method, Permission::eptPost, "import", std::move(request));
}

void CImportExportManager::onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason) {
    if (reason != BasicClientRequest::enrTimerExpired && reason != BasicClientRequest::enrCompleted) {
        return;
    }
    // The shared pointer keeps the request alive after it leaves the map. It is copied under a
    // shared lock that is released before the erase below, because a shared_mutex cannot be
    // upgraded and asking for the unique lock here would block.
    std::shared_ptr<ClientRequest> request;
    {
        std::shared_lock<std::shared_mutex> guard(m_mutex);
        const auto it = m_clientRequests.find(uid);
        if (it == m_clientRequests.end()) {
            zek::log::warn(ZEK_LOG_LOC, "Cannot find request with uid: {}", uid);
            return;
        }
        request = it->second;
    }
    zek::log::trace(ZEK_LOG_LOC, "Deleting request with uid: {}", uid);
    doSend(request);
    // doSend has already lowered the count, so 0 means that no further answer is due.
    if (request->getCount() == 0) {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        m_clientRequests.erase(uid);
        zek::log::trace(ZEK_LOG_LOC, "Not re-scheduling request");
    }
}

// Picks the reply from the status: still pending means that the time ran out before an answer
// came, completed means that the answer is ready. The count is lowered first, so a failed send
// uses up a turn as well.
bool CImportExportManager::doSend(std::shared_ptr<ClientRequest> request) {
    request->decrementCounter();
    const auto status = request->getStatus();
    if (status == BasicClientRequest::ecrsPending) {
        if (!request->sendResponse(calder_errors::eRequestTimeout, "Timeout", "")) {
            zek::log::info(ZEK_LOG_LOC, "Could not send timeout response, did the connection die?");
            return false;
        }
        return true;
    }
    if (status == BasicClientRequest::ecrsCompleted) {
        if (!request->sendResponse(calder_errors::eOk, "", "")) {
            zek::log::info(ZEK_LOG_LOC, "Could not send any response, did the connection die?");
            return false;
        }
        return true;
    }
    zek::log::error(ZEK_LOG_LOC, "Unhandled ClientRequest status: {}", static_cast<int>(status));
    return false;
}
