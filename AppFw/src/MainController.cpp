#include "MainController.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <Poco/Exception.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/LoggingSubsystem.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/XMLConfiguration.h>
#include <fmt/format.h>

#include "ProcessHousekeeping.h"
#include "UDPDiscovery/UDPDiscoverySubsystem.h"
#include "baseStation/BaseUtil.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "cellHandlerSubsystem/CellHandlerSubsystem.h"
#include "commandShell/ShellConnections.h"
#include "config/ConfigUtil.h"
#include "config/SettingsStamp.h"
#include "connections/ConnectionController.h"
#include "connections/PortServices.h"
#include "connections/SerialConnectionSubsystem.h"
#include "connections/TCPClientConnectionSubsystem.h"
#include "connections/TCPConnectionController.h"
#include "connections/TCPConnectionSubsystem.h"
#include "tolkInterpreter/printNodes/PrintParNet.h"
#include "connections/TcpLogin.h"
#include "correctionsSubsystem/CorrectionsSubsystem.h"
#include "dtpserver/dtpserver.h"
#include "framework/BrandelSubsystem.h"
#include "ftpSubsystem/FtpServerSubsystem.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "ipSubsystem/IpSubsystem.h"
#include "jobProgrammingSubsystem/JobProgrammingSubsystem.h"
#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "loggers/PocoRamLogger.h"
#include "loggingLEDStatus/LoggingLEDStatusSubsystem.h"
#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"
#include "mosaicCorrectionsSubsystem/CorrectionsPositioningIF.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"
#include "mosaicCorrectionsSubsystem/Rtcm4091wClient.h"
#include "mosaicHealthSubsystem/MosaicHealthSubsystem.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "nmeaSubsystem/NmeaSubsystem.h"
#include "osActions/OsActions.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "ntripSubsystem/NtripCasterSubsystem.h"
#include "ntripSubsystem/NtripClientSubsystem.h"
#include "ntripSubsystem/NtripServerSubsystem.h"
#include "ntripSubsystem/NtripSetHandler.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"
#include "tolkInterpreter/TPBParRover.h"
#include "sbfSubsystem/CorrectionPorts.h"
#include "powerBtnMonitor/PowerButtonMonitorSubsystem.h"
#include "regionRestrictionsSubsystem/RegionRestrictionsSubsystem.h"
#include "sbfSubsystem/SBFSubsystem.h"
#include "sleepSubsystem/SleepSubsystem.h"
#include "startupSteps/StartupSteps.h"
#include "systemStatusSubsystem/SystemStatusSubsystem.h"
#include "tolkInterpreter/AntennaDB.h"
#include "tolkInterpreter/EmDmCommands.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/StoredSettings.h"
#include "wlanSubsystem/WlanSubsystem.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

using Poco::Util::Option;
using Poco::Util::OptionCallback;

namespace {

using SystemClock = std::chrono::system_clock;

long long millisSince(SystemClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now() - start).count();
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "Unknown signal";
    }
}

}  // namespace

MainController::MainController() : _config(&ConfigUtil::getInstance()) {}

MainController::~MainController() {
    _notificationCenters.clear();
    destroySocketCommandShell();
    _logStream.reset();
}

void MainController::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);

    options.addOption(Option("help", "h", "Display help information on command line arguments")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<MainController>(this, &MainController::handleHelp)));
    options.addOption(Option("config", "f", "Configuration file")
                          .required(true)
                          .repeatable(false)
                          .argument("configfile", true)
                          .callback(OptionCallback<MainController>(this, &MainController::handleConfig)));
    options.addOption(Option("tolkConfig", "g", "Tolk configuration file")
                          .required(true)
                          .repeatable(false)
                          .argument("tolkconfigfile", true)
                          .callback(OptionCallback<MainController>(this, &MainController::handleTolkConfig)));
    options.addOption(Option("tolkPersistConfig", "p", "Tolk Persistent configuration file")
                          .required(true)
                          .repeatable(false)
                          .argument("tolkpersisteconfigfile", true)
                          .callback(OptionCallback<MainController>(this, &MainController::handleTolkPersistConfig)));
    options.addOption(Option("loglevel", "l", "log level [1..8]")
                          .required(false)
                          .repeatable(false)
                          .argument("severity", true)
                          .callback(OptionCallback<MainController>(this, &MainController::handleLogLevel)));
    options.addOption(Option("console", "i", "Run interactive shell console")
                          .required(false)
                          .repeatable(false)
                          .callback(OptionCallback<MainController>(this, &MainController::handleConsole)));
}

