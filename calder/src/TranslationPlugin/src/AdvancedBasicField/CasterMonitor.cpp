/*
 * Shows the state of an NTRIP caster by fetching its administration pages over HTTP and turning
 * their HTML into JSON. AbstractBase::getRapidJsonValue takes the mode and port from the
 * receiver's reply, gets the page through readPage, and hands it to the derived class's parser;
 * when a step before parsing fails, the derived class's invalid value is given instead. readPage
 * keeps the last reading of each URL under one mutex and refreshes it with an HttpClient on a
 * detached thread. While libcurl runs, its socket callbacks share one FetchSockets and ask who
 * holds the far end before a request leaves.
 */
#include "AdvancedBasicField/CasterMonitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/algorithm/string.hpp>
#include <boost/algorithm/string/regex.hpp>
#include <boost/regex.hpp>
#include <curl/curl.h>

#include "Configurator.h"
#include "StretchLog.h"
#include "logger/log.h"
#include "platform/LocalPeer.h"

namespace ntrip::caster::monitor {

namespace {

// A signed 32-bit decimal integer and nothing else.
bool toInt(const std::string& text, std::int32_t& out) {
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p == text.size()) return false;
    std::int64_t v = 0;
    for (; p < text.size(); ++p) {
        if (text[p] < '0' || text[p] > '9') return false;
        v = v * 10 + (text[p] - '0');
        // Stops long digit strings before the 64-bit sum can overflow, yet lets 2147483648 through
        // because -2147483648 is valid. The check after the sign is applied then rejects the
        // positive one.
        if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Text that is not a 32-bit integer leaves v as JSON null, so the member is still present and a
// reader can tell it from 0.
void addNumber(TDocument& doc, TValue& object, const std::string& name, const std::string& text) {
    auto& a = doc.GetAllocator();
    std::int32_t n = 0;
    TValue v;
    if (toInt(text, n)) v.SetInt(n);
    object.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), a), v, a);
}

void addString(TDocument& doc, TValue& object, const std::string& name, const std::string& text) {
    auto& a = doc.GetAllocator();
    // Name and text are copied into the document's allocator, because the strings passed in are
    // often temporaries that end before the document does.
    object.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), a),
                     TValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a), a);
}

// How a piece of page text is written: number gives an integer or null, the other three give a
// JSON string, with date and duration reformatted first.
enum class Kind { number, string, date, duration };

void addValue(TDocument& doc, TValue& object, const std::string& name, const std::string& text, Kind kind) {
    switch (kind) {
    case Kind::number: addNumber(doc, object, name, text); break;
    case Kind::string: addString(doc, object, name, text); break;
    case Kind::date: addString(doc, object, name, AbstractBase::getCalderDateString(text)); break;
    case Kind::duration: addString(doc, object, name, AbstractBase::getCalderTimeString(text)); break;
    }
}

std::vector<std::string> splitRegex(const std::string& text, const char* expression) {
    std::vector<std::string> out;
    boost::split_regex(out, text, boost::regex(expression));
    return out;
}

std::vector<std::string> splitSpaces(const std::string& text) {
    std::vector<std::string> out;
    // Without compression, two spaces in a row yield an empty part. Callers test for exactly two
    // parts, so such text fails their test.
    boost::split(out, text, boost::is_space(), boost::token_compress_off);
    return out;
}

// A caster that accepts and never answers must not hold the request thread for long.
constexpr long kConnectTimeoutMs = 2000;
// Covers the whole transfer, connecting included: after a connect that used up its 2000 ms, about
// 1000 ms remain for the page.
constexpr long kTransferTimeoutMs = 3000;
// Slower than this many bytes a second for a second is given up before the whole time-out.
constexpr long kLowSpeedBytes = 256;
constexpr long kLowSpeedSeconds = 1;
// An administration page of some thousand clients; a page without end is cut here.
constexpr std::size_t kMaxPageBytes = 1024 * 1024;

