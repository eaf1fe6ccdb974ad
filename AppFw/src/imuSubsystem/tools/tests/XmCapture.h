#pragma once

#include <gtest/gtest.h>

#include <string>

// What the IMU library wrote while f ran: its loggers write to the standard output until bound.
template <typename F>
std::string xmCapturedStdout(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
