// radio-sim: a stand-in Satel or Alinco UHF radio on a pty linked at a path, until SIGINT or
// SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "radiosim/RadioSim.h"

// Turns the command line into the settings of one simulated radio, then keeps it alive while the
// main thread waits for a signal. Every 50 ms without a signal the loop asks the radio for the
// bytes received so far and, with --record, saves them when their number has changed. The exit
// status is 2 for bad options, 1 for an exception and 0 after a signal.
int main(int argc, char** argv) {
    std::string modelName;
    std::string link;
    long delay = 0;
    int channels = -1;
    bool silent = false;
    std::string record;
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
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else {
            // An unknown option, or a last one lacking its value, ends the parsing and drops any
            // model name already read.
            modelName.clear();
            break;
        }
    }
    radiosim::Model model{};
    if (!radiosim::modelByName(modelName, model) || link.empty() || delay < 0) {
        std::cerr << "usage: " << argv[0]
                  << " --model satel|xe9030p|xe9030ep --link PATH [--delay MS] [--channels N] [--silent]"
                     " [--record FILE]\n"
                  << "  Links the slave side of a raw pty at PATH and answers as that radio;\n"
                  << "  --delay: wait MS before each answer; --channels: channels a Satel radio lists;\n"
                  << "  --silent: never answer; --record: every byte received, kept in FILE.\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocking comes before the radio is built because sigtimedwait needs blocked signals and new
    // threads inherit the mask; unblocked, SIGTERM would end the process without running the
    // radio's destructor.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        radiosim::RadioSim radio(model, link);
        radio.setDelay(std::chrono::milliseconds(delay));
        // -1 stands for "not given", so 0 is passed on as a real count.
        if (channels >= 0) {
            radio.setChannelCount(channels);
        }
        radio.setSilent(silent);
        std::cout << "radio-sim: " << modelName << " at " << link << " (" << radio.slavePath() << ")" << std::endl;
        // The record is rewritten whole (a fresh file renamed into place) whenever more has come.
        std::size_t recorded = 0;
        const timespec tick{0, 50 * 1000 * 1000};
        for (;;) {
            if (sigtimedwait(&stop, nullptr, &tick) >= 0) {
                break;
            }
            const std::string got = radio.received();
            if (!record.empty() && got.size() != recorded) {
                recorded = got.size();
                {
                    // The inner scope closes the stream, flushing it, before the rename puts the
                    // file in place.
                    std::ofstream out(record + ".tmp", std::ios::binary | std::ios::trunc);
                    out << got;
                }
                std::rename((record + ".tmp").c_str(), record.c_str());
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
