// A receiver link on a thread of its own, reading its settings from a file, with a record of its
// connection signal, its replies and its messages.
#pragma once

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Configurator.h"
#include "TOLKAdapter.h"
#include "config/config.h"

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class LinkUnderTest {
  public:
    ~LinkUnderTest() {
        stop();
        link.reset();
        io.reset();
        Configurator::instance().set_config(nullptr);
    }

    // The settings file becomes the settings object's configuration (its cache emptied).
    void configure(const std::string& confPath) {
        auto next = std::make_unique<zek::config>();
        const char* argv[] = {"calder", "--config", confPath.c_str()};
        next->init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(next.get());
        config = std::move(next);
        Configurator::instance().set_firmware_version("");
    }

    void start() {
        stop();
        link.reset();
        connected = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            replyList.clear();
            messageList.clear();
        }
        // A fresh context for each link: handlers of an ended one must never run.
        io = std::make_unique<boost::asio::io_context>();
        link = std::make_unique<TOLKAdapter>(*io, false);
        link->m_connectionSignal.connect([this] { ++connected; });
        link->getParser()->m_replySignal.connect([this](ReceiverResponse::Response r) {
            std::lock_guard<std::mutex> guard(lock);
            replyList.push_back(std::move(r));
        });
        link->getParser()->m_messageSignal.connect([this](ReceiverResponse::Response r) {
            std::lock_guard<std::mutex> guard(lock);
            messageList.push_back(std::move(r));
        });
        ended = false;
        // A handler's exception that ends the link's loop is a failure to see, not a crash.
        runner = std::thread([this] {
            try {
                link->start();
            } catch (...) {
                ended = true;
            }
        });
    }

    // Shuts the link down and waits for its thread; the link object stays for questions.
    void stop() {
        if (link) link->shutdown();
        if (runner.joinable()) runner.join();
    }

    int status() const { return link ? link->getStatus() : -1; }
    bool waitStatus(int wanted, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitFor([&] { return status() == wanted; }, limit);
    }

    std::vector<ReceiverResponse::Response> replies() {
        std::lock_guard<std::mutex> guard(lock);
        return replyList;
    }
    // The messages of one identifier ("rvs/PV"), or all of them.
    std::vector<ReceiverResponse::Response> messages(const std::string& id = {}) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<ReceiverResponse::Response> out;
        for (const auto& m : messageList) {
            if (id.empty() || m.sgsId == id) out.push_back(m);
        }
        return out;
    }
    // The messages from the index given on (all identifiers), for a poll that takes only the new ones.
    std::vector<ReceiverResponse::Response> messagesFrom(std::size_t from) {
        std::lock_guard<std::mutex> guard(lock);
        if (from >= messageList.size()) return {};
        return {messageList.begin() + static_cast<std::ptrdiff_t>(from), messageList.end()};
    }
    std::size_t replyCount() {
        std::lock_guard<std::mutex> guard(lock);
        return replyList.size();
    }
    // Counted in place: waits poll it, and a copy of every message at each poll grew with the replay.
    std::size_t messageCount(const std::string& id = {}) {
        std::lock_guard<std::mutex> guard(lock);
        if (id.empty()) return messageList.size();
        return static_cast<std::size_t>(
            std::count_if(messageList.begin(), messageList.end(), [&](const auto& m) { return m.sgsId == id; }));
    }

    std::unique_ptr<TOLKAdapter> link;
    std::atomic<int> connected{0};
    // Its thread ended by an exception.
    std::atomic<bool> ended{false};

  private:
    std::unique_ptr<zek::config> config;
    std::unique_ptr<boost::asio::io_context> io;
    std::thread runner;
    std::mutex lock;
    std::vector<ReceiverResponse::Response> replyList;
    std::vector<ReceiverResponse::Response> messageList;
};
