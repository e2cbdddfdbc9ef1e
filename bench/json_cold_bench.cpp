// The reader and the writer against their peers in fresh processes: each
// timed operation is the first large one of a new process, so its memory is
// touched for the first time, as it is for a call-mode process or the first
// large frame of a session. Peers alternate which goes first in each round.
//
//   json_cold_bench [rounds]   runs every pair, prints the medians
//   json_cold_bench --one NAME times one operation in this process (ns)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/strict_reader.h"
#include "json/writer.h"
#include "json_inputs.h"

namespace {

using wendrel::json;
using Clock = std::chrono::steady_clock;

struct Operation {
  const char* name;
  int input;  // 0: the 4 MiB string frame, 2: the 8 MiB object-heavy reply
  bool write;
  std::function<std::size_t(const std::string&, const json&)> run;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"read-frame/plain", 0, false, [](const std::string& t, const json&) { return json::parse(t).size(); }},
      {"read-frame/strict", 0, false,
       [](const std::string& t, const json&) { return wendrel::parseStrictJson(t).size(); }},
      {"read-reply/plain", 2, false, [](const std::string& t, const json&) { return json::parse(t).size(); }},
      {"read-reply/strict", 2, false,
       [](const std::string& t, const json&) { return wendrel::parseStrictJson(t).size(); }},
      {"write-frame/dump", 0, true,
       [](const std::string&, const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::strict).size(); }},
      {"write-frame/compact", 0, true,
       [](const std::string&, const json& v) { return wendrel::toCompactText(v).size(); }},
      {"write-reply/dump", 2, true,
       [](const std::string&, const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::strict).size(); }},
      {"write-reply/compact", 2, true,
       [](const std::string&, const json& v) { return wendrel::toCompactText(v).size(); }},
  };
  return all;
}

int runOne(const char* name) {
  for (const Operation& op : operations()) {
    if (std::strcmp(op.name, name) != 0) continue;
    const std::string text = op.input == 0 ? wendrel::bench::longStringFrame() : wendrel::bench::objectHeavyReply();
    // Built by the direct reader, which leaves no freed buffers behind.
    const json value = op.write ? wendrel::parseStrictJson(text) : json();
    const auto start = Clock::now();
    const std::size_t size = op.run(text, value);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::printf("%lld %zu\n", static_cast<long long>(ns), size);
    return 0;
  }
  return 2;
}

double timeInFreshProcess(const std::string& self, const char* name) {
  const std::string command = "'" + self + "' --one " + name;
  FILE* child = popen(command.c_str(), "r");
  long long ns = -1;
  std::size_t size = 0;
  if (child == nullptr || std::fscanf(child, "%lld %zu", &ns, &size) != 2 || pclose(child) != 0 || ns < 0) {
    std::fprintf(stderr, "%s failed\n", name);
    std::exit(1);
  }
  return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return runOne(argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  const auto& ops = operations();
  std::vector<std::vector<double>> times(ops.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t pair = 0; pair + 1 < ops.size(); pair += 2) {
      const std::size_t first = pair + static_cast<std::size_t>(round % 2);
      const std::size_t second = pair + 1 - static_cast<std::size_t>(round % 2);
      times[first].push_back(timeInFreshProcess(self, ops[first].name));
      times[second].push_back(timeInFreshProcess(self, ops[second].name));
    }
  }
  std::printf("fresh process, median of %d          peer      ours   speed-up\n", rounds);
  for (std::size_t pair = 0; pair + 1 < ops.size(); pair += 2) {
    const double peer = median(times[pair]);
    const double ours = median(times[pair + 1]);
    std::printf("%-20s %-19s %6.2f ms %6.2f ms %6.2fx\n", ops[pair + 1].name, ops[pair].name, peer, ours, peer / ours);
  }
  return 0;
}