// The sockets libcurl opens for one fetch, so that each can be asked about before the request
// (with the caster's administrator password) goes out: each is connected here, to the address
// libcurl opened it for, and one whose far end another account holds fails as a connection that
// was refused, so libcurl goes on to the name's next address as a client does.
struct FetchSockets {
    // Lets beforeRequest ask libcurl which socket is in use.
    CURL* handle = nullptr;
    // The three arrays run in parallel and their first count entries are valid; a socket, its
    // address and the address length share an index.
    std::array<curl_socket_t, 8> open{};
    std::array<sockaddr_storage, 8> to{};
    std::array<socklen_t, 8> toLength{};
    std::size_t count = 0;
    // The last address refused, while no address has been taken.
    std::string refused;
    // Set when the struct is made, just before the transfer, and shared by all addresses tried, so
    // they use up one connect time-out together instead of getting a full one each.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

curl_socket_t openFetchSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
    auto* fetch = static_cast<FetchSockets*>(clientp);
    // A ninth socket open at once has no slot left, and an address longer than sockaddr_storage
    // would overrun the copy below, so both are turned away.
    if (purpose != CURLSOCKTYPE_IPCXN || fetch->count == fetch->open.size() ||
        address->addrlen > sizeof(sockaddr_storage))
        return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) {
        // The address is kept because checkFetchSocket is given the descriptor alone and needs
        // somewhere to connect it.
        std::memcpy(&fetch->to[fetch->count], &address->addr, address->addrlen);
        fetch->toLength[fetch->count] = address->addrlen;
        fetch->open[fetch->count++] = fd;
    }
    return fd;
}

int closeFetchSocket(void* clientp, curl_socket_t fd) {
    auto* fetch = static_cast<FetchSockets*>(clientp);
    for (std::size_t i = 0; i < fetch->count; ++i) {
        if (fetch->open[i] == fd) {
            // The last entry moves into the gap, which keeps the used entries together. The entry
            // must go, since the system can give the same descriptor number to the next socket and
            // a lookup would then find the old address.
            --fetch->count;
            fetch->open[i] = fetch->open[fetch->count];
            fetch->to[i] = fetch->to[fetch->count];
            fetch->toLength[i] = fetch->toLength[fetch->count];
            break;
        }
    }
    return ::close(fd);
}

// Connects the socket within what is left of the connect time-out; true once connected.
bool connectWithin(curl_socket_t fd, const sockaddr_storage& to, socklen_t length,
                   std::chrono::steady_clock::time_point start) {
    // Non-blocking mode makes connect return at once with EINPROGRESS, so that poll can bound the
    // wait.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0) {
        if (errno != EINPROGRESS)
            return false;
        // Measured from the start of the fetch: if a first address took 1500 ms, the second has
        // 500 ms. The clamp to 0 below matters because poll takes a negative time-out as an
        // endless wait.
        const auto left =
            std::chrono::milliseconds(kConnectTimeoutMs) -
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        pollfd ready{fd, POLLOUT, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        } while (polled < 0 && errno == EINTR);
        // A socket also becomes writable when its connection fails, so SO_ERROR has to be read to
        // learn how the connect ended.
        int error = 0;
        socklen_t size = sizeof error;
        if (polled != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    return true;
}

// Before libcurl connects a socket: connected here and its far end asked. Another account's is
// no address of this caster: libcurl takes the error as that address's and tries the next.
int checkFetchSocket(void* clientp, curl_socket_t fd, curlsocktype purpose) {
    auto* fetch = static_cast<FetchSockets*>(clientp);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
    std::size_t i = 0;
    while (i < fetch->count && fetch->open[i] != fd)
        ++i;
    // A socket that openFetchSocket did not record has no known address and is given up in the
    // same way as one that cannot connect in time.
    if (i == fetch->count || !connectWithin(fd, fetch->to[i], fetch->toLength[i], fetch->start))
        return CURL_SOCKOPT_ERROR;
    const platform::PeerHolder holder = platform::whoHoldsPeer(fd);
    if (!holder.maySend()) {
        fetch->refused = holder.text();
        return CURL_SOCKOPT_ERROR;
    }
    // Forgets a refusal of an earlier address. Otherwise sendGetURLRequest would report a page
    // that did arrive from this address as refused.
    fetch->refused.clear();
    // Tells libcurl to skip its own connect, which has been done here.
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// Gives the port in host byte order, or -1 for a failed call or another address family; -1 cannot
// equal a real port in the comparisons of beforeRequest.
int localPortOf(curl_socket_t fd) {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return -1;
    if (own.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&own)->sin_port);
    if (own.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&own)->sin6_port);
    return -1;
}

