// radio-sim: a stand-in Satel or Alinco UHF radio on a pty linked at a path, until SIGINT or
// SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "radiosim/RadioSim.h"

int main(int argc, char** argv) {
    std::string modelName;
    std::string link;
    long delay = 0;
    int channels = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc) {
            modelName = argv[++i];
        } else if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--delay" && i + 1 < argc) {
            delay = std::atol(argv[++i]);
        } else if (arg == "--channels" && i + 1 < argc) {
            channels = std::atoi(argv[++i]);
        } else {
            modelName.clear();
            break;
        }
    }
    radiosim::Model model{};
    if (!radiosim::modelByName(modelName, model) || link.empty() || delay < 0) {
        std::cerr << "usage: " << argv[0] << " --model satel|xe9030p|xe9030ep --link PATH [--delay MS] [--channels N]\n"
                  << "  Links the slave side of a raw pty at PATH and answers as that radio;\n"
                  << "  --delay: wait MS before each answer; --channels: channels a Satel radio lists.\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        radiosim::RadioSim radio(model, link);
        radio.setDelay(std::chrono::milliseconds(delay));
        if (channels >= 0) {
            radio.setChannelCount(channels);
        }
        std::cout << "radio-sim: " << modelName << " at " << link << " (" << radio.slavePath() << ")" << std::endl;
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
