#include "CModemManager.h"

#include "StretchLog.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <cjson/cJSON.h>
#include <fmt/format.h>

#include "Configurator.h"
#include "IParser.h"
#include "ModemAlinco.h"
#include "ModemAlincoXE9030EP.h"
#include "ModemLink.h"
#include "ModemSatel.h"
#include "ModemUtils.h"
#include "TemplateManager/TemplateManager.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "utils/radio.h"
#include "utils/string_utils.h"

namespace cst = zek::calder::constants;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kModemRefused = "Cannot satisfy the request";
const std::string kConnectionError = "Modem connection error";
constexpr const char* kEscape = "#OFF#";
constexpr const char* kDefaultModemPort = "19002";
constexpr const char* kReplyTimeoutKey = "radio.reply_timeout_ms";
constexpr long kDefaultReplyTimeoutMs = 5000;
constexpr const char* kQueueTimeoutKey = "radio.queue_timeout_ms";
constexpr long kDefaultQueueTimeoutMs = 10000;
// Lines of a wrapped reply follow each other closely; the reply is whole once none comes for this.
constexpr int kReplyGapMs = 100;

std::unique_ptr<IModem> driverFor(const std::string& model) {
    if (vccommon::radio::isSatel(model)) {
        return std::make_unique<ModemSatel>();
    }
    if (vccommon::radio::isAlinco(model)) {
        if (model == "XE9030P") {
            return std::make_unique<ModemAlinco>();
        }
        if (model == "XE9030EP") {
            return std::make_unique<ModemAlincoXE9030EP>();
        }
    }
    return nullptr;
}

// The body's member as a string; false when the body is no JSON object or the member no string.
bool stringMember(const std::string& body, const char* name, std::string& value, bool& present) {
    present = false;
    cJSON* root = zek::parseCJson(body);
    if (root == nullptr || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    present = item != nullptr;
    const bool isString = cJSON_IsString(item) && item->valuestring != nullptr;
    if (isString) {
        value = item->valuestring;
    }
    cJSON_Delete(root);
    return isString;
}

std::vector<std::string> bridgeLines(const std::string& port) {
    return {"%%dm," + port,
            "%%set," + port + "/imode,none",
            "%%set,cur/term/imode,cmd",
            "%%set," + port + "/echo,/dev/null",
            "%%set,cur/term/echo,/dev/null",
            "%%set," + port + "/imode,echo",
            "%%set,cur/term/imode,echo",
            "%%set," + port + "/echo,/cur/term",
            "%%set,cur/term/echo,/dev/modem/a"};
}

std::vector<std::string> breakLines(const std::string& port) {
    return {"%%set,cur/term/echo,/dev/null", "%%set," + port + "/echo,/dev/null", "%%set,cur/term/imode,cmd", ""};
}

// The driver sends what it is given; a setting's text comes without its line end. The channel
// set appends its own for both of its commands.
std::string radioLine(const std::string& command) {
    const std::string end = cst::EOC_STRING;
    if ((command.size() >= end.size() && command.compare(command.size() - end.size(), end.size(), end) == 0) ||
        command.find("SL$F=") != std::string::npos) {
        return command;
    }
    return command + end;
}

std::chrono::milliseconds millisecondsSetting(const char* key, long fallback) {
    std::string text;
    Configurator::instance().get_string(key, text, std::to_string(fallback));
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0 || value > 600000) {
        return std::chrono::milliseconds(fallback);
    }
    return std::chrono::milliseconds(value);
}

std::chrono::milliseconds replyTimeout() {
    return millisecondsSetting(kReplyTimeoutKey, kDefaultReplyTimeoutMs);
}

// The MCF folder of the upload route: "<update.folder>/mcf".
bool insideMcfFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const stdfs::path file = stdfs::path(path).lexically_normal();
    const stdfs::path folder = (getUpdateFolderPath() / "mcf").lexically_normal();
    if (!file.is_absolute() || file.parent_path() != folder || file.filename().empty() || file.filename() == "." ||
        file.filename() == "..") {
        return false;
    }
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CModemManager::CModemManager(TemplateManager& templates, IFirmwareAdapter* adapter)
    : CModemManager(templates, adapter, zek::getModemModel()) {}

