#include "ConnectionAdapter.h"

#include "Configurator.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

const char* ConnectionAdapter::statusText(int status) {
    switch (status) {
        case eOffline: return cst::LINK_RECEIVER_OFFLINE;
        case eStartingLogin: return cst::LINK_STARTING_LOGIN;
        case eLoggedOn: return cst::LINK_LOGGED_ON;
        case eConnected: return cst::LINK_CONNECTED;
        case eModemStarted: return cst::LINK_MODEM_STARTED;
        case eModemFailed: return cst::LINK_MODEM_FAILED;
        case eModemNotReady: return cst::LINK_MODEM_NOT_READY;
        case eModemRestoring: return cst::LINK_MODEM_RESTORING;
        case eClosed: return cst::LINK_CLOSED;
        case ePasswordIncorrect: return cst::LINK_PASSWORD_INCORRECT;
        case eWriteError: return cst::LINK_WRITE_ERROR;
        default: return cst::LINK_CONNECTION_ERROR;
    }
}

void ConnectionAdapter::handleEvent(int event) {
    const int status = getStatus();
    if (status == eShutDown) {
        return;
    }
    int next = status;
    switch (event) {
        case evConnect: next = status == eClosed || status == ePasswordIncorrect ? status : eConnecting; break;
        case evTcpConnected: next = eStartingLogin; break;
        case evGreeting: next = eUnblockSent; break;
        case evQueryDone: next = eConnected; break;
        case evLoginRefused:
        case evNoPassword: next = ePasswordIncorrect; break;
        case evBusy: next = eBusy; break;
        case evReconnect: next = eConnecting; break;
        case evClose: next = eClosed; break;
        case evShutdown: next = eShutDown; break;
        case evDropped: next = status == eClosed || status == ePasswordIncorrect ? status : eDropped; break;
        case evWriteError: next = eWriteError; break;
        default: return;
    }
    if (next != status) {
        zek::log::debug(ZEK_LOG_LOC, "Link status {} -> {}", status, next);
        setStatus(next);
    }
    if (next == eConnected && status != eConnected) {
        m_connectionSignal();
    }
}

void ConnectionAdapter::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(m_passwordLock);
    m_password = password;
}

std::string ConnectionAdapter::getPassword() const {
    std::lock_guard<std::mutex> guard(m_passwordLock);
    return m_password;
}

void ConnectionAdapter::resetLogin() {
    m_loginBuffer.clear();
    m_nameSent = false;
    m_passwordSent = false;
}

ConnectionAdapter::LoginAction ConnectionAdapter::loginInput(const std::string& received, std::string& rest) {
    m_loginBuffer += received;
    for (;;) {
        if (!m_nameSent) {
            if (const auto at = m_loginBuffer.find("Login: "); at != std::string::npos) {
                m_loginBuffer.erase(0, at + 7);
                m_nameSent = true;
                return LoginAction::SendName;
            }
        }
        if (!m_passwordSent) {
            if (const auto at = m_loginBuffer.find("Password: "); at != std::string::npos) {
                m_loginBuffer.erase(0, at + 10);
                m_passwordSent = true;
                return getPassword().empty() ? LoginAction::NoPassword : LoginAction::SendPassword;
            }
        }
        if (const auto at = m_loginBuffer.find("%Logged in on "); at != std::string::npos) {
            const auto close = m_loginBuffer.find("%\r\n", at + 14);
            if (close == std::string::npos) {
                return LoginAction::NeedMore;
            }
            rest = m_loginBuffer.substr(close + 3);
            m_loginBuffer.clear();
            return LoginAction::LoggedIn;
        }
        const auto lf = m_loginBuffer.find('\n');
        if (lf == std::string::npos) {
            return LoginAction::NeedMore;
        }
        std::string line = m_loginBuffer.substr(0, lf);
        m_loginBuffer.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line == "Incorrect" || line.rfind("Login refused", 0) == 0) {
            return LoginAction::Refused;
        }
        zek::log::warn(ZEK_LOG_LOC, "Terminal answered before any login prompt: {}", line.substr(0, 120));
        return LoginAction::Busy;
    }
}

void ConnectionAdapter::requestParameter(const ReceiverResponse::Response& reply) {
    std::string version;
    if (reply.sgsId == "RE") {
        version = reply.text();
        while (!version.empty() && (version.back() == '\r' || version.back() == '\n' || version.back() == ' ')) {
            version.pop_back();
        }
        version.erase(0, version.find_first_not_of(" \t"));
        if (version.size() >= 2 && version.front() == '"' && version.back() == '"') {
            version = version.substr(1, version.size() - 2);
        }
    }
    zek::log::info(ZEK_LOG_LOC, "Receiver firmware version: '{}'", version);
    Configurator::instance().set_firmware_version(version);
}
