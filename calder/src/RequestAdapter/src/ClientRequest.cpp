/*
 * Carries one client request from its selected objects through TOLK commands and replies to the
 * answer sent back. getAllBasicObjects fills m_basicFieldMap, getTOLK builds a command for one key
 * of it, and updateField or updateBasicMessage matches replies to the entries and finishes the
 * request when none is left to wait for. checkResponse stores read values in the objects and puts
 * write results and errors in m_errorVector, which sendResponse later turns into a reply. Map work
 * holds m_mapMutex; both it and m_errorMutex are recursive because methods that hold them call
 * others that lock them again.
 */
#include "ClientRequest.h"

#include <algorithm>
#include <list>
#include <set>

#include <cjson/cJSON.h>

#include "AdvancedBasicMessage/BluetoothMessages.h"
#include "BasicMessage/BasicMessage.h"
#include "StretchLog.h"
#include "TBasicObject.h"
#include "Template/Template.h"
#include "common.h"
#include "logger/log.h"

namespace {

// Messages that may never arrive. updateBasicMessage leaves them in the map even after an update,
// and needSkipOptionalMessages lets a periodic request finish while only these remain.
const std::set<std::string> s_optionalMessages = {"rvs/QA", "rvs/IA", "rvs/WA", "rvs/PI", "rvs/UO", "rvs/rd",
                                                  "rvs/BD", "rvs/S1", "rvs/S2", "rvs/NN", "rvs/SD", "rvs/rX",
                                                  "rvs/GA", "rvs/LA", "rvs/BA", "rvs/NA"};

const std::string kCannotSatisfy = "Cannot satisfy the request";
const std::string kImportUrl = "/export/template";

// The search resumes where the text was cut, so neighbouring matches are caught too. The pattern
// must not be empty: an empty one is found at the same place each time and the loop would not end.
void eraseEvery(std::string& text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

}  // namespace

ClientRequest::ClientRequest(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> interface)
    : BasicClientRequest(std::move(interface)), m_jsonRequest(std::move(request)) {}

ClientRequest::~ClientRequest() {
    deleteTimer();
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_basicFieldMap.clear();
}

const std::string& ClientRequest::getUrl(const bool& full) const {
    // The result is a reference, so the fallback has to outlive the call; a local string would
    // dangle.
    static const std::string empty;
    return m_jsonRequest ? m_jsonRequest->url(full) : empty;
}

void ClientRequest::deleteUrlPrefix(const std::string& prefix) {
    if (m_jsonRequest) {
        m_jsonRequest->deleteUrlPrefix(prefix);
    }
}

std::string ClientRequest::getConnectionId() const {
    auto interface = getInterface();
    return interface ? interface->getId() : std::string();
}

// True only when an interface is set and is a CEmptyInterface; a null interface gives false.
bool ClientRequest::hasEmptyInterface() const {
    auto interface = getInterface();
    return interface && dynamic_cast<CEmptyInterface*>(interface.get()) != nullptr;
}

// Equality covers the URL and the user group only. A GET and a PUT of the same URL by the same
// group compare equal, whatever their bodies.
bool operator==(const ClientRequest& a, const ClientRequest& b) {
    return a.getUrl(false) == b.getUrl(false) && a.getUserGroup() == b.getUserGroup();
}

// Returns a copy of the map, so the caller can walk it without the lock, but the commands getTOLK
// stores later appear only in the member. The failure argument is written only when something goes
// wrong, so it should come in as gabfNone: any value except gabfNone and gabfImport stops the
// selection. On failures other than gabfImport the map comes back empty.
std::map<int, BasicClientRequest::SClientRequestData> ClientRequest::getAllBasicObjects(
    GetAllBOFailure& failure, unsigned short userGroup, std::vector<std::string>& rejected, bool useCache) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_basicFieldMap.clear();
    if (!m_template) {
        zek::log::error(ZEK_LOG_LOC, "Template is null");
        return m_basicFieldMap;
    }
    const std::uint16_t method = m_jsonRequest ? m_jsonRequest->request() : 0;
    // The parsed tree is owned here and has to be freed on each way out: at once for GET, on the
    // too-large return, or after the leftover keys are collected.
    cJSON* body = m_jsonRequest ? zek::parseCJson(m_jsonRequest->body()) : nullptr;
    // A GET is answered from the URL alone. Dropping the body before the template sees it also
    // keeps its keys from being reported as unused further down.
    if (method == Permission::eptGet && body != nullptr) {
        cJSON_Delete(body);
        body = nullptr;
    }
    TBasicObjectsList selected;
    bool taken = false;
    m_template->getAllBasicObjects(selected, m_template->getPropertiesList(), "", rejected, taken, m_jsonRequest,
                                   userGroup, body);
    if (selected.tooLarge) {
        cJSON_Delete(body);
        // The size failure stands alone, so the names gathered so far are not passed on with it.
        rejected.clear();
        failure = gabfTooLarge;
        return m_basicFieldMap;
    }
    // Rejected names count as a failure at this point only if nothing at all was selected. With a
    // body present, the check of leftovers below can still replace this value.
    if (!rejected.empty() && selected.empty()) {
        zek::log::trace(ZEK_LOG_LOC, "Get all basic object returned some fails");
        failure = gabfRejected;
    }
    const bool isImport = method == Permission::eptPost && getUrl(false).find(kImportUrl) != std::string::npos;
    bool select = true;
    if (body != nullptr) {
        zek::log::trace(ZEK_LOG_LOC, "Get all basic object leaved some field into the json");
        std::list<std::string> left;
        // Keys still in the tree after the template's pass belong to no selected field. They join
        // the rejected names, and the test below looks at both together: one rejected name is
        // enough, even with no key left over.
        getKeysTree(body, "", left, "Invalid key for: ");
        rejected.insert(rejected.end(), left.begin(), left.end());
        cJSON_Delete(body);
        if (!rejected.empty()) {
            if (isImport) {
                // The manager logs them, counted: a body may name any number.
                zek::log::debug(ZEK_LOG_LOC, "/export/template has ignored {} fields", rejected.size());
                // An import goes on with the fields it did recognise, whereas any other request
                // with unknown members is refused whole and selects nothing.
                failure = gabfImport;
            } else {
                failure = gabfUnusedMembers;
                select = false;
            }
        }
    }
    // An empty selection is an error except for an import, which carries on with an empty map. An
    // earlier failure such as gabfRejected is kept rather than overwritten by gabfNothing.
    if (select && failure != gabfImport && selected.empty()) {
        if (failure != gabfNone) {
            select = false;
        } else if (isImport) {
            zek::log::warn(ZEK_LOG_LOC, "No bof to import");
        } else {
            failure = gabfNothing;
            select = false;
        }
    }
    // Catches a failure value that was already set by the caller while objects were selected; the
    // cases found above have cleared the flag themselves.
    if (select && failure != gabfNone && failure != gabfImport) {
        select = false;
    }
    if (select) {
        // Counts the whole selection, including objects answered from the cache that never enter
        // the map.
        m_basicObjectCount = static_cast<int>(selected.size());
        m_valuesHad = 0;
        if (useCache && method == Permission::eptGet) {
            // The epoch is taken before any command for this selection is built, so checkResponse
            // stamps the values with the state that held before they were read, not after.
            m_settingsEpoch = ReceiverChanges::instance().observe();
        }
        int key = 0;
        // The key is the position in the selection and advances for skipped objects too, so the
        // map can have gaps. With three objects and the second one cached, the keys are 0 and 2,
        // m_valuesHad is 1 and m_basicObjectCount is 3.
        for (const auto& [object, rest] : selected) {
            const int n = key++;
            if (useCache && object) {
                if (method == Permission::eptGet) {
                    // Nothing has to be asked for these. They count as values had, which lets
                    // answeredBeside send them even if each command that does go out fails.
                    if (object->getRequest() == TBasicObject::ectEvent || object->isCacheValid()) {
                        ++m_valuesHad;
                        continue;
                    }
                } else {
                    // The write is about to change the value, so a cached copy must not serve a
                    // later GET.
                    object->invalidateCache();
                }
            }
            m_basicFieldMap[n] = SClientRequestData{object, rest.first, std::string(), rest.second};
        }
    }
    return m_basicFieldMap;
}

