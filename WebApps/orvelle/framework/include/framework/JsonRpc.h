#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "framework/Application.h"

namespace orvelle::framework {

// A failed call: its text becomes the reply's error.
class CallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A call that ends with an HTTP status and no JSON-RPC answer at all.
class HttpStatusError : public std::runtime_error {
  public:
    explicit HttpStatusError(int status) : std::runtime_error("HTTP " + std::to_string(status)), status(status) {}
    int status;
};

// JSON-RPC over POST. Only application/json bodies are taken, and a browser's Origin, when sent,
// must be the request's own, so that no other site's page can call in. Methods are bound for calls
// only: a notification (no id) is not served.
class JsonRpcServer : public Application {
  public:
    using NoArgument = std::function<Json::Value()>;
    using OneString = std::function<Json::Value(const std::string&)>;

    void bind(const std::string& name, NoArgument method);
    void bind(const std::string& name, OneString method);

    bool main(const std::string& url) override;

    // The reply body to a request body (no HTTP checks).
    std::string call(const std::string& body);

  private:
    struct Method {
        NoArgument none;
        OneString one;
    };
    std::map<std::string, Method> _methods;
};

}  // namespace orvelle::framework
