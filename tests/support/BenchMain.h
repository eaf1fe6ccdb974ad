// Runs the registered benchmarks as Google Benchmark's own main does, and returns non-zero when one
// of them stopped with an error (its recorded data absent, say): a script or a user must not take
// an error line for a figure. For programs with a main of their own.
#pragma once

namespace benchdata {

int runBenchmarks(int argc, char** argv);

}  // namespace benchdata
