// zek_imu_sim: the simulated LiraImu board, served at the IMU's SPI device path under the root
// folder, with its reset lines in the GPIO folder, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "platform/RootPath.h"

int main(int argc, char** argv) {
    std::string spiPath = platform::rooted("/dev/spidev2.0");
    std::string gpioFolder = platform::rooted("/sys/class/gpio");
    int rate = 100;
    long late = 0;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--spi" && i + 1 < argc) {
            spiPath = argv[++i];
        } else if (arg == "--gpio" && i + 1 < argc) {
            gpioFolder = argv[++i];
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::atoi(argv[++i]);
        } else if (arg == "--late" && i + 1 < argc) {
            late = std::atol(argv[++i]);
        } else if (arg == "--silent") {
            silent = true;
        } else {
            std::cerr << "usage: " << argv[0] << " [--spi PATH] [--gpio FOLDER] [--rate HZ] [--late MS] [--silent]\n"
                      << "  Paths default to /dev/spidev2.0 and /sys/class/gpio under ZEK_ROOT.\n"
                      << "  --rate: measurement output rate (default 100 Hz); --late: answer only after MS;\n"
                      << "  --silent: the board never answers.\n";
            return 2;
        }
    }
    // Frames go out on whole milliseconds.
    if (rate <= 0 || rate > 1000 || 1000 % rate != 0 || late < 0) {
        std::cerr << "zek_imu_sim: --rate takes a rate in Hz that divides 1000 (100, 200, ...) and --late a time of "
                     "0 ms or more\n";
        return 2;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        imusim::SimulatedLiraImu board;
        board.setOutputRateHz(rate);
        board.setAnswerFrom(static_cast<std::uint64_t>(late));
        if (silent) {
            board.injectFault(imusim::Fault::Silent);
        }
        imusim::ImuSimServer server(board, spiPath, gpioFolder);
        server.start();
        std::cout << "zek_imu_sim: serving the IMU board at " << spiPath << ", reset lines in " << gpioFolder
                  << std::endl;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "zek_imu_sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
