// orvelle: the board's configuration pages, a FastCGI program started by spawn-fcgi, which hands
// the listening socket over as descriptor 0.
#include <cstdlib>
#include <string>

#include "apps/Startup.h"
#include "platform/RootPath.h"

int main(int argc, char** argv) {
    // Bare program names resolve to the root folder's programs first (stand-ins under a scratch root).
    const std::string& root = platform::rootDir();
    if (!root.empty()) {
        const char* path = std::getenv("PATH");
        const std::string joined =
            root + "/usr/sbin:" + root + "/usr/bin" + (path ? std::string(":") + path : "");
        ::setenv("PATH", joined.c_str(), 1);
    }
    return orvelle::apps::RunService(argc, argv, 0, orvelle::apps::SitePages(), orvelle::apps::SiteLogin());
}
