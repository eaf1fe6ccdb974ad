#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ntriptest {

// Waits until the last of the forward steps a role's worker records (under m) is this one.
inline ::testing::AssertionResult lastStepIs(std::mutex& m, const std::vector<std::string>& steps,
                                             const std::string& expected) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!steps.empty() && steps.back() == expected)
                return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > end)
                return ::testing::AssertionFailure()
                       << "last forward step " << (steps.empty() ? "none" : steps.back());
        }
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace ntriptest
