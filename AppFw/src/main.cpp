#include <signal.h>

#include <iostream>

#include <Poco/Exception.h>

#include "MainController.h"
#include "ProcessHousekeeping.h"
#include "platform/RootPath.h"

int main(int argc, char** argv) {
    // Termination signals are only ever taken by the controller's wait; blocking them before any
    // thread exists means no thread can be ended by their default action.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGQUIT);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    const std::string logDir = platform::resolve("~/log");
    if (enable_unlimited_core_dumps() != 0) {
        std::cout << "Failed to configure core dumps" << std::endl;
    } else {
        std::cout << "Unlimited core dumps enabled and core file location set to: " << logDir << std::endl;
    }

    try {
        auto* controller = new MainController();
        int status = controller->run(argc, argv);
        delete controller;
        return status;
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
        return 70;
    }
}