void MainController::displayHelp() {
    Poco::Util::HelpFormatter helpFormatter(options());
    helpFormatter.setCommand(commandName());
    helpFormatter.setUsage("options");
    helpFormatter.setHeader("Possible options:");
    helpFormatter.format(std::cout);
    std::cout.flush();
}

void MainController::handleHelp(const std::string&, const std::string&) {
    displayHelp();
    stopOptionsProcessing();
    std::exit(0);
}

// The store has already reported why; a file that cannot be loaded is a configuration error.
void MainController::failedConfigFile() {
    displayHelp();
    stopOptionsProcessing();
    std::exit(kExitBadConfigFile);
}

void MainController::handleConfig(const std::string&, const std::string& value) {
    if (_config->ConfigInitialize(value) != 0) {
        failedConfigFile();
    }
}

void MainController::handleTolkConfig(const std::string&, const std::string& value) {
    if (_config->TolkInitialize(value) != 0) {
        failedConfigFile();
    }
    AutoSeedEngine::holdBackupOfUnreadableCatalogue();
    // Before anything reads it: a clear login password does not stay on disk until the first login.
    if (TCPConnectionController::hashStoredPassword()) {
        writeInitLog("The TCP login password stored in clear was replaced by its hash");
    }
}

void MainController::handleTolkPersistConfig(const std::string&, const std::string& value) {
    if (_config->TolkPersistInitialize(value) != 0) {
        failedConfigFile();
    }
}

void MainController::handleLogLevel(const std::string&, const std::string& value) {
    int level = 0;
    bool valid = false;
    try {
        std::size_t used = 0;
        level = std::stoi(value, &used, 10);
        valid = DebugLogger::isValidLevel(level);
    } catch (const std::exception&) {
        valid = false;
    }
    if (!valid) {
        std::cerr << "wrong value for severity: " << value << std::endl;
        displayHelp();
        stopOptionsProcessing();
        std::exit(kExitUsage);
    }
    _logLevel = level;
}

void MainController::handleConsole(const std::string&, const std::string&) { _console = true; }

