// Warm sessions: the program, the SDK bridge and the wrapping relay, each one
// long-lived process, take the same frames in turn, after a few untimed
// frames each.
#include <string>
#include <vector>

#include "e2e/large_frames.h"
#include "e2e/measurements.h"
#include "e2e/sessions.h"

namespace e2e {

// Times long-lived peers on the same frames: the program and the relay, with the SDK bridge
// between them when a node path is configured. All are given one App's endpoint. Small calls come
// first, then 1 MiB and 4 MiB frames, and each stage adds its rows through the shared report
// lambda. Reply size mismatches and memory peaks go to notes.
void warmSessions(const Config& config) {
  const std::string endpoint = endpointFor("warm");
  App app(config, endpoint, kBigReply, kBigFrom);
  std::vector<Peer> peers;
  peers.reserve(3);
  peers.emplace_back("program", std::vector<std::string>{config.agent, "--endpoint", endpoint, "mcp"});
  startSession(*peers.back().child);
  if (!config.node.empty()) {
    peers.emplace_back("SDK bridge",
                       std::vector<std::string>{config.node, config.sdk, "--endpoint", endpoint, config.catalog});
    startSession(*peers.back().child);
  } else {
    notes.push_back("warm sessions: no node, so no SDK bridge");
  }
  peers.emplace_back("relay", std::vector<std::string>{config.relay, endpoint, "--wrap"});
  // Position identifies a peer: program first, relay last, the bridge at index 1 only when there
  // are three. Adding a peer after this point could invalidate these references.
  Peer& program = peers.front();
  Peer& relay = peers.back();
  Peer* sdk = peers.size() == 3 ? &peers[1] : nullptr;

  auto report = [&](const std::string& label, const char* unit, double scale, const std::string& sdkTarget,
                    double sdkLimit) {
    if (sdk != nullptr) {
      addRowAgainst(label + ", warm, vs SDK", program, *sdk, unit, scale, sdkTarget, sdkLimit);
      if (sdk->replySize != program.replySize) {
        notes.push_back(label + ": the SDK bridge's reply line differs in size from the program's");
      }
    }
    addRowAgainst(label + ", warm, vs relay", program, relay, unit, scale, "report", 0);
    if (relay.replySize != program.replySize) {
      notes.push_back(label + ": the relay's reply line differs in size from the program's");
    }
  };

  std::vector<std::string> frames;
  for (int i = 0; i < 20 + config.calls; ++i) frames.push_back(smallCall(i + 1));
  timeInTurn(
      peers, frames.size(), [&](std::size_t i) -> const std::string& { return frames[i]; }, 20, kSmallMark);
  // The scale of 1000 turns milliseconds into microseconds; the larger frames keep ms with scale
  // 1.
  report("small tools/call", "%.1f us", 1000, "report", 0);

  const std::size_t warmups = 3;
  timeFrameInTurn(peers, warmups + config.warmFrames, oneMiBFrame(), warmups, kSmallMark);
  report("1 MiB frame", "%.2f ms", 1, "<= 0.50x", 0.5);

  // The single warm-up here is also spelled out in the note below, so change both together.
  timeFrameInTurn(peers, 1 + config.warmBigFrames, fourMiBFrame(), 1, kBigMark);
  report("4 MiB frame, 8 MiB reply", "%.1f ms", 1, "report", 0);
  std::string peaks;
  // VmHWM is the highest resident size so far, so it is read after the largest frames, while the
  // peers still run.
  for (const Peer& peer : peers) peaks += fmt(" %.1f MiB ", statusMiB(peer.child->pid(), "VmHWM")) + peer.name + ",";
  peaks.pop_back();
  notes.push_back("warm sessions: " + std::to_string(warmups) +
                  " untimed 1 MiB frames and one 4 MiB frame per peer "
                  "first; 4 MiB reply line " +
                  std::to_string(program.replySize) + " bytes; peak RSS (VmHWM)" + peaks);
}

}  // namespace e2e
