/*
 * Runs the forwarding script with one subcommand per rule change and turns its exit status into a
 * result. Replacing a rule is a delete followed by an add under one lock. For outbound rules the
 * object remembers, by port, which target was made and whether the last replacement failed, so a
 * repeated request can be skipped and a failed one found. The int methods give 0 for success,
 * while the bool ones give true for failure.
 */
#include "ntripSubsystem/MosaicForwarder.h"

#include <filesystem>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

const char* const MosaicForwarder::kScriptPath = "/home/root/application/sbin/mosaic-forward.sh";

MosaicForwarder& MosaicForwarder::getInstance() {
    // Made once, also when two threads ask first together.
    static MosaicForwarder instance;
    return instance;
}

MosaicForwarder::MosaicForwarder() {
    clean();
}

MosaicForwarder::~MosaicForwarder() {
    if (available())
        clean();
}

std::string MosaicForwarder::script() const {
    return platform::rooted(kScriptPath);
}

bool MosaicForwarder::available() const {
    const std::string path = script();
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as present. The
    // error code overload keeps a failed lookup from throwing, and the result is then false.
    return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::int32_t MosaicForwarder::clean() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Forgotten before the script runs, so the next forwardOut makes its rule again even for an
    // unchanged target.
    _madeOut.clear();
    if (!available())
        return -1;
    // A non-zero exit status gives 1, which tells a failed run from the -1 of a missing script.
    return platform::commandRunner().runProgramWithin({script(), "clean"}, kScriptTimeout) == 0 ? 0 : 1;
}

std::int32_t MosaicForwarder::run(const char* subcommand, const std::string& iface, std::int32_t port,
                                  const std::string& address, std::int32_t targetPort) {
    if (!available())
        return -1;
    // Each word one argument, no shell: an address with blanks or shell characters stays one word.
    const std::vector<std::string> argv{
        script(), subcommand, iface, std::to_string(port), address, std::to_string(targetPort)};
    return platform::commandRunner().runProgramWithin(argv, kScriptTimeout) == 0 ? 0 : 1;
}

std::int32_t MosaicForwarder::add(const std::string& iface, std::int32_t port, const std::string& address,
                                  std::int32_t targetPort) {
    if (!available())
        return -1;
    // Lets replace end after its delete step for port 0 and still report success.
    if (port == 0)
        return 0;
    return run("add", iface, port, address, targetPort);
}

std::int32_t MosaicForwarder::delin(const std::string& iface, std::int32_t port, const std::string& address,
                                    std::int32_t targetPort) {
    return run("delin", iface, port, address, targetPort);
}

std::int32_t MosaicForwarder::delout(const std::string& iface, std::int32_t port, const std::string& address,
                                     std::int32_t targetPort) {
    return run("delout", iface, port, address, targetPort);
}

bool MosaicForwarder::replace(const char* deleteCommand, const std::string& iface, std::int32_t port,
                              const std::string& address, std::int32_t targetPort) {
    // forwardOut already holds the mutex when it gets here, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // A missing script is not reported as a failure.
    if (!available())
        return false;
    // A failed delete ends the replacement, so no second rule is added beside one that may still
    // stand.
    if (run(deleteCommand, iface, port, address, targetPort) != 0)
        return true;
    return add(iface, port, address, targetPort) != 0;
}

bool MosaicForwarder::forwardIn(const std::string& iface, std::int32_t port, const std::string& address,
                                std::int32_t targetPort) {
    return replace("delin", iface, port, address, targetPort);
}

bool MosaicForwarder::forwardOut(const std::string& iface, std::int32_t port, const std::string& address,
                                 std::int32_t targetPort) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Interface, address and target port in one string, so a change in any of them makes the rule
    // a different one.
    const std::string target = iface + " " + address + " " + std::to_string(targetPort);
    if (const auto made = _madeOut.find(port); made != _madeOut.end() && made->second == target)
        return false;
    // The record goes before the script runs: if the replacement fails, the same request later is
    // not taken for one already made.
    _madeOut.erase(port);
    const bool failed = replace("delout", iface, port, address, targetPort);
    if (failed) {
        _failedOut.insert(port);
    } else {
        _failedOut.erase(port);
        _madeOut[port] = target;
    }
    return failed;
}

bool MosaicForwarder::unforwardOut(const std::string& iface, std::int32_t port, const std::string& address,
                                   std::int32_t targetPort) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!available())
        return false;
    // Both records go even if the removal then fails, so a later forwardOut for this port runs the
    // script again.
    _failedOut.erase(port);
    _madeOut.erase(port);
    return delout(iface, port, address, targetPort) != 0;
}

bool MosaicForwarder::outFailed(std::int32_t port) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _failedOut.count(port) != 0;
}