void MainController::initialize(Poco::Util::Application& self) {
    const auto startTime = SystemClock::now();

    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &limit) != 0) {
        std::perror("setrlimit failed");
    }

    try {
        install_sigpipe_handler();
        perform_double_brandel_check();

        DebugLogger::getInstance().initialize();
        _logger = &DebugLogger::getInstance().getLogger("MainController");
        _logStream = std::make_unique<Poco::LogStream>(*_logger, Poco::Message::PRIO_INFORMATION, 255);

        _config->initLogger();
        if (!_config->tolkFilePath().empty()) {
            std::string why;
            const std::string stamp = SettingsStamp::pathFor(_config->tolkFilePath());
            if (!SettingsStamp::instance().open(stamp, why)) {
                _logger->warning("The settings' change stamp " + stamp + " cannot be made: " + why +
                                 "; the web sees a terminal's change only after its cache time-out");
            }
        }
        // A stored transfer limit out of its range (a negative block size, say) would refuse every
        // get and put from now on.
        if (const auto defaults = _config->tolkDefaults(); !defaults.isNull()) {
            tolk::checkStoredSettings("par.dtp", *defaults,
                                      DebugLogger::getInstance().getLogger("ConfigUtil"));
        }

        for (const char* key : {"par.rover.mode.rtcm3", "par.rover.mode.rtcm", "par.rover.mode.cmr",
                                "par.rover.mode.rvs", "par.base.mode.rtcm3", "par.base.mode.rtcm",
                                "par.base.mode.cmr", "par.base.mode.rvs"}) {
            _config->setString(key, "off", true);
        }
        // A transfer cut by the last stop (a kill, a power cut) needs its client: no port resumes it.
        ConnectionController::clearStoredTransfers(*_logger);
        // So does an echo a command aimed at a TCP terminal's connection (a web server's radio
        // session): the next client of that terminal is someone else.
        ConnectionController::clearStoredConnectionModes(*_logger);
        // A client subscribing a correction output makes the receiver a base.
        MsgSubscriptionServices::instance().setAsBase = [] { BaseUtil::getInstance().SetAsBase(); };

        if (_logLevel != -1) {
            DebugLogger::getInstance().setDebugLevel("", _logLevel);
        }
        _logger->trace("MainController::initialize");

        for (int type = static_cast<int>(eMsgType::ZEK); type <= static_cast<int>(eMsgType::SYSTEM); ++type) {
            auto center = std::make_shared<zek::NotificationCenter>();
            _notificationCenters.push_back(center);
            _config->setNotificationCenter(static_cast<eMsgType>(type), center);
        }

        if (MosaicControllerSubsystem::WaitForMosaic() != 0) {
            _logger->critical("ERROR!!! GPS is unresponsive");
            _logger->critical("EXITING THE APPLICATION!!!");
            std::cout << "ERROR!!! GPS is unresponsive. Brandel exiting." << std::endl;
            std::exit(1);
        }

        platform::CommandRunner& runner = platform::commandRunner();
        if (runner.runShell("kestrin --suspend gpsd && kestrin --resume gpsd") != 0) {
            _logger->error(std::string("MainController::") + "initialize" + "suspend gpsd failed");
        }
        // A kernel setting is a file write, not a shell line (same form as a GPIO value file).
        if (!zek::gpio::write_gpio("/proc/sys/net/ipv4/tcp_retries2", "3")) {
            _logger->error(std::string("MainController::") + "initialize" + "setting num retries failed");
        }

        createSubsystems();

        const auto initStart = SystemClock::now();
        ServerApplication::initialize(self);
        std::cout << "\n Done subsysten initialization " << millisSince(initStart) << "ms" << std::endl;

        restoreMcuConfig();
        initParLock();
    } catch (const Poco::Exception& e) {
        const std::string text = "Exception while adding subsystem: " + e.displayText();
        if (_logStream) {
            _logStream->critical() << text << std::endl;
        }
        std::cerr << text << std::endl;
        std::quick_exit(1);
    }

    _config->requestReinitialize("");

    const std::string total = fmt::format("MainController: Total initialization time: {}ms", millisSince(startTime));
    _logger->information(total);
    std::cout << total << std::endl;
}

