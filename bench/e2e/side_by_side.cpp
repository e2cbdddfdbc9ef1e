// Requests served side by side. A client that sends one request at a time
// should see no cost from it: its round trip against the program before, the
// two taking turns call by call. A client that sends several should see each
// answered as it ends: a quick call beside one the app holds, against a lone
// quick call; eight held calls sent at once, against one held call. And an
// idle session's resident memory, the program before beside it.
#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/measurements.h"

namespace e2e {
namespace {

constexpr int kLongHoldMs = 300;
constexpr int kEightHoldMs = 100;
constexpr int kSideBySide = 8;
// Quick calls made one after another while a long one is held.
constexpr int kQuickPerLong = 10;
// The held app holds a request whose line holds this: a requestId the
// quick calls never use.
const std::string kHoldMark = R"("requestId":"hold-)";
constexpr int kFirstHeldId = 1000000;

std::string heldCall(int id) {
  return toolsCall(
      id, R"({"peerId":"peer-1","requestId":"hold-)" + std::to_string(id) + R"(","text":"hello from the benchmark"})");
}

// A reply's id; the program writes a reply's members in name order, so "id"
// comes first. -1 for a notification.
long replyId(std::string_view line) {
  constexpr std::string_view head = R"({"id":)";
  if (line.substr(0, head.size()) != head) return -1;
  long id = -1;
  std::from_chars(line.data() + head.size(), line.data() + line.size(), id);
  return id;
}

std::vector<std::string> session(const std::string& agent, const std::string& endpoint) {
  return {agent, "--endpoint", endpoint, "mcp"};
}

// Sequential small round trips, the program now and before taking turns call
// by call (who goes first alternating), as the relay and the program do in
// roundTrips. The notes add each process's CPU time per call.
void againstBefore(const Config& config) {
  const std::string endpoint = endpointFor("one-at-a-time");
  App app(config, endpoint, 0);
  std::vector<std::string> frames;
  for (int i = 1; i <= config.calls; ++i) frames.push_back(smallCall(i));
  std::vector<double> nowMs, beforeMs, roundRatios;
  double nowCpu = 0, beforeCpu = 0;
  for (int round = 0; round < config.rounds; ++round) {
    Child now(session(config.agent, endpoint));
    Child before(session(config.agentBefore, endpoint));
    startSession(now);
    startSession(before);
    std::vector<double> nowRound, beforeRound;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (int half = 0; half < 2; ++half) {
        const bool isNow = (half == 0) == (i % 2 == 0);
        const auto start = Clock::now();
        const std::string_view reply = (isNow ? now : before).roundTrip(frames[i]);
        (isNow ? nowRound : beforeRound).push_back(msSince(start));
        expect(contains(reply, kSucceeded), reply);
      }
    }
    roundRatios.push_back(median(nowRound) / median(beforeRound));
    nowMs.insert(nowMs.end(), nowRound.begin(), nowRound.end());
    beforeMs.insert(beforeMs.end(), beforeRound.begin(), beforeRound.end());
    rusage usage;
    now.finish(&usage);
    nowCpu += cpuMs(usage);
    before.finish(&usage);
    beforeCpu += cpuMs(usage);
  }
  const double ours = median(nowMs) * 1000, theirs = median(beforeMs) * 1000;
  const double ratio = ours / theirs;
  std::string perRound;
  for (const double r : roundRatios) perRound += fmt(" %.3f", r);
  notes.push_back("one request at a time, now against before: ratio per round" + perRound);
  const double calls = static_cast<double>(nowMs.size());
  notes.push_back("one request at a time: CPU per call (user+sys, whole process, initialize included)" +
                  fmt(" %.1f us now", nowCpu * 1000 / calls) + fmt(", %.1f us before", beforeCpu * 1000 / calls));
  rows.push_back({"one request at a time, now vs before (median of " + std::to_string(nowMs.size()) + ")",
                  fmt("%.1f us", ours), fmt("%.1f us before", theirs), fmt("%.3fx", ratio), "<= 1.05x", ratio <= 1.05});
}

struct Beside {
  std::vector<double> quickMs;  // each quick call's round trip, in order
  double longMs = 0;            // the long call's, from its first byte written
};

// One long call, then count quick calls one after another, each sent when the
// last one's reply is in. The replies are taken in whatever order they come:
// a program that serves one request at a time answers the long one first.
Beside quickBesideLong(Child& agent, int longId, int& nextId, int count) {
  Beside beside;
  const auto longStart = Clock::now();
  agent.send(heldCall(longId));
  bool longDone = false;
  auto longReply = [&](std::string_view line) {
    expect(contains(line, kSucceeded), line);
    beside.longMs = msSince(longStart);
    longDone = true;
  };
  for (int k = 0; k < count; ++k) {
    const int id = nextId++;
    const auto start = Clock::now();
    agent.send(smallCall(id));
    for (;;) {
      const std::string_view line = agent.readLine();
      const long got = replyId(line);
      if (got == longId && !longDone) {
        longReply(line);
        continue;
      }
      expect(got == id && contains(line, kSucceeded), line);
      break;
    }
    beside.quickMs.push_back(msSince(start));
  }
  while (!longDone) {
    const std::string_view line = agent.readLine();
    expect(replyId(line) == longId, line);
    longReply(line);
  }
  return beside;
}