// Called once the connection is made and before the request is sent.
int beforeRequest(void* clientp, char*, char*, int, int localPort) {
    auto* fetch = static_cast<FetchSockets*>(clientp);
    curl_socket_t fd = CURL_SOCKET_BAD;
    // libcurl's active socket is accepted if its local port is the one reported for this request.
    // Otherwise the recorded sockets are searched by that port, so the question below is put to
    // the connection that will carry the request.
    if (curl_easy_getinfo(fetch->handle, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD ||
        localPortOf(fd) != localPort) {
        fd = CURL_SOCKET_BAD;
        for (std::size_t i = 0; i < fetch->count && fd == CURL_SOCKET_BAD; ++i)
            if (localPortOf(fetch->open[i]) == localPort)
                fd = fetch->open[i];
    }
    if (fd == CURL_SOCKET_BAD) {
        // A non-empty reason is what makes sendGetURLRequest report a refusal instead of an
        // ordinary transfer error.
        fetch->refused = "its socket is unknown";
        return CURL_PREREQFUNC_ABORT;
    }
    const platform::PeerHolder holder = platform::whoHoldsPeer(fd);
    if (!holder.maySend()) {
        fetch->refused = holder.text();
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// The pages are fetched on a thread of their own, never on the one that renders an answer (the
// receiver link's, which finishes every request): a slow caster costs its own fields only.
struct Reading {
    // One page and the state of its fetch, shared by the renders and the fetch thread. The members
    // are touched with Readings::mutex held, and done is waited on with that same mutex.
    std::string page;
    bool ok = false;
    bool fetching = false;
    // When the last fetch ended, whether it worked or not; the default value means none has ended
    // yet. As failures count too, a caster that is down is asked again after kFresh and not on
    // each render.
    std::chrono::steady_clock::time_point at{};
    std::condition_variable done;
};
struct Readings {
    std::mutex mutex;
    // The pointers are shared so that a fetch thread holds its own reference to the reading it
    // fills.
    std::map<std::string, std::shared_ptr<Reading>> byUrl;
    // Fetches of any page not yet ended.
    int inFlight = 0;
};
Readings& readings() {
    // Never destroyed: a fetch thread may still end after the program's statics are gone.
    static auto* all = new Readings();
    return *all;
}
// A reading this young is answered without a new fetch; one older than kStale is no answer.
constexpr std::chrono::seconds kFresh{1};
// Between the two ages a page is still shown while its successor is fetched: one 3 s old starts a
// fetch, and is returned as it is if that fetch has not ended by the time the render stops
// waiting.
constexpr std::chrono::seconds kStale{10};
// How long a render waits for the fetch it started: a caster that answers at once is shown at
// once, a silent one costs this much. A render waits only when no other page is being fetched,
// so a template of several fields holds the receiver link's thread this long once, not once a
// field.
constexpr std::chrono::milliseconds kRenderWait{300};

// The page of url from a reading younger than kStale; false when there is none.
bool readPage(const std::string& url, std::string& page) {
    Readings& all = readings();
    std::unique_lock<std::mutex> lock(all.mutex);
    std::shared_ptr<Reading>& slot = all.byUrl[url];
    if (!slot)
        slot = std::make_shared<Reading>();
    const std::shared_ptr<Reading> reading = slot;
    const auto now = std::chrono::steady_clock::now();
    // At most one fetch per URL runs at a time; a render that finds one under way goes on to the
    // reading already there.
    if (!reading->fetching &&
        (reading->at == std::chrono::steady_clock::time_point{} || now - reading->at >= kFresh)) {
        // Must be read before the count goes up, or this render's own fetch would be counted and
        // it would never wait.
        const bool alone = all.inFlight == 0;
        reading->fetching = true;
        ++all.inFlight;
        try {
            // The URL and the reading are captured by value because the detached thread can
            // outlive this call. The transfer runs without the mutex, which is taken afterwards
            // just to store the result, so other renders are not held up by the network.
            std::thread([url, reading] {
                HttpClient client;
                std::string fetched;
                const bool ok = client.getURL(url, fetched) == 0;
                Readings& all = readings();
                std::lock_guard<std::mutex> done(all.mutex);
                // A failed fetch also drops the earlier page, so an older good one is not shown
                // once the caster has stopped answering.
                reading->page = ok ? std::move(fetched) : std::string();
                reading->ok = ok;
                reading->at = std::chrono::steady_clock::now();
                reading->fetching = false;
                --all.inFlight;
                reading->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // Both marks were set before the thread was started, so they are undone when it cannot
            // be. Left set, fetching would block every later fetch of this URL and inFlight would
            // never return to 0.
            reading->fetching = false;
            --all.inFlight;
            CALDER_STRETCH_LOG(error_l, "No thread to fetch the caster's page {}", url);
            return false;
        }
        // Waiting releases the mutex, which the fetch thread needs to store its page. The
        // predicate guards against spurious wake-ups, and a time-out simply falls through to
        // whatever reading exists.
        if (alone)
            reading->done.wait_for(lock, kRenderWait, [&] { return !reading->fetching; });
    }
    if (!reading->ok || std::chrono::steady_clock::now() - reading->at > kStale)
        return false;
    page = reading->page;
    return true;
}

}  // namespace

void HttpClient::initialiseLibrary() {
    // Fetch threads for different URLs can get here together; call_once lets one do the global
    // set-up while the others wait for it to end.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::size_t HttpClient::handleReadResponse(const char* data, std::size_t size, std::size_t count) {
    // Compares the chunk with the room left: with 1048000 bytes stored, 576 remain and a chunk of
    // 600 is refused. The min keeps the unsigned subtraction from wrapping.
    if (size * count > kMaxPageBytes - std::min(kMaxPageBytes, m_response.size())) {
        // Any other count than the one given ends the transfer.
        m_tooLarge = true;
        return 0;
    }
    m_response.append(data, size * count);
    // Searches all the text so far, not just the new chunk, because the closing tag may be split
    // between two chunks. Seeing it is what marks a page as complete; a page that ends without it
    // is not accepted.
    if (m_response.find("</html>") != std::string::npos) {
        m_status = 0;
        m_hasResponse = true;
    }
    return size * count;
}

// libcurl takes a plain function pointer, so the object travels as the write data set in
// sendGetURLRequest.
std::size_t HttpClient::staticHandleReadResponse(char* data, std::size_t size, std::size_t count, void* client) {
    return static_cast<HttpClient*>(client)->handleReadResponse(data, size, count);
}

// Runs the whole transfer before returning and leaves the outcome in m_status: 0 once the end of
// the page was seen, 1 for a failure, 2 when the transfer ended without that tag. getURL adds 3
// for a response that never became complete.
void HttpClient::sendGetURLRequest(const std::string& url) {
    initialiseLibrary();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        m_status = 1;
        return;
    }
    m_status = 2;
    std::string user;
    std::string password;
    Configurator::instance().get_string("caster_monitor.user", user, "");
    Configurator::instance().get_string("caster_monitor.passwd", password, "");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::staticHandleReadResponse);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process that
    // fetches on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Ends a transfer early when the announced length is too large. A page sent without a length
    // is held by the count in handleReadResponse.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPageBytes));
    // No user configured: no credentials go out.
    if (!user.empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    }
    // Has to outlive curl_easy_cleanup, which closes the connection libcurl kept and so calls
    // closeFetchSocket with this struct.
    FetchSockets sockets;
    sockets.handle = handle;
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &openFetchSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &closeFetchSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &checkFetchSocket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &sockets);
    // The connection libcurl kept is asked once more as the request is about to go out.
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &beforeRequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &sockets);
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    // Tested first because a refusal also makes the transfer fail, and the general branch below
    // would hide the reason.
    if (!sockets.refused.empty()) {
        CALDER_STRETCH_LOG(error_l, "The caster's page {} is refused, {}: nothing is sent to it", url,
                           sockets.refused);
        m_status = 1;
    } else if (m_tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        CALDER_STRETCH_LOG(error_l, "The caster's page {} passed {} bytes: not read", url, kMaxPageBytes);
        // The closing tag may have arrived before the limit was passed, so the mark of a complete
        // page is taken back.
        m_hasResponse = false;
        m_status = 1;
    } else if (result != CURLE_OK) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
        m_status = 1;
    }
}

