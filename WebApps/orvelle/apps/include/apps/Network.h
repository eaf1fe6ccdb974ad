#pragma once

#include <string>

#include <json/value.h>

#include "apps/Base.h"

namespace orvelle::apps {

// The network pages (each page method comes with its page).
class Network : public Base {
  public:
    explicit Network(framework::Service& service);
    ~Network() override = default;

    std::string StatusUrl() const { return apps::StatusUrl(settings()); }
    // Posts the request as JSON over the caller's libcurl handle; the answer parsed into `response`
    // when it is not null. False with a readable `error` on failure.
    static bool _PostQuery(void* curl, const std::string& server, const std::string& path, bool https,
                           const Json::Value& request, Json::Value* response, std::string& error);
};

}  // namespace orvelle::apps
