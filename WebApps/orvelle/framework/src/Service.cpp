/*
 * Serves FastCGI requests with a pool of worker threads and hands some of them to an event thread
 * or to a second queue, the lane. A worker accepts a request, checks the login, reads the body,
 * and then either runs a page application of its own or queues the request for a shared
 * application. Both ways lead through handle() and route() to finish(), which sends the answer.
 * The threads read the mounts and the lane settings without a lock, so these have to be complete
 * before run(). A stop is a flag plus a byte in a pipe that wakes the accepting worker.
 */
#include "framework/Service.h"

#include <fcgiapp.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "framework/Log.h"

namespace orvelle::framework {

namespace {

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        // Codes without a case still get a valid status line; a full lane, for example, is
        // answered with "503 Status".
        default:
            return "Status";
    }
}

// The first of several equal names wins, and a missing name gives the same empty text as an empty
// value.
std::string value(const FormValues& values, const std::string& name) {
    for (const auto& [n, v] : values)
        if (n == name)
            return v;
    return {};
}

// Starts from a new Response, so headers and body set before are gone; headers for the error
// answer have to be set after this call.
void plainError(Response& response, int status) {
    response = Response();
    response.status = status;
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.body = std::to_string(status) + " " + reason(status) + "\n";
}

}  // namespace

// Looks the header up under its CGI name: "X-Token" becomes "HTTP_X_TOKEN".
std::string Request::header(const std::string& name) const {
    std::string key = "HTTP_";
    for (const char c : name)
        key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // CGI passes these two headers without the HTTP_ prefix.
    if (key == "HTTP_CONTENT_TYPE")
        key = "CONTENT_TYPE";
    if (key == "HTTP_CONTENT_LENGTH")
        key = "CONTENT_LENGTH";
    const auto it = environment.find(key);
    return it == environment.end() ? std::string() : it->second;
}

std::string Request::getValue(const std::string& name) const {
    return value(get, name);
}
std::string Request::postValue(const std::string& name) const {
    return value(post, name);
}

// Throws on a name or text that could break the header block, such as one with a line break. A
// second call with the same name in any case replaces the text and keeps the first spelling.
void Response::setHeader(const std::string& name, const std::string& text) {
    if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos || !isSafeHeaderValue(name) ||
        !isSafeHeaderValue(text))
        throw std::invalid_argument("unsafe header " + name);
    const std::string key = asciiLower(name);
    for (auto& [n, v] : _headers)
        if (asciiLower(n) == key) {
            v = text;
            return;
        }
    _headers.emplace_back(name, text);
}

std::string Response::header(const std::string& name) const {
    const std::string key = asciiLower(name);
    for (const auto& [n, v] : _headers)
        if (asciiLower(n) == key)
            return v;
    return {};
}

// Throws through setHeader() if the location is not a valid header value; a location built from
// request data can cause that.
void Response::redirect(const std::string& location, int code) {
    status = code;
    setHeader("Location", location);
}