// Quick calls beside a long one the app holds, against the same number of
// lone quick calls, in one session; which comes first alternates per round.
// The first round is not timed (it starts the session's second call thread).
void quickBeside(const Config& config) {
  const std::string endpoint = endpointFor("held-long");
  App app(config, endpoint, 0, 0, "held", {std::to_string(kLongHoldMs), kHoldMark});
  Child agent(session(config.agent, endpoint));
  startSession(agent);
  int nextId = 1, longId = kFirstHeldId;
  std::vector<double> besideMs, firstBesideMs, loneMs, firstLoneMs, longMs;
  for (int round = 0; round <= config.heldRuns; ++round) {
    std::vector<double> lone;
    auto loneCalls = [&] {
      for (int k = 0; k < kQuickPerLong; ++k) {
        const int id = nextId++;
        const auto start = Clock::now();
        const std::string_view line = agent.roundTrip(smallCall(id));
        lone.push_back(msSince(start));
        expect(replyId(line) == id && contains(line, kSucceeded), line);
      }
    };
    if (round % 2 == 1) loneCalls();
    const Beside beside = quickBesideLong(agent, longId++, nextId, kQuickPerLong);
    if (round % 2 == 0) loneCalls();
    expect(beside.longMs >= kLongHoldMs, "the app did not hold the long call");
    if (round == 0) continue;
    besideMs.insert(besideMs.end(), beside.quickMs.begin(), beside.quickMs.end());
    firstBesideMs.push_back(beside.quickMs.front());
    loneMs.insert(loneMs.end(), lone.begin(), lone.end());
    firstLoneMs.push_back(lone.front());
    longMs.push_back(beside.longMs);
  }
  const double ours = median(besideMs) * 1000, theirs = median(loneMs) * 1000;
  rows.push_back({"quick call beside one held " + std::to_string(kLongHoldMs) + " ms (median of " +
                      std::to_string(besideMs.size()) + ")",
                  fmt("%.1f us", ours), fmt("%.1f us lone", theirs), fmt("%.2fx", ours / theirs), "<= 2x",
                  ours / theirs <= 2});
  // The first call of each series comes after a pause (the long call's 300
  // ms, or the other series), which costs a sleeping process more than the
  // calls that follow it: the first quick call is weighed against the first
  // lone one.
  std::string note = "quick beside long: the first of each series" +
                     fmt(" %.1f us beside", median(firstBesideMs) * 1000) +
                     fmt(", %.1f us lone", median(firstLoneMs) * 1000) +
                     fmt(" (median of %.0f)", static_cast<double>(firstBesideMs.size())) +
                     fmt("; the long call %.1f ms", median(longMs));
  if (!config.agentBefore.empty()) {
    // One request at a time: the quick call waits for the long one.
    Child before(session(config.agentBefore, endpoint));
    startSession(before);
    std::vector<double> beforeMs;
    for (int round = 0; round < 3; ++round) beforeMs.push_back(quickBesideLong(before, longId++, nextId, 1).quickMs[0]);
    note += fmt("; before: the quick call %.1f ms (median of 3)", median(beforeMs));
  }
  notes.push_back(note);
}

// Eight held calls written at once; the time from the first byte written to
// the eighth reply read.
double eightAtOnce(Child& agent, int& nextId) {
  std::string frames;
  std::set<long> ids;
  for (int k = 0; k < kSideBySide; ++k) {
    ids.insert(nextId);
    frames += heldCall(nextId++);
  }
  const auto start = Clock::now();
  agent.send(frames);
  for (int k = 0; k < kSideBySide; ++k) {
    const std::string_view line = agent.readLine();
    expect(ids.erase(replyId(line)) == 1 && contains(line, kSucceeded), line);
  }
  return msSince(start);
}

