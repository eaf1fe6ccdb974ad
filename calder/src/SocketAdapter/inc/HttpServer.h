// The HTTP server under CHTTPManager, over Boost.Beast: a table of routes (regular expressions kept
// in the byte order of their texts, each matched against the whole path) and default handlers by
// method, all run on the one thread that runs start. Each request gets an HttpSession of its own;
// the connection reads its next request once that session has been let go with its answer
// written and its body read, and is closed otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

class HttpSession;

class HttpServer {
  public:
    using Handler = std::function<void(const std::shared_ptr<HttpSession>&)>;
    using ErrorHandler =
        std::function<void(const std::shared_ptr<HttpSession>&, const boost::system::error_code&)>;
    // Runs before any handler once a head is read; false: it has answered, the connection closes.
    using Gate = std::function<bool(const std::shared_ptr<HttpSession>&)>;

    struct Config {
        unsigned short port = 80;
        // Empty: every local address.
        std::string address;
        std::chrono::seconds headTimeout{5};
        std::chrono::seconds contentTimeout{300};
        bool reuseAddress = true;
        // The TCP door (address and port above); off: only the Unix door.
        bool tcp = true;
        // A Unix door beside it (empty: none), in a folder of ours, reachable by our account and
        // the group (the front web server's workers).
        std::string socketPath;
        std::string socketGroup;
        // How often a door another program holds is tried again.
        std::chrono::milliseconds bindRetry{3000};
        // A body of at most this many bytes is in the session's buffer before the handler runs;
        // a larger one is still on the connection.
        std::size_t maxReadBody = 10485760;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    Config config;
    ErrorHandler onError;
    Gate gate;

    // Throws on a pattern that is not a regular expression.
    void resource(const std::string& pattern, const std::string& method, Handler handler);
    void defaultResource(const std::string& method, Handler handler);

    // Binds, listens and runs the server on the calling thread until stop. A door that cannot be
    // bound (a port another program holds) is said once and tried again every bindRetry while the
    // server runs, the other door serving meanwhile. A handler that throws gets its request answered 500
    // (unless it had queued an answer) and its connection closed; one of its later steps that throws gets the
    // connection closed. The server goes on either way.
    void start();
    // Lets a running handler return, then closes the listener and every connection; start returns.
    void stop();
    // Ends start() without closing anything, as a failure of its thread would.
    void abandon();
    // The TCP port listened on; 0 until start has bound it.
    unsigned short boundPort() const;

    struct State;

  private:
    std::shared_ptr<State> m_state;
};
