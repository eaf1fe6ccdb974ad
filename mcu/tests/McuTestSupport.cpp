/*
 * Provides the fake clock and the simulated board that the MCU tests run on. The board points the
 * process-wide root folder and clock at itself and puts them back at its end, so only one board
 * may be active at a time. The clock is locked because code under test may use it from several
 * threads.
 */
#include "McuTestSupport.h"

#include <filesystem>

#include "platform/RootPath.h"

namespace mcutest {

std::chrono::steady_clock::time_point FakeClock::now() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _now;
}

void FakeClock::sleepFor(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sleeps.push_back(duration);
    // Time moves on by the sleep, so timeouts measured with now() still expire.
    _now += duration;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(_mutex);
    _now += duration;
}

int FakeClock::count(std::chrono::milliseconds duration) const {
    std::lock_guard<std::mutex> lock(_mutex);
    int n = 0;
    for (auto d : _sleeps) {
        n += d == duration ? 1 : 0;
    }
    return n;
}

void FakeClock::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _sleeps.clear();
}

SimulatedBoard::SimulatedBoard() : _previousRoot(platform::rootDir()) {
    // The device folder has to exist before the server starts there.
    for (const char* d : {"dev", "home/root/log", "proc"}) {
        std::filesystem::create_directories(root() + "/" + d);
    }
    platform::setRootDirForTesting(root());
    platform::setClock(&clock);
    _server = std::make_unique<mcusim::SimulatorServer>(mcu, spiPath(), i2cPath());
    _server->start();
}

SimulatedBoard::~SimulatedBoard() {
    // The server goes first, while the root, the clock and the simulated MCU it serves are still
    // there.
    _server.reset();
    platform::setClock(nullptr);
    platform::setRootDirForTesting(_previousRoot);
}

std::string SimulatedBoard::spiLog() const {
    std::error_code ec;
    if (!std::filesystem::exists(root() + "/home/root/log/spi_log.log", ec)) {
        // Empty text before the first log line, so tests can search without checking for the file.
        return {};
    }
    return testsupport::readFile(root() + "/home/root/log/spi_log.log");
}

void SimulatedBoard::setBoardRevision(const std::string& text) {
    testsupport::writeFile(root() + "/proc/pcb_rev", text);
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Goes on behind each hit, so overlapping hits count once: "aa" is found once in "aaa". The
    // text searched for must not be empty, or the search would never advance.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace mcutest
