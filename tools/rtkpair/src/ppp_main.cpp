// pppreplay: writes the recorded static PPP data set as one SBF log with an echoed SSR stream.
#include <CLI/CLI.hpp>

#include <iostream>

#include "rtkpair/PppReplay.h"

// Maps the command line onto PppReplaySettings, builds the replay in memory, writes it to one file
// and prints its counts. Building and writing share one try block, so a std::exception from either
// ends with status 1.
int main(int argc, char** argv) {
    CLI::App app{"Writes the recorded static PPP data set as one SBF log with an echoed SSR stream"};
    rtkpair::PppReplaySettings settings;
    std::string out;
    bool noSsr = false;
    bool noBase = false;
    app.add_option("--data", settings.folder, "folder of the data set (SEPT078M.21O, .21P, SP3, BIA)")->required();
    app.add_option("--out", out, "SBF file to write")->required();
    app.add_flag("--no-ssr", noSsr, "leave the SSR stream out");
    app.add_flag("--no-base", noBase, "leave the base stream (1006 and MSM7 of the same antenna) out");
    CLI11_PARSE(app, argc, argv);
    // The folder serves as a plain prefix for file names: "set" becomes "set/", while "set/" stays
    // as it is. An empty one stays empty, since a lone slash would mean the root directory.
    if (!settings.folder.empty() && settings.folder.back() != '/') settings.folder += '/';
    // The flags are negative and the settings positive, so without flags both streams are on,
    // whatever PppReplaySettings defaults to.
    settings.withSsr = !noSsr;
    settings.withBase = !noBase;
    try {
        const rtkpair::PppReplay r = rtkpair::makePppReplay(settings);
        rtkpair::writePppReplay(r, out);
        std::cout << "pppreplay: " << r.epochs << " epochs, " << r.navBlocks << " navigation blocks, "
                  << r.ssrFrames.size() << " SSR frames with " << r.orbitClockSatellites
                  << " orbit and clock entries, " << r.baseFrames << " base frames; written to " << out << "\n";
    } catch (const std::exception& e) {
        std::cerr << "pppreplay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