// Returns an empty string when the timeout is refused, the key is not in the map or there is no
// template; errorText is not touched in these cases.
std::string ClientRequest::getTOLK(std::shared_ptr<TBasicObject> object, int key, const std::string& value,
                                   std::string& errorText, std::string query, bool tagged) {
    if (checkPeriod() && object && !object->setTimeout(m_period)) {
        return {};
    }
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    auto entry = m_basicFieldMap.find(key);
    if (entry == m_basicFieldMap.end() || !m_template) {
        return {};
    }
    entry->second.tolkCommand.clear();
    // The tag carries the request and the map key: uid 7 and key 2 give %7_2%. The template
    // receives its own copy, so whatever it does to that one leaves the prefix used below
    // unchanged.
    const std::string tag = tagged ? "%" + std::to_string(m_uid) + "_" + std::to_string(key) + "%" : std::string();
    std::string tagText = tag;
    const auto lines =
        m_template->getTOLK(object, m_jsonRequest ? m_jsonRequest->request() : 0, value,
                            m_jsonRequest ? m_jsonRequest->body() : std::string(), tagText, errorText,
                            std::move(query), getUserInfo().sessionId);
    std::string result;
    for (const auto& line : lines) {
        // The tag goes before each line, while the stored command stays without it. Lines A and B
        // under uid 7 and key 2 return %7_2%A%7_2%B and store AB, the text checkResponse uses when
        // an error comes back.
        result += tag + line;
        entry->second.tolkCommand += line;
    }
    zek::log::trace(ZEK_LOG_LOC, "Returning command: {}", zek::maskTolkSecrets(result));
    return result;
}

