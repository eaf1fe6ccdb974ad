// One listening door of calder's HTTP or WebSocket server on its I/O context: a TCP port, or a Unix
// socket in a folder that only our account and the front web server's workers may enter (the form
// the front server dials: nothing of another account can stand there). A TCP port is a name any
// account can take while calder is down: one another program holds costs only this door. The
// first failure is said once at warning level, the door is bound again every retry interval on the
// context's timer without a word, and once it is ours that is said too; the server runs on
// meanwhile, its other door serving.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace socketadapter {

class HeldListener {
  public:
    using Socket = boost::asio::generic::stream_protocol::socket;
    using OnAccept = std::function<void(Socket)>;
    using OnAcceptError = std::function<void(const boost::system::error_code&)>;

    struct Where {
        // Names the door in log lines: "calder's HTTP server port 127.0.0.1:9003".
        std::string door;
        // A TCP door: address and port (0: the system's choice).
        std::string address;
        unsigned short port = 0;
        // A Unix door in place of a TCP one: its path. Its folder is made private (see below).
        std::string path;
        // The group (besides our account) that may reach a Unix door: the folder and the socket
        // are given to it when we may do so; empty, or not ours to give: our account alone.
        std::string group;
        bool reuseAddress = true;
        int backlog = 4096;
        // Each accepted connection on a strand of its own (a context run by several threads).
        bool strandPerConnection = false;
        // A TCP door whose peers on this machine are trusted by their address: a connection from
        // an address of this machine is taken only when the kernel names our own account as its
        // dialler; another account's is closed with one line a stretch.
        bool ownLocalPeersOnly = false;
    };

    // Accepted connections go to onAccept, on the context; an accept that fails (no descriptor)
    // to onAcceptError, after which the door accepts again shortly.
    HeldListener(boost::asio::io_context& io, Where where, std::chrono::milliseconds retry, OnAccept onAccept,
                 OnAcceptError onAcceptError = {});
    ~HeldListener();
    HeldListener(const HeldListener&) = delete;
    HeldListener& operator=(const HeldListener&) = delete;

    // Tries to bind now (on the calling thread, before the context runs, or on the context) and
    // keeps trying on the context's timer; accepting starts once the door is held.
    void open();
    // On the context: no more accepts or tries.
    void close();
    bool held() const;
    // The TCP port bound; 0 before, and for a Unix door.
    unsigned short port() const;

    struct State;

  private:
    std::shared_ptr<State> m_state;
};

// Makes the folder of a Unix door ours and closed to others: mode 0700, or 0750 with the group
// when the group is given and we may give it (as root); an existing one is taken only when it is
// a folder of ours (no link). False, with the reason, when it cannot be had.
bool privateSocketFolder(const std::string& folder, const std::string& group, std::string& why);

}  // namespace socketadapter