CModemManager::CModemManager(TemplateManager& templates, IFirmwareAdapter* adapter, std::string model)
    : IRequestManager(templates),
      m_modemModel(std::move(model)),
      m_portSaver(std::make_unique<PortSaver>()),
      m_queueTimeout(millisecondsSetting(kQueueTimeoutKey, kDefaultQueueTimeoutMs)),
      m_worker(std::make_unique<zek::action_thread>()) {
    m_queueWatch = std::thread([this] { watchQueue(); });
    setManager(adapter);
    m_driver = driverFor(m_modemModel);
    zek::log::info(ZEK_LOG_LOC, "Radio modem manager for model {}{}", m_modemModel,
                   m_driver ? "" : " (no radio driver)");
}

CModemManager::~CModemManager() {
    // No slot starts once the tracker is gone, but one already running on the link's thread holds
    // its own copy of it: wait for those before the worker and the members go.
    const std::weak_ptr<int> alive = m_alive;
    m_alive.reset();
    m_modemConnection.disconnect();
    while (!alive.expired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_closing = true;
    }
    m_queueChanged.notify_all();
    m_queueWatch.join();
    m_worker.reset();
}

bool CModemManager::claim(const std::shared_ptr<Queued>& queued) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (queued->taken) {
        return false;
    }
    queued->taken = true;
    m_queue.remove(queued);
    return true;
}

void CModemManager::watchQueue() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    while (!m_closing) {
        if (m_queue.empty()) {
            m_queueChanged.wait(guard);
            continue;
        }
        // One time-out for all: the oldest is due first.
        const auto first = m_queue.front();
        if (std::chrono::steady_clock::now() < first->deadline) {
            m_queueChanged.wait_until(guard, first->deadline);
            continue;
        }
        m_queue.pop_front();
        first->taken = true;
        guard.unlock();
        CALDER_STRETCH_LOG(warn_l, "Radio request refused after {} ms behind another: {}",
                           m_queueTimeout.count(), first->request->getUrl(false));
        first->request->setErrorVector(calder_errors::eServiceUnavailable, kModemRefused,
                                       "Radio busy: an earlier radio request is still under way");
        first->request->onComplete();
        first->request->sendResponse(calder_errors::eOk, "", "");
        guard.lock();
    }
}

void CModemManager::connectCallback() {
    if (m_tolkManager == nullptr) {
        return;
    }
    // The link forwards the signals of whichever parser is current, the terminal's ModemParser too.
    if (IParser* parser = m_tolkManager->getSignals()) {
        using Slot = decltype(parser->m_modemSignal)::slot_type;
        m_modemConnection = parser->m_modemSignal.connect(
            Slot([this](ReceiverResponse::Response reply) { onNewTolkResponse(std::move(reply)); })
                .track_foreign(std::weak_ptr<int>(m_alive)));
    }
}

void CModemManager::drainWorker() {
    std::promise<void> done;
    m_worker->post([&done] {
        done.set_value();
        return 0;
    });
    done.get_future().wait();
}

bool CModemManager::addClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!m_initialized || !request) {
        zek::log::warn(ZEK_LOG_LOC, "Client Request null or CModemManager not initialized!");
        return false;
    }
    // The worker serves one request at a time: one that waits behind a long radio exchange longer
    // than the queue's time-out is answered "Radio busy" in time by the queue's watch.
    auto queued = std::make_shared<Queued>();
    queued->request = request;
    queued->deadline = std::chrono::steady_clock::now() + m_queueTimeout;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(queued);
    }
    m_queueChanged.notify_all();
    m_worker->post([this, queued] {
        if (!claim(queued)) {
            return 0;
        }
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        serve(queued->request);
        return 0;
    });
    return true;
}

