// The client interface of one HTTP request: a JSON answer, a chunked stream or an error reply.
// Replies are composed here byte by byte and leave through the session's write queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ErrorStruct.h"
#include "IReceiveInterface.h"

class HttpSession;

class CHTTPInterface : public IReceiveInterface {
  public:
    CHTTPInterface(std::shared_ptr<HttpSession> session, const UserInfo& info);
    ~CHTTPInterface() override;

    bool send(const std::string& text, const std::string& url, Permission::EPermissionType permission) override;
    bool send(const char* data, std::size_t length) override;
    bool send(const HeaderMap& headers) override;
    bool send() override;
    bool sendError(const ErrorStructVector& errors, const std::string& url) override;
    void addExtraHeader(const std::string& name, const std::string& value) override;

    // "HTTP/1.1 <status text>\r\n", the headers, then Content-Length unless the headers carry a
    // length or a chunked transfer encoding, then the body.
    static std::string composeReply(int status, const HeaderMap& headers, const std::string& body);
    // The status and body of an error reply; an empty list is a 500 with the body "[]".
    static std::string composeErrorReply(const ErrorStructVector& errors, const HeaderMap& headers);

  private:
    // False, with a warning, when this request already has its whole answer.
    bool claimAnswer(const char* what);
    bool answered(const char* what);
    HeaderMap extraHeaders();
    std::shared_ptr<HttpSession> session();
    // After the whole answer: a request kept by its manager (the exclusive terminal keeps its
    // newest) must not hold the connection, which takes its next request only once the session
    // is released. The queued writes hold the session until they are done.
    void releaseSession();

    std::shared_ptr<HttpSession> m_session;
    std::mutex m_lock;
    HeaderMap m_extraHeaders;
    std::atomic<bool> m_complete{false};
};

// Error writers on a bare session (download and upload routes, which answer without an interface).
bool write(HttpSession& session, const ErrorStructVector& errors);
bool write(HttpSession& session, calder_errors::EErrorType code, const std::string& message,
           const std::string& details);
