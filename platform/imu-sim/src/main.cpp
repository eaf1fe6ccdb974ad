// zek_imu_sim: the simulated LiraImu board, served at the IMU's SPI device path under the root
// folder, with its reset lines in the GPIO folder, until SIGINT or SIGTERM.
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "platform/RootPath.h"

// Checks all arguments before touching the board, then sets it up, starts the server and sleeps
// until a stop signal. Returns 2 for bad arguments or a bad passport file, 1 for an exception
// while serving, and 0 after a normal stop.
int main(int argc, char** argv) {
    std::string spiPath = platform::rooted("/dev/spidev2.0");
    std::string gpioFolder = platform::rooted("/sys/class/gpio");
    int rate = 100;
    long late = 0;
    bool silent = false;
    std::string attitude;
    std::string passportFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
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
        } else if (arg == "--attitude" && i + 1 < argc) {
            attitude = argv[++i];
        } else if (arg == "--passport" && i + 1 < argc) {
            passportFile = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0]
                      << " [--spi PATH] [--gpio FOLDER] [--rate HZ] [--late MS] [--silent]"
                         " [--attitude ROLL,PITCH,HEADING] [--passport FILE]\n"
                      << "  Paths default to /dev/spidev2.0 and /sys/class/gpio under ZEK_ROOT.\n"
                      << "  --rate: measurement output rate (default 100 Hz); --late: answer only after MS;\n"
                      << "  --silent: the board never answers.\n"
                      << "  --attitude: the board stands still at these angles (degrees; body along east, north, up\n"
                      << "  at zero, then roll about x, pitch about y, heading clockwise about up); --passport: the board's calibration passport.\n";
            return 2;
        }
    }
    // Frames go out on whole milliseconds.
    if (rate <= 0 || rate > 1000 || 1000 % rate != 0 || late < 0) {
        std::cerr << "zek_imu_sim: --rate takes a rate in Hz that divides 1000 (100, 200, ...) and --late a time of "
                     "0 ms or more\n";
        return 2;
    }

    double roll = 0, pitch = 0, heading = 0;
    // All three numbers are needed: "10,20" converts only two and is refused.
    if (!attitude.empty() && std::sscanf(attitude.c_str(), "%lf,%lf,%lf", &roll, &pitch, &heading) != 3) {
        std::cerr << "zek_imu_sim: --attitude takes ROLL,PITCH,HEADING in degrees\n";
        return 2;
    }
    std::vector<std::uint8_t> passport;
    if (!passportFile.empty()) {
        std::ifstream in(passportFile, std::ios::binary);
        passport.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The buffer iterators do not change the stream's state, so a file that failed to open
        // still shows its failure here, before the size check could report it as 0 bytes.
        if (!in.good() && !in.eof()) {
            std::cerr << "zek_imu_sim: cannot read " << passportFile << "\n";
            return 2;
        }
        if (passport.size() != imusim::SimulatedLiraImu::kPassportSize) {
            std::cerr << "zek_imu_sim: a passport is " << imusim::SimulatedLiraImu::kPassportSize << " bytes, "
                      << passportFile << " holds " << passport.size() << "\n";
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server starts, because new threads inherit the mask and the signals must
    // be left for sigwait. One that arrives early stays pending and is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a pipe or socket whose reader has gone then returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    try {
        // Declared before the server, so it is destroyed after it.
        imusim::SimulatedLiraImu board;
        board.setOutputRateHz(rate);
        // The check above has ruled out negative values, which would turn into a huge time in this
        // cast.
        board.setAnswerFrom(static_cast<std::uint64_t>(late));
        if (silent) {
            board.injectFault(imusim::Fault::Silent);
        }
        if (!attitude.empty()) {
            constexpr double kDeg = 3.141592653589793 / 180.0;
            // A positive angle about up turns counterclockwise, hence the minus sign. Heading 90
            // turns the body's x axis from east to south.
            const imusim::Mat3 r = imusim::rotation({0, 0, 1}, -heading * kDeg);
            // Body axes along east, north, up at zero; then roll about x, pitch about y, heading
            // clockwise about up.
            const imusim::Mat3 p = imusim::rotation({0, 1, 0}, pitch * kDeg);
            const imusim::Mat3 q = imusim::rotation({1, 0, 0}, roll * kDeg);
            // The matrix product in SimulatedLiraImu.cpp sits in an unnamed namespace and cannot
            // be called from here. The sums need c to start at zero.
            auto mul = [](const imusim::Mat3& a, const imusim::Mat3& b) {
                imusim::Mat3 c{};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
                return c;
            };
            imusim::MotionSegment still;
            still.kind = imusim::MotionSegment::Static;
            // One second is enough, since the board keeps the last attitude once the script is
            // over.
            still.durationS = 1;
            // The rightmost factor acts first, so the order is roll, pitch, heading, and the
            // product takes body vectors to east, north, up. With roll 90 alone, gravity's
            // reaction shows on the body's +y axis.
            still.attitude = mul(r, mul(p, q));
            board.setMotion({still});
        }
        // Empty means that no file was given, because a file of the wrong size has already ended
        // the program.
        if (!passport.empty()) {
            board.setPassport(passport);
        }
        imusim::ImuSimServer server(board, spiPath, gpioFolder);
        server.start();
        // std::endl flushes, so a script reading this line through a pipe gets it at once and
        // knows that start has returned.
        std::cout << "zek_imu_sim: serving the IMU board at " << spiPath << ", reset lines in " << gpioFolder
                  << std::endl;
        int sig = 0;
        // Takes one of the blocked signals without a handler, so the shutdown below runs as
        // ordinary code on this thread.
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "zek_imu_sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
