#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace testsupport {

// Collects the lines of one diagnostic logger, at trace level, while it lives.
class LogCapture {
  public:
    explicit LogCapture(const std::string& loggerName)
        : logger(Poco::Logger::get(loggerName)), previous(logger.getChannel(), true), level(logger.getLevel()) {
        channel = new Channel;
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture() {
        logger.setChannel(previous);
        logger.setLevel(level);
        // A logging thread may still be inside log() on this channel: it lives until the process ends.
        static std::mutex retiredMutex;
        static std::vector<Poco::AutoPtr<Channel>> retired;
        std::lock_guard<std::mutex> g(retiredMutex);
        retired.push_back(channel);
    }
    std::string all() {
        std::lock_guard<std::mutex> g(channel->mutex);
        return channel->text;
    }
    // Called with each line as it is logged, on the logging thread, before the call returns.
    void onLine(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> g(channel->mutex);
        channel->hook = std::move(hook);
    }
    std::size_t count(const std::string& part) {
        const std::string text = all();
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

  private:
    struct Channel : Poco::Channel {
        void log(const Poco::Message& m) override {
            std::function<void(const std::string&)> h;
            {
                std::lock_guard<std::mutex> g(mutex);
                text += m.getText() + "\n";
                h = hook;
            }
            if (h)
                h(m.getText());
        }
        std::mutex mutex;
        std::string text;
        std::function<void(const std::string&)> hook;
    };
    Poco::Logger& logger;
    Poco::AutoPtr<Poco::Channel> previous;
    int level;
    Poco::AutoPtr<Channel> channel;
};

}  // namespace testsupport