void CModemManager::serve(std::shared_ptr<ClientRequest> request) {
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eBadRequest;
    auto json = request->getJson();
    if (!json) {
        code = calder_errors::eInternalError;
        noted = "Attempt to add a client request with null JSON request";
        zek::log::warn(ZEK_LOG_LOC, "{}", noted);
    } else {
        const std::string url = json->url(false);
        // Bridging the radio port and changing its settings are the administrator's.
        const bool control = url == "/config/modem/connect" || url == "/config/modem/disconnect" ||
                             url == "/config/modem/reset" || url == "/config/modem/applyMcf";
        const int group = request->getUserGroup();
        if (control && group != Permission::epgRoot && group != Permission::epgAdmin) {
            const std::string details = "Invalid permission for: [user_permission] " + url;
            zek::log::warn(ZEK_LOG_LOC, "{}", details);
            request->setErrorVector(calder_errors::eUnauthorized, kModemRefused, details);
            request->onComplete();
            doSend(request);
            return;
        }
        if (url == "/config/modem/connect") {
            if (!getModemTerm(json->body())) {
                // Nothing is sent with a name that could carry further TOLK commands.
                request->setErrorVector(calder_errors::eBadRequest, kConnectionError,
                                        "Incorrect radio modem TOLK port name");
                request->onComplete();
                doSend(request);
                return;
            }
            m_connected = connectModem(json->body(), request);
            return;
        }
        if (url == "/config/modem/isConnected") {
            connectState(request);
            return;
        }
        if (!m_connected) {
            zek::log::error(ZEK_LOG_LOC, "Incorrect connection to modem");
            request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "Incorrect connection to modem");
            request->onComplete();
            doSend(request);
            return;
        }
        if (url == "/config/modem/disconnect") {
            disconnectModem(request);
            request->onComplete();
            doSend(request);
            return;
        }
        if (url == "/config/modem/applyMcf") {
            applyMcf(json->body(), request);
            doSend(request);
            return;
        }
        if (url == "/config/modem/reset") {
            resetModem(request);
            doSend(request);
            return;
        }
        auto found = m_templateManager.getTemplate(url, request->getUserInfo().sessionId);
        // One maker's commands mean nothing to the other's radio: its answers would fill the
        // fields with whatever came back.
        const bool satelPage = url.rfind("/modem/satel", 0) == 0;
        const bool alincoPage = url.rfind("/modem/alinco", 0) == 0;
        if ((satelPage && !vccommon::radio::isSatel(m_modemModel)) ||
            (alincoPage && !vccommon::radio::isAlinco(m_modemModel))) {
            noted = "The fitted radio is not of this maker";
            zek::log::warn(ZEK_LOG_LOC, "{}: {} for {}", noted, url, m_modemModel);
        } else if (!found) {
            noted = "Invalid URL requested";
            zek::log::error(ZEK_LOG_LOC, "{}", noted);
        } else {
            request->setTemplate(found);
            float period = 15.0f;
            int count = -1;
            const bool periodic = decodeGetPayload(*json, period, count);
            if (count != 0) {
                request->setUid(generateUID());
                request->m_finishSignal.connect(
                    boost::signals2::signal<void(int, BasicClientRequest::ENotificationReason)>::slot_type(
                        [this](int uid, BasicClientRequest::ENotificationReason reason) {
                            finishOnWorker(uid, reason);
                        })
                        .track_foreign(std::weak_ptr<int>(m_alive)));
                request->setPeriod(period);
                if (periodic) {
                    request->enablePeriodic();
                    request->setCount(count);
                }
                zek::log::info(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}", url, period, count);
                if (loadClientRequest(request)) {
                    return;
                }
            } else {
                bool matched = false;
                {
                    std::lock_guard<std::mutex> guard(m_pendingLock);
                    matched = searchClientRequest(request);
                }
                if (!matched) {
                    noted = "Client request not found";
                    zek::log::warn(ZEK_LOG_LOC, "{}", noted);
                }
            }
        }
    }
    if (!noted.empty()) {
        request->setErrorVector(code, kModemRefused, noted);
    }
    request->sendResponse(calder_errors::eOk, "", "");
}

void CModemManager::finishOnWorker(int uid, BasicClientRequest::ENotificationReason reason) {
    // Runs on the receiver link's thread: it only queues, so that thread never waits on the radio.
    m_worker->post([this, uid, reason] {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        onRequestFinished(uid, reason);
        return 0;
    });
}

