// Framing a 4 MiB line against parsing it: readFrame must cost a small
// fraction of parseStrictJson on the same bytes.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "json/strict_reader.h"
#include "mcp/stdio_framing.h"

namespace {

// Measures readFrame and parseStrictJson on the same text, padded with x to exactly kFrameLimit
// bytes before the line feed, so the two times compare directly.
std::string frameText() {
  std::string frame =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_message_send",)"
      R"("arguments":{"peerId":"peer-1","requestId":"r-1","text":")";
  const std::string tail = "\"}}}";
  frame.resize(wendrel::kFrameLimit - tail.size(), 'x');
  return frame + tail;
}

void BM_ReadFrame(benchmark::State& state) {
  const std::string line = frameText() + "\n";
  std::string frame;
  for (auto _ : state) {
    state.PauseTiming();
    // Reading uses up the stream, so each iteration needs a new one; the pause keeps copying the
    // line out of the timing.
    std::istringstream in(line);
    state.ResumeTiming();
    benchmark::DoNotOptimize(wendrel::readFrame(in, frame));
  }
}

void BM_ParseFrame(benchmark::State& state) {
  const std::string frame = frameText();
  // The parsed result is destroyed within the iteration, so freeing it is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(wendrel::parseStrictJson(frame));
}

BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
