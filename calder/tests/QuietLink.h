// A receiver link that takes every line and never answers, its I/O context on a thread of its own.
#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "IFirmwareAdapter.h"
#include "IParser.h"

class NullParser : public IParser {
  public:
    std::string parseData(const std::string&, const std::string&) override { return {}; }
};

class QuietLink : public IFirmwareAdapter {
  public:
    QuietLink() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
    ~QuietLink() override { stop(); }
    // Called before the managers are deleted, as calder does: a finish notification posted late
    // must not reach a deleted manager.
    void stop() {
        work.reset();
        io.stop();
        if (runner.joinable()) runner.join();
    }
    boost::asio::io_context& getIOService() override { return io; }
    int getStatus() override { return status; }
    ConnectionAdapter* getConnectionAdapter() override { return nullptr; }
    IParser* getParser() override { return &parser; }
    std::vector<std::string> getAddress() override { return {}; }
    void setAddress(std::string, std::string, std::string) override {}
    // Waits until everything posted before has run.
    void drain() {
        std::promise<void> done;
        boost::asio::post(io, [&] { done.set_value(); });
        done.get_future().wait();
    }
    NullParser parser;
    std::atomic<int> status{4};

  private:
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
};

// A quiet link that keeps the lines handed to it and answers each with its status.
class LineLink : public QuietLink {
  public:
    int pushRequest(const std::string& text, bool) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(text);
        return status;
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};