bool ClientRequest::updateBasicField(ReceiverResponse::Response& reply) { return updateField(reply, false); }

bool ClientRequest::updateBasicModem(ReceiverResponse::Response& reply) { return updateField(reply, true); }

// Shared by the field and modem variants, which differ only in their log line. Returns true only
// when this reply removed its entry; an error reply counts towards that just like a good one.
bool ClientRequest::updateField(ReceiverResponse::Response& reply, bool modem) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    auto entry = m_basicFieldMap.find(reply.sgsBasicFieldId);
    if (entry == m_basicFieldMap.end()) {
        zek::log::warn(ZEK_LOG_LOC, "basic field not found on client request map {}", reply.sgsBasicFieldId);
        return false;
    }
    // A copy, so the object stays alive after its map entry is erased.
    const SClientRequestData data = entry->second;
    if (modem) {
        zek::log::trace(ZEK_LOG_LOC, "sgsBasicFieldId: {}, m_basicFieldMap size: {}", reply.sgsBasicFieldId,
                        m_basicFieldMap.size());
    } else {
        zek::log::debug(ZEK_LOG_LOC, "sgsBasicFieldId: {}, m_basicFieldMap size: {}", reply.sgsBasicFieldId,
                        m_basicFieldMap.size());
    }
    bool result = false;
    if (!data.basicObject) {
        zek::log::error(ZEK_LOG_LOC, "Null basic field for requested param: {}", data.value);
    } else {
        // Must come before the erase below, because checkResponse looks the entry up again by its
        // id and returns silently if it is gone.
        checkResponse(static_cast<Permission::EPermissionType>(m_jsonRequest ? m_jsonRequest->request() : 0), reply);
        // One object may need several commands, each with its own reply. If the counter returns 2,
        // 1 and 0 for three replies, the entry stays for the first two and goes with the third.
        if (data.basicObject->decrementResponseCounter() < 1) {
            m_basicFieldMap.erase(entry);
            result = true;
        } else {
            zek::log::debug(ZEK_LOG_LOC, "Not removing basic field composed of multiple tolk commands");
        }
    }
    if (m_basicFieldMap.empty()) {
        onComplete();
    }
    return result;
}

