// Fuzz target: bodies of the file-system endpoints in a board root of their own, and receiver
// reply texts to the fileinfo, techdump, initStat and receiverConfig requests. A file outside the
// media must survive every input, as must the media's marker files.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigWorld.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace {
// Takes every line and keeps the requests pending until the reply below.
class TakingLink : public QuietLink {
  public:
    int pushRequest(const std::string&, bool) override { return 4; }
};

struct World : ConfigWorld<TakingLink> {
    World() : ConfigWorld("fuzz_config_files") {
        for (const char* d : {"/tmp", "/media/flash/logs", "/media/sd", "/outside", "/upd", "/log"}) {
            fs::create_directories(dir + d);
        }
        marker("media_flash", "/media/flash\n");
        marker("media_sd", "/media/sd\n");
        marker("logmedia", "/media/flash/logs\n");
        std::ofstream(dir + "/outside/keep") << "k";
        std::ofstream(dir + "/log/calder.log") << "log";
        fs::create_directory_symlink(dir + "/outside", dir + "/media/flash/out");
        platform::setRootDirForTesting(dir);
        readConfig("[folders]\nroot = " + dir + "\n[log]\nfile_path = " + dir + "/log/calder.log\n[update]\nfolder = " +
                   dir + "/upd\n[params]\nrcv_model = other\n");
        startManager();
    }
    void marker(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/tmp/" + name) << text;
        ::chmod((dir + "/tmp/" + name).c_str(), 0644);
    }
    void check() const {
        for (const char* path : {"/outside/keep", "/tmp/media_flash", "/tmp/media_sd", "/tmp/logmedia"}) {
            if (!fs::exists(dir + path)) {
                std::fprintf(stderr, "removed: %s\n", path);
                std::abort();
            }
        }
        if (!fs::is_directory(dir + "/media/flash") || !fs::is_directory(dir + "/media/sd")) std::abort();
    }
};

struct Endpoint {
    const char* method;
    const char* url;
    const char* tag;  // a reply follows under this tag
};
const Endpoint kEndpoints[] = {
    {"GET", "/config/fs/filelist", nullptr},         {"POST", "/config/fs/makedir", nullptr},
    {"POST", "/config/fs/removefile", nullptr},      {"POST", "/config/movelog", nullptr},
    {"GET", "/config/fs/fwInfo", nullptr},           {"POST", "/config/downloadZek", nullptr},
    {"POST", "/config/fs/fileinfo", "CONFIGFILEINFO_"}, {"GET", "/config/techdump", "CONFIGTECHDUMP_"},
    {"GET", "/config/fs/initStat=media_sd", "CONFIGFSINITSTAT_"}, {"GET", "/config/receiverConfig", "CONFIGALL_"},
    {"POST", "/config/fs/init", "CONFIGFSINIT_"},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    World& w = fuzzWorld<World>();
    const Endpoint& e = kEndpoints[data[0] % (sizeof(kEndpoints) / sizeof(kEndpoints[0]))];
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    // With a reply: a valid body, and the input as the reply's text.
    const std::string body = e.tag == nullptr ? text
                             : std::string(e.url) == "/config/fs/init" ? R"({"device":"media_sd"})"
                                                                     : R"({"filename":"a.sbf"})";
    const auto request = w.ask(e.method, e.url, body);
    if (e.tag != nullptr) {
        ReceiverResponse::Response reply;
        reply.sgsId = (data[1] & 1) != 0 ? "ER" : "RE";
        reply.sgsInfo = e.tag;
        reply.sgsClientReqId = request->getUid();
        // receiverConfig: the input in up to three parts.
        std::size_t start = 0;
        for (int part = 0; part < 3 && start <= text.size(); ++part) {
            const auto end = part == 2 ? std::string::npos : text.find('\n', start);
            const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
            reply.data.assign(piece.begin(), piece.end());
            w.manager->onNewTolkResponse(reply);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    w.check();
    return 0;
}
