// Pages of message records as an application framework writes them (members
// in declaration order, non-ASCII as \u escapes), which the program reads into
// a tree, against the same page in the program's compact form, which it
// passes on as text, and against the SDK bridge; all warm sessions taking the
// same calls in turn. For the largest page also a fresh process against the
// warm session, and the warm session's peak RSS.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/measurements.h"
#include "e2e/sessions.h"

namespace e2e {
namespace {

using nlohmann::json;

struct PageCase {
  std::size_t bytes;
  const char* label;
  int calls;
  std::size_t warmups;
  const char* unit;
  double scale;  // from ms to unit
  const char* compactTarget;
  double compactLimit;  // 0: reported only
  const char* sdkTarget;
  double sdkLimit;
};

// In every reply line to a page: its first record's id.
const std::string kPageMark = "m-000001";

std::string pageCall(int id) { return toolsCall(id, R"({"peerId":"peer-0042","limit":100})", "wendrel_history_list"); }

// The app's line to one call, as the bare relay passes it on.
std::string appLine(const Config& config, const std::string& endpoint) {
  Child relay({config.relay, endpoint});
  return std::string(relay.roundTrip(pageCall(1)));
}

// The comparison means something only if both apps answer with one page at
// exactly one size: the framework's in its own order with \u escapes, the
// other the program's own compact text (what the library's writer makes of
// it, the text the program passes on as it is).
void checkPages(const Config& config, const std::string& pageEndpoint, const std::string& compactEndpoint,
                std::size_t bytes) {
  const std::string page = appLine(config, pageEndpoint), compact = appLine(config, compactEndpoint);
  auto fail = [&](const std::string& what) { die("fast_app's " + std::to_string(bytes) + "-byte page: " + what); };
  if (page.size() != bytes + 1 || compact.size() != bytes + 1) fail("not of the size asked for");
  if (page.rfind(R"({"version":1,"result":{)", 0) != 0 || !contains(page, R"({"id":"m-000001","peerId":)") ||
      !contains(page, R"(\u)")) {
    fail("not in the framework's order and escapes");
  }
  for (const char c : page) {
    if (static_cast<unsigned char>(c) >= 0x80) fail("raw UTF-8 in the framework's page");
  }
  const json framework = json::parse(page), own = json::parse(compact);
  if (own.dump() + "\n" != compact) fail("the compact page is not the program's own text");
  // The same records; only the last one's padding differs.
  json frameworkResult = framework["result"], ownResult = own["result"];
  frameworkResult["messages"].back().erase("text");
  ownResult["messages"].back().erase("text");
  if (frameworkResult != ownResult) fail("the two pages hold different records");
}

// The program's warm session against a fresh process for each call, in turn,
// so both meet the same stretch of a drifting machine.
void warmAgainstFresh(const Config& config, const std::string& endpoint, const PageCase& page, Peer& program) {
  const std::string frame = pageCall(1);
  std::vector<double> warmMs, freshMs, freshPeak, freshCpu;
  for (int run = 0; run < config.bigRuns; ++run) {
    const FreshRun fresh = freshRoundTrip({config.agent, "--endpoint", endpoint, "mcp"}, true, false, frame, kPageMark);
    freshMs.push_back(fresh.ms);
    freshPeak.push_back(fresh.peakMiB);
    freshCpu.push_back(fresh.cpuMs);
    const auto start = Clock::now();
    const std::string_view reply = program.child->roundTrip(frame);
    warmMs.push_back(msSince(start));
    expect(contains(reply, kSucceeded) && contains(reply, kPageMark), reply);
  }
  const double warm = median(warmMs) * page.scale, fresh = median(freshMs) * page.scale;
  rows.push_back({std::string(page.label) + ", warm vs fresh process (median of " + std::to_string(warmMs.size()) + ")",
                  fmt(page.unit, warm), fmt(page.unit, fresh) + " fresh process", fmt("%.2fx", warm / fresh),
                  "<= 1.00x", warm <= fresh});
  char note[200];
  std::snprintf(note, sizeof note,
                "%s, fresh process (initialize, then the one call): peak RSS %.1f MiB, CPU (user+sys, whole "
                "process) %.1f ms",
                page.label, median(freshPeak), median(freshCpu));
  notes.push_back(note);
}

void pageReply(const Config& config, const PageCase& page, bool largest) {
  const std::string tag = "page-" + std::to_string(page.bytes);
  const std::string pageEndpoint = endpointFor(tag), compactEndpoint = endpointFor(tag + "-compact");
  App pageApp(config, pageEndpoint, page.bytes, 0, "page");
  App compactApp(config, compactEndpoint, page.bytes, 0, "page-compact");
  checkPages(config, pageEndpoint, compactEndpoint, page.bytes);

  std::vector<Peer> peers;
  peers.reserve(3);
  peers.emplace_back("program", std::vector<std::string>{config.agent, "--endpoint", pageEndpoint, "mcp"});
  peers.emplace_back("compact page", std::vector<std::string>{config.agent, "--endpoint", compactEndpoint, "mcp"});
  if (!config.node.empty()) {
    peers.emplace_back("SDK bridge",
                       std::vector<std::string>{config.node, config.sdk, "--endpoint", pageEndpoint, config.catalog});
  }
  for (Peer& peer : peers) startSession(*peer.child);
  Peer& program = peers[0];
  Peer& compact = peers[1];
  Peer* sdk = peers.size() == 3 ? &peers[2] : nullptr;

  timeFrameInTurn(peers, page.warmups + page.calls, pageCall(1), page.warmups, kPageMark);
  const std::string label = page.label;
  addRowAgainst(label + ", warm, vs compact", program, compact, page.unit, page.scale, page.compactTarget,
                page.compactLimit);
  if (sdk != nullptr)
    addRowAgainst(label + ", warm, vs SDK", program, *sdk, page.unit, page.scale, page.sdkTarget, page.sdkLimit);
  std::string note = label + ": untimed calls first " + std::to_string(page.warmups) + "; reply line " +
                     std::to_string(program.replySize) + " bytes, " + std::to_string(compact.replySize) +
                     " from the compact page";
  if (sdk != nullptr) note += ", " + std::to_string(sdk->replySize) + " SDK bridge";
  notes.push_back(note);
  if (!largest) return;

  warmAgainstFresh(config, pageEndpoint, page, program);
  // Before the sessions end: VmHWM covers every call each one made.
  const double peak = statusMiB(program.child->pid(), "VmHWM");
  rows.push_back({label + ", warm session, peak RSS", fmt("%.1f MiB", peak),
                  fmt("%.1f MiB compact page", statusMiB(compact.child->pid(), "VmHWM")), "", "<= 48 MiB", peak <= 48});
  if (sdk != nullptr)
    notes.push_back(label + fmt(": SDK bridge peak RSS %.1f MiB", statusMiB(sdk->child->pid(), "VmHWM")));
}

}  // namespace

void pageReplies(const Config& config) {
  if (config.node.empty()) notes.push_back("page replies: no node, so no SDK bridge");
  const PageCase pages[] = {
      {4096, "4 KiB page", config.pageCalls, 20, "%.1f us", 1000, "<= 1.2x", 1.2, "report", 0},
      {204800, "200 KiB page", config.pageCalls, 3, "%.2f ms", 1, "<= 1.5x", 1.5, "report", 0},
      {8388608, "8 MiB page", config.pageBigCalls, 1, "%.1f ms", 1, "report", 0, "<= 0.25x", 0.25},
  };
  for (const PageCase& page : pages) pageReply(config, page, &page == &pages[2]);
}

}  // namespace e2e
