#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

namespace tolk {

// Made for one command; its id serves only the trace lines.
class session {
public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void start();
    void read() {}
    void write(const std::string&) {}
    void close_session() {}

    std::uint32_t id() const { return _id; }

    static std::atomic<std::uint32_t> SESSION_COUNT;

private:
    std::uint32_t _id;
    Poco::Logger& _logger;
    Poco::LogStream _log;
};

}  // namespace tolk
