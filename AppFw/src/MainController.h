#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Util/ServerApplication.h>

#include "framework/MainControllerIF.h"
#include "notification/NotificationCenter.h"
#include "util/ClientServer.h"

class ConfigUtil;
namespace cmdshell {
class ConsoleConnection;
}

// Owns the process from the command line to the exit: loads the configuration, creates and starts
// every subsystem in one fixed order and ends on SIGINT, SIGQUIT or SIGTERM.
class MainController : public Poco::Util::ServerApplication, public MainControllerIF {
  public:
    MainController();
    ~MainController() override;

    void stopComponents() override;
    bool isRunning() override;

    // Exit statuses of the option handlers.
    static constexpr int kExitBadConfigFile = 78;  // the framework's configuration-error status
    static constexpr int kExitUsage = 64;

  protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

  private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleConfig(const std::string& name, const std::string& value);
    void handleTolkConfig(const std::string& name, const std::string& value);
    void handleTolkPersistConfig(const std::string& name, const std::string& value);
    void handleLogLevel(const std::string& name, const std::string& value);
    void handleConsole(const std::string& name, const std::string& value);
    void displayHelp();
    void failedConfigFile();

    int startSubsystems();
    [[noreturn]] void waitForTerminationRequest();
    void createSubsystems();
    void restoreMcuConfig();
    void initParLock();
    void createSocketCommandShell();
    void createConsoleCommandShell();
    void destroySocketCommandShell();

    ConfigUtil* _config;
    Poco::Logger* _logger = nullptr;
    std::unique_ptr<Poco::LogStream> _logStream;
    std::vector<std::shared_ptr<zek::NotificationCenter>> _notificationCenters;
    int _logLevel = -1;
    bool _console = false;
    std::atomic<bool> _running{false};
    std::unique_ptr<cmdshell::ConsoleConnection> _consoleConnection;
    std::unique_ptr<util::ClientServer> _socketShell;
};
