// gnss-module-sim: a stand-in for the receiver's GNSS module on loopback.
#include <csignal>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "gnsssim/Simulator.h"

// Parses the options into the settings, starts the simulator and then only waits for signals. The
// exit status is 2 for a rejected firmware or pace, 1 when the start fails and 0 after an orderly
// stop.
int main(int argc, char** argv) {
    gnsssim::SimSettings s;
    // Held as text because the options are parsed as strings and turned into Firmware values after
    // the parse; both defaults must stay names that firmwareFromString() knows.
    std::string firmware = "newer", afterUpdate = "newer";
    // The flag is the negative of the setting: the log loops unless --no-loop is given.
    bool noLoop = false;
    int correctionsRetryMs = 1000;

    CLI::App app{"GNSS module simulator: command port, SBF and NMEA output, corrections input"};
    // Options bind straight to the fields of s, so a field's value at this point is the default,
    // and capture_default_str() shows that same value in the help.
    app.add_option("--address", s.address, "address to listen on")->capture_default_str();
    app.add_option("--command-port", s.commandPort, "command port")->capture_default_str();
    app.add_option("--sbf-port", s.sbfPort, "SBF output port")->capture_default_str();
    app.add_option("--sbf-connection", s.sbfConnection, "module name of the SBF output port")->capture_default_str();
    app.add_option("--nmea-port", s.nmeaPort, "NMEA output port")->capture_default_str();
    app.add_option("--nmea-connection", s.nmeaConnection, "module name of the NMEA output port")
        ->capture_default_str();
    app.add_option("--corrections-host", s.correctionsHost, "receiver address the corrections connection dials")
        ->capture_default_str();
    // Here 0 means off, since this connection dials out and needs a real port. The optional
    // listening ports use -1 for off, which leaves 0 as a value that still counts as on.
    app.add_option("--corrections-port", s.correctionsPort, "receiver port for corrections; 0 leaves it off")
        ->capture_default_str();
    app.add_option("--corrections-connection", s.correctionsConnection, "module name of that connection")
        ->capture_default_str();
    app.add_option("--corrections-retry-ms", correctionsRetryMs, "wait before dialling again")->capture_default_str();
    app.add_flag("--corrections-held", s.correctionsHeld,
                 "dial the corrections only after SIGUSR1: the port is the receiver's from then on");
    app.add_option("--corr-output-port", s.corrOutputPort, "correction output port (IPS3); -1 leaves it off")
        ->capture_default_str();
    app.add_option("--corr-output-replay", s.corrOutputReplay, "file whose bytes each correction output client gets");
    app.add_option("--corr-output-rate", s.corrOutputRate, "correction output bytes a second; 0 as fast as possible")
        ->capture_default_str();
    app.add_flag("--corr-output-loop", s.corrOutputLoop, "send the correction output file again and again");
    app.add_option("--imu-port", s.imuPort, "the IMU's SBF output port (IPS5); -1 leaves it off")
        ->capture_default_str();
    app.add_option("--control-port", s.controlPort, "test control port; -1 leaves it off")->capture_default_str();
    app.add_option("--firmware", firmware, "newer, older or update")->capture_default_str();
    app.add_option("--after-update", afterUpdate, "firmware after a reset out of update mode")->capture_default_str();
    app.add_option("--version", s.version, "firmware version the identification reports")->capture_default_str();
    app.add_option("--upload-size", s.uploadSizes, "lengths that complete firmware uploads, in turn");
    app.add_option("--version-after-upload", s.versionAfterUpload, "version after a complete upload");
    // The environment variable satisfies required() as well, so the password need not appear on
    // the command line; when both are given, the command line wins. With neither, the parse fails
    // and nothing starts.
    app.add_option("--password1", s.login.password1, "password of the module user admin")
        ->envname("GNSS_SIM_PASSWORD1")
        ->required();
    app.add_option("--password2", s.login.password2, "password of the module user RxAdmin")
        ->envname("GNSS_SIM_PASSWORD2")
        ->required();
    app.add_option("--replay", s.replayFile, "SBF log to replay; without it the built-in scenario runs");
    app.add_option("--pace", s.pace, "replay speed: 1 as recorded, 0 as fast as possible")->capture_default_str();
    app.add_flag("--no-loop", noLoop, "play the log once");
    app.add_flag("--replay-streams", s.replayStreams, "replay only the blocks the configured streams name");
    app.add_flag("--derive-velcov-geodetic", s.deriveVelCovGeodetic,
                 "follow each replayed VelCovCartesian with a VelCovGeodetic when the log has none");
    app.add_flag("--replay-at-log-time", s.replayAtLogTime,
                 "send each block when the system's GPS time reaches the block's own");
    app.add_flag("--replay-waits-for-client", s.replayWaitsForClient, "start the replay with the first SBF client");
    app.add_option("--leap-seconds", s.scenario.leapSeconds, "GPS-UTC leap seconds")->capture_default_str();
    app.add_option("--latitude", s.scenario.latitudeDeg, "scenario latitude, degrees")->capture_default_str();
    app.add_option("--longitude", s.scenario.longitudeDeg, "scenario longitude, degrees")->capture_default_str();
    app.add_option("--height", s.scenario.heightM, "scenario ellipsoidal height, m")->capture_default_str();
    // Returns from main on a parse error and also after --help, so the code below sees a complete
    // set of options.
    CLI11_PARSE(app, argc, argv);

    auto fw = gnsssim::firmwareFromString(firmware);
    auto after = gnsssim::firmwareFromString(afterUpdate);
    // Both results are tested before they are dereferenced. Update is a valid state to begin in
    // but not one to reset into: "--firmware update --after-update older" passes, while
    // "--after-update update" ends with status 2.
    if (!fw || !after || *after == gnsssim::Firmware::Update) {
        std::cerr << "gnss-module-sim: --firmware is newer, older or update; --after-update newer or older\n";
        return 2;
    }
    // Zero passes, as it stands for as fast as possible.
    if (s.pace < 0) {
        std::cerr << "gnss-module-sim: --pace must not be negative\n";
        return 2;
    }
    // The checked values reach s only now; this must come before the simulator is built from it.
    s.firmware = *fw;
    s.afterUpdate = *after;
    s.loop = !noLoop;
    s.correctionsRetry = std::chrono::milliseconds(correctionsRetryMs);

    // Block the stop signals before any thread starts, then wait for one here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGUSR1 doesn't stop anything, but it has to be blocked with the others: its default action
    // would end the process, and sigwait() needs it pending.
    sigaddset(&stopSignals, SIGUSR1);
    // Threads inherit the mask of the thread that creates them, so none of those started later
    // takes these signals. One that arrives during the start stays pending until sigwait() below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    gnsssim::Simulator sim(s);
    try {
        // An exception from the start becomes one line on stderr and status 1, before any port has
        // been announced.
        sim.start();
    } catch (const std::exception& e) {
        std::cerr << "gnss-module-sim: " << e.what() << "\n";
        return 1;
    }
    // The port numbers are asked of the simulator after its start and not taken from s, because a
    // requested port may differ from the one in use, as with 0, where the kernel chooses.
    std::cout << "gnss-module-sim: firmware " << firmware << "\n"
              << "gnss-module-sim: command port " << s.address << ":" << sim.commandPort() << "\n"
              << "gnss-module-sim: SBF output " << s.sbfConnection << " on " << s.address << ":" << sim.sbfPort()
              << "\n"
              << "gnss-module-sim: NMEA output " << s.nmeaConnection << " on " << s.address << ":" << sim.nmeaPort()
              << "\n";
    // Tests for more than 0, matching the option's own off value, while the listening ports below
    // test for 0 or more.
    if (s.correctionsPort > 0) {
        std::cout << "gnss-module-sim: corrections dialled to " << s.correctionsHost << ":"
                  << s.correctionsPort << " as " << s.correctionsConnection
                  << (s.correctionsHeld ? " once allowed (SIGUSR1)" : "") << "\n";
    }
    if (s.corrOutputPort >= 0) {
        std::cout << "gnss-module-sim: correction output " << s.corrOutputConnection << " on " << s.address << ":"
                  << sim.corrOutputPort() << " ("
                  << (s.corrOutputReplay.empty() ? std::string("nothing to send") : "replay of " + s.corrOutputReplay)
                  << ")\n";
    }
    if (s.imuPort >= 0) {
        std::cout << "gnss-module-sim: IMU output " << s.imuConnection << " on " << s.address << ":" << sim.imuPort()
                  << "\n";
    }
    // Prints nothing when the list is empty.
    for (const std::string& held : sim.heldDoors())
        std::cout << "gnss-module-sim: " << held << "\n";
    if (s.controlPort >= 0) std::cout << "gnss-module-sim: control port " << s.address << ":" << sim.controlPort() << "\n";
    // "(looped)" belongs to the replay branch alone: the built-in scenario never shows it,
    // whatever s.loop says. The "ready" line comes last and std::endl flushes it, so a program
    // reading this output through a pipe can wait for it and find every port already printed
    // above.
    std::cout << "gnss-module-sim: source "
              << (s.replayFile.empty() ? std::string("built-in scenario") : "replay of " + s.replayFile +
                                                                               (s.loop ? " (looped)" : ""))
              << "\n"
              << "gnss-module-sim: ready" << std::endl;

    int sig = 0;
    // SIGUSR1 keeps the loop going and may come more than once, each time calling
    // allowCorrections() again. SIGINT, SIGTERM or a failing sigwait() ends it.
    while (sigwait(&stopSignals, &sig) == 0 && sig == SIGUSR1) {
        sim.allowCorrections();
        std::cout << "gnss-module-sim: corrections dialled from now on" << std::endl;
    }
    // Runs in the main thread as ordinary code, not in a signal handler, so it may lock and join;
    // "stopped" is printed only once it has returned.
    sim.stop();
    std::cout << "gnss-module-sim: stopped" << std::endl;
    return 0;
}
