// Where benchmarks find the shared recorded data, as the tests do: ZEK_SHARED_DATA, else
// shared/data beside the source tree. A benchmark whose data is absent stops with the path it
// looked at, not with a figure of nothing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace benchdata {

inline std::string sharedDataDir() {
    const char* env = std::getenv("ZEK_SHARED_DATA");
    if (env != nullptr && *env != '\0')
        return env;
    return (std::filesystem::path(ZEK_SOURCE_DIR).parent_path() / "shared" / "data").string();
}

// The message of a benchmark stopped for want of `rel` under the shared data folder.
inline std::string missing(const std::string& rel) {
    return "no data at " + sharedDataDir() + "/" + rel + " (set ZEK_SHARED_DATA to the shared data folder)";
}

// Whether `rel` (a file or a folder) is there under the shared data folder.
inline bool present(const std::string& rel) {
    std::error_code ec;
    return std::filesystem::exists(sharedDataDir() + "/" + rel, ec);
}

// `rel` under the shared data folder; empty, with the benchmark stopped and the path named, when
// the file is absent.
inline std::string sharedFile(benchmark::State& state, const std::string& rel) {
    if (!present(rel)) {
        state.SkipWithError(missing(rel).c_str());
        return {};
    }
    return sharedDataDir() + "/" + rel;
}

}  // namespace benchdata
