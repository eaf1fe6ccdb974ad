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

namespace zek::rweb {

class Calder {
  public:
    explicit Calder(const zek::config& config);
    ~Calder();

    // Removes the update folder (never one that holds the configuration, users, password or
    // log file, nor the root) and creates the folders of the users and log files.
    static void prepareFolders(const zek::config& config);
    // Starts what is built: the settings object, the receiver link, the dispatcher and its
    // request managers.
    void operator()();
    // Stops the dispatcher's managers, then the receiver link, and waits for its thread.
    void stopManagers();

    TOLKAdapter* adapter() { return m_adapter.get(); }
    Dispatcher* dispatcher() { return m_dispatcher.get(); }

  private:
    const zek::config& m_config;
    // The receiver link's own I/O context, run by its thread.
    boost::asio::io_context m_linkIo;
    std::unique_ptr<TOLKAdapter> m_adapter;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::thread m_linkThread;
};

}  // namespace zek::rweb
