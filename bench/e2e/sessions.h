// The two ways a frame meets a process: long-lived sessions taking the same
// frames in turn, and one frame in a fresh process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/support.h"

namespace e2e {

// One long-lived process among those that take the same frames in turn.
struct Peer {
  Peer(std::string peerName, const std::vector<std::string>& words)
      : name(std::move(peerName)), child(std::make_unique<Child>(words)) {}
  std::string name;
  std::unique_ptr<Child> child;
  std::vector<double> ms;
  std::size_t replySize = 0;
};

// frameAt(i) gives frame i of count; the first warmups are not timed. Who goes
// first rotates per frame, so a machine whose speed drifts slows all alike.
template <typename FrameAt>
void timeInTurn(std::vector<Peer>& peers, std::size_t count, FrameAt frameAt, std::size_t warmups,
                std::string_view mark) {
  for (Peer& peer : peers) peer.ms.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& frame = frameAt(i);
    for (std::size_t k = 0; k < peers.size(); ++k) {
      Peer& peer = peers[(i + k) % peers.size()];
      const auto start = Clock::now();
      const std::string_view reply = peer.child->roundTrip(frame);
      const double ms = msSince(start);
      expect(contains(reply, kSucceeded) && contains(reply, mark), reply);
      if (i >= warmups) peer.ms.push_back(ms);
      peer.replySize = reply.size();
    }
  }
}

// One and the same frame count times.
inline void timeFrameInTurn(std::vector<Peer>& peers, std::size_t count, const std::string& frame, std::size_t warmups,
                            std::string_view mark) {
  timeInTurn(
      peers, count, [&frame](std::size_t) -> const std::string& { return frame; }, warmups, mark);
}

// A row of ours against theirs from their last timeInTurn: medians scaled
// from ms and printed with unit; limit 0 sets no target.
void addRowAgainst(const std::string& figure, const Peer& ours, const Peer& theirs, const char* unit, double scale,
                   const std::string& target, double limit);

struct FreshRun {
  double ms;              // the frame's round trip
  std::size_t replySize;  // its reply line
  double peakMiB;         // VmHWM once the reply is in
  double cpuMs;           // user and system, whole process
};

// One frame in a fresh process started from words. session: an MCP session,
// initialized first; smallFirst: one small call before the frame, so the
// process's start-up is not in the frame's time.
FreshRun freshRoundTrip(const std::vector<std::string>& words, bool session, bool smallFirst, const std::string& frame,
                        std::string_view mark);

}  // namespace e2e