// Returns at once if the page is complete. Otherwise it counts its 10 ms sleeps and not the clock,
// and gives up when the count exceeds the time-out: a value of 30 means four sleeps.
bool HttpClient::waitForResponse(std::chrono::milliseconds timeout) {
    std::int64_t waited = 0;
    while (!m_hasResponse) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waited += 10;
        if (waited > timeout.count()) break;
    }
    return m_hasResponse;
}

// Fills response and returns 0 for a complete page; any other result leaves response untouched.
// Received text is appended to m_response and not cleared here, so a client serves one fetch, as
// in readPage.
std::int32_t HttpClient::getURL(const std::string& url, std::string& response) {
    sendGetURLRequest(url);
    if (!waitForResponse(std::chrono::milliseconds(m_waitMs))) {
        m_status = 3;
        return 3;
    }
    if (m_status != 0) return m_status;
    response = m_response;
    return 0;
}

AbstractBase::AbstractBase() : m_host("localhost") { setName(""); }

std::vector<std::string> AbstractBase::getTOLKString(ECommandType, const std::string&, const std::string&,
                                                     const std::string&, std::string&, std::string&, std::string,
                                                     const std::string&, const std::string&) {
    // The same print goes out whatever the command is; getRapidJsonValue looks for the mode and
    // port of these settings.
    return {"print,/app/ntrip/caster:on\r\n"};
}

