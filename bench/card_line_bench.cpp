// The card line through the output stream, per frame, beside the obvious
// alternative: snprintf("%3u,%5u\r\n") and stdio. Both write into memory (a
// system that takes every write, a stdio buffer of 1 MiB on /dev/null), so
// the figures compare formatting and buffering. Prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "monitor/card_line.h"
#include "monitor/output_stream.h"

namespace {

constexpr int frame_count = 256;

std::vector<W26Frame> frames() {
  std::vector<W26Frame> all;
  for (int i = 0; i < frame_count; ++i) {
    const unsigned cn = static_cast<unsigned>(i) * 7919U % 65536U;
    all.push_back({{static_cast<unsigned char>(i), static_cast<unsigned char>(cn >> 8),
                    static_cast<unsigned char>(cn), 0, 0}});
  }
  return all;
}

void BM_CardLineThroughOutputStream(benchmark::State& state) {
  const std::vector<W26Frame> all = frames();
  OutputStream out = {};
  std::size_t i = 0;
  for (auto _ : state) {
    print_card_line(out, all[i++ % frame_count]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CardLineThroughOutputStream);

void BM_SnprintfAndStdio(benchmark::State& state) {
  const std::vector<W26Frame> all = frames();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  static char buffer[1 << 20];
  std::setvbuf(sink, buffer, _IOFBF, sizeof buffer);
  std::size_t i = 0;
  for (auto _ : state) {
    const W26Frame& f = all[i++ % frame_count];
    char line[16];
    const int n =
        std::snprintf(line, sizeof line, "%3u,%5u\r\n", f.bytes[0], f.bytes[1] * 256U + f.bytes[2]);
    std::fwrite(line, 1, static_cast<std::size_t>(n), sink);
    benchmark::ClobberMemory();
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfAndStdio);

// Passes results on to the console and keeps each one's time per frame.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: it goes into logs
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Ratio() const {
    const auto ours = times_.find("BM_CardLineThroughOutputStream");
    const auto theirs = times_.find("BM_SnprintfAndStdio");
    if (ours != times_.end() && theirs != times_.end() && ours->second > 0) {
      std::printf("snprintf+stdio / card line through the output stream: %.1fx\n",
                  theirs->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio();
  benchmark::Shutdown();
  return 0;
}
