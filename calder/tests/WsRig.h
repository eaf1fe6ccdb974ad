// A WebSocket connection to a CWSInterface in this process, behind a Dispatcher whose managers
// answer every request at once with its body: each message sent gets exactly one answer (an
// answer, a refusal or an authentication error). For the fuzz target and the benchmarks.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "ClientRequest.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "IParser.h"
#include "SocketHarness.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalClientRequest.h"
#include "UserManagement.h"
#include "config/config.h"

namespace wsrig {

class NoParser : public IParser {
  public:
    std::string parseData(const std::string& a, const std::string&) override { return a; }
};

// A link that takes every line and answers none.
class QuietLink : public IFirmwareAdapter {
  public:
    QuietLink() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
    ~QuietLink() override {
        work.reset();
        io.stop();
        runner.join();
    }
    boost::asio::io_context& getIOService() override { return io; }
    int getStatus() override { return 4; }
    int pushRequest(const std::string&, bool) override { return 4; }
    ConnectionAdapter* getConnectionAdapter() override { return nullptr; }
    IParser* getParser() override { return &parser; }
    std::vector<std::string> getAddress() override { return {}; }
    void setAddress(std::string, std::string, std::string) override {}
    NoParser parser;

  private:
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
};

// Answers each request with its own body, on the thread that dispatched it; `before`, when set,
// sees each body first (and may throw, as a failing manager would).
class Echo : public IRequestManager {
  public:
    using Before = std::function<void(const std::string& body)>;
    Echo(TemplateManager& templates, const Before* before = nullptr)
        : IRequestManager(templates), m_before(before) {}
    bool addClientRequest(std::shared_ptr<ClientRequest> r) override {
        const std::string body = r->getJson()->body();
        if (m_before != nullptr && *m_before)
            (*m_before)(body);
        r->getInterface()->send(body.empty() ? "null" : body, r->getUrl(true), Permission::eptGet);
        return true;
    }
    bool addClientRequest(std::shared_ptr<TerminalClientRequest> r) override {
        r->getInterface()->send("null", "", Permission::eptPost);
        return true;
    }
    using IRequestManager::addClientRequest;

  private:
    const Before* m_before;
};

// The settings and a Dispatcher of Echo managers, with the session "RIG" registered; more
// settings lines may be given.
struct Backend {
    explicit Backend(const std::string& settings = "") {
        dir = std::filesystem::temp_directory_path() / ("wsrig-" + std::to_string(::getpid()));
        for (const char* d : {"fields", "templates", "messages", "message_templates"}) {
            std::filesystem::create_directories(dir / d);
        }
        std::ofstream(dir / "calder.conf") << "[folders]\nroot = " << dir.string()
                                           << "\nbasic_fields = fields\ntemplates = templates\nbasic_messages = "
                                              "messages\nmessage_templates = message_templates\n[log]\nseverity=error\n"
                                           << "[files]\npassword_location = " << (dir / "password").string()
                                           << "\n[params]\nadmin_password = x\n"
                                           << settings;
        // A stored password that is not the default: requests are served.
        std::ofstream(dir / "password") << "0123456789abcdef0123456789abcdef";
        const std::string path = (dir / "calder.conf").string();
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(&config);
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        for (auto type : {Template::ettMessage, Template::ettParameter, Template::ettStdTerminal,
                          Template::ettExclTerminal, Template::ettConfiguration, Template::ettImportExport,
                          Template::ettModem}) {
            dispatcher->addManager(type, new Echo(*templates, &before));
        }
        UserManagement::instance()->registerSession("RIG");
    }
    ~Backend() {
        dispatcher->stopDispatcher();
        dispatcher.reset();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    // Set before any request comes: the managers read it on the server's thread.
    Echo::Before before;
    zek::config config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
};

// A WebSocket client of the given port with the given Cookie (none when empty).
inline void connect(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws, unsigned short port,
                    const std::string& cookie = "User=token:RIG") {
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(boost::beast::websocket::stream_base::decorator([cookie](boost::beast::websocket::request_type& req) {
        if (!cookie.empty()) req.set(boost::beast::http::field::cookie, cookie);
    }));
    ws.handshake("127.0.0.1", "/");
}

// Sends one message and returns the one answer it gets.
inline std::string roundTrip(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
                             const std::string& message, bool binary = false) {
    ws.binary(binary);
    ws.write(boost::asio::buffer(message));
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
}

// The Backend behind the test servers' upgrade, and one client connected to it.
struct Rig : Backend {
    Rig() {
        server = std::make_unique<WsHarness>(dispatcher.get());
        connect(client, server->port());
    }
    ~Rig() {
        boost::system::error_code ec;
        client.next_layer().close(ec);
        server.reset();
    }
    std::string roundTrip(const std::string& message, bool binary = false) {
        return wsrig::roundTrip(client, message, binary);
    }

    std::unique_ptr<WsHarness> server;
    boost::asio::io_context clientIo;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> client{clientIo};
};

}  // namespace wsrig
