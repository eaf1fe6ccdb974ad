// zek_mcu_sim: the simulated power and LED microcontroller, served at the board's SPI and I2C
// device paths under the root folder until SIGINT or SIGTERM.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>

#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "platform/RootPath.h"

int main(int argc, char** argv) {
    std::string spiPath = platform::rooted("/dev/spidev1.0");
    std::string i2cPath = platform::rooted("/dev/i2c-1");
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value fails this test and ends in the usage text.
        if (arg == "--spi" && i + 1 < argc) {
            spiPath = argv[++i];
        } else if (arg == "--i2c" && i + 1 < argc) {
            i2cPath = argv[++i];
        } else if (arg == "--silent") {
            silent = true;
        } else {
            std::cerr << "usage: " << argv[0] << " [--spi PATH] [--i2c PATH] [--silent]\n"
                      << "  Paths default to /dev/spidev1.0 and /dev/i2c-1 under ZEK_ROOT.\n"
                      << "  --silent: the MCU does not answer (every byte reads 0).\n";
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server starts its thread, which inherits the mask. Otherwise a signal
    // could be delivered to that thread and end the process before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        mcusim::SimulatedMcu mcu;
        if (silent) {
            // Set before the server starts, so that no client gets an answer first.
            mcu.injectFault(mcusim::Fault::Absent);
        }
        // Declared after mcu and so destroyed before it: the server's thread uses mcu until it is
        // joined.
        mcusim::SimulatorServer server(mcu, spiPath, i2cPath);
        server.start();
        // Both sockets are listening by now, and endl flushes, so a parent process reading this
        // line through a pipe can connect at once.
        std::cout << "zek_mcu_sim: serving SPI at " << spiPath << " and I2C at " << i2cPath << std::endl;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        // A socket that cannot be bound ends up here, with the path and the system's reason in the
        // message.
        std::cerr << "zek_mcu_sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