// Sorts a reply by its id: RE is a result, ER an error, and anything else is recorded as an
// internal error. A good GET adds no record, so an empty m_errorVector later tells sendResponse to
// render the values; a good write adds an eOk record instead.
void ClientRequest::checkResponse(Permission::EPermissionType method, ReceiverResponse::Response& reply) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    auto entry = m_basicFieldMap.find(reply.sgsBasicFieldId);
    if (entry == m_basicFieldMap.end()) {
        return;
    }
    const SClientRequestData& data = entry->second;
    if (reply.sgsId == "RE") {
        switch (method) {
        case Permission::eptGet:
            if (data.basicObject) {
                data.basicObject->setValue(reply.text());
                // Zero means no epoch was observed, so the value is stored without a stamp.
                if (m_settingsEpoch != 0) {
                    data.basicObject->readUnder(m_settingsEpoch);
                }
                data.basicObject->setSupported(true);
                // An object with several commands is counted once per reply. That does no harm, as
                // answeredBeside only asks whether the count is zero.
                ++m_valuesHad;
            }
            break;
        case Permission::eptPut: {
            std::string refusal;
            if (data.basicObject && !data.basicObject->takeWritten(data.value, refusal)) {
                setErrorVector(calder_errors::eInternalError, kCannotSatisfy,
                               refusal + ": " + data.propertyName);
                break;
            }
            setErrorVector(calder_errors::eOk, "Success", "");
            break;
        }
        case Permission::eptPost:
        case Permission::eptDelete:
            setErrorVector(calder_errors::eOk, "Success", "");
            break;
        default:
            zek::log::error(ZEK_LOG_LOC, "default: Client Request with {} type", static_cast<int>(method));
            break;
        }
        return;
    }
    if (reply.sgsId == "ER") {
        const std::string text = reply.text();
        // Works on a copy, since the checks on /msg/ further down need the stored command as it
        // was sent.
        std::string command = data.tolkCommand;
        if (text.empty()) {
            // The longer ending has to go first. Removing the line breaks before it would leave a
            // stray :on behind, as the pattern would no longer match.
            eraseEvery(command, ":on\r\n");
            eraseEvery(command, "\r\n");
            eraseEvery(command, "\"");
            zek::log::error(ZEK_LOG_LOC, "Incorrect TOLK command={}", zek::maskTolkSecrets(command));
            setErrorVector(calder_errors::eBadRequest, kCannotSatisfy, "TOLK return error: " + command);
            return;
        }
        eraseEvery(command, "\r\n");
        zek::log::debug(ZEK_LOG_LOC, "TOLK error: {} -> {}", zek::maskTolkSecrets(command), text);
        const auto contains = [](const std::string& where, const char* what) {
            return where.find(what) != std::string::npos;
        };
        if (method == Permission::eptGet) {
            // A parameter the device does not know is no error for a GET. It is only marked
            // unsupported and no record is made, so the other fields can still be answered
            // normally.
            if (contains(text, "wrong 1st parameter") || contains(text, "feature under development")) {
                if (data.basicObject) data.basicObject->setSupported(false);
            } else if (contains(text, "wrong 2nd parameter")) {
                if (data.basicObject) data.basicObject->setSupported(false);
                zek::log::error(ZEK_LOG_LOC, "Unexpected Wrong 2nd parameter on print: {}", data.propertyName);
            } else {
                const std::string prefix = contains(text, "Error in Command") || contains(text, "Error in Value")
                                               ? "Modem return error"
                                               : "TOLK return error";
                setErrorVector(calder_errors::eBadRequest, kCannotSatisfy,
                               prefix + ": " + getTolkErrorString(text) + ": " + data.propertyName);
            }
            return;
        }
        // The reply text is checked first. After that the command decides: any other error on a
        // remove or create under /msg/ gets a fixed message, whatever the reply said.
        if (contains(text, "file already exists")) {
            setErrorVector(calder_errors::eMethodNotAllowed, kCannotSatisfy,
                           "A file or directory with that name already exists");
        } else if (contains(data.tolkCommand, "remove,/msg/")) {
            setErrorVector(calder_errors::eBadRequest, kCannotSatisfy, "Message does not exist");
        } else if (contains(data.tolkCommand, "create,/msg/")) {
            setErrorVector(calder_errors::eBadRequest, kCannotSatisfy, "Message already exist");
        } else {
            setErrorVector(calder_errors::eBadRequest, kCannotSatisfy,
                           "TOLK return error: " + getTolkErrorString(text) + ": " + data.propertyName);
        }
        return;
    }
    zek::log::error(ZEK_LOG_LOC, "Unexpected TOLK response: {}, data={}", reply.sgsId, reply.text());
    setErrorVector(calder_errors::eInternalError, kCannotSatisfy, "Unexpected TOLK response");
}