// Eight held calls at once against one held call alone, in turn in one
// session, after one untimed round.
void eightHeld(const Config& config) {
  const std::string endpoint = endpointFor("held-eight");
  App app(config, endpoint, 0, 0, "held", {std::to_string(kEightHoldMs), kHoldMark});
  Child agent(session(config.agent, endpoint));
  startSession(agent);
  int nextId = kFirstHeldId;
  std::vector<double> eightMs, oneMs;
  for (int round = 0; round <= config.heldRuns; ++round) {
    double eight = 0, one = 0;
    auto alone = [&] {
      const int id = nextId++;
      const auto start = Clock::now();
      const std::string_view line = agent.roundTrip(heldCall(id));
      one = msSince(start);
      expect(replyId(line) == id && contains(line, kSucceeded), line);
    };
    if (round % 2 == 1) alone();
    eight = eightAtOnce(agent, nextId);
    if (round % 2 == 0) alone();
    if (round == 0) continue;
    eightMs.push_back(eight);
    oneMs.push_back(one);
  }
  const double ours = median(eightMs), theirs = median(oneMs);
  const double slowest = *std::max_element(eightMs.begin(), eightMs.end());
  rows.push_back({"8 calls held " + std::to_string(kEightHoldMs) + " ms, sent at once (median of " +
                      std::to_string(eightMs.size()) + ")",
                  fmt("%.1f ms", ours), fmt("%.1f ms one held call", theirs), fmt("%.2fx", ours / theirs), "<= 150 ms",
                  ours <= 150});
  std::string note = fmt("eight held calls at once: slowest %.1f ms", slowest) +
                     fmt(", fastest %.1f ms", *std::min_element(eightMs.begin(), eightMs.end()));
  if (!config.agentBefore.empty()) {
    Child before(session(config.agentBefore, endpoint));
    startSession(before);
    note += fmt("; before: %.1f ms (one round)", eightAtOnce(before, nextId));
  }
  notes.push_back(note);
}

// VmRSS of a fresh session once initialize and tools/list are answered and a
// ping shows it idle; after initialize alone too.
struct IdleMemory {
  double afterInitialize;
  double afterList;
  double anonymous;  // of afterList: the process's own pages, not the program's file
};

IdleMemory idleSession(const std::string& agent, const std::string& endpoint) {
  Child child(session(agent, endpoint));
  startSession(child);
  child.roundTrip(kPing);
  IdleMemory memory{statusMiB(child.pid(), "VmRSS"), 0, 0};
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
             "\n");
  for (;;) {
    const std::string_view line = child.readLine();
    if (replyId(line) != 1) continue;  // a tool-list change notification
    // The app's status names every tool: more than the status tool listed.
    expect(contains(line, R"("name":"wendrel_message_send")"), line);
    break;
  }
  child.roundTrip(kPing);
  memory.afterList = statusMiB(child.pid(), "VmRSS");
  memory.anonymous = statusMiB(child.pid(), "RssAnon");
  return memory;
}

// Fresh sessions of the program now and before, in turn.
void idleMemory(const Config& config) {
  const std::string endpoint = endpointFor("idle");
  App app(config, endpoint, 0);
  std::vector<double> initialized, listed, anonymous, beforeInitialized, beforeListed, beforeAnonymous;
  const int runs = config.bigRuns;
  for (int run = 0; run < runs; ++run) {
    auto measure = [&](bool now) {
      if (!now && config.agentBefore.empty()) return;
      const IdleMemory memory = idleSession(now ? config.agent : config.agentBefore, endpoint);
      (now ? initialized : beforeInitialized).push_back(memory.afterInitialize);
      (now ? listed : beforeListed).push_back(memory.afterList);
      (now ? anonymous : beforeAnonymous).push_back(memory.anonymous);
    };
    measure(run % 2 == 0);
    measure(run % 2 != 0);
  }
  const double ours = median(listed);
  const bool hasBefore = !beforeListed.empty();
  rows.push_back({"idle session after tools/list, VmRSS (median of " + std::to_string(listed.size()) + ")",
                  fmt("%.2f MiB", ours), hasBefore ? fmt("%.2f MiB before", median(beforeListed)) : "",
                  hasBefore ? fmt("%+.2f MiB", ours - median(beforeListed)) : "", "<= 2 MiB", ours <= 2});
  std::string note = fmt("idle session: after initialize %.2f MiB", median(initialized));
  if (hasBefore) note += fmt(" (before: %.2f MiB)", median(beforeInitialized));
  note += fmt("; after tools/list, RssAnon %.2f MiB", median(anonymous));
  if (hasBefore) note += fmt(" (before: %.2f MiB)", median(beforeAnonymous));
  note += fmt(", VmRSS from %.2f MiB", *std::min_element(listed.begin(), listed.end()));
  note += fmt(" to %.2f MiB", *std::max_element(listed.begin(), listed.end()));
  notes.push_back(note);
}

}  // namespace

void sideBySide(const Config& config) {
  if (config.agentBefore.empty()) {
    notes.push_back("side by side: no --agent-before, so no comparison with the program before");
  } else {
    againstBefore(config);
  }
  quickBeside(config);
  eightHeld(config);
  idleMemory(config);
}

}  // namespace e2e
