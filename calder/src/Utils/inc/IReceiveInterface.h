// The party behind a request: every answer of the API leaves through one of these.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <strings.h>

#include "ErrorStruct.h"
#include "Permission.h"

struct UserInfo {
    UserInfo() = default;
    UserInfo(std::string user, std::string sessionId) : user(std::move(user)), sessionId(std::move(sessionId)) {}
    std::string user;       // group name
    std::string sessionId;  // empty when there is none
};

// Header names compare without regard to case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

class IReceiveInterface : public std::enable_shared_from_this<IReceiveInterface> {
  public:
    explicit IReceiveInterface(const UserInfo& info) : m_userInfo(info) {}
    virtual ~IReceiveInterface() = default;

    virtual bool send(const std::string& body, const std::string& url, Permission::EPermissionType method) = 0;
    // The streaming trio: only the HTTP interface streams.
    virtual bool send(const char* /*data*/, std::size_t /*length*/) { return false; }
    virtual bool send(const HeaderMap& /*headers*/) { return false; }
    virtual bool send() { return false; }
    virtual bool sendError(const ErrorStructVector& errors, const std::string& url) = 0;
    virtual bool close() { return false; }
    virtual std::string getId() { return {}; }
    virtual void addExtraHeader(const std::string& /*name*/, const std::string& /*value*/) {}

    std::string user() const { return m_userInfo.user; }
    UserInfo& userInfo() { return m_userInfo; }
    std::string sessionid() const { return m_userInfo.sessionId; }
    void setSessionId(const std::string& id) { m_userInfo.sessionId = id; }
    void setUser(const std::string& user);

  private:
    UserInfo m_userInfo;
};

// Requests the back end issues to itself: answers go nowhere.
class CEmptyInterface : public IReceiveInterface {
  public:
    explicit CEmptyInterface(const UserInfo& info) : IReceiveInterface(info) {}
    bool send(const std::string& body, const std::string& url, Permission::EPermissionType method) override;
    bool sendError(const ErrorStructVector& errors, const std::string& url) override;
    bool close() override { return true; }
    using IReceiveInterface::send;
};

// An in-process request whose answer goes to a function: (body or first error message, empty or
// first error details, url).
class CCallbackInterface : public IReceiveInterface {
  public:
    using Callback = std::function<bool(const std::string&, const std::string&, const std::string&)>;
    CCallbackInterface(const UserInfo& info, Callback callback)
        : IReceiveInterface(info), callback(std::move(callback)) {}
    bool send(const std::string& body, const std::string& url, Permission::EPermissionType method) override;
    bool sendError(const ErrorStructVector& errors, const std::string& url) override;
    bool close() override { return true; }
    using IReceiveInterface::send;

  private:
    Callback callback;
};
