#include "BenchMain.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace benchdata {
namespace {

// The display reporter the command line chose, with the runs that ended in an error counted.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
public:
    explicit ErrorCountingReporter(benchmark::BenchmarkReporter* shown) : shown_(shown) {}

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred)
                ++errors;
        shown_->ReportRuns(runs);
    }

    void Finalize() override { shown_->Finalize(); }

    int errors = 0;

private:
    benchmark::BenchmarkReporter* shown_;  // the library's own, never freed
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ErrorCountingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.errors > 0 ? 1 : 0;
}

}  // namespace benchdata