std::shared_ptr<ClientRequest> CModemManager::pending(int uid) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    const auto it = m_clientRequests.find(uid);
    return it == m_clientRequests.end() ? nullptr : it->second;
}

void CModemManager::forget(int uid) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_clientRequests.erase(uid);
    m_answered.erase(uid);
}

void CModemManager::abort(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    for (auto it = m_clientRequests.begin(); it != m_clientRequests.end();) {
        if (it->second && it->second->getUserInfo().sessionId == sessionId) {
            m_answered.erase(it->first);
            it = m_clientRequests.erase(it);
        } else {
            ++it;
        }
    }
}

bool CModemManager::loadClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!request) {
        zek::log::error(ZEK_LOG_LOC, "Cannot start nullptr request!");
        return false;
    }
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eOk;
    const int uid = request->getUid();
    const std::string& url = request->getUrl(false);
    const auto fail = [&] {
        if (!noted.empty()) {
            request->setErrorVector(code, kModemRefused, noted);
        }
        return false;
    };
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        if (m_clientRequests.count(uid) != 0) {
            code = calder_errors::eInternalError;
            noted = "Request already pending";
            zek::log::error(ZEK_LOG_LOC, "{} {}", noted, url);
            return fail();
        }
        if (request->getPeriodicStatus()) {
            noted = periodicRefusal(request->getUserInfo().sessionId);
            if (!noted.empty()) {
                code = calder_errors::eConflict;
                CALDER_STRETCH_LOG(warn_l, "{}", noted);
                return fail();
            }
        }
        m_clientRequests[uid] = request;
    }
    if (!request->startTimer(0)) {
        forget(uid);
        code = calder_errors::eInternalError;
        noted = "Error starting timeout timer";
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
        return fail();
    }
    BasicClientRequest::GetAllBOFailure failure = BasicClientRequest::gabfNone;
    std::vector<std::string> rejected;
    const auto entries =
        request->getAllBasicObjects(failure, static_cast<unsigned short>(request->getUserGroup()), rejected, true);
    if (failure != BasicClientRequest::gabfNone) {
        if (failure == BasicClientRequest::gabfTooLarge) {
            CALDER_STRETCH_LOG(warn_l, "Reply too large: {}", url);
            request->setErrorVector(calder_errors::ePayloadTooLarge, kModemRefused,
                                    Template::tooLargeDetails());
        } else if (failure == BasicClientRequest::gabfNothing) {
            code = calder_errors::eBadRequest;
            noted = "Invalid parameters";
            zek::log::warn(ZEK_LOG_LOC, "{}", noted);
        } else {
            for (const auto& text : rejected) {
                const bool permission = text.find("Invalid permission for: ") != std::string::npos;
                request->setErrorVector(permission ? calder_errors::eMethodNotAllowed : calder_errors::eBadRequest,
                                        kModemRefused, text);
                zek::log::warn(ZEK_LOG_LOC, "{}", text);
            }
        }
        forget(uid);
        request->stopTimer();
        request->onComplete();
        return fail();
    }
    zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}, bfs map size: {}", url, request->getPeriod(),
                    request->getCount(), entries.size());
    if (entries.empty()) {
        request->onComplete();
    }
    for (const auto& [key, data] : entries) {
        std::string errorText;
        const std::string command = request->getTOLK(data.basicObject, key, data.value, errorText, "",
                                                     vccommon::radio::isPavrin(m_modemModel));
        const std::string why = errorText;
        errorText += ": " + data.propertyName;
        if (command.empty()) {
            const bool access = why.find(cst::READ_ONLY_PARAMETER) != std::string::npos ||
                                why.find(cst::WRITE_ONLY_PARAMETER) != std::string::npos;
            request->setErrorVector(access ? calder_errors::eMethodNotAllowed : calder_errors::eBadRequest, kModemRefused,
                                    errorText);
            request->onComplete();
            break;
        }
        if (!safeRadioCommand(command)) {
            // Client text that would end the bridge or run on Brandel's terminal is never sent.
            zek::log::warn(ZEK_LOG_LOC, "Radio command refused for {}", data.propertyName);
            request->setErrorVector(calder_errors::eBadRequest, kModemRefused, "Wrong payload");
            request->onComplete();
            break;
        }
        if (!m_driver) {
            zek::log::error(ZEK_LOG_LOC, "No radio driver for the model {}", m_modemModel);
            request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "No radio driver for the model");
            request->onComplete();
            break;
        }
        auto answer = m_driver->radioInfo(m_radio, radioLine(command), data.basicObject->getName());
        if (!answer) {
            request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "Modem did not respond");
            request->onComplete();
            break;
        }
        answer->setReqId(key, uid);
        onNewTolkResponse(answer->getResponse());
    }
    // A non-periodic request is answered once it is complete; its timer answers it otherwise.
    if (!request->getPeriodicStatus() && request->getStatus() == BasicClientRequest::ecrsCompleted) {
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_answered.insert(uid);
        }
        request->sendResponse(calder_errors::eOk, "", "");
    }
    return true;
}

