#include "BenchMain.h"

// Alone in its object of an archive: a benchmark program with a main of its own does not pull it in.
int main(int argc, char** argv) {
    return benchdata::runBenchmarks(argc, argv);
}
