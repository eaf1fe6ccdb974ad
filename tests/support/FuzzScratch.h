#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

// A fuzz target's scratch root folder goes when the process ends, so that runs leave nothing
// behind in the temporary folder.
inline void removeAtExitForFuzzing(const std::filesystem::path& folder) {
    static std::filesystem::path kept;
    kept = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kept, ignored);
    });
}
