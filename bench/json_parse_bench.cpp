// parseStrictJson against a plain parse and against the library's parser
// callback carrying the same two rules, on the two shapes of large input the
// program meets: one long string, and many small objects.
#include <benchmark/benchmark.h>

#include <string>

#include "callback_parse.h"
#include "json/strict_reader.h"

namespace {

using wendrel::json;

constexpr std::size_t kSize = 4 * 1024 * 1024;

std::string longStringFrame() {
  std::string frame =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_message_send",)"
      R"("arguments":{"peerId":"peer-1","requestId":"r-1","text":")";
  const std::string tail = "\"}}}";
  while (frame.size() + tail.size() < kSize) frame += "lorem ipsum dolor sit amet ";
  frame.resize(kSize - tail.size(), 'x');
  return frame + tail;
}

std::string objectHeavyDocument() {
  std::string doc = "[";
  for (int i = 0; doc.size() < kSize - 200; ++i) {
    if (i) doc += ',';
    doc += R"({"id":)" + std::to_string(i) +
           R"(,"peerId":"peer-)" + std::to_string(i % 97) +
           R"(","state":"online","trust":{"verified":true,"level":3},"tags":["a","b"]})";
  }
  return doc + "]";
}

const std::string& input(int which) {
  static const std::string frame = longStringFrame();
  static const std::string objects = objectHeavyDocument();
  return which == 0 ? frame : objects;
}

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

void BM_Callback(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wendrel::testing::callbackParse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Argument 0: a 4 MiB tools/call frame that is mostly one string;
// argument 1: a 4 MiB array of small objects.
BENCHMARK(BM_Plain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strict)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callback)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