void MainController::createSubsystems() {
    // set stores the TCP login password only as the hash the TCP login checks.
    tolk::remote::set::registerSecretHasher(connections::login::hashPassword);
    // set checks NTRIP fields before they are stored for module commands.
    ntrip::registerSetHandlers();
    // The set handlers of the parameter groups.
    tolk::remote::set::registerSetHandlersA();
    tolk::remote::set::registerSetHandlersB();
    // The /par nodes over the port forwarder and the TCP servers.
    tolk::remote::print::registerLinkedParNodes();
    // em on /dev/ref/a makes the reference output on first use.
    tolk::remote::setReferenceOutputClient([]() -> TermFeedbackIF* { return &Rtcm4091wClient::getInstance(); });
    // The converters that name a data link ask the connections for the correction ports.
    correctionPorts::setQueries(&ConnectionController::currentRtcm3Port, &ConnectionController::currentRtcmPort,
                                &ConnectionController::currentCmrPort, &ConnectionController::currentAutoPort);
    addSubsystem(new NotificationCacheSubsystem());
    addSubsystem(new SBFSubsystem());
    addSubsystem(new NmeaSubsystem());
    auto* corrections = new CorrectionsSubsystem();
    // On a base, RTCM 3 frames that the positioning subsystem's integrity check blocks stay in.
    // Asked for every frame on the correction reader's thread: the subsystem is found once (a
    // look-up casts its way through every subsystem), and lives as long as the application.
    corrections->setRtcm3BlockCheck([positioning = static_cast<PositioningCorrectionSubsystem*>(nullptr)](
                                        const RTCMv3::Notification& n) mutable {
        if (positioning == nullptr)
            positioning = &Poco::Util::Application::instance().getSubsystem<PositioningCorrectionSubsystem>();
        return positioning->isRtcm3Blocked(n);
    });
    addSubsystem(corrections);
    tolk::remote::print::setSentryDebugQuery([] {
        RtkSentryEngine* sentry =
            Poco::Util::Application::instance().getSubsystem<PositioningCorrectionSubsystem>().getSentry();
        return sentry != nullptr && sentry->getDebug();
    });
    auto* module = new MosaicControllerSubsystem(this);
    tolk::remote::set::setModuleInterface(module);
    // Each state configuration fills the antenna database while it is still empty.
    module->setAntennaDatabaseLoader([] { tolk::remote::print::GetAntennaDB(); });
    addSubsystem(module);
    addSubsystem(new zeklog::LoggingSubsystem());
    addSubsystem(new MosaicCorrectionsSubsystem());
    auto* positioning = new PositioningCorrectionSubsystem();
    addSubsystem(positioning);
    // The ports' correction agents and the RTCM 3 input's data-link record reach the own engines.
    setCorrectionsPositioning(positioning);
    connections::PortServices::instance().updateRtcm3DecoderPort = [](ConnectionPORTS port) {
        Poco::Util::Application::instance().getSubsystem<PositioningCorrectionSubsystem>().updateRtcm3DecoderPort(port);
    };
    // A port's L-band stream goes to the PPP service (which takes it only in PPP mode).
    connections::PortServices::instance().decodeRtcm2 = [](std::string_view bytes) {
        Poco::Util::Application::instance().getSubsystem<PositioningCorrectionSubsystem>().decodeRtcm2(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    addSubsystem(new BluetoothSubsystem());
    addSubsystem(new RegionRestrictionsSubsystem());
    addSubsystem(new TCPConnectionSubsystem());
    addSubsystem(new dtpserver());
    addSubsystem(new WlanSubsystem());
    addSubsystem(new NtripClientSubsystem());
    addSubsystem(new CellHandlerSubsystem());
    addSubsystem(new NtripServerSubsystem());
    addSubsystem(new SerialConnectionSubsystem());
    addSubsystem(new NtripCasterSubsystem());
    addSubsystem(new ImuSubsystem());
    addSubsystem(new UDPDiscoverySubsystem());
    addSubsystem(new PowerButtonMonitorSubsystem());
    addSubsystem(new LoggingLEDStatusSubsystem());
    addSubsystem(new PerformanceTuningSubsystem());
    addSubsystem(new FtpServerSubsystem());
    addSubsystem(new MosaicHealthSubsystem());
    addSubsystem(new IpSubsystem());
    addSubsystem(new LowPowerModeSubsystem());
    addSubsystem(new SystemStatusSubsystem());
    addSubsystem(new TCPClientConnectionSubsystem());
    addSubsystem(new SleepSubsystem());
    addSubsystem(new JobProgrammingSubsystem());
}

int MainController::main(const std::vector<std::string>&) {
    const auto startTime = SystemClock::now();
    _logger->information("MainController::main");

    createSocketCommandShell();
    startSubsystems();

    if (_console && !config().getBool("application.runAsDaemon", false)) {
        createConsoleCommandShell();
    }
    _running.store(true);

    _logger->information("!!!!!MainController: Send signal to MCU FW: System Ready - so that QIRN can connect!!!!!!");
    try {
        if (!leds::LedCollection::getLedCollection().setSystemReadySignal()) {
            _logger->information("!!!!!MainController: FAILED to send signal to MCU FW: System Ready!!!!!!");
        }
    } catch (const std::exception& e) {
        _logger->critical(std::string("Exception while setting PWR LED: ") + e.what());
    }

    const long long setup = millisSince(startTime);
    _logger->information(fmt::format("MainController: Main setup time (up to waitForTerminationRequest): {}ms", setup));
    std::cout << "MainController: Main setup complete time (up to waitForTerminationRequest): " << setup << "ms"
              << std::endl;
    _logger->information("MainController: System ready! Waiting for termination request");

    waitForTerminationRequest();
}

int MainController::startSubsystems() {
    _logger->trace("MainController::startSubsystems");
    const auto startTime = SystemClock::now();
    for (auto& subsystem : subsystems()) {
        if (auto* brandel = dynamic_cast<BrandelSubsystem*>(subsystem.get())) {
            const auto t0 = std::chrono::steady_clock::now();
            std::cout << "\n Starting subsysten " << brandel->name();
            _logger->trace(std::string("MainController::startSubsystems starting ") + brandel->name());
            brandel->start();
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            std::cout << " -> " << elapsed << std::endl;
        } else if (dynamic_cast<Poco::Util::LoggingSubsystem*>(subsystem.get()) == nullptr) {
            _logger->critical(std::string("MainController::") + "startSubsystems" + " - Subsystem " +
                              subsystem->name() + " is not a BrandelSubsystem");
        }
    }
    std::cout << "\n Done subsysten start " << millisSince(startTime) << std::endl;
    _logger->trace("MainController::startSubsystems starting done");
    return 0;
}

void MainController::waitForTerminationRequest() {
    if (_logger->information()) {
        _logger->information("!!!MainController::waitForTerminationRequest() enter!!!");
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }

    const std::string text = fmt::format(
        "!!!!!!! MainController::waitForTerminationRequest() received signal: {} ({})\n", signalName(sig), sig);
    std::cout << text << std::flush;
    _logStream->critical() << text;
    _logStream->flush();

    PocoRamLogger::flushAll();
    zeklog::LoggingSubsystem::EmergencyStopAllLogging();
    _config->UnInitialize();

    std::cout.flush();
    std::cerr.flush();
    _exit(sig);
}

void MainController::stopComponents() {
    Poco::Util::Application& app = Poco::Util::Application::instance();
    _logger->fatal("MainController::stopComponents() call subsystems' stop() function.");
    _logger->warning("MainController::stopComponents() call MosaicHealthSubsystem::stop() function.");
    app.getSubsystem<MosaicHealthSubsystem>().uninitialize();
    app.getSubsystem<SBFSubsystem>().stop();
    _logger->warning("MainController::stopComponents() call NmeaSubsystem::stop() function.");
    app.getSubsystem<NmeaSubsystem>().stop();
    _logger->warning("MainController::stopComponents() call CorrectionsSubsystem::stop() function.");
    app.getSubsystem<CorrectionsSubsystem>().stop();
    _logger->warning("MainController::stopComponents() call ImuSubsystem::stop() function.");
    app.getSubsystem<ImuSubsystem>().stop();
    _logger->fatal("MainController::stopComponents() finished.");
}

bool MainController::isRunning() { return _running.load(); }

void MainController::uninitialize() {
    if (_logger != nullptr) {
        _logger->trace("MainController::uninitialize");
    }
    destroySocketCommandShell();
    ServerApplication::uninitialize();
    setCorrectionsPositioning(nullptr);
    _config->UnInitialize();
}

void MainController::restoreMcuConfig() { startup::restoreMcuConfig(*_config, *_logStream); }

void MainController::initParLock() {
    MosaicControllerIF* module = nullptr;
    try {
        module = &getSubsystem<MosaicControllerSubsystem>();
    } catch (const Poco::NotFoundException&) {
        // Without the module controller the stored command cannot be sent; the keys still settle.
    }
    startup::initParLock(*_config, module, *_logStream);
}

void MainController::createSocketCommandShell() {
    // The debug shell never decides whether the receiver runs.
    try {
        _socketShell = cmdshell::startSocketShell(*this, cmdshell::readShellSettings(*_config), *_logger);
    } catch (const std::exception& e) {
        _logger->error(std::string("MainController: no debug shell: ") + e.what());
    }
}

void MainController::createConsoleCommandShell() {
    _consoleConnection = std::make_unique<cmdshell::ConsoleConnection>(*this);
    _consoleConnection->start();
}

void MainController::destroySocketCommandShell() {
    std::unique_ptr<util::ClientServer> server = std::move(_socketShell);
    // No new client, the clients ended, then the server waits for its threads to finish.
    if (server)
        server->stop();
    cmdshell::SocketConnection::shutDownAll();
    server.reset();
}
