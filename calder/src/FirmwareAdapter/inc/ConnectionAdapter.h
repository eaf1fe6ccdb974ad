// The receiver link's state: its status, the login dialogue with Brandel's TCP terminal, the
// connection signal and the terminal password.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

#include "ReceiverResponse.h"

class ConnectionAdapter {
  public:
    // Link status. Lines are accepted for sending at 1-4 and 17 (queued until 4), dropped at any
    // other status.
    enum EConnectionStatus : int {
        eOffline = 0,            // not started yet
        eUnblockSent = 1,        // greeting received, the link's own queries follow
        eStartingLogin = 2,      // TCP connected, login dialogue under way
        eLoggedOn = 3,           // logged in, querying the receiver (firmware version)
        eConnected = 4,          // connected and logged in
        eConnecting = 5,         // TCP connection under way
        eBackOff = 6,            // waiting before the next attempt
        eModemStarted = 7,       // radio modem procedure steps (the radio bridge)
        eModemFailed = 8,
        eModemNotReady = 9,
        eDropped = 10,           // the connection broke; a reconnection is scheduled
        eBusy = 11,              // no prompt in time, or the terminal is in use; retried
        eModemRestoring = 12,
        eClosed = 13,            // closed on request; no reconnection
        ePasswordIncorrect = 14, // refused, or no password configured; not retried
        eWriteError = 15,        // a write failed; reconnected
        eShutDown = 16,          // shut down; every later event is ignored
        eRawConnected = 17,      // connected as a raw (exclusive) terminal; accepted like 4
    };
    // Events of handleEvent.
    enum EEvent : int {
        evConnect = 0,
        evTcpConnected = 1,
        evGreeting = 2,
        evQueryDone = 3,
        evLoginRefused = 4,
        evBusy = 5,
        evReconnect = 6,
        evClose = 7,
        evShutdown = 8,
        evDropped = 9,
        evWriteError = 10,
        evNoPassword = 11,
    };

    // What the login dialogue asks for next.
    enum class LoginAction { NeedMore, SendName, SendPassword, LoggedIn, Refused, NoPassword, Busy };

    ConnectionAdapter() = default;
    virtual ~ConnectionAdapter() = default;

    int getStatus() const { return m_status.load(); }
    static const char* statusText(int status);
    // Moves the link's state; a shut-down link ignores every event.
    virtual void handleEvent(int event);

    void setPassword(const std::string& password);
    std::string getPassword() const;

    // Feeds terminal output during the login; each call returns the next action. On LoggedIn,
    // `rest` holds what followed the greeting (already the receiver's output).
    LoginAction loginInput(const std::string& received, std::string& rest);
    void resetLogin();

    // The reply to the link's firmware-version query: stored in the settings object (an error
    // reply leaves it empty).
    void requestParameter(const ReceiverResponse::Response& reply);

    // Raised each time the link reaches status 4.
    boost::signals2::signal<void()> m_connectionSignal;

  protected:
    void setStatus(int status) { m_status.store(status); }

  private:
    std::atomic<int> m_status{eOffline};
    mutable std::mutex m_passwordLock;
    std::string m_password;
    std::string m_loginBuffer;
    bool m_nameSent = false;
    bool m_passwordSent = false;
};
