#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Application.h"
#include "framework/Auth.h"
#include "framework/Http.h"
#include "framework/Multipart.h"
#include "framework/Regex.h"
#include "framework/Settings.h"

namespace orvelle::framework {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the full path of the address, without the query
    std::string query;
    std::string contentType;                         // as sent
    std::map<std::string, std::string> environment;  // the FastCGI parameters
    std::string body;
    FormValues get;
    FormValues post;                  // url-encoded and multipart bodies
    std::vector<UploadedFile> files;  // multipart bodies' files, in the spool folder

    // A request header by its HTTP name ("X-CSRF-Token"); empty when absent.
    std::string header(const std::string& name) const;
    std::string getValue(const std::string& name) const;
    std::string postValue(const std::string& name) const;
};

class Response {
  public:
    int status = 200;
    std::string body;
    // Throws std::invalid_argument for a name or value that could split the header.
    void setHeader(const std::string& name, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& headers() const { return _headers; }
    std::string header(const std::string& name) const;
    void setStatus(int code) { status = code; }
    void redirect(const std::string& location, int code = 302);
    // Status line, headers and body in the CGI form that FastCGI carries.
    std::string serialise() const;

  private:
    std::vector<std::pair<std::string, std::string>> _headers;
};

struct Context {
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Context(Context&&) = default;
    Context& operator=(Context&&) = default;
    // Uploads nobody moved away go with the request.
    ~Context();
    Request request;
    Response response;
    // The page POST token of the logged-in user (empty without a login check).
    std::string csrfToken;
    // The login was checked (and passed) before the body was read.
    bool loggedIn = false;
    // The device cookie the answer gives a browser that logged in without one (Set-Cookie).
    std::string deviceCookie;
};

// Serves FastCGI requests that arrive on a listening socket (spawn-fcgi hands it over as
// descriptor 0) with page workers for the synchronous mounts and one event thread for the
// asynchronous ones. shutdown() may be called from any thread, and from a signal handler.
class Service {
  public:
    static constexpr std::size_t kFormBodyLimit = 1 << 20;
    // A firmware package of 300 MiB and its envelope.
    static constexpr std::size_t kMultipartLimit = std::size_t(301) << 20;

    explicit Service(Settings settings, int listenFd = 0);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const Settings& settings() const { return _settings; }

    using Factory = std::function<std::unique_ptr<Application>(Service&)>;
    // One application per worker, made on first use; the pattern's group is its URL.
    void mountSynchronous(Factory factory, const std::string& pattern, int group);
    // One shared application, always entered on the event thread.
    void mountAsynchronous(std::shared_ptr<Application> application, const std::string& pattern, int group);
    // A second instance of the asynchronous application, entered on a thread of its own for the
    // requests that `takes` picks (calls that wait on another program): they never hold the
    // others on the event thread. At most `kLaneQueue` wait there; more are answered 503.
    void setAsynchronousLane(std::shared_ptr<Application> application,
                             std::function<bool(const Request&)> takes);
    static constexpr std::size_t kLaneQueue = 8;
    // Requests waiting for the lane, and whether it serves one now (for tests).
    std::size_t laneQueued();
    bool laneBusy() const { return _laneBusy.load(); }

    // Every request must then carry a valid digest login, and every page request other than GET or
    // HEAD the login's token.
    void setAuthenticator(std::shared_ptr<DigestAuth> auth) { _auth = std::move(auth); }
    // A path that answers 204 to a logged-in request and nothing else: the front web server asks it
    // before it serves what it answers itself (the upload progress).
    void setLoginCheckPath(const std::string& path) { _loginCheckPath = path; }
    // The same answer without taking the login's nonce count, which the request that follows
    // brings again (the front web server asks it before it tracks a firmware upload).
    void setLoginPeekPath(const std::string& path) { _loginPeekPath = path; }
    // Where multipart bodies' files are written; without one, bodies with files are refused.
    void setSpoolFolder(const std::string& folder) { _spool = folder; }
    const std::string& spoolFolder() const { return _spool; }
    // Reads a body of the given length from `read` (a chunk at a time) into the request: form values
    // or, for multipart/form-data, fields and spooled files. The HTTP status that refuses it, or 0.
    int readBody(Request& r, unsigned long long length,
                 const std::function<long(char*, std::size_t)>& read) const;

