// One pass of a shared log through the receiver's framing, dispatch thread and converters, for
// scripts/bench/peers.py, which times this whole process against convbin. Without the benchmark
// harness: neither its library nor its survey of the machine is the receiver's work.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SbfLogRun.h"

int main() {
    // ZEK_PEER_FILE names another log than the 13-min base log (the script runs the 42-s log so).
    const char* data = std::getenv("ZEK_SHARED_DATA");
    const char* other = std::getenv("ZEK_PEER_FILE");
    const std::string path =
        other != nullptr ? std::string(other) : std::string(data ? data : "") + "/" + sbfbench::kBaseLog;
    if ((data == nullptr && other == nullptr) || !std::ifstream(path)) {
        std::fprintf(stderr, "ERROR OCCURRED: missing %s (ZEK_SHARED_DATA)\n", path.c_str());
        return 1;
    }
    sbfbench::LogRun run(path);
    const double seconds = run.pass();
    std::printf("PeerRun_LogThroughConverters/iterations:1/manual_time %.3f ms\n", seconds * 1e3);
    return 0;
}