// Matches messages by name, not by key, so one reply can update several entries. Returns whether
// any entry matched, which is separate from whether the request has finished.
bool ClientRequest::updateBasicMessage(ReceiverResponse::Response& reply, bool& checksumDropped) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    zek::log::trace(ZEK_LOG_LOC, "m_basicFieldMap size: {}", m_basicFieldMap.size());
    if (m_basicFieldMap.empty()) {
        // The status test keeps the finish notice from going out twice when further messages
        // arrive after completion.
        if (getStatus() != ecrsCompleted) {
            setStatus(ecrsCompleted);
            notifyFinish(enrCompleted);
        }
        return false;
    }
    bool found = false;
    bool sawServiceDiscovery = false;
    std::vector<int> done;
    for (auto& [key, data] : m_basicFieldMap) {
        if (!data.basicObject) {
            zek::log::error(ZEK_LOG_LOC, "BasicMessage is null");
            continue;
        }
        const std::string name = data.basicObject->getName();
        if (name == "rvs/SD") {
            sawServiceDiscovery = true;
        }
        if (name != reply.sgsId) {
            continue;
        }
        zek::log::debug(ZEK_LOG_LOC, "Found basic message to update: {}, basic messages: {}", name,
                        m_basicFieldMap.size());
        auto message = std::dynamic_pointer_cast<BasicMessage>(data.basicObject);
        // The checksum is the last byte and is cut from the shared reply itself, so the flag must
        // be false for a fresh reply and then stay set. With five bytes, the first match cuts to
        // four and a second match also sees four, not three.
        if (message && message->getChecksum() && !checksumDropped) {
            zek::log::debug(ZEK_LOG_LOC, "Basic Message with checksum data: {}", name);
            if (!reply.data.empty()) {
                reply.data.pop_back();
            }
            checksumDropped = true;
        }
        if (message && !reply.data.empty()) {
            std::vector<std::uint8_t> bytes(reply.data.begin(), reply.data.end());
            message->setValue(bytes);
        }
        // Keys are only collected here, because erasing during the range loop would invalidate its
        // iterator. Optional messages are not collected and stay in the map.
        if (s_optionalMessages.count(name) == 0) {
            done.push_back(key);
        }
        zek::log::trace(ZEK_LOG_LOC, "basic messages: {}", m_basicFieldMap.size());
        found = true;
        const auto discovery = std::dynamic_pointer_cast<bt::SDMessage>(data.basicObject);
        // A pending rvs/SD holds back completion. The hold is lifted only once its discovery has
        // finished and at most two entries are left, itself included.
        if (name == "rvs/SD" && m_basicFieldMap.size() <= 2 && discovery && discovery->discoveryFinished) {
            sawServiceDiscovery = false;
            break;
        }
    }
    for (int key : done) {
        m_basicFieldMap.erase(key);
    }
    // An rvs/SD entry is optional and stays in the map, so a request that has one can finish here
    // only through needSkipOptionalMessages.
    if ((m_basicFieldMap.empty() || needSkipOptionalMessages()) && !sawServiceDiscovery &&
        getStatus() != ecrsCompleted) {
        setStatus(ecrsCompleted);
        notifyFinish(enrCompleted);
    }
    return found;
}