    // The login check before a body is read: false with the 401 answer in the response, so an
    // unauthenticated upload is never spooled (and a client that sends the body only after the
    // challenge gets one).
    bool checkLoginBeforeBody(Context& context);

    // Serves until shutdown(). A request whose handling throws (a failed allocation included) is
    // answered 500 and the others go on; a request thread that ends unasked ends the others, and
    // run() then throws, so that the program ends and its monitor starts it again.
    void run();
    void shutdown();
    // For a SIGTERM handler: async-signal-safe.
    void shutdownFromSignal();
    // Ends the request threads as a failure of theirs would (a test's SIGUSR2): async-signal-safe.
    void abandonFromSignal();

    // Handles one request as the service would (tests and the HTTP server share this path).
    void handle(Context& context, std::map<const void*, std::unique_ptr<Application>>* workerApps);

  private:
    // The 401 with a fresh challenge for a request whose login did not hold.
    void refuseLogin(Response& response, DigestAuth::Result login) const;
    // A logged-in request to its mount.
    void route(Context& context, std::map<const void*, std::unique_ptr<Application>>* workerApps);
    struct Mount {
        Regex pattern;
        int group;
        Factory factory;
        std::shared_ptr<Application> shared;
    };
    struct Pending;
    void runHttp();
    int openHttpListener() const;
    void serveHttpConnection(int fd);
    bool isAsynchronous(const std::string& path) const;
    // The context is handled on the event thread; `done` runs there after it.
    void postToEventLoop(Context& context, std::function<void()> done);
    void endEventLoop();
    void worker();
    // One request of a worker; false once the worker is to end.
    bool serveOne(std::unique_ptr<Pending>& pending,
                  std::map<const void*, std::unique_ptr<Application>>& apps);
    void answerFailed(std::unique_ptr<Pending>& pending, const char* what);
    void handleOrFail(Context& context,
                      std::map<const void*, std::unique_ptr<Application>>* workerApps) noexcept;
    // The request's answer becomes a 500.
    void failed(Context& context, const char* what) noexcept;
    void endedByItself(const char* what);
    void eventLoop();
    void laneLoop();
    // Serves one queue until a null entry; `busy`, when given, shows a request being served.
    void serveQueue(std::mutex& mutex, std::condition_variable& ready,
                    std::deque<std::unique_ptr<Pending>>& queue, std::atomic<bool>* busy);
    // Queues an asynchronous request on the lane or the event thread; false (nothing queued) when
    // the lane is full.
    bool queueAsynchronous(std::unique_ptr<Pending>& pending, const Request& request);
    // Starts the lane's thread when there is one; endEventLoop() ends it with the event thread.
    std::thread startLane();
    bool acceptOne(void* request);
    void finish(Pending& pending);

    Settings _settings;
    std::shared_ptr<DigestAuth> _auth;
    std::string _spool;
    std::string _loginCheckPath;
    std::string _loginPeekPath;
    int _listenFd;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _ended{false};
    std::vector<Mount> _mounts;
    std::mutex _acceptMutex;
    std::mutex _queueMutex;
    std::condition_variable _queueReady;
    std::deque<std::unique_ptr<Pending>> _queue;
    std::shared_ptr<Application> _laneApp;
    std::function<bool(const Request&)> _laneTakes;
    std::mutex _laneMutex;
    std::condition_variable _laneReady;
    std::deque<std::unique_ptr<Pending>> _laneQueue;
    std::atomic<bool> _laneBusy{false};
};

}  // namespace orvelle::framework