void AbstractBase::getRapidJsonValue(TDocument& doc, TValue& value) {
    const std::string v = getValue();
    const std::size_t mode = v.find("mode=");
    if (mode == std::string::npos) return getInvalidRapidJsonValue(doc, value);
    const std::size_t modeEnd = v.find(',', mode + 5);
    // The mode has to be followed by a comma and be exactly "on"; with any other mode no page is
    // fetched.
    if (modeEnd == std::string::npos || v.substr(mode + 5, modeEnd - mode - 5) != "on") {
        return getInvalidRapidJsonValue(doc, value);
    }
    std::size_t search = 0;
    for (;;) {
        const std::size_t port = v.find("port=", search);
        if (port == std::string::npos) return getInvalidRapidJsonValue(doc, value);
        // The receiver prints its caster settings sorted by key: the port closes its group with
        // "}" rather than ",".
        const std::size_t end = v.find_first_of(",}", port + 5);
        if (end == std::string::npos) return getInvalidRapidJsonValue(doc, value);
        // Moves past this port before it is judged, so that skipping a bad one cannot find it
        // again. In {mode=on,port=0,port=2101} the 0 is passed over and 2101 is used.
        search = end;
        const std::string text = v.substr(port + 5, end - port - 5);
        std::int32_t number = 0;
        if (!toInt(text, number) || number < 1 || number > 65535) continue;
        const std::string url = "http://" + m_host + ":" + text + "/admin?mode=" + getUrl();
        std::string page;
        if (!readPage(url, page))
            return getInvalidRapidJsonValue(doc, value);
        return getRapidJsonValueFromHtml(doc, value, page);
    }
}

std::string AbstractBase::getCalderDateString(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    // Month names are matched in the stream's locale; the classic one accepts the English
    // abbreviations whatever the program's global locale is. Mar, for example, comes out as 03.
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%d/%b/%Y:%H:%M:%S");
    // Only a text of the caster's form is a date; any other stays as it is.
    if (in.fail()) return text;
    char buf[40];
    if (std::strftime(buf, sizeof buf, "%FT%T", &tm) == 0) return text;
    return buf;
}

// Builds an ISO 8601 duration: "1 days, 2 hours, 3 minutes and 4 seconds" becomes P1DT2H3M4S, and
// "5 minutes and 6 seconds" becomes PT5M6S. timeFlag records that the T has been written. A piece
// that is not two words returns the text unchanged, while two words with another unit are left
// out.
std::string AbstractBase::getCalderTimeString(const std::string& text) {
    std::string out = "P";
    bool timeFlag = false;
    for (auto piece : splitRegex(text, ", +|and")) {
        // Splitting at "and" leaves a space on the piece, which splitSpaces would turn into an
        // extra empty part.
        boost::trim(piece);
        const auto parts = splitSpaces(piece);
        if (parts.size() != 2) return text;
        const std::string& unit = parts[1];
        if (unit == "days") {
            out += parts[0] + "DT";
            timeFlag = true;
        } else if (unit == "hours" || unit == "minutes" || unit == "seconds") {
            if (!timeFlag) out += "T";
            out += parts[0] + (unit == "hours" ? "H" : unit == "minutes" ? "M" : "S");
            timeFlag = true;
        }
    }
    return out;
}

