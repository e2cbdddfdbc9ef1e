// Small tools/call round trips through a warm mcp session.
#include <string>
#include <string_view>
#include <vector>

#include "e2e/measurements.h"

namespace e2e {

// Sequential tools/call round trips, mcp mode against the relay. Both
// processes run side by side and take turns call by call (which goes first
// alternates too), so a machine whose speed drifts, as a shared one does,
// slows both alike instead of whichever ran in the slower stretch. With
// appOrder the app's replies are not in the program's compact form, so the
// program reads each one into a tree (reported only).
void roundTrips(const Config& config, bool appOrder) {
  const std::string endpoint = endpointFor(appOrder ? "small-app-order" : "small");
  App app(config, endpoint, 0, 0, appOrder ? "app-order" : "");
  std::vector<std::string> frames;
  for (int i = 1; i <= config.calls; ++i) {
    frames.push_back(smallCall(i));
  }
  std::vector<double> agentMs, relayMs, roundRatios;
  for (int round = 0; round < config.rounds; ++round) {
    std::vector<double> agentRound, relayRound;
    Child agent({config.agent, "--endpoint", endpoint, "mcp"});
    Child relay({config.relay, endpoint});
    startSession(agent);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (int half = 0; half < 2; ++half) {
        const bool isAgent = (half == 0) == (i % 2 == 0);
        const auto start = Clock::now();
        const std::string_view reply = (isAgent ? agent : relay).roundTrip(frames[i]);
        (isAgent ? agentRound : relayRound).push_back(msSince(start));
        expect(contains(reply, isAgent ? kSucceeded : R"("status":"sent")"), reply);
      }
    }
    roundRatios.push_back(median(agentRound) / median(relayRound));
    agentMs.insert(agentMs.end(), agentRound.begin(), agentRound.end());
    relayMs.insert(relayMs.end(), relayRound.begin(), relayRound.end());
  }
  const double agent = median(agentMs) * 1000, relay = median(relayMs) * 1000;
  const double ratio = agent / relay;
  std::string perRound;
  for (double r : roundRatios) perRound += fmt(" %.2f", r);
  const std::string which = appOrder ? "round trips, app-order replies" : "round trips";
  notes.push_back(which + ": ratio per round" + perRound);
  const std::string figure = appOrder ? "tools/call round trip, app-order reply" : "tools/call round trip, mcp mode";
  rows.push_back({figure + " (median of " + std::to_string(agentMs.size()) + ")", fmt("%.1f us", agent),
                  fmt("%.1f us relay", relay), fmt("%.2fx", ratio), appOrder ? "report" : "<= 1.25x",
                  appOrder || ratio <= 1.25});
}

// The stateless revision's tools/call against the handshake revision's,
// alternating in one session so both meet the same process and machine.
void modernRoundTrips(const Config& config) {
  const std::string endpoint = endpointFor("modern");
  App app(config, endpoint, 0);
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                           R"("io.modelcontextprotocol/clientCapabilities":{}})";
  std::vector<double> legacyMs, modernMs, roundRatios;
  for (int round = 0; round < config.rounds; ++round) {
    Child agent({config.agent, "--endpoint", endpoint, "mcp"});
    startSession(agent);
    std::vector<double> legacyRound, modernRound;
    for (int i = 1; i <= config.calls; ++i) {
      const std::string arguments =
          R"({"peerId":"peer-1","requestId":"r-)" + std::to_string(i) + R"(","text":"hello from the benchmark"})";
      std::string modern = toolsCall(i, arguments);
      modern.insert(modern.size() - 3, "," + meta);
      const std::string legacy = toolsCall(i, arguments);
      // Which goes first alternates too.
      for (int half = 0; half < 2; ++half) {
        const bool isModern = (half == 0) == (i % 2 == 0);
        const auto start = Clock::now();
        const std::string_view reply = agent.roundTrip(isModern ? modern : legacy);
        (isModern ? modernRound : legacyRound).push_back(msSince(start));
        expect(contains(reply, kSucceeded) && contains(reply, R"("resultType":"complete")") == isModern, reply);
      }
    }
    roundRatios.push_back(median(modernRound) / median(legacyRound));
    legacyMs.insert(legacyMs.end(), legacyRound.begin(), legacyRound.end());
    modernMs.insert(modernMs.end(), modernRound.begin(), modernRound.end());
  }
  const double modern = median(modernMs) * 1000, legacy = median(legacyMs) * 1000;
  const double ratio = modern / legacy;
  std::string perRound;
  for (double r : roundRatios) perRound += fmt(" %.3f", r);
  notes.push_back("2026-07-28 against 2025-06-18 tools/call: ratio per round" + perRound);
  rows.push_back({"tools/call, 2026-07-28 (median of " + std::to_string(modernMs.size()) + ")", fmt("%.1f us", modern),
                  fmt("%.1f us 2025-06-18", legacy), fmt("%.3fx", ratio), "<= 1.05x", ratio <= 1.05});
}

}  // namespace e2e
