// The web back end's start-up: configuration, folders, the receiver link, and an orderly stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ServerLoop.h"

namespace zek {
class config;
}
class TOLKAdapter;
class Dispatcher;
class CHTTPManager;
class CWSManager;

namespace zek::rweb {

class Calder {
  public:
    // ended: called on the thread of a server (the HTTP or WebSocket server, the receiver link)
    // that ended before stopManagers, with why; the program is to end then, so that its monitor
    // starts it again.
    explicit Calder(const zek::config& config, zek::calder::ServerThread::Ended ended = {});
    ~Calder();

    // Removes the update folder (never one that holds the configuration, users, password or
    // log file, nor the root) and creates the folders of the users and log files.
    static void prepareFolders(const zek::config& config);
    // Raises the soft limit of open descriptors to the hard one; the limit now in force.
    static std::uint64_t raiseDescriptorLimit();
    // Starts what is built: the settings object, the receiver link, the dispatcher and its
    // request managers, and the HTTP and WebSocket servers on threads of their own.
    void operator()();
    // Stops the HTTP and WebSocket servers (no new requests), then the receiver link and the dispatcher's
    // managers, and waits for their threads.
    void stopManagers();
    // Ends one server's thread as a failure would ("http", "ws" or "link"), for the tests of what
    // follows.
    void endServer(const std::string& name);

    TOLKAdapter* adapter() { return m_adapter.get(); }
    Dispatcher* dispatcher() { return m_dispatcher.get(); }
    CHTTPManager* http() { return m_http.get(); }

  private:
    const zek::config& m_config;
    const zek::calder::ServerThread::Ended m_ended;
    // Destroyed last: requests that the link's timers still hold keep its connections until the
    // link's I/O context goes.
    std::unique_ptr<CHTTPManager> m_http;
    // Serves WebSocket clients on its own thread; destroyed last for the same reason.
    std::unique_ptr<CWSManager> m_wsManager;
    // The receiver link's own I/O context, run by its thread.
    boost::asio::io_context m_linkIo;
    std::unique_ptr<TOLKAdapter> m_adapter;
    std::unique_ptr<Dispatcher> m_dispatcher;
    zek::calder::ServerThread m_linkThread;
    zek::calder::ServerThread m_httpThread;
    zek::calder::ServerThread m_wsThread;
};

}  // namespace zek::rweb
