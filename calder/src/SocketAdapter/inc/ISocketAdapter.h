// Base of the HTTP server adapter: owns the server, and derives a request's login session from its
// session cookie.
#pragma once

#include <memory>
#include <string>

#include "IReceiveInterface.h"
#include "UserManagement.h"

class Dispatcher;

namespace socketadapter {
// The token of "User=token:<letters, digits, _>" anywhere in a Cookie text; empty without one.
// Logs refer to the session only by UserManagement::reference.
std::string sessionIdFromCookie(const std::string& cookie);
// How logs mention a Cookie text: whether there was one and its length, never its content.
std::string cookieForLog(const std::string& cookie);
}  // namespace socketadapter

template <class ServerType, class SessionType>
class ISocketAdapter {
  public:
    explicit ISocketAdapter(Dispatcher* dispatcher)
        : dispatcher(dispatcher), server(dispatcher != nullptr ? new ServerType() : nullptr),
          initialized(dispatcher != nullptr) {}
    virtual ~ISocketAdapter() { delete server; }
    ISocketAdapter(const ISocketAdapter&) = delete;
    ISocketAdapter& operator=(const ISocketAdapter&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;
    // The value of the request's Cookie header, empty when absent.
    virtual std::string getCookie(const SessionType& session) const = 0;
    virtual bool isInitialized() const { return initialized; }

    std::string getSessionId(const SessionType& session) const {
        return socketadapter::sessionIdFromCookie(getCookie(session));
    }
    UserInfo getUserInfo(const SessionType& session) const {
        const std::string id = getSessionId(session);
        return UserInfo(UserManagement::instance()->getUserGroup(id), id);
    }

  protected:
    Dispatcher* dispatcher;
    ServerType* server;
    bool initialized;
};
