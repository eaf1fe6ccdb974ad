// Fuzz target: the files a login depends on: the users file, the DHCP lease file, the bridge's
// MAC table and the port number file, and raw header blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "UserManagement.h"
#include "common.h"

namespace {
const std::string& scratch() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_session_files." +
               std::to_string(::getpid());
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& file = scratch();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    switch (data[0] % 5) {
    case 0: {
        auto store = UserManagement::instance();
        store->clear();
        store->setUserFile(file);
        store->restoreUserFromFile();
        // What was restored writes back and reads again to the same sessions.
        const std::size_t n = store->size();
        if (n != 0) {
            store->saveUserToFile();
            store->clear();
            store->restoreUserFromFile();
            if (store->size() > n) std::abort();
        }
        store->getJsonUserList();
        store->clear();
        break;
    }
    case 1: {
        std::string mac = "unset";
        if (!getMacByIpLease(file, "192.168.7.2", mac) && mac != "unset") std::abort();
        break;
    }
    case 2: {
        int port = -7;
        if (!getPortByMac(file, "aa:bb:cc:dd:ee:ff", port) && port != -7) std::abort();
        break;
    }
    case 3: {
        int port = 0;
        getPortByName(file, port);
        break;
    }
    default: {
        const std::string value = getHeaderValueByName("X-Remote-Addr", text);
        if (value.size() > text.size()) std::abort();
        break;
    }
    }
    ::unlink(file.c_str());
    return 0;
}
