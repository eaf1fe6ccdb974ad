// A client interface that keeps every answer with the headers the request put on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "IReceiveInterface.h"

class RecordingClient : public IReceiveInterface {
  public:
    explicit RecordingClient(const UserInfo& info) : IReceiveInterface(info) {}
    bool send(const std::string& body, const std::string&, Permission::EPermissionType) override {
        return record(body, "", 200);
    }
    // Keeps the first record's texts and code together with the number of records; an empty list
    // becomes empty texts with code 0 and 0 records.
    bool sendError(const ErrorStructVector& errors, const std::string&) override {
        return record(errors.empty() ? "" : errors.front().message, errors.empty() ? "" : errors.front().details,
                      errors.empty() ? 0 : static_cast<int>(errors.front().code), static_cast<int>(errors.size()));
    }
    using IReceiveInterface::send;
    void addExtraHeader(const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> guard(lock);
        headers.emplace(name, value);
    }
    bool waitCount(std::size_t n) {
        // Gives up after 60 seconds with false, so a missing answer fails a test instead of
        // hanging it. The condition is >=, so surplus answers do not show here.
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return answers.size() >= n; });
    }
    struct Answer {
        std::string text;
        std::string details;
        int code;
        int records = 0;  // error records in the answer
    };
    // The methods take this lock, but answers and headers are public: a test that reads them while
    // answers can still arrive has to hold it too.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Answer> answers;
    HeaderMap headers;

  private:
    bool record(const std::string& text, const std::string& details, int code, int records = 0) {
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back({text, details, code, records});
        changed.notify_all();
        return true;
    }
};