bool ClientRequest::needSkipOptionalMessages() const {
    if (!m_periodic || hasEmptyInterface()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    // Also true for an empty map. An entry without an object makes it false, so such an entry
    // keeps the request open.
    return std::all_of(m_basicFieldMap.begin(), m_basicFieldMap.end(), [](const auto& entry) {
        return entry.second.basicObject && s_optionalMessages.count(entry.second.basicObject->getName()) != 0;
    });
}

// Needs a non-null interface, which sendResponse checks before calling.
bool ClientRequest::sendErrors() {
    auto interface = getInterface();
    ErrorStructVector records;
    {
        std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
        // The swap leaves m_errorVector empty, so these records cannot turn up again in the next
        // reply of a periodic request.
        records.swap(m_errorVector);
    }
    return interface->sendError(records, getUrl(true));
}

// Drops whatever was recorded and answers with a single success record, so ten written fields give
// one Success, not ten. Needs both an interface and a JSON request.
bool ClientRequest::sendSuccess() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
        m_errorVector.clear();
    }
    setErrorVector(calder_errors::eOk, "Success", "");
    auto interface = getInterface();
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
        text = m_errorVector.getErrorList();
        m_errorVector.clear();
    }
    return interface->send(text, getUrl(true), static_cast<Permission::EPermissionType>(m_jsonRequest->request()));
}

// An explicit message decides the reply by itself, and with eOk its text and details are not used.
// Without one, an empty m_errorVector leads to the rendered template, m_result or plain success,
// and a filled one to errors, values with errors beside them, or success.
bool ClientRequest::sendResponse(const calder_errors::EErrorType& code, const std::string& message,
                                 const std::string& details) {
    auto interface = getInterface();
    if (!interface || !m_jsonRequest) {
        zek::log::error(ZEK_LOG_LOC, "Client request interface is null");
        return false;
    }
    const auto method = static_cast<Permission::EPermissionType>(m_jsonRequest->request());
    if (!message.empty()) {
        if (code == calder_errors::eOk) {
            return sendSuccess();
        }
        setErrorVector(code, message, details);
        return sendErrors();
    }
    bool empty = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
        empty = m_errorVector.empty();
    }
    if (empty) {
        if (m_template) {
            if (method != Permission::eptGet) {
                return sendSuccess();
            }
            Template::SRendering rendering;
            {
                // Declared before the lock, so it is destroyed after the lock is released. Sending
                // also happens outside this block and does not hold up other renders.
                TDocument document;
                std::lock_guard<std::mutex> render(m_template->renderMutex());
                rendering = m_template->render(document, static_cast<std::uint16_t>(getUserGroup()));
            }
            if (rendering.tooLarge) {
                // A session can make one at will: said once a stretch.
                CALDER_STRETCH_LOG(
                    warn_l, "Reply too large: {}",
                    Template::shownName(m_template->getName(false), m_template->getSessionId()));
                setErrorVector(calder_errors::ePayloadTooLarge, kCannotSatisfy, Template::tooLargeDetails());
                return sendErrors();
            }
            if (!rendering.text.empty()) {
                return interface->send(rendering.text, getUrl(true), method);
            }
            zek::log::debug(ZEK_LOG_LOC, "All parameters are not supported");
            // Nothing to show means different things: for a message template that no message has
            // come yet, for the others that no parameter was supported.
            if (m_template->getType() == Template::ettMessage) {
                setErrorVector(calder_errors::eNoContent, "No content", "No messages received");
            } else {
                setErrorVector(calder_errors::eBadRequest, kCannotSatisfy, "All parameters are not supported");
            }
            return sendErrors();
        }
        if (m_result.empty()) {
            return sendSuccess();
        }
        return interface->send(m_result, getUrl(true), method);
    }
    // Held to the end because the records are read and edited in several steps; sendSuccess and
    // sendErrors lock the same mutex again.
    std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
    const auto isSuccess = [](const ErrorStruct& e) { return e.code == calder_errors::eOk; };
    const bool hasSuccess = std::any_of(m_errorVector.begin(), m_errorVector.end(), isSuccess);
    if (method == Permission::eptGet) {
        zek::log::trace(ZEK_LOG_LOC, "Case GET with not empty error vector");
        // Message templates are left out, so for them a GET with errors is answered with the
        // errors alone.
        if (!hasSuccess && m_template && m_template->getType() != Template::ettMessage &&
            answeredBeside(interface)) {
            return true;
        }
    } else if (hasSuccess) {
        zek::log::trace(ZEK_LOG_LOC, "Partial POST: {}", getUrl(false));
        // A partly failed write reports only what failed: one eOk and one eBadRequest leave just
        // the eBadRequest. If nothing but successes was there, the vector is now empty and success
        // is sent.
        m_errorVector.erase(std::remove_if(m_errorVector.begin(), m_errorVector.end(), isSuccess),
                            m_errorVector.end());
        if (m_errorVector.empty()) {
            return sendSuccess();
        }
        return sendErrors();
    } else {
        zek::log::trace(ZEK_LOG_LOC, "Total POST: {}", getUrl(false));
    }
    // Can only be true for a GET here, since writes with a success record have returned above.
    if (std::any_of(m_errorVector.begin(), m_errorVector.end(), isSuccess)) {
        zek::log::trace(ZEK_LOG_LOC, "Error Vector has been filled with success");
        return sendSuccess();
    }
    return sendErrors();
}

