// toCompactText against the library's dump with the same settings, on the
// values of the large inputs. Warm heap, as in json_parse_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "json/strict_reader.h"
#include "json/writer.h"
#include "json_inputs.h"

namespace {

using wendrel::json;

const json& value(int which) {
  static const json frame = json::parse(wendrel::bench::input(0));
  static const json reply = json::parse(wendrel::bench::input(2));
  return which == 0 ? frame : reply;
}

void BM_Dump(benchmark::State& state) {
  const json& v = value(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = v.dump(-1, ' ', false, json::error_handler_t::strict);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_CompactText(benchmark::State& state) {
  const json& v = value(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = wendrel::toCompactText(v);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Argument 0: the 4 MiB frame's value (one long string); 2: the 8 MiB reply's.
BENCHMARK(BM_Dump)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactText)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
