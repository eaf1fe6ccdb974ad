// The web back end's start-up: configuration, folders, the receiver link, and an orderly stop.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace zek {
class config;
}
class TOLKAdapter;
class Dispatcher;
class PositionInTimeManager;
class CHTTPManager;
class CWSManager;

namespace zek::rweb {

class Calder {
  public:
    explicit Calder(const zek::config& config);
    ~Calder();

    // Removes the update folder (never one that holds the configuration, users, password or
    // log file, nor the root) and creates the folders of the users and log files.
    static void prepareFolders(const zek::config& config);
    // Starts what is built: the settings object, the receiver link, the dispatcher and its
    // request managers, and the HTTP server on a thread of its own.
    void operator()();
    // Stops the HTTP server (no new requests), then the receiver link and the dispatcher's
    // managers, and waits for their threads.
    void stopManagers();

    TOLKAdapter* adapter() { return m_adapter.get(); }
    Dispatcher* dispatcher() { return m_dispatcher.get(); }
    // Until the configuration API routes its URLs, its handlers are reached here.
    PositionInTimeManager* positionInTime() { return m_positionInTime.get(); }
    CHTTPManager* http() { return m_http.get(); }

  private:
    const zek::config& m_config;
    // Destroyed last: requests that the link's timers still hold keep its connections until the
    // link's I/O context goes.
    std::unique_ptr<CHTTPManager> m_http;
    // The receiver link's own I/O context, run by its thread.
    boost::asio::io_context m_linkIo;
    std::unique_ptr<TOLKAdapter> m_adapter;
    std::unique_ptr<Dispatcher> m_dispatcher;
    // Collects through the dispatcher's message manager: it goes before the dispatcher stops.
    std::unique_ptr<PositionInTimeManager> m_positionInTime;
    std::thread m_linkThread;
    std::thread m_httpThread;
    // Serves WebSocket clients on its own thread; released after the dispatcher, whose requests
    // may still hold its connections.
    std::unique_ptr<CWSManager> m_wsManager;
    std::thread m_wsThread;
};

}  // namespace zek::rweb
