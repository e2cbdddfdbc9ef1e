// One large frame per fresh process: its round trip, the process's peak RSS,
// and its CPU time (user and system, which the machine's load disturbs less
// than wall time), against the wrapping relay, whose line is the program's,
// byte for byte. Both sides make one small call first, so neither pays for
// its start-up in the timed frame. Which side runs first alternates.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/large_frames.h"
#include "e2e/measurements.h"
#include "e2e/sessions.h"

namespace e2e {

void largeFrame(const Config& config, const std::string& label, const std::string& frame, std::string_view mark,
                const std::string& wallTarget, double wallLimit) {
  const std::string endpoint = endpointFor("large");
  App app(config, endpoint, kBigReply, kBigFrom);
  std::vector<double> agentMs, relayMs, agentRss, relayRss, agentCpu, relayCpu;
  std::size_t agentSize = 0, relaySize = 0;
  auto run = [&](bool isAgent) {
    const FreshRun fresh =
        freshRoundTrip(isAgent ? std::vector<std::string>{config.agent, "--endpoint", endpoint, "mcp"}
                               : std::vector<std::string>{config.relay, endpoint, "--wrap"},
                       isAgent, true, frame, mark);
    (isAgent ? agentMs : relayMs).push_back(fresh.ms);
    (isAgent ? agentSize : relaySize) = fresh.replySize;
    (isAgent ? agentRss : relayRss).push_back(fresh.peakMiB);
    (isAgent ? agentCpu : relayCpu).push_back(fresh.cpuMs);
  };
  for (int i = 0; i < config.bigRuns; ++i) {
    run(i % 2 == 0);
    run(i % 2 != 0);
  }

  const double agent = median(agentMs), relay = median(relayMs), rss = median(agentRss);
  char note[320];
  std::snprintf(note, sizeof note,
                "%s, fresh: reply line %zu bytes (relay's %s); CPU (user+sys, whole process) %.1f ms program, "
                "%.1f ms relay",
                label.c_str(), agentSize, agentSize == relaySize ? "the same size" : "DIFFERENT", median(agentCpu),
                median(relayCpu));
  notes.push_back(note);
  rows.push_back({label + ", fresh, wall (median of " + std::to_string(agentMs.size()) + ")", fmt("%.1f ms", agent),
                  fmt("%.1f ms relay", relay), fmt("%.2fx", agent / relay), wallTarget,
                  wallLimit <= 0 || agent / relay <= wallLimit});
  rows.push_back({label + ", fresh, peak RSS (median)", fmt("%.1f MiB", rss), fmt("%.1f MiB relay", median(relayRss)),
                  "", "<= 64 MiB", rss <= 64});
}

}  // namespace e2e
