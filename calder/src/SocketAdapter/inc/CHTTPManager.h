// The HTTP server of the web back end: the fixed file routes, and every other GET, POST, PUT or
// DELETE handed to the Dispatcher as a JSON request with a client interface for its answer.
// Handlers run on the one thread that runs start and must not block it.
//
// Sessions handed to handlers (and the client interfaces that hold them) must be let go before
// this object is destroyed: the start-up code stops the server, then the request managers, then
// destroys it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer.h"
#include "ISocketAdapter.h"
#include "Permission.h"

class Dispatcher;
class HttpSession;
class UploadRoutes;

class CHTTPManager : public ISocketAdapter<HttpServer, std::shared_ptr<HttpSession>> {
  public:
    using Handler = std::function<void(const std::shared_ptr<HttpSession>&)>;
    // A larger REST body is refused: the server leaves it on the connection.
    static constexpr std::size_t kMaxRestBody = 10485760;

    explicit CHTTPManager(Dispatcher* dispatcher);
    ~CHTTPManager() override;

    // Port, address, routes, the REST default handlers and the error callback; once, before start.
    void configureServer();
    void start() override;
    void stop() override;
    std::string getCookie(const std::shared_ptr<HttpSession>& session) const override;

    // pattern must match the whole path; patterns are tried in the byte order of their texts.
    void addRoute(const std::string& pattern, const std::string& method, Handler handler);
    // True when the session's user may use the request's method under permission; otherwise the
    // refusal has been answered.
    bool checkAuthentication(const std::shared_ptr<HttpSession>& session, const Permission& permission);
    // Percent escapes decoded ("+" stays); empty when decoding fails.
    static std::string decodePath(const std::string& text);
    Dispatcher* getDispatcher() const { return dispatcher; }
    // The port listened on; 0 until start has bound it.
    unsigned short boundPort() const;

  private:
    void handleRest(const std::shared_ptr<HttpSession>& session, const std::string& method);
    // The cross-origin rule of every request that changes something; false: answered 403.
    bool admit(const std::shared_ptr<HttpSession>& session) const;

    std::vector<std::string> m_allowedOrigins;
    std::unique_ptr<UploadRoutes> m_uploads;
};
