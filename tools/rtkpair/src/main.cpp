// rtkpair: writes a rover SBF log and a base RTCM 3 stream from a RINEX observation pair.
#include <CLI/CLI.hpp>

#include <iostream>

#include "rtkpair/RtkPair.h"

// Fills a PairSettings from the command line, has makePair build the whole pair in memory and then
// has writePair put it into the output folder. A build that throws therefore never reaches the
// writing step. The exit status is 0 after the summary line and 1 after a std::exception, whose
// message goes to stderr.
int main(int argc, char** argv) {
    CLI::App app{"Writes a rover module's SBF log and a base station's RTCM 3 stream from a RINEX pair"};
    rtkpair::PairSettings settings;
    std::string out;
    app.add_option("--rinex", settings.rinexDir, "folder of the pair (rover_*.obs, base_*.obs, base_*.nav, *_position_llh.txt)")
        ->required();
    app.add_option("--out", out, "folder for rover.sbf, base.rtcm3 and rover_with_base.sbf")->required();
    // Optional, like the latency: CLI11 leaves the variable alone when the option is absent, so
    // the PairSettings default stands.
    app.add_option("--station", settings.stationId, "base station id");
    app.add_option("--latency-ms", settings.baseLatencyMs, "time after its epoch at which the base's frames are echoed");
    // Returns from main by itself on --help or a bad command line, with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    try {
        const rtkpair::Pair pair = rtkpair::makePair(settings);
        rtkpair::writePair(pair, out);
        const rtkpair::Counts& c = pair.counts;
        std::cout << "rtkpair: " << c.epochs << " epochs, " << c.roverSignals << " rover signals, " << c.navBlocks
                  << " navigation blocks; " << c.baseMessages << " MSM7 messages with " << c.baseCells << " cells ("
                  << c.invalidFineRanges << " ranges and " << c.invalidFineDopplers
                  << " Dopplers beyond their fine range); written to " << out << "\n";
    } catch (const std::exception& e) {
        std::cerr << "rtkpair: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
