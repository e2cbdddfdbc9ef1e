/*
 * Turns the timings two peers have gathered into a table row, and runs one frame through a process
 * started for it alone.
 */
#include "e2e/sessions.h"

namespace e2e {

void addRowAgainst(const std::string& figure, const Peer& ours, const Peer& theirs, const char* unit, double scale,
                   const std::string& target, double limit) {
  const double mine = median(ours.ms) * scale, other = median(theirs.ms) * scale;
  // A limit of 0 or less is met at once; otherwise the ratio decides: 110 against 100 gives 1.10x,
  // which misses a limit of 1.05.
  rows.push_back({figure + " (median of " + std::to_string(ours.ms.size()) + ")", fmt(unit, mine),
                  fmt(unit, other) + " " + theirs.name, fmt("%.2fx", mine / other), target,
                  limit <= 0 || mine / other <= limit});
}

FreshRun freshRoundTrip(const std::vector<std::string>& words, bool session, bool smallFirst, const std::string& frame,
                        std::string_view mark) {
  Child child(words);
  if (session) startSession(child);
  if (smallFirst) expect(contains(child.roundTrip(smallCall(1)), kSucceeded), "small call before the large frame");
  FreshRun run{};
  const auto start = Clock::now();
  const std::string_view reply = child.roundTrip(frame);
  run.ms = msSince(start);
  run.replySize = reply.size();
  // The mark and the success text are checked after the clock stops, so searching a large reply
  // adds nothing to ms.
  expect(contains(reply, mark) && contains(reply, kSucceeded), reply);
  // From the process itself: a posix_spawn child's ru_maxrss starts from the
  // driver's RSS, whose memory it shared until exec.
  run.peakMiB = statusMiB(child.pid(), "VmHWM");
  // Reaping removes the process's /proc entry, so the peak is read before this; the CPU time is
  // only complete after it.
  rusage usage;
  child.finish(&usage);
  run.cpuMs = cpuMs(usage);
  return run;
}

}  // namespace e2e
