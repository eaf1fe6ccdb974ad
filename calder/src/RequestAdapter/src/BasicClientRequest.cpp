#include "BasicClientRequest.h"

#include <cmath>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Permission.h"
#include "logger/log.h"

BasicClientRequest::BasicClientRequest(std::shared_ptr<IReceiveInterface> interface)
    : m_interface(std::move(interface)) {}

BasicClientRequest::~BasicClientRequest() { deleteTimer(); }

bool BasicClientRequest::sendResponse(const calder_errors::EErrorType&, const std::string&, const std::string&) {
    return true;
}

void BasicClientRequest::setStatus(const EClientRequestStatus& status) {
    std::lock_guard<std::recursive_mutex> guard(m_statusMutex);
    m_status = status;
}

BasicClientRequest::EClientRequestStatus BasicClientRequest::getStatus() const {
    std::lock_guard<std::recursive_mutex> guard(m_statusMutex);
    return m_status;
}

void BasicClientRequest::decrementCounter() {
    if (m_count > 0) {
        --m_count;
    }
}

void BasicClientRequest::setInterface(std::shared_ptr<IReceiveInterface> interface) {
    std::lock_guard<std::mutex> guard(m_interfaceMutex);
    m_interface = std::move(interface);
}

std::shared_ptr<IReceiveInterface> BasicClientRequest::getInterface() const {
    std::lock_guard<std::mutex> guard(m_interfaceMutex);
    return m_interface;
}

ErrorStructVector& BasicClientRequest::getErrorVector() {
    { std::lock_guard<std::recursive_mutex> guard(m_errorMutex); }
    return m_errorVector;
}

const UserInfo& BasicClientRequest::getUserInfo() const {
    static const UserInfo empty;
    auto interface = getInterface();
    // The interface outlives this call: the request keeps it unless a stop detached it, and then
    // the process-wide empty record answers.
    if (!interface) {
        return empty;
    }
    return interface->userInfo();
}

std::string BasicClientRequest::user() const {
    auto interface = getInterface();
    return interface ? interface->user() : std::string();
}

int BasicClientRequest::getUserGroup() const { return Permission::getUserFromString(user()); }

void BasicClientRequest::setUser(const std::string& user) {
    if (auto interface = getInterface()) {
        interface->setUser(user);
    }
}

void BasicClientRequest::addConnectionHeader(const std::string& name, const std::string& value) {
    zek::log::trace(ZEK_LOG_LOC, "Executing login for user {}", user());
    if (auto interface = getInterface()) {
        interface->addExtraHeader(name, value);
    }
}

bool BasicClientRequest::startTimer(double seconds) {
    if (!(m_period >= 0.1f)) {
        zek::log::warn(ZEK_LOG_LOC, "Will not start timer if period not set");
        return false;
    }
    if (m_ioService == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid io_service");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_timerMutex);
    if (!m_timer) {
        m_timer = std::make_unique<boost::asio::deadline_timer>(*m_ioService);
    }
    if (std::fabs(seconds) <= std::numeric_limits<double>::epsilon()) {
        seconds = m_period;
    }
    auto self = shared_from_this();
    const auto micros = static_cast<long long>(std::trunc(seconds * 1000.0)) * 1000;
    m_timer->expires_at(boost::posix_time::microsec_clock::universal_time() + boost::posix_time::microseconds(micros));
    m_waitPending = true;
    m_timer->async_wait([self](const boost::system::error_code& error) {
        if (error == boost::asio::error::operation_aborted) {
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> timerGuard(self->m_timerMutex);
            self->m_waitPending = false;
        }
        if (error) {
            zek::log::warn(ZEK_LOG_LOC, "Timer finished with error: {}", error.message());
            return;
        }
        if (self->m_periodic) {
            zek::log::trace(ZEK_LOG_LOC, "Periodic client request cannot be reached. Disconnected?");
        } else {
            zek::log::trace(ZEK_LOG_LOC, "Timeout: period={}, count={}", self->m_period, self->m_count);
        }
        self->notifyFinish(enrTimerExpired);
    });
    zek::log::debug(ZEK_LOG_LOC, "Starting timer with period={} count={}", m_period, m_count);
    return true;
}

bool BasicClientRequest::stopTimer() {
    zek::log::trace(ZEK_LOG_LOC, "stopTimer: period={} count={}", m_period, m_count);
    std::lock_guard<std::recursive_mutex> guard(m_timerMutex);
    if (!m_timer || !m_waitPending) {
        return false;
    }
    m_waitPending = false;
    return m_timer->cancel() > 0;
}

void BasicClientRequest::deleteTimer() {
    std::lock_guard<std::recursive_mutex> guard(m_timerMutex);
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
        m_waitPending = false;
    }
}

void BasicClientRequest::notifyFinish(ENotificationReason reason) {
    std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
    auto self = shared_from_this();
    boost::asio::post(*m_ioService, [self, reason] { self->m_finishSignal(self->m_uid, reason); });
}

void BasicClientRequest::setErrorVector(const calder_errors::EErrorType& code, const std::string& message,
                                        const std::string& details) {
    zek::log::trace(ZEK_LOG_LOC, "Add result to vector: {}, msg={}, details={}", static_cast<int>(code), message,
                    details);
    std::lock_guard<std::recursive_mutex> guard(m_errorMutex);
    m_errorVector.push_back(ErrorStruct{code, message, details});
}

std::string BasicClientRequest::getTolkErrorString(const std::string& text) const {
    const auto comma = text.rfind(',');
    std::string last = comma == std::string::npos ? text : text.substr(comma + 1);
    const auto brace = last.rfind('}');
    if (brace != std::string::npos) {
        last.erase(brace);
    }
    return last;
}
