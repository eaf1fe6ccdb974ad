#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

// Runs the system's module forwarding script, which makes the rules that let outside clients
// reach services in the module (inbound) and the module's own connections reach outside hosts
// (outbound, interface "gps0"). It keeps no rules itself: the script and the system do.
class MosaicForwarder {
  public:
    // The first call makes the instance and removes the rules an earlier run left.
    static MosaicForwarder& getInstance();
    ~MosaicForwarder();

    // A file exists at the script path.
    bool available() const;
    // -1 when the script is not there; otherwise 0 when it ran and exited with status 0.
    std::int32_t clean();
    // A port of 0 adds nothing and gives 0.
    std::int32_t add(const std::string& iface, std::int32_t port, const std::string& address,
                     std::int32_t targetPort);
    std::int32_t delin(const std::string& iface, std::int32_t port, const std::string& address,
                       std::int32_t targetPort);
    std::int32_t delout(const std::string& iface, std::int32_t port, const std::string& address,
                        std::int32_t targetPort);
    // Replace a rule (delete, then add); true when a step failed. The port 0 only deletes. An
    // outbound rule that already stands for the same target is left as it is: its replacement would
    // cut the module's connection that runs through it (the client's and the source table's share one).
    bool forwardIn(const std::string& iface, std::int32_t port, const std::string& address,
                   std::int32_t targetPort);
    bool forwardOut(const std::string& iface, std::int32_t port, const std::string& address,
                    std::int32_t targetPort);
    // Replaces the outbound rule of the port with one that holds the port and passes nothing (the
    // target kHoldAddress, port 0): the module goes on dialling the port of a role that is on while
    // its caster's name does not resolve, and no other account may take it meanwhile.
    bool holdOut(const std::string& iface, std::int32_t port) {
        return forwardOut(iface, port, kHoldAddress, 0);
    }
    static constexpr const char* kHoldAddress = "0.0.0.0";
    // Removes the outbound rule made for this target and adds none. True when the removal failed.
    bool unforwardOut(const std::string& iface, std::int32_t port, const std::string& address,
                      std::int32_t targetPort);
    // True while the last replacement of the outbound rule of this port failed, whoever asked for
    // it (the source table print replaces the client's): the port's owner makes it again.
    bool outFailed(std::int32_t port);

    // Ports the command handlers forwarded to the module's web server and command port; set by
    // one terminal's set while another prints them.
    std::atomic<std::int32_t> webPort{0};
    std::atomic<std::int32_t> rxToolsPort{0};

    // A script run that takes longer is ended and fails: the callers wait under their terminal.
    static constexpr std::chrono::seconds kScriptTimeout{10};

    static const char* const kScriptPath;

  private:
    MosaicForwarder();
    std::int32_t run(const char* subcommand, const std::string& iface, std::int32_t port,
                     const std::string& address, std::int32_t targetPort);
    bool replace(const char* deleteCommand, const std::string& iface, std::int32_t port,
                 const std::string& address, std::int32_t targetPort);
    std::string script() const;

    // Held over each replacement and clean, so two replacements never interleave.
    std::recursive_mutex _mutex;
    std::set<std::int32_t> _failedOut;
    // The target of each outbound rule made, by port.
    std::map<std::int32_t, std::string> _madeOut;
};
