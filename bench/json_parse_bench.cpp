// parseStrictJson against a plain parse, against the library's reader with
// the same rules (its fallback, and what it was before the direct reader) and
// against the library's parser-callback form, on the large inputs the program
// meets. Warm heap: every iteration reuses the memory the previous one freed.
#include <benchmark/benchmark.h>

#include <string>

#include "callback_parse.h"
#include "json/strict_reader.h"
#include "json_inputs.h"

namespace {

using wendrel::json;
using wendrel::bench::input;

void BM_Plain(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Strict(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wendrel::parseStrictJson(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Library(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wendrel::parseStrictJsonByLibrary(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Callback(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wendrel::testing::callbackParse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Argument 0: a 4 MiB tools/call frame that is mostly one string;
// 1: a 4 MiB array of small objects; 2: an 8 MiB object-heavy app reply.
BENCHMARK(BM_Plain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strict)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callback)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
