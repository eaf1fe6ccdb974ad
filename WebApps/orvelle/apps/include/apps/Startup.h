#pragma once

#include <functional>
#include <memory>

#include "framework/Application.h"
#include "framework/Service.h"

namespace orvelle::apps {

// Makes the page application of one worker.
using PageFactory = std::function<std::unique_ptr<framework::Application>(framework::Service&)>;

// The program's loop: starts a flagged firmware upgrade, builds the service from the command
// line's settings, mounts the pages and the JSON-RPC methods, serves, and builds it all again
// while a forced reload is flagged. SIGTERM and SIGINT stop the service. 0 on a plain stop, 1 when
// an exception ended it.
// Every service gets the login check when one is given (the program always gives it).
int RunService(int argc, const char* const* argv, int listenFd, const PageFactory& pages,
               std::shared_ptr<framework::DigestAuth> login = nullptr);

// The program's pages (the router) and its login against the stored "admin" digest.
PageFactory SitePages();
std::shared_ptr<framework::DigestAuth> SiteLogin();

}  // namespace orvelle::apps