// Line beginnings, in step with m_htmlJsonKeyVector: the same index gives the JSON name.
// getRapidJsonValueFromHtml also picks the conversion by index and getInvalidRapidJsonValue its
// default, so inserting or moving an entry means changing all four places.
const std::vector<std::string> Statistics::m_htmlLineStartVector{"default port",
                                                                 "uptime",
                                                                 "Admins",
                                                                 "Sources",
                                                                 "Listeners",
                                                                 "Displaying server statistic",
                                                                 "Total KBytes read",
                                                                 "Total KBytes written",
                                                                 "Number of source connects",
                                                                 "Number of client connects",
                                                                 "Average listener time",
                                                                 "Average listener transfer",
                                                                 "Average source connect time",
                                                                 "Average source transfer"};
const std::vector<std::string> Statistics::m_htmlJsonKeyVector{"defaultPort",
                                                               "uptime",
                                                               "admins",
                                                               "sources",
                                                               "listeners",
                                                               "lastSync",
                                                               "totalKBytesRead",
                                                               "totalKBytesWritten",
                                                               "numberOfSourceConnects",
                                                               "numberOfClientConnects",
                                                               "averageListenerTime",
                                                               "averageListenerKBytesTransfered",
                                                               "averageSourceConnectTime",
                                                               "averageSourceKBytesTransfered"};