void CModemManager::onNewTolkResponse(ReceiverResponse::Response reply) {
    zek::log::debug(ZEK_LOG_LOC, "Structure arrived on Modem manager size = {} : {}", reply.sgsLenght, reply.text());
    auto request = pending(reply.sgsClientReqId);
    if (!request) {
        zek::log::warn(ZEK_LOG_LOC, "Client request not found {} : {}", reply.sgsClientReqId, reply.text());
        return;
    }
    request->updateBasicModem(reply);
}

void CModemManager::onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason) {
    auto request = pending(uid);
    if (!request) {
        zek::log::warn(ZEK_LOG_LOC, "Cannot find request with uid: {}", uid);
        return;
    }
    zek::log::debug(ZEK_LOG_LOC, "Deleting request with uid: {}", uid);
    if (!request->getPeriodicStatus()) {
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            answered = m_answered.count(uid) != 0;
        }
        if (!answered) {
            doSend(request);
        }
        forget(uid);
        return;
    }
    doSend(request);
    // Nothing reads the radio again for a periodic request: its timer's notification is its last.
    if (request->getCount() == 0 || reason == BasicClientRequest::enrTimerExpired) {
        zek::log::debug(ZEK_LOG_LOC, "Not re-scheduling request: {}", request->getUrl(false));
        request->stopTimer();
        forget(uid);
    }
}

bool CModemManager::doSend(std::shared_ptr<ClientRequest> request) {
    const auto status = request->getStatus();
    request->decrementCounter();
    bool sent = false;
    if (status == BasicClientRequest::ecrsPending) {
        sent = request->sendResponse(calder_errors::eRequestTimeout, "Timeout", "");
        if (!sent) {
            zek::log::warn(ZEK_LOG_LOC, "Could not send timeout response, did the connection die?");
        }
    } else if (status == BasicClientRequest::ecrsCompleted) {
        sent = request->sendResponse(calder_errors::eOk, "", "");
        if (!sent) {
            zek::log::warn(ZEK_LOG_LOC, "Could not send any response, did the connection die?");
        }
    } else {
        zek::log::error(ZEK_LOG_LOC, "Unhandled ClientRequest status: {}", static_cast<int>(status));
    }
    return sent;
}

void CModemManager::connectState(std::shared_ptr<ClientRequest> request) {
    request->setResult(m_connected ? "\"true\"" : "\"false\"");
    request->onComplete();
    doSend(request);
}

bool CModemManager::resetModem(const std::shared_ptr<ClientRequest>& request) {
    if (m_driver && m_driver->reset(m_radio)) {
        request->setErrorVector(calder_errors::eOk, cst::SUCCESS, "");
        request->onComplete();
        return true;
    }
    request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "Can not reset modem.");
    request->onComplete();
    zek::log::error(ZEK_LOG_LOC, "Can not reset modem.");
    return false;
}

