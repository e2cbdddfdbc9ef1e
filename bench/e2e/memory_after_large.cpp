// What a long session keeps after one large reply: two warm sessions make the
// same small calls, one of them a 4 MiB / 8 MiB round trip in the middle;
// their VmRSS is read once a ping proves the large reply's frame is done with,
// and again a few small calls later.
#include <string>
#include <vector>

#include "e2e/large_frames.h"
#include "e2e/measurements.h"

namespace e2e {

void memoryAfterLarge(const Config& config) {
  const std::string endpoint = endpointFor("memory");
  App app(config, endpoint, kBigReply, kBigFrom);
  constexpr int kBefore = 200, kAfter = 10;
  std::vector<double> before, after, later, controlBefore, controlAfter, controlLater;
  for (int run = 0; run < config.bigRuns; ++run) {
    Child large({config.agent, "--endpoint", endpoint, "mcp"});
    Child control({config.agent, "--endpoint", endpoint, "mcp"});
    startSession(large);
    startSession(control);
    auto smallCalls = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) {
        const std::string frame = smallCall(i);
        expect(contains(large.roundTrip(frame), kSucceeded), "small call");
        expect(contains(control.roundTrip(frame), kSucceeded), "small call");
      }
      large.roundTrip(kPing);
      control.roundTrip(kPing);
    };
    smallCalls(1, kBefore);
    before.push_back(statusMiB(large.pid(), "VmRSS"));
    controlBefore.push_back(statusMiB(control.pid(), "VmRSS"));
    const std::string_view reply = large.roundTrip(fourMiBFrame());
    expect(contains(reply, kBigMark) && contains(reply, kSucceeded), reply);
    large.roundTrip(kPing);
    control.roundTrip(kPing);
    after.push_back(statusMiB(large.pid(), "VmRSS"));
    controlAfter.push_back(statusMiB(control.pid(), "VmRSS"));
    smallCalls(kBefore + 1, kAfter);
    later.push_back(statusMiB(large.pid(), "VmRSS"));
    controlLater.push_back(statusMiB(control.pid(), "VmRSS"));
  }
  const std::string count = " (median of " + std::to_string(after.size()) + ")";
  auto row = [&](const std::string& label, const std::vector<double>& ours, const std::vector<double>& theirs) {
    const double grown = median(ours) - median(theirs);
    rows.push_back({label + count, fmt("%.1f MiB", median(ours)), fmt("%.1f MiB small calls only", median(theirs)),
                    fmt("%+.1f MiB", grown), "<= +8 MiB", grown <= 8});
  };
  row("VmRSS after a 4 MiB/8 MiB call", after, controlAfter);
  row("VmRSS " + std::to_string(kAfter) + " small calls later", later, controlLater);
  notes.push_back(fmt("memory after a large reply: before it, %.1f MiB", median(before)) +
                  fmt(" against %.1f MiB; ", median(controlBefore)) + std::to_string(kBefore) +
                  " small calls first, VmRSS read after a ping");
}

}  // namespace e2e