std::int32_t Statistics::getVectorIndex(const std::string& line) const {
    // Matches at the start of the line and takes the first entry that fits. A line shorter than an
    // entry simply differs from it, and -1 stands for no match.
    for (std::size_t i = 0; i < m_htmlLineStartVector.size(); ++i) {
        if (line.compare(0, m_htmlLineStartVector[i].size(), m_htmlLineStartVector[i]) == 0) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// Port and uptime share the head of the page and are cut out first, each search starting where the
// last one ended. If one is missing, the object is left with the members added so far. The
// remaining lines may come in any order.
void Statistics::getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) {
    value.SetObject();
    const std::size_t port = page.find("default port ");
    if (port == std::string::npos) return;
    const std::size_t comma = page.find(',', port);
    if (comma == std::string::npos) return;
    addNumber(doc, value, m_htmlJsonKeyVector[0], page.substr(port + 13, comma - port - 13));
    const std::size_t uptime = page.find("uptime: ", comma);
    if (uptime == std::string::npos) return;
    const std::size_t lineEnd = page.find("<br>\r\n", uptime);
    if (lineEnd == std::string::npos) return;
    addString(doc, value, m_htmlJsonKeyVector[1], getCalderTimeString(page.substr(uptime + 8, lineEnd - uptime - 8)));
    std::string body = page.substr(lineEnd + 4);
    // Line ends are removed so that each piece between <br> tags starts with its label, as
    // getVectorIndex requires.
    boost::erase_all(body, "\r");
    boost::erase_all(body, "\n");
    std::vector<std::string> lines;
    boost::split_regex(lines, body, boost::regex("<br>"));
    for (const auto& line : lines) {
        const std::int32_t i = getVectorIndex(line);
        if (i < 0) continue;
        const std::string& name = m_htmlJsonKeyVector[static_cast<std::size_t>(i)];
        // Admins, sources and listeners have their number in brackets: "Sources (3)" gives 3. A
        // line without a proper pair is skipped and its member is absent.
        if (i >= 2 && i <= 4) {
            const std::size_t open = line.find('(');
            const std::size_t close = line.find(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            addNumber(doc, value, name, line.substr(open + 1, close - open - 1));
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string rest = line.substr(colon + 2);
        if (i == 5) {
            addValue(doc, value, name, rest, Kind::date);
        } else if (i == 10 || i == 12) {
            addValue(doc, value, name, rest, Kind::duration);
        } else {
            // Drops a unit after the number, so "12 KBytes" gives 12. Without a space the whole
            // rest is used, and a fraction such as 3.5 becomes null in addNumber.
            addNumber(doc, value, name, rest.substr(0, rest.find(' ')));
        }
    }
}

// Gives the full set of members as strings, the counts included, whereas a parsed page gives its
// counts as integers. values is read by the index of m_htmlJsonKeyVector and must not be shorter.
void Statistics::getInvalidRapidJsonValue(TDocument& doc, TValue& value) {
    static const char* const values[] = {"0", "0d00h00m00s", "0", "0", "0", "none", "0", "0", "0", "0",
                                         "0d00h00m00s", "0", "0d00h00m00s", "0"};
    value.SetObject();
    for (std::size_t i = 0; i < m_htmlJsonKeyVector.size(); ++i) addString(doc, value, m_htmlJsonKeyVector[i], values[i]);
}

// Labels are matched exactly, case included; a field whose label is not listed here is left out of
// the object.
const std::map<std::string, std::string> Clients::m_htmlToJsonKeyMap{
    {"Bytes written", "bytesWritten"}, {"Connected for", "connectedFor"}, {"Errors", "errors"},
    {"Host", "host"},                  {"IP", "ipAddress"},               {"Id", "id"},
    {"Mountpoint", "mountPoint"},      {"Type", "type"},                  {"User", "userName"},
    {"User agent", "userAgent"}};

// Each complete <li> item becomes one object, and inside it each [label: text] field one member.
// An item without a known field still adds an empty object, so the array has one entry per item.
void Clients::getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) {
    static const std::map<std::string, Kind> kinds{{"bytesWritten", Kind::number}, {"connectedFor", Kind::duration},
                                                   {"errors", Kind::number},       {"id", Kind::number}};
    value.SetArray();
    std::size_t search = 0;
    for (;;) {
        const std::size_t open = page.find("<li>", search);
        if (open == std::string::npos) break;
        const std::size_t close = page.find("</li>", open);
        if (close == std::string::npos) break;
        search = close;
        const std::string item = page.substr(open, close + 5 - open);
        TValue object(rapidjson::kObjectType);
        std::size_t at = 0;
        for (;;) {
            const std::size_t l = item.find('[', at);
            if (l == std::string::npos) break;
            const std::size_t r = item.find(']', l);
            if (r == std::string::npos) break;
            at = r;
            const std::string field = item.substr(l + 1, r - l - 1);
            // The mountpoint field has a space and no colon after its label: "Mountpoint ABC" and
            // "Id: 12" both split into two parts. A field whose text contains the separator again
            // gives more parts and is skipped.
            const auto parts = field.compare(0, 10, "Mountpoint") == 0 ? splitSpaces(field) : splitRegex(field, ": ");
            if (parts.size() != 2) continue;
            const auto label = m_htmlToJsonKeyMap.find(parts[0]);
            if (label == m_htmlToJsonKeyMap.end()) continue;
            const auto kind = kinds.find(label->second);
            // Labels without an entry in kinds are written as strings.
            addValue(doc, object, label->second, parts[1], kind == kinds.end() ? Kind::string : kind->second);
        }
        value.PushBack(object, doc.GetAllocator());
    }
}

void Clients::getInvalidRapidJsonValue(TDocument&, TValue& value) { value.SetArray(); }

// Names of the table columns from left to right. Name, kind and cell are paired by index in
// getRapidJsonValueFromHtml, so the order here must follow both the page and the kinds array.
const std::vector<std::string> Servers::m_htmlJsonKeyVector{"mountPoint",    "id",           "host",       "sourceAgent",
                                                            "timeOfConnect", "ipAddress",    "clients",    "kbytesRead",
                                                            "kbytesWritten", "clientConnections", "connectedFor"};

void Servers::getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) {
    static const Kind kinds[] = {Kind::string, Kind::number, Kind::string, Kind::string, Kind::date,    Kind::string,
                                 Kind::number, Kind::number, Kind::number, Kind::number, Kind::duration};
    value.SetArray();
    std::size_t search = 0;
    bool heading = true;
    for (;;) {
        const std::size_t open = page.find("<tr><td>", search);
        if (open == std::string::npos) break;
        const std::size_t close = page.find("</td></tr>", open);
        if (close == std::string::npos) break;
        search = close;
        // The first row that matches holds the column titles and not a server, so it is passed
        // over.
        if (heading) {
            heading = false;
            continue;
        }
        const auto cells = splitRegex(page.substr(open + 8, close - open - 8), "</td><td>");
        // A row with another number of cells cannot be paired with the names and is dropped whole,
        // which also keeps the loop below within cells.
        if (cells.size() != 11) continue;
        TValue object(rapidjson::kObjectType);
        for (std::size_t i = 0; i < 11; ++i) addValue(doc, object, m_htmlJsonKeyVector[i], cells[i], kinds[i]);
        value.PushBack(object, doc.GetAllocator());
    }
}

// An unreadable page gives the same empty array as a page that lists no servers.
void Servers::getInvalidRapidJsonValue(TDocument&, TValue& value) { value.SetArray(); }

}  // namespace ntrip::caster::monitor