void CModemManager::applyMcf(const std::string& body, std::shared_ptr<ClientRequest> request) {
    std::string path;
    bool present = false;
    // Only an upload's own file: a regular file directly inside the MCF folder.
    if (!stringMember(body, "path", path, present) || !insideMcfFolder(path)) {
        zek::log::error(ZEK_LOG_LOC, "MCF file refused: {}", path);
        request->setErrorVector(calder_errors::eBadRequest, cst::FILE_NOT_FOUND, "Can not apply the file");
        request->onComplete();
        return;
    }
    std::size_t channels = 0;
    const auto commands = getLoadMcfCmds(path, m_modemModel, &channels);
    std::error_code ec;
    stdfs::remove(path, ec);
    if (ec) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} : removing MCF file {}", ec.message(), path);
    }
    if (const std::size_t bound = maxRadioChannels(); channels > bound) {
        request->setErrorVector(
            calder_errors::ePayloadTooLarge, kModemRefused,
            fmt::format("Too many radio channels: {} in the file, at most {}", channels, bound));
    } else if (commands.empty()) {
        request->setErrorVector(calder_errors::eBadRequest, cst::FILE_NOT_FOUND, "Can not apply the file");
    } else if (!m_radio) {
        request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "Modem did not respond");
    } else {
        bool safe = true;
        for (const auto& command : commands) {
            safe = safe && safeRadioCommand(command);
        }
        if (!safe) {
            zek::log::warn(ZEK_LOG_LOC, "MCF file {} holds a line that is not sent", path);
            request->setErrorVector(calder_errors::eBadRequest, kModemRefused, "Wrong payload");
        } else {
            bool applied = true;
            for (const auto& command : commands) {
                const std::string reply = m_radio->connection->writeModemWithResponse(command);
                if (isCallSignCMD(command)) {
                    continue;
                }
                const std::string trimmed = vccommon::trim(reply);
                if (trimmed != "OK") {
                    request->setErrorVector(calder_errors::eBadRequest, "Internal command failed",
                                            trimmed + " on " + command);
                    applied = false;
                    break;
                }
            }
            if (applied) {
                request->setErrorVector(calder_errors::eOk, cst::SUCCESS, "");
            }
        }
    }
    request->onComplete();
}

bool CModemManager::validPortName(const std::string& name) {
    if (name.empty() || name.size() > 32 || name.front() == '/' || name.back() == '/' ||
        name.find("//") != std::string::npos) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/')) {
            return false;
        }
    }
    return true;
}

bool CModemManager::safeRadioCommand(const std::string& command) {
    std::string text = command;
    const std::string end = cst::EOC_STRING;
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
        text.erase(text.size() - end.size());
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    static const std::array<const char*, 5> escapes{"#EOFF#", "#MOFF#", "#OFF#", "#POFF#", "!QUIT!"};
    for (const char* e : escapes) {
        if (text.find(e) != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool CModemManager::connectPort() {
    std::string port;
    Configurator::instance().get_string(cst::TOLK_MODEM_PORT_CONF_KEY, port, kDefaultModemPort);
    if (m_radio) {
        zek::log::info(ZEK_LOG_LOC, "Connected to port = {} for radio modem already exist", port);
        return true;
    }
    try {
        m_radio = std::make_unique<RadioManager>(m_modemModel, "tcp:127.0.0.1:" + port, replyTimeout());
        std::lock_guard<std::mutex> guard(m_linkLock);
        m_link = m_radio->connection;
    } catch (const std::exception&) {
        zek::log::error(ZEK_LOG_LOC, "Unexist port = {} for radio modem", port);
        return false;
    }
    zek::log::info(ZEK_LOG_LOC, "Connected to port = {} for radio modem", port);
    return true;
}

bool CModemManager::getModemTerm(const std::string& body) {
    std::string name;
    bool present = false;
    const bool isString = stringMember(body, "path", name, present);
    if (!present) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect radio modem TOLK port name = {}", m_portName);
        return validPortName(m_portName);
    }
    if (!isString || !validPortName(name)) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect radio modem TOLK port name refused");
        return false;
    }
    m_portName = name;
    zek::log::debug(ZEK_LOG_LOC, "Radio modem TOLK port name = {}", m_portName);
    return true;
}

std::string CModemManager::exchange(const std::string& line) {
    std::string reply = m_radio->connection->writeModemWithResponse(line);
    if (!reply.empty()) {
        reply += drainReplies();
    }
    return reply;
}

std::string CModemManager::drainReplies() {
    std::string reply;
    // A port that never falls quiet is read for one reply time-out at most.
    const auto end = std::chrono::steady_clock::now() + m_radio->connection->timeout;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{m_radio->connection->fd, POLLIN, 0};
        if (::poll(&p, 1, kReplyGapMs) <= 0) {
            break;
        }
        const std::string more = m_radio->connection->readModem();
        if (more.empty()) {
            break;
        }
        reply += more;
    }
    return reply;
}

