#include "zek_util/System.h"

#include <fstream>

#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace zek_util::system {

std::string GetDeviceID(int& status) {
    std::ifstream in(platform::rooted("/etc/zek/device_id"));
    if (!in) {
        status = 1;
        return {};
    }
    std::string line;
    std::getline(in, line);
    status = 0;
    return line;
}

int exec(const std::string& command) {
    return platform::commandRunner().runShell(command);
}

}  // namespace zek_util::system