// Called with m_errorMutex held and m_template set. On false the records are untouched, so the
// caller can still send them alone; on true the reply has been handed over and the caller must not
// send another.
bool ClientRequest::answeredBeside(const std::shared_ptr<IReceiveInterface>& interface) {
    if (m_valuesHad == 0) {
        return false;
    }
    Template::SRendering rendering;
    {
        TDocument document;
        std::lock_guard<std::mutex> render(m_template->renderMutex());
        rendering = m_template->render(document, static_cast<std::uint16_t>(getUserGroup()));
    }
    // The length is tested before front and back, which are undefined on an empty string. The text
    // has to be a JSON object, as a member is spliced in before its closing brace.
    if (rendering.tooLarge || rendering.text.size() < 2 || rendering.text.front() != '{' ||
        rendering.text.back() != '}') {
        return false;
    }
    // The values read, and the fields' errors beside them under "errors".
    std::string text = rendering.text;
    text.pop_back();
    // The comma is needed only if members came before. {"a":1} becomes {"a":1,"errors":...}, while
    // {} is cut to a single brace and becomes {"errors":...}.
    if (text.size() > 1) {
        text += ',';
    }
    text += "\"errors\":" + m_errorVector.getErrorList() + "}";
    m_errorVector.clear();
    interface->send(text, getUrl(true), Permission::eptGet);
    return true;
}

void ClientRequest::onComplete() {
    // A periodic request keeps its timer for the next round. A count of zero, as stopClientRequest
    // sets it, leaves the timer alone too.
    if (!m_periodic && m_count != 0) {
        stopTimer();
    }
    // The status is set before the notice, so whoever is told already sees the request as
    // completed.
    setStatus(ecrsCompleted);
    notifyFinish(enrCompleted);
}

// Ends the waiting without a finish notice. Replies that come in later find no entry, and
// updateField logs them and returns false.
void ClientRequest::stopClientRequest() {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_count = 0;
    m_basicFieldMap.clear();
}

// Whatever is still in the map has not been fully answered, so each entry gets its own timeout
// record. The entries stay in the map, and the result tells whether there were any.
bool ClientRequest::recordWriteTimeouts() {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    for (const auto& [key, data] : m_basicFieldMap) {
        setErrorVector(calder_errors::eRequestTimeout, kCannotSatisfy, "Timeout: " + data.propertyName);
    }
    return !m_basicFieldMap.empty();
}

void ClientRequest::dump() const {
    zek::log::trace(ZEK_LOG_LOC, "uid: {}, user: {}, status: {}", m_uid, user(),
                    getStatus() == ecrsCompleted ? "complete" : "pending");
    if (m_jsonRequest) {
        m_jsonRequest->dump();
    }
    if (m_template) {
        m_template->dump();
    }
}