void CModemManager::writeLine(const std::string& line, bool& whole) {
    const std::string bytes = line + cst::CRLF_END_STRING;
    const ssize_t written = ::write(m_radio->connection->fd, bytes.data(), bytes.size());
    whole = written == static_cast<ssize_t>(bytes.size());
}

bool CModemManager::connectModem(const std::string& body, std::shared_ptr<ClientRequest> request) {
    const auto answer = [&](calder_errors::EErrorType code, const std::string& message, const std::string& details,
                            bool result) {
        request->setErrorVector(code, message, details);
        request->onComplete();
        doSend(request);
        return result;
    };
    if (!connectPort()) {
        return answer(calder_errors::eBadRequest, kConnectionError, "Can not connect to tcp port for radio modem",
                      false);
    }
    bool whole = false;
    writeLine(kEscape, whole);
    modem::pause(1s);
    drainReplies();
    getModemTerm(body);
    m_portSaver->m_sender = [this](const std::string& line) { return exchange(line); };
    m_portSaver->m_portName = m_portName;
    m_portSaver->saveSettings();
    if (!setDaisyChain()) {
        return answer(calder_errors::eBadRequest, kConnectionError, "Failed daisy chain for radio modem", false);
    }
    // Brandel's replies to the bridge lines must not reach the driver as the radio's answers.
    drainReplies();
    if (m_driver && !m_driver->conSettings(m_radio)) {
        return answer(calder_errors::eBadRequest, kConnectionError, "Failed set radio setting after daisy chain",
                      false);
    }
    return answer(calder_errors::eOk, cst::SUCCESS, "", true);
}

bool CModemManager::setDaisyChain() {
    for (const auto& line : bridgeLines(m_portName)) {
        bool whole = false;
        writeLine(line, whole);
        if (!whole) {
            zek::log::error(ZEK_LOG_LOC, "Failed set {} for radio daisy chain", line);
            return false;
        }
    }
    zek::log::info(ZEK_LOG_LOC, "Setting daisy chain on port={} succeeded", m_portName);
    return true;
}

bool CModemManager::brakeDaisyChain() {
    bool whole = false;
    writeLine(kEscape, whole);
    for (const auto& line : breakLines(m_portName)) {
        writeLine(line, whole);
        if (!whole) {
            zek::log::error(ZEK_LOG_LOC, "Failed set {} for break radio daisy chain", line);
            return false;
        }
    }
    zek::log::info(ZEK_LOG_LOC, "Have been broke daisy chain for radio modem");
    return true;
}

void CModemManager::disconnectModem(std::shared_ptr<ClientRequest> request) {
    if (m_driver && !m_driver->disconSettings(m_radio)) {
        request->setErrorVector(calder_errors::eBadRequest, kConnectionError,
                                "Failed set radio setting before daisy chain");
        zek::log::error(ZEK_LOG_LOC, "Failed set radio setting before daisy chain");
    }
    // Brandel drops what shares a read with the escape: the radio's last command goes out first.
    modem::pause(1s);
    if (!brakeDaisyChain()) {
        request->setErrorVector(calder_errors::eBadRequest, kConnectionError, "Failed break daisy chain for radio modem");
        zek::log::error(ZEK_LOG_LOC, "Failed break daisy chain for radio modem");
    }
    m_portSaver->restoreSettings();
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        m_link.reset();
    }
    m_radio.reset();
    m_connected = false;
}

void CModemManager::stopIRequestManager() {
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        if (m_link) {
            m_link->abandoned = true;
        }
    }
    IRequestManager::stopIRequestManager();
}