// Writes the CGI form of an answer, in which a "Status:" line stands in for the HTTP status line
// and a blank line ends the headers.
std::string Response::serialise() const {
    std::string out = "Status: " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (header("Content-Type").empty())
        out += "Content-Type: text/html; charset=utf-8\r\n";
    for (const auto& [n, v] : _headers)
        out += n + ": " + v + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// Uploads live only as long as their context, so an application that wants to keep one has to move
// or copy it before the request ends.
Context::~Context() {
    for (const UploadedFile& file : request.files)
        ::unlink(file.path.c_str());
}

// Returns 0 if the request can go on, or else the HTTP status to refuse it with. The read function
// returns the number of bytes it delivered; 0 or less ends the body.
int Service::readBody(Request& r, unsigned long long length,
                      const std::function<long(char*, std::size_t)>& read) const {
    const bool multipart = mediaType(r.contentType) == "multipart/form-data";
    // Compared before anything is read or allocated, so the announced length alone can lead to a
    // refusal.
    if (length > (multipart ? kMultipartLimit : kFormBodyLimit))
        return 413;
    if (!multipart) {
        r.body.resize(length);
        std::size_t got = 0;
        while (got < length) {
            const long n = read(r.body.data() + got, length - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A body shorter than announced is kept at the length that came and is not refused, unlike
        // a multipart body that is cut off.
        r.body.resize(got);
        if (mediaType(r.contentType) == "application/x-www-form-urlencoded")
            r.post = parseUrlEncoded(r.body);
        return 0;
    }
    MultipartParser parser(headerParameter(r.contentType, "boundary"), _spool);
    char chunk[64 * 1024];
    unsigned long long got = 0;
    bool fed = true;
    // Stops as soon as the parser refuses the data. Reads stay within the announced length: for
    // 100000 bytes the first asks for 65536 and, if that is filled, the next for 34464.
    while (got < length && fed) {
        const long n =
            read(chunk, static_cast<std::size_t>(std::min<unsigned long long>(sizeof chunk, length - got)));
        if (n <= 0)
            break;
        got += static_cast<unsigned long long>(n);
        fed = parser.feed(chunk, static_cast<std::size_t>(n));
    }
    const bool complete = parser.finish();
    r.files = std::move(parser.files);  // removed with the request whatever happens
    // Asked before the general case, because finish() returns false for a body that is too large
    // as well.
    if (parser.state() == MultipartParser::State::tooLarge)
        return 413;
    if (!complete)
        return 400;
    r.post = std::move(parser.fields);
    return 0;
}

namespace {

// The asynchronous application that this thread enters in place of the mount's (the lane's).
thread_local Application* tLaneApplication = nullptr;

}  // namespace

// One request on its way through the threads. It is held by unique_ptr, so just one thread owns it
// at a time, and it carries the FastCGI connection from the worker to the thread that answers.
struct Service::Pending {
    FCGX_Request request{};
    // True while the connection still needs an answer; finish() clears it, so answerFailed() does
    // not answer a second time.
    bool accepted = false;
    Context context;
    // A request of the HTTP server: its context and what to do once handled.
    Context* external = nullptr;
    // Called once the response in the external context is ready.
    std::function<void()> done;
    const Mount* mount = nullptr;
    std::string url;
};

Service::Service(Settings settings, int listenFd) : _settings(std::move(settings)), _listenFd(listenFd) {
    static std::once_flag once;
    // FCGX_Init prepares the library for the whole process, so further Service objects skip it.
    std::call_once(once, [] { FCGX_Init(); });
    // Non-blocking, so that the write in a signal handler cannot hang on a full pipe.
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the wake-up pipe");
}

Service::~Service() {
    ::close(_wake[0]);
    ::close(_wake[1]);
}

// The factory is called later, in route(), once for each worker that gets a request for this
// mount. The null application marks the mount as synchronous.
void Service::mountSynchronous(Factory factory, const std::string& pattern, int group) {
    _mounts.push_back(Mount{Regex(pattern), group, std::move(factory), nullptr});
}

// A single application serves the mount from the event thread, or is replaced by the lane's
// application on the lane thread.
void Service::mountAsynchronous(std::shared_ptr<Application> application, const std::string& pattern,
                                int group) {
    _mounts.push_back(Mount{Regex(pattern), group, nullptr, std::move(application)});
}

void Service::shutdown() {
    shutdownFromSignal();
}

// Uses just an atomic store and write(), with no lock and no allocation, because it has to work
// inside a signal handler. The flag is set first, so a woken worker finds it.
void Service::shutdownFromSignal() {
    _stopping.store(true);
    const char byte = 1;
    ssize_t ignored = ::write(_wake[1], &byte, 1);
    (void)ignored;
}

// The first mount that matches decides, as in route(), so the order of mounting matters.
bool Service::isAsynchronous(const std::string& path) const {
    for (const Mount& mount : _mounts)
        if (mount.pattern.fullMatch(path))
            return mount.shared != nullptr;
    return false;
}

void Service::setAsynchronousLane(std::shared_ptr<Application> application,
                                  std::function<bool(const Request&)> takes) {
    _laneApp = std::move(application);
    _laneTakes = std::move(takes);
}

// The null entry goes in behind the waiting requests, so they are still answered. The lane gets
// one even if its thread was not started, where it simply stays in the queue.
void Service::endEventLoop() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.push_back(nullptr);  // ends the event thread once it has answered what is queued
    }
    _queueReady.notify_one();
    {
        std::lock_guard<std::mutex> lock(_laneMutex);
        _laneQueue.push_back(nullptr);
    }
    _laneReady.notify_one();
}

// On true, the request belongs to another thread and may already be gone, so the caller must not
// touch it again. False comes only from a full lane; pending is then still the caller's, who has
// to answer it.
bool Service::queueAsynchronous(std::unique_ptr<Pending>& pending, const Request& request) {
    // Decided before the move, because the request may be part of pending.
    if (_laneApp && _laneTakes && _laneTakes(request)) {
        {
            std::lock_guard<std::mutex> lock(_laneMutex);
            if (_laneQueue.size() >= kLaneQueue)
                return false;
            _laneQueue.push_back(std::move(pending));
        }
        _laneReady.notify_one();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.push_back(std::move(pending));
    }
    _queueReady.notify_one();
    return true;
}

std::thread Service::startLane() {
    // The empty thread is not joinable, which run() tests before joining.
    if (!_laneApp)
        return {};
    return std::thread([this] { laneLoop(); });
}

// The context has to stay alive until done is called. That happens on the event or lane thread, or
// right here on the caller's thread if the lane is full.
void Service::postToEventLoop(Context& context, std::function<void()> done) {
    auto pending = std::make_unique<Pending>();
    pending->external = &context;
    pending->done = std::move(done);
    if (!queueAsynchronous(pending, context.request)) {
        plainError(context.response, 503);
        pending->done();
    }
}

void Service::run() {
    if (_settings.getString("service.api", "fastcgi") == "http") {
        runHttp();
        return;
    }
    // libfcgi goes back into accept() by itself after a connection that closed without a request;
    // a blocking socket would hold that worker there past a stop. Non-blocking, it returns to our
    // poll, which also watches the stop pipe. Accepted connections stay blocking.
    if (const int flags = ::fcntl(_listenFd, F_GETFL); flags >= 0)
        ::fcntl(_listenFd, F_SETFL, flags | O_NONBLOCK);
    const int workers = _settings.getInt("service.worker_threads", 5);
    std::thread events([this] { eventLoop(); });
    std::thread lane = startLane();
    std::vector<std::thread> pool;
    // Zero or a negative setting still gives one worker.
    for (int i = 0; i < (workers > 0 ? workers : 1); ++i)
        pool.emplace_back([this] {
            worker();
            // Does nothing after an ordinary stop, since the flag is set by then.
            endedByItself("a request thread");
        });
    for (auto& t : pool)
        t.join();
    // Only after the workers are joined, so that no request can be queued behind the null entry
    // and stay unanswered.
    endEventLoop();
    events.join();
    if (lane.joinable())
        lane.join();
    // Thrown after the joins, because destroying a thread object that is still joinable ends the
    // program at once.
    if (_ended)
        throw std::runtime_error("a request thread ended; the program ends so that it is started again");
}

void Service::endedByItself(const char* what) {
    // The first thread that ends unasked stops the others: a service that serves fewer, or none,
    // would stay alive and deaf.
    if (_stopping.exchange(true))
        return;
    _ended = true;
    log::error("orvelle", std::string(what) + " ended; orvelle ends so that it is started again");
    const char byte = 1;
    ssize_t ignored = ::write(_wake[1], &byte, 1);
    (void)ignored;
}

// Wakes the workers without setting the stop flag. They then count as having ended unasked, so
// run() ends with an exception instead of returning normally.
void Service::abandonFromSignal() {
    const char byte = 1;
    ssize_t ignored = ::write(_wake[1], &byte, 1);
    (void)ignored;
}

// Keeps exceptions from leaving the event and lane threads, where they would end the process.
// route() already answers std::exception from an application's main(); this also takes what the
// login check or a factory throws.
void Service::handleOrFail(Context& context,
                           std::map<const void*, std::unique_ptr<Application>>* workerApps) noexcept {
    try {
        handle(context, workerApps);
        return;
    } catch (const std::exception& e) {
        failed(context, e.what());
    } catch (...) {
        failed(context, "unknown exception");
    }
}

// Logging and building the answer can both throw, for instance when memory is short, and from a
// noexcept function that would end the program. The last resort only changes the status and clears
// the body, which needs no memory.
void Service::failed(Context& context, const char* what) noexcept {
    try {
        log::error("orvelle", std::string("Request failed: ") + what);
    } catch (...) {
    }
    try {
        plainError(context.response, 500);
    } catch (...) {
        context.response.status = 500;
        context.response.body.clear();
    }
}

bool Service::acceptOne(void* raw) {
    auto* request = static_cast<FCGX_Request*>(raw);
    // One worker at a time waits for a connection while the others queue for the lock, so a new
    // connection wakes a single thread.
    std::lock_guard<std::mutex> lock(_acceptMutex);
    for (;;) {
        if (_stopping.load())
            return false;
        pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The byte is left in the pipe, so each further worker that gets the lock sees it too and
        // returns.
        if (fds[1].revents)
            return false;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
        // A failed accept goes back to poll, so a connection that vanished does not end the
        // worker.
        if (FCGX_Accept_r(request) >= 0)
            return true;
    }
}

// On false the refusal is already in the response and the caller only has to send it. On success
// loggedIn is set, which makes handle() skip its own check.
bool Service::checkLoginBeforeBody(Context& context) {
    if (!_auth)
        return true;
    const bool peek = !_loginPeekPath.empty() && context.request.path == _loginPeekPath;
    const DigestAuth::Result login = _auth->check(context.request, !peek, &context.deviceCookie);
    if (login == DigestAuth::Result::ok) {
        context.loggedIn = true;
        return true;
    }
    refuseLogin(context.response, login);
    return false;
}

void Service::refuseLogin(Response& response, DigestAuth::Result login) const {
    plainError(response, 401);
    // Asked again as for a wrong password, so a browser offers its login box; the body says why.
    if (login == DigestAuth::Result::throttled)
        response.body = "Too many failed logins\n";
    // Comes after plainError(), which would have dropped the header.
    response.setHeader("WWW-Authenticate", _auth->challenge(login == DigestAuth::Result::stale));
}

void Service::handle(Context& context, std::map<const void*, std::unique_ptr<Application>>* workerApps) {
    // Requests that did not pass checkLoginBeforeBody() are checked here instead.
    if (_auth && !context.loggedIn) {
        const bool peek = !_loginPeekPath.empty() && context.request.path == _loginPeekPath;
        const DigestAuth::Result login = _auth->check(context.request, !peek, &context.deviceCookie);
        if (login != DigestAuth::Result::ok) {
            refuseLogin(context.response, login);
            return;
        }
    }
    if (_auth)
        context.csrfToken = _auth->csrfToken();
    route(context, workerApps);
    // Set after route(), because the error answers there replace the whole response.
    if (!context.deviceCookie.empty())
        context.response.setHeader("Set-Cookie", context.deviceCookie);
}

// Gives the request to the first mount whose pattern matches the whole path. workerApps holds the
// calling worker's page applications and is null on the event and lane threads.
void Service::route(Context& context, std::map<const void*, std::unique_ptr<Application>>* workerApps) {
    // These two paths only report that the login check let the request through, so they need no
    // mount and no body.
    if ((!_loginCheckPath.empty() && context.request.path == _loginCheckPath) ||
        (!_loginPeekPath.empty() && context.request.path == _loginPeekPath)) {
        context.response = Response();
        context.response.status = 204;
        return;
    }
    std::vector<std::string> groups;
    for (const Mount& mount : _mounts) {
        if (!mount.pattern.fullMatch(context.request.path, groups))
            continue;
        // On the lane thread its own application takes the place of the shared one, so the two
        // threads do not enter the same object through a mount.
        Application* app = mount.shared && tLaneApplication ? tLaneApplication : mount.shared.get();
        const std::string& method = context.request.method;
        // app is still null only for page mounts, so this concerns their requests other than GET
        // and HEAD when logins are on.
        if (!app && _auth && method != "GET" && method != "HEAD" && !_auth->csrfOk(context.request)) {
            log::warning("orvelle", "page request without its token refused");
            plainError(context.response, 403);
            return;
        }
        if (!app) {
            // A page mount cannot be served without a worker's applications; the request ends as
            // 404 below.
            if (!workerApps)
                break;
            // Made at this worker's first request for the mount and reused afterwards. Each worker
            // has its own map, so this needs no lock.
            auto& slot = (*workerApps)[&mount];
            if (!slot)
                slot = mount.factory(*this);
            app = slot.get();
        }
        // The application sees only the chosen group: with "/app(/.*)?" and group 1, "/app/list"
        // gives "/list" and "/app" gives an empty text.
        const std::string url = mount.group >= 0 && static_cast<std::size_t>(mount.group) < groups.size()
                                    ? groups[mount.group]
                                    : "";
        // The application outlives the request, so the pointer is taken back after main() and must
        // not be kept.
        app->setContext(&context);
        bool found = false;
        try {
            found = app->main(url);
        } catch (const std::exception& e) {
            app->setContext(nullptr);
            log::error("orvelle", std::string("Request failed: ") + e.what());
            plainError(context.response, 500);
            return;
        }
        app->setContext(nullptr);
        if (!found)
            plainError(context.response, 404);
        return;
    }
    plainError(context.response, 404);
}

void Service::worker() {
    std::map<const void*, std::unique_ptr<Application>> apps;
    for (;;) {
        // Declared outside the try block, so that the handlers can still answer a request that
        // failed halfway.
        std::unique_ptr<Pending> pending;
        try {
            if (!serveOne(pending, apps))
                return;
        } catch (const std::exception& e) {
            answerFailed(pending, e.what());
        } catch (...) {
            answerFailed(pending, "unknown exception");
        }
    }
}

// pending is null once the request was queued, and not accepted before a connection came or after
// it was answered; then there is nobody to answer and the error is only logged.
void Service::answerFailed(std::unique_ptr<Pending>& pending, const char* what) {
    if (!pending || !pending->accepted) {
        log::error("orvelle", std::string("Request thread: ") + what);
        return;
    }
    failed(pending->context, what);
    finish(*pending);
}

// Returns false only when no connection could be accepted and the worker should end; a refused
// request still returns true.
bool Service::serveOne(std::unique_ptr<Pending>& pending,
                       std::map<const void*, std::unique_ptr<Application>>& apps) {
    {
        pending = std::make_unique<Pending>();
        FCGX_InitRequest(&pending->request, _listenFd, FCGI_FAIL_ACCEPT_ON_INTR);
        if (!acceptOne(&pending->request)) {
            FCGX_Free(&pending->request, 0);
            return false;
        }
        pending->accepted = true;
        Request& r = pending->context.request;
        for (char** e = pending->request.envp; e && *e; ++e) {
            const std::string entry = *e;
            // Split at the first equals sign, so "QUERY_STRING=a=b" keeps "a=b" as its value.
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                r.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        r.method = r.environment["REQUEST_METHOD"];
        r.path = r.environment["SCRIPT_NAME"] + r.environment["PATH_INFO"];
        r.query = r.environment["QUERY_STRING"];
        r.contentType = r.environment["CONTENT_TYPE"];
        r.get = parseUrlEncoded(r.query);
        unsigned long long length = 0;
        const std::string lengthText = r.environment["CONTENT_LENGTH"];
        if (!lengthText.empty()) {
            try {
                length = std::stoull(lengthText);
            } catch (const std::exception&) {
                // A length that cannot be read becomes the largest number, which readBody()
                // refuses with 413.
                length = ~0ULL;
            }
        }
        // Has to come before readBody(), which would otherwise write uploads to the spool folder
        // for a client that is not logged in.
        if (!checkLoginBeforeBody(pending->context)) {
            finish(*pending);
            return true;
        }
        const int refused = readBody(r, length, [&pending](char* buffer, std::size_t size) -> long {
            return FCGX_GetStr(buffer, static_cast<int>(size), pending->request.in);
        });
        if (refused != 0) {
            // Refused before more of it is read.
            plainError(pending->context.response, refused);
            finish(*pending);
            return true;
        }

        std::vector<std::string> groups;
        const Mount* async = nullptr;
        for (const Mount& mount : _mounts) {
            if (mount.pattern.fullMatch(r.path, groups)) {
                if (mount.shared)
                    async = &mount;
                // Stops at the first match even for a page mount, so that this choice agrees with
                // the one in route().
                break;
            }
        }
        if (async) {
            if (!queueAsynchronous(pending, r)) {
                plainError(pending->context.response, 503);
                finish(*pending);
            }
            return true;
        }
        handleOrFail(pending->context, &apps);
        finish(*pending);
    }
    return true;
}

void Service::laneLoop() {
    // Thread-local, so route() swaps the application on this thread only.
    tLaneApplication = _laneApp.get();
    serveQueue(_laneMutex, _laneReady, _laneQueue, &_laneBusy);
}

// Counts the waiting requests, not the one being handled, which _laneBusy shows.
std::size_t Service::laneQueued() {
    std::lock_guard<std::mutex> lock(_laneMutex);
    return _laneQueue.size();
}

void Service::eventLoop() {
    serveQueue(_queueMutex, _queueReady, _queue, nullptr);
}

// Handles one request at a time in the order of arrival, so a slow application delays those behind
// it.
void Service::serveQueue(std::mutex& mutex, std::condition_variable& ready,
                         std::deque<std::unique_ptr<Pending>>& queue, std::atomic<bool>* busy) {
    for (;;) {
        std::unique_ptr<Pending> pending;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The condition is tested under the lock, so an entry queued before the wait began is
            // not missed.
            ready.wait(lock, [&queue] { return !queue.empty(); });
            pending = std::move(queue.front());
            queue.pop_front();
        }
        // The null entry from endEventLoop() ends the thread.
        if (!pending)
            return;
        if (busy)
            busy->store(true);
        // An external request is answered by its owner through done; the others are sent and
        // closed here.
        if (pending->external) {
            handleOrFail(*pending->external, nullptr);
            pending->done();
        } else {
            handleOrFail(pending->context, nullptr);
            finish(*pending);
        }
        if (busy)
            busy->store(false);
    }
}

// Sends the answer and closes the connection, also when no answer could be built. Nothing may use
// the FastCGI request afterwards.
void Service::finish(Pending& pending) {
    try {
        const std::string text = pending.context.response.serialise();
        FCGX_PutStr(text.data(), static_cast<int>(text.size()), pending.request.out);
    } catch (...) {
        // No answer could be made: the connection ends without one.
    }
    pending.accepted = false;
    FCGX_Finish_r(&pending.request);
    FCGX_Free(&pending.request, 1);
}

}  // namespace orvelle::framework
