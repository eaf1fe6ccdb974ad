// The HTTP server of the web back end: the fixed file routes, and every other GET, POST, PUT or
// DELETE handed to the Dispatcher as a JSON request with a client interface for its answer.
// Handlers run on the one thread that runs start and must not block it.
//
// Sessions handed to handlers (and the client interfaces that hold them) must be let go before
// this object is destroyed: the start-up code stops the server, then the request managers, then
// destroys it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ErrorStruct.h"
#include "HttpServer.h"
#include "ISocketAdapter.h"
#include "Permission.h"
#include "StretchLog.h"

class Dispatcher;
class HttpSession;
class UploadRoutes;
namespace zek {
class action_thread;
}

class CHTTPManager : public ISocketAdapter<HttpServer, std::shared_ptr<HttpSession>> {
  public:
    using Handler = std::function<void(const std::shared_ptr<HttpSession>&)>;
    // A larger REST body (or WebSocket message) is refused: the server leaves it on the
    // connection. Far above any request the pages or an import send, far below the uploads: what
    // a client without a login makes the server hold stays small.
    static constexpr std::size_t kMaxRestBody = 262144;

    explicit CHTTPManager(Dispatcher* dispatcher);
    ~CHTTPManager() override;

    // Port, address, routes, the REST default handlers and the error callback; once, before start.
    void configureServer();
    void start() override;
    // Ends start() as a failure of the server's thread would: the connections stay as they are.
    void abandon();
    void stop() override;
    std::string getCookie(const std::shared_ptr<HttpSession>& session) const override;

    // pattern must match the whole path; patterns are tried in the byte order of their texts.
    void addRoute(const std::string& pattern, const std::string& method, Handler handler);
    // True when the session's user may use the request's method under permission; otherwise the
    // refusal has been answered.
    bool checkAuthentication(const std::shared_ptr<HttpSession>& session, const Permission& permission);
    // The front server's question before it passes an upload on, asked with the upload's head and
    // without its body: 200 when the session may upload, else the refusal that the upload route
    // would answer, its error list also in the header kUploadRefusal (the front server passes on
    // only headers of such an answer). Logs nothing of its own.
    void uploadPeek(const std::shared_ptr<HttpSession>& session);
    // The same question before the front server reads any other request's body: 200 when the
    // cookie names a live session, else the refusal a route answers a request without one.
    void sessionPeek(const std::shared_ptr<HttpSession>& session);
    static constexpr const char* kUploadRefusal = "X-Upload-Refusal";
    // Percent escapes decoded ("+" stays); empty when decoding fails.
    static std::string decodePath(const std::string& text);
    Dispatcher* getDispatcher() const { return dispatcher; }

    // One requested download: what a POST to "/download/<path>" named, kept until its one-time
    // URL "/download/<id>" is used or expires.
    struct TemporaryDownloadAPI {
        std::string id;              // 32 lower-case hexadecimal digits
        std::filesystem::path path;  // the client path of the POST
        std::string body;            // the JSON list of entries below path; may be empty
        std::optional<std::chrono::system_clock::time_point> created;  // set when registered
    };
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // A record lives this long.
    static constexpr std::chrono::seconds kTemporaryLife{301};

    // Gives the record a fresh random id and registers it; false when ten ids were all taken.
    bool addTemporaryAPI(std::shared_ptr<TemporaryDownloadAPI> record);
    bool isExpiredTemporaryAPI(const std::shared_ptr<TemporaryDownloadAPI>& record) const;
    bool cleanTemporaryAPI();
    // Takes the record of the id out of the registry; false when there is none.
    bool removeTemporaryAPI(const std::string& id, std::shared_ptr<TemporaryDownloadAPI>& out);
    std::size_t temporaryApiCount();

    // The real paths of the entries that a JSON string or non-empty array of strings names below
    // the client folder base; every problem is recorded, and the list is then of no use.
    static std::list<std::filesystem::path> getPathList(const std::filesystem::path& base,
                                                        const std::string& json, ErrorStructVector& errors);
    static bool getPath(const std::filesystem::path& base, const rapidjson::Value& value,
                        std::list<std::filesystem::path>& list, ErrorStructVector& errors);
    // A client path that is valid, sanitizable and existing; replaced by its real path.
    static bool validatePath(std::filesystem::path& path, ErrorStructVector& errors);
    // A folder is sent as a zip archive, unless the list names exactly one entry that is no folder.
    static bool shallUseZip(const std::filesystem::path& path, const std::list<std::filesystem::path>& list);

    // The download routes' bodies.
    void downloadRequest(const std::shared_ptr<HttpSession>& session);
    void download(const std::shared_ptr<HttpSession>& session);
    // Runs what must not hold the server's thread (the system information of the system log).
    zek::action_thread& worker();

    // Settable for tests: the time of the registry and the source of ids.
    Clock clock;
    std::function<std::string()> newId;
    // The port listened on; 0 until start has bound it.
    unsigned short boundPort() const;

    // The request's body from the session's buffer, taken off it; false when it is larger than
    // kMaxRestBody and still on the connection.
    static bool takeBody(HttpSession& session, std::string& body);

  private:
    // The download routes and the two log archive routes.
    void configureDownloads();
    void handleRest(const std::shared_ptr<HttpSession>& session, const std::string& method);
    // The cross-origin rule of every request that changes something; false: answered 403.
    bool admit(const std::shared_ptr<HttpSession>& session);
    // The session's user may use `method` under permission; otherwise the refusal has been
    // answered through client. Quiet: a refused group is not logged.
    bool admits(const std::shared_ptr<HttpSession>& session, const UserInfo& info, const std::string& method,
                const Permission& permission, const std::shared_ptr<IReceiveInterface>& client, bool quiet);

    std::vector<std::string> m_allowedOrigins;
    // What any client can make the server log, said once a stretch.
    zek::calder::StretchLog m_requestErrors, m_refusedOrigins;
    std::unique_ptr<UploadRoutes> m_uploads;
    std::map<std::string, std::shared_ptr<TemporaryDownloadAPI>> temporaryApis;
    std::shared_mutex temporaryApisLock;
    std::unique_ptr<zek::action_thread> m_worker;
};
