// The "http" API: the service's own HTTP server (Boost.Beast) on 127.0.0.1, for use without a
// front server. Each connection gets a thread; page requests run there with the connection's own
// applications, the asynchronous ones on the event thread as with FastCGI.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <future>
#include <list>
#include <stdexcept>
#include <thread>

#include "framework/Log.h"
#include "framework/Service.h"

namespace orvelle::framework {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// The FastCGI name of a request header.
std::string cgiName(beast::string_view header) {
    std::string key = "HTTP_";
    for (const char c : header)
        key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

int Service::openHttpListener() const {
    const std::string ip = _settings.getString("service.ip", "127.0.0.1");
    const int port = _settings.getInt("service.port", 8080);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + ip + ":" + std::to_string(port));
    }
    return fd;
}

void Service::serveHttpConnection(int fd) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.assign(tcp::v4(), ::dup(fd));
    beast::flat_buffer buffer;
    std::map<const void*, std::unique_ptr<Application>> apps;
    for (;;) {
        beast::error_code ec;
        http::request_parser<http::buffer_body> parser;
        parser.body_limit(kMultipartLimit);
        http::read_header(socket, buffer, parser, ec);
        if (ec)
            return;
        const auto& head = parser.get();
        Context context;
        Request& r = context.request;
        r.method = std::string(head.method_string());
        const std::string target(head.target());
        const auto question = target.find('?');
        r.path = urlDecode(target.substr(0, question), false);
        r.query = question == std::string::npos ? std::string() : target.substr(question + 1);
        r.environment["REQUEST_METHOD"] = r.method;
        r.environment["REQUEST_URI"] = target;
        r.environment["QUERY_STRING"] = r.query;
        for (const auto& field : head) {
            const std::string name = cgiName(field.name_string());
            if (name == "HTTP_CONTENT_TYPE")
                r.environment["CONTENT_TYPE"] = std::string(field.value());
            else if (name == "HTTP_CONTENT_LENGTH")
                r.environment["CONTENT_LENGTH"] = std::string(field.value());
            else
                r.environment[name] = std::string(field.value());
        }
        // The login's bounds per client address see the peer (the front web server's, behind it).
        beast::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        r.environment["REMOTE_ADDR"] = peerError ? std::string() : peer.address().to_string();
        r.contentType = r.environment["CONTENT_TYPE"];
        r.get = parseUrlEncoded(r.query);
        const auto length = parser.content_length();
        const bool loggedIn = checkLoginBeforeBody(context);
        const int refused = !loggedIn
                                ? 401
                                : readBody(r, length ? *length : (parser.is_done() ? 0 : kMultipartLimit),
                                           [&](char* out, std::size_t n) -> long {
                                               if (parser.is_done())
                                                   return 0;
                                               parser.get().body().data = out;
                                               parser.get().body().size = n;
                                               beast::error_code e;
                                               http::read(socket, buffer, parser, e);
                                               if (e == http::error::need_buffer)
                                                   e = {};
                                               if (e)
                                                   return -1;
                                               return static_cast<long>(n - parser.get().body().size);
                                           });
        bool keep = head.keep_alive();
        if (!loggedIn) {
            keep = false;  // the body was not read
        } else if (refused != 0) {
            context.response.status = refused;
            context.response.body = std::to_string(refused) + "\n";
            keep = false;  // the rest of the body was not read
        } else if (isAsynchronous(r.path)) {
            // On the event thread, as the FastCGI service does.
            std::promise<void> done;
            postToEventLoop(context, [&done] { done.set_value(); });
            done.get_future().wait();
        } else {
            handleOrFail(context, &apps);
        }
        http::response<http::string_body> reply;
        reply.result(static_cast<unsigned>(context.response.status));
        reply.version(head.version());
        bool typed = false;
        for (const auto& [n, v] : context.response.headers()) {
            reply.set(n, v);
            typed = typed || n == "Content-Type";
        }
        if (!typed)
            reply.set(http::field::content_type, "text/html; charset=utf-8");
        reply.body() = std::move(context.response.body);
        reply.keep_alive(keep);
        reply.prepare_payload();
        http::write(socket, reply, ec);
        if (ec || !keep)
            return;
    }
}

void Service::runHttp() {
    const int listener = openHttpListener();
    std::thread events([this] { eventLoop(); });
    std::thread lane = startLane();
    std::list<std::thread> connections;
    std::mutex openMutex;
    std::vector<int> open;
    while (!_stopping.load()) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(openMutex);
            open.push_back(fd);
        }
        connections.emplace_back([this, fd, &openMutex, &open] {
            try {
                serveHttpConnection(fd);
            } catch (const std::exception& e) {
                log::error("orvelle", std::string("HTTP connection failed: ") + e.what());
            }
            std::lock_guard<std::mutex> lock(openMutex);
            open.erase(std::find(open.begin(), open.end(), fd));
            ::close(fd);
        });
    }
    if (!_stopping.load())
        endedByItself("the HTTP listener");
    ::close(listener);
    {
        // Idle keep-alive connections end now; a reply being made (the request that asked for the
        // stop, such as a firmware upload's progress page) is still written.
        std::lock_guard<std::mutex> lock(openMutex);
        for (const int fd : open)
            ::shutdown(fd, SHUT_RD);
    }
    for (auto& t : connections)
        t.join();
    endEventLoop();
    events.join();
    if (lane.joinable())
        lane.join();
    if (_ended)
        throw std::runtime_error("the HTTP listener ended; the program ends so that it is started again");
}

}  // namespace orvelle::framework
