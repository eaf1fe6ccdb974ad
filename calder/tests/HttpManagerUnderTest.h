// calder's HTTP server on a free loopback port (service.http_port 0) in front of a Dispatcher
// whose receiver link takes every line and never answers. Start it once the settings are loaded.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "CHTTPManager.h"
#include "Dispatcher.h"
#include "QuietLink.h"
#include "TemplateManager/TemplateManager.h"

class HttpManagerUnderTest {
  public:
    ~HttpManagerUnderTest() { stop(); }
    // False when the server does not listen within 60 s.
    bool start() {
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        http = std::make_unique<CHTTPManager>(dispatcher.get());
        http->configureServer();
        runner = std::thread([this] { http->start(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (http->boundPort() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // As calder stops: the server, then the link, then the managers.
    void stop() {
        if (http) {
            http->stop();
            runner.join();
            http.reset();
        }
        link.stop();
        if (dispatcher) dispatcher->stopDispatcher();
        dispatcher.reset();
        templates.reset();
    }
    unsigned short port() const { return http->boundPort(); }

    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<CHTTPManager> http;

  private:
    std::thread runner;
};
