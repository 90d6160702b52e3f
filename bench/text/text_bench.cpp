// Throughput of the page decoding and of the search's five extractions, against memchr
// and memcpy passes over the same bytes as the floor.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/text/bench_inputs.h"
#include "bench/text/ratio_reporter.h"
#include "text/code_page.h"
#include "text/extract.h"

namespace vantrel::bench {
namespace {

// Both inputs aim at 1 MiB, but MixedUtf8 may come out shorter, so main adds the real sizes to the
// context.
constexpr std::size_t kPageBytes = 1 << 20;
// Each single-column pass first checks that its column finds exactly this many matches.
constexpr int kHits = 2000;

// The rate is the input's size per iteration over the iteration time.
void CountBytes(benchmark::State& state, const std::string& input) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// A byte that the inputs never hold, so memchr reads all of them.
void MemchrPass(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(input.data(), '\x01', input.size()));
  }
  CountBytes(state, input);
}

void MemcpyPass(benchmark::State& state, const std::string& input) {
  // Allocated once outside the loop, so the timed copies measure copying only.
  std::string copy(input.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), input.data(), input.size());
    // Keeps the compiler from dropping a copy whose result is never read.
    benchmark::ClobberMemory();
  }
  CountBytes(state, input);
}

void Utf8ToAnsiPass(benchmark::State& state, const std::string& utf8) {
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToAnsi(utf8));
  CountBytes(state, utf8);
}

bool FindsEveryHit(const Text& page, const ColumnDelimiters& column) {
  TextArray result;
  ExtractAll(page, column.start, column.end, result);
  // A page with other markup or fewer hits fails this, and the pass reports an error instead of a
  // rate.
  return result.size() == kHits;
}

void ExtractAllPass(benchmark::State& state, const Text& page, const ColumnDelimiters& column) {
  // Checked before timing; a skipped pass reports an error, so the ratio table leaves it out.
  if (!FindsEveryHit(page, column)) {
    state.SkipWithError("the page does not hold every hit for this column");
    return;
  }
  for (auto _ : state) {
    // A fresh array each iteration, so every call starts from an empty result.
    TextArray result;
    ExtractAll(page, column.start, column.end, result);
    benchmark::DoNotOptimize(result.data());
  }
  CountBytes(state, page);
}

// The five calls one search makes on its page.
void SearchPass(benchmark::State& state, const Text& page,
                const std::vector<ColumnDelimiters>& columns) {
  for (auto _ : state) {
    for (const ColumnDelimiters& column : columns) {
      // Each of the five calls gets its own empty array, as a search does.
      TextArray result;
      ExtractAll(page, column.start, column.end, result);
      benchmark::DoNotOptimize(result.data());
    }
  }
  // The page's bytes count once per iteration though it is read five times, so the rate compares
  // with a single copy of the page.
  CountBytes(state, page);
}

void RegisterPasses(const std::string& utf8, const Text& page,
                    const std::vector<ColumnDelimiters>& columns) {
  // Names follow input/pass so RatioReporter groups them; each input carries its own memcpy pass
  // as the floor.
  benchmark::RegisterBenchmark("utf8_1MB/memchr", MemchrPass, utf8);
  benchmark::RegisterBenchmark("utf8_1MB/memcpy", MemcpyPass, utf8);
  benchmark::RegisterBenchmark("utf8_1MB/Utf8ToAnsi", Utf8ToAnsiPass, utf8);

  benchmark::RegisterBenchmark("page_1MB/memchr", MemchrPass, page);
  benchmark::RegisterBenchmark("page_1MB/memcpy", MemcpyPass, page);
  for (const ColumnDelimiters& column : columns) {
    // The column goes after a colon, not a slash, so it stays part of the pass name.
    benchmark::RegisterBenchmark(("page_1MB/ExtractAll:" + column.column).c_str(),
                                 ExtractAllPass, page, column);
  }
  benchmark::RegisterBenchmark("page_1MB/search:all_five", SearchPass, page, columns);
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel::bench;
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before any input is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string utf8 = MixedUtf8(kPageBytes);
  const vantrel::Text page = EnginePage(kHits, kPageBytes);
  // The real sizes are recorded because MixedUtf8 and EnginePage only approach kPageBytes.
  benchmark::AddCustomContext("utf8 input bytes", std::to_string(utf8.size()));
  benchmark::AddCustomContext("engine page bytes", std::to_string(page.size()));
  benchmark::AddCustomContext("engine page hits", std::to_string(kHits));
  RegisterPasses(utf8, page, SearchColumns());

  // With memcpy as the floor, each ratio says how many times slower a pass is than copying the
  // same bytes.
  RatioReporter reporter("memcpy");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after all runs, since the table holds only what ReportRuns collected.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
