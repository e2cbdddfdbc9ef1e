// End-to-end benchmarks of the built program against its floors and peers,
// all in one run so that machine noise hits both sides alike: mcp-mode round
// trips against the bare relay, call-mode processes against the C client,
// warm sessions against a bridge built on the official MCP SDK, large frames
// (wall time and peak RSS) in fresh processes against a relay that writes the
// program's reply line, and what a long session keeps after a large reply.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "e2e_driver: %s\n", what.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Config {
  std::string agent, relay, client, app;
  std::string node, sdk, catalog;  // the SDK bridge; empty node: no SDK peer
  int calls = 2000;
  int rounds = 5;
  int spawns = 400;
  int bigRuns = 7;
  int warmFrames = 100;
  int warmBigFrames = 10;
  std::string only;  // empty: every scenario
  int cpu = -1;      // the one CPU for the driver and all it starts; -1: any
};

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& words) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("spawn " + words[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() { finish(); }
  pid_t pid() const { return pid_; }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t count = ::write(in_, data, left);
      if (count <= 0) die("write to child");
      data += count;
      left -= static_cast<std::size_t>(count);
    }
  }

  // The next line, line feed included; valid until the next read. Read in
  // place into a buffer that keeps its size, so a 16 MiB reply costs the
  // driver no copy and no fresh pages, whichever side sent it.
  std::string_view readLine() {
    if (consumed_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + consumed_, size_ - consumed_);
      size_ -= consumed_;
      consumed_ = 0;
      scanned_ = 0;
    }
    for (;;) {
      if (const void* lf = std::memchr(buffer_.get() + scanned_, '\n', size_ - scanned_)) {
        consumed_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
        return {buffer_.get(), consumed_};
      }
      scanned_ = size_;
      if (capacity_ - size_ < (1 << 16)) {
        const std::size_t grown = std::max<std::size_t>(capacity_ * 2, 1 << 20);
        auto bigger = std::make_unique<char[]>(grown);
        std::memcpy(bigger.get(), buffer_.get(), size_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
      }
      const ssize_t count = ::read(out_, buffer_.get() + size_, capacity_ - size_);
      if (count <= 0) die("child output ended early");
      size_ += static_cast<std::size_t>(count);
    }
  }

  std::string_view roundTrip(std::string_view frame) {
    send(frame);
    return readLine();
  }

  // Closes standard input and waits; returns the exit status. usage, when
  // given, gets the process's CPU time.
  int finish(rusage* usage = nullptr) {
    if (pid_ <= 0) return 0;
    close(in_);
    close(out_);
    int status = 0;
    rusage ignored;
    wait4(pid_, &status, 0, usage != nullptr ? usage : &ignored);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0, size_ = 0, scanned_ = 0, consumed_ = 0;
};

// A fast app serving endpoint until the object goes away. Requests of at least
// sizedFrom bytes get a reply line of replyBytes; others a small one.
class App {
 public:
  App(const Config& config, const std::string& endpoint, std::size_t replyBytes, std::size_t sizedFrom = 0,
      bool appOrder = false)
      : child_(std::make_unique<Child>(appWords(config, endpoint, replyBytes, sizedFrom, appOrder))) {
    child_->readLine();  // "ready"
  }
  // SIGTERM makes the app remove its socket; the child then reaps it.
  ~App() { kill(child_->pid(), SIGTERM); }

 private:
  static std::vector<std::string> appWords(const Config& config, const std::string& endpoint, std::size_t replyBytes,
                                           std::size_t sizedFrom, bool appOrder) {
    std::vector<std::string> words{config.app, endpoint, std::to_string(replyBytes), std::to_string(sizedFrom)};
    if (appOrder) words.push_back("app-order");
    return words;
  }

  std::unique_ptr<Child> child_;
};

std::string endpointFor(const std::string& tag) {
  return "\\\\.\\pipe\\Wendrel.Agent.bench-" + std::to_string(getpid()) + "-" + tag;
}

// Runs a process with standard input and output on /dev/null; returns wall ms.
double timeProcess(const std::vector<std::string>& words, int* status) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("spawn " + words[0]);
  waitpid(pid, status, 0);
  const double ms = msSince(start);
  posix_spawn_file_actions_destroy(&actions);
  return ms;
}

std::string toolsCall(int id, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"wendrel_message_send","arguments":)" + arguments + "}}\n";
}

std::string smallCall(int id) {
  return toolsCall(
      id, R"({"peerId":"peer-1","requestId":"r-)" + std::to_string(id) + R"(","text":"hello from the benchmark"})");
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
    "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"
                          "\n";
const std::string kSucceeded = R"("isError":false)";

void startSession(Child& agent) {
  agent.roundTrip(kInitialize);
  agent.send(kInitialized);
}

void expect(bool ok, std::string_view what) {
  if (!ok) die("unexpected reply: " + std::string(what.substr(0, 300)));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Row {
  std::string figure;
  std::string measured;
  std::string floor;
  std::string ratio;
  std::string target;
  bool met;
};

std::vector<Row> rows;
std::vector<std::string> notes;

std::string fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// 1. Sequential tools/call round trips, mcp mode against the relay. Both
// processes run side by side and take turns call by call (which goes first
// alternates too), so a machine whose speed drifts, as a shared one does,
// slows both alike instead of whichever ran in the slower stretch. With
// appOrder the app's replies are not in the program's compact form, so the
// program reads each one into a tree (reported only).
void roundTrips(const Config& config, bool appOrder) {
  const std::string endpoint = endpointFor(appOrder ? "small-app-order" : "small");
  App app(config, endpoint, 0, 0, appOrder);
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

// 1b. The stateless revision's tools/call against the handshake revision's,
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

// 2. One call-mode process against the C client.
void callProcesses(const Config& config) {
  const std::string endpoint = endpointFor("call");
  App app(config, endpoint, 0);
  char path[] = "/tmp/wendrel-e2e-args-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) die("mkstemp");
  const std::string arguments = R"({"peerId":"peer-1","requestId":"r-1","text":"hello from the benchmark"})";
  if (::write(fd, arguments.data(), arguments.size()) != static_cast<ssize_t>(arguments.size())) die("write");
  close(fd);

  const std::vector<std::string> agentWords{config.agent, "--endpoint", endpoint, "call", "wendrel_message_send", path};
  const std::vector<std::string> clientWords{config.client, endpoint, "wendrel_message_send", path};
  std::vector<double> agentMs, clientMs;
  for (int warm = 0; warm < 5; ++warm) {
    int status = 0;
    timeProcess(agentWords, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("call mode did not exit 0");
    timeProcess(clientWords, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("C client did not exit 0");
  }
  for (int i = 0; i < config.spawns; ++i) {
    int status = 0;
    if (i % 2 == 0) {
      agentMs.push_back(timeProcess(agentWords, &status));
      clientMs.push_back(timeProcess(clientWords, &status));
    } else {
      clientMs.push_back(timeProcess(clientWords, &status));
      agentMs.push_back(timeProcess(agentWords, &status));
    }
  }
  unlink(path);
  const double agent = median(agentMs), client = median(clientMs);
  const double ratio = agent / client;
  rows.push_back({"call-mode process, wall (median of " + std::to_string(agentMs.size()) + ")", fmt("%.2f ms", agent),
                  fmt("%.2f ms C client", client), fmt("%.2fx", ratio), "<= 1.5x", ratio <= 1.5});
}

// A "kB" line of /proc/PID/status (VmRSS, VmHWM), in MiB.
double statusMiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024;
  }
  die("no " + key + " for process " + std::to_string(pid));
}

// 3. Warm sessions: the program, the SDK bridge and the wrapping relay, each
// one long-lived process, take the same frames in turn (who goes first
// rotates), after a few untimed frames each.
struct Peer {
  Peer(std::string peerName, const std::vector<std::string>& words)
      : name(std::move(peerName)), child(std::make_unique<Child>(words)) {}
  std::string name;
  std::unique_ptr<Child> child;
  std::vector<double> ms;
  std::size_t replySize = 0;
};

// frameAt(i) gives frame i of count; the first warmups are not timed.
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

std::string messageSendFrame(std::size_t frameBytes, const std::string& unit) {
  const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_message_send",)"
                           R"("arguments":{"peerId":"peer-1","requestId":"r-big","text":")";
  const std::string tail = "\"}}}";
  std::string frame = head;
  const std::size_t bulk = frameBytes - head.size() - tail.size();
  frame.reserve(frameBytes + 1);
  for (std::size_t i = 0; i + unit.size() <= bulk; i += unit.size()) frame += unit;
  frame += tail;
  frame += '\n';
  return frame;
}

// 1 MiB of ASCII text; then 4 MiB whose text is 4-byte characters, since the
// text limit counts code points (1,048,576). The app answers requests of
// 2 MiB and more with an 8 MiB reply line, everything else with a small one.
const std::string& oneMiBFrame() {
  static const std::string frame = messageSendFrame(1 << 20, "lorem ipsum ");
  return frame;
}
const std::string& fourMiBFrame() {
  static const std::string frame = messageSendFrame(4 << 20, "\xF0\x9F\x98\x80");
  return frame;
}
constexpr std::size_t kBigReply = 8 << 20, kBigFrom = 2 << 20;
const std::string kBigMark = R"({\"text\":\"xxxx)";
const std::string kSmallMark = R"(\"status\":\"sent\")";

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
  Peer& program = peers.front();
  Peer& relay = peers.back();
  Peer* sdk = peers.size() == 3 ? &peers[1] : nullptr;

  auto report = [&](const std::string& label, const char* unit, double scale, const std::string& sdkTarget,
                    double sdkLimit) {
    const double ours = median(program.ms) * scale;
    const std::string count = " (median of " + std::to_string(program.ms.size()) + ")";
    if (sdk != nullptr) {
      const double theirs = median(sdk->ms) * scale;
      rows.push_back({label + ", warm, vs SDK" + count, fmt(unit, ours), fmt(unit, theirs) + " SDK bridge",
                      fmt("%.2fx", ours / theirs), sdkTarget, sdkLimit <= 0 || ours / theirs <= sdkLimit});
      if (sdk->replySize != program.replySize) {
        notes.push_back(label + ": the SDK bridge's reply line differs in size from the program's");
      }
    }
    const double floor = median(relay.ms) * scale;
    rows.push_back({label + ", warm, vs relay" + count, fmt(unit, ours), fmt(unit, floor) + " relay",
                    fmt("%.2fx", ours / floor), "report", true});
    if (relay.replySize != program.replySize) {
      notes.push_back(label + ": the relay's reply line differs in size from the program's");
    }
  };

  std::vector<std::string> frames;
  for (int i = 0; i < 20 + config.calls; ++i) frames.push_back(smallCall(i + 1));
  timeInTurn(
      peers, frames.size(), [&](std::size_t i) -> const std::string& { return frames[i]; }, 20, kSmallMark);
  report("small tools/call", "%.1f us", 1000, "report", 0);

  const std::size_t warmups = 3;
  auto same = [](const std::string& frame) { return [&frame](std::size_t) -> const std::string& { return frame; }; };
  timeInTurn(peers, warmups + config.warmFrames, same(oneMiBFrame()), warmups, kSmallMark);
  report("1 MiB frame", "%.2f ms", 1, "<= 0.50x", 0.5);

  timeInTurn(peers, 1 + config.warmBigFrames, same(fourMiBFrame()), 1, kBigMark);
  report("4 MiB frame, 8 MiB reply", "%.1f ms", 1, "report", 0);
  std::string peaks;
  for (const Peer& peer : peers) peaks += fmt(" %.1f MiB ", statusMiB(peer.child->pid(), "VmHWM")) + peer.name + ",";
  peaks.pop_back();
  notes.push_back("warm sessions: " + std::to_string(warmups) +
                  " untimed 1 MiB frames and one 4 MiB frame per peer "
                  "first; 4 MiB reply line " +
                  std::to_string(program.replySize) + " bytes; peak RSS (VmHWM)" + peaks);
}

double cpuMs(const rusage& usage) {
  auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// 4. One large frame per fresh process: its round trip, the process's peak
// RSS, and its CPU time (user and system, which the machine's load disturbs
// less than wall time), against the wrapping relay, whose line is
// the program's, byte for byte. Both sides make one small call first, so
// neither pays for its start-up in the timed frame. Which side runs first
// alternates.
void largeFrame(const Config& config, const std::string& label, const std::string& frame, std::string_view mark,
                const std::string& wallTarget, double wallLimit) {
  const std::string endpoint = endpointFor("large");
  App app(config, endpoint, kBigReply, kBigFrom);
  std::vector<double> agentMs, relayMs, agentRss, relayRss, agentCpu, relayCpu;
  std::size_t agentSize = 0, relaySize = 0;
  auto run = [&](bool isAgent) {
    Child child(isAgent ? std::vector<std::string>{config.agent, "--endpoint", endpoint, "mcp"}
                        : std::vector<std::string>{config.relay, endpoint, "--wrap"});
    if (isAgent) startSession(child);
    expect(contains(child.roundTrip(smallCall(1)), kSucceeded), "small call before the large frame");
    const auto start = Clock::now();
    const std::string_view reply = child.roundTrip(frame);
    (isAgent ? agentMs : relayMs).push_back(msSince(start));
    (isAgent ? agentSize : relaySize) = reply.size();
    expect(contains(reply, mark) && contains(reply, kSucceeded), reply);
    // From the process itself: a posix_spawn child's ru_maxrss starts from
    // the driver's RSS, whose memory it shared until exec.
    (isAgent ? agentRss : relayRss).push_back(statusMiB(child.pid(), "VmHWM"));
    rusage usage;
    child.finish(&usage);
    (isAgent ? agentCpu : relayCpu).push_back(cpuMs(usage));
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

// 5. What a long session keeps after one large reply: two warm sessions make
// the same small calls, one of them a 4 MiB / 8 MiB round trip in the middle;
// their VmRSS is read once a ping proves the large reply's frame is done with,
// and again a few small calls later.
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

void printTable() {
  std::printf("\n%-56s %-12s %-30s %-9s %-10s %s\n", "figure", "measured", "floor or peer (same run)", "ratio",
              "target", "met");
  for (const Row& row : rows) {
    std::printf("%-56s %-12s %-30s %-9s %-10s %s\n", row.figure.c_str(), row.measured.c_str(), row.floor.c_str(),
                row.ratio.c_str(), row.target.c_str(),
                row.target == "report" ? "-"
                : row.met              ? "yes"
                                       : "NO");
  }
  std::printf("\n");
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--agent")
      config.agent = value;
    else if (key == "--relay")
      config.relay = value;
    else if (key == "--client")
      config.client = value;
    else if (key == "--app")
      config.app = value;
    else if (key == "--node")
      config.node = value;
    else if (key == "--sdk")
      config.sdk = value;
    else if (key == "--catalog")
      config.catalog = value;
    else if (key == "--calls")
      config.calls = std::stoi(value);
    else if (key == "--rounds")
      config.rounds = std::stoi(value);
    else if (key == "--spawns")
      config.spawns = std::stoi(value);
    else if (key == "--big-runs")
      config.bigRuns = std::stoi(value);
    else if (key == "--warm-frames")
      config.warmFrames = std::stoi(value);
    else if (key == "--warm-big-frames")
      config.warmBigFrames = std::stoi(value);
    else if (key == "--only")
      config.only = value;
    else if (key == "--cpu")
      config.cpu = std::stoi(value);
    else
      die("unknown option " + key);
  }
  if (config.agent.empty() || config.relay.empty() || config.client.empty() || config.app.empty() ||
      (!config.node.empty() && (config.sdk.empty() || config.catalog.empty()))) {
    die("usage: e2e_driver --agent P --relay P --client P --app P [--node P --sdk BRIDGE_MJS --catalog JSON] "
        "[--calls N] [--rounds N] [--spawns N] [--big-runs N] [--warm-frames N] [--warm-big-frames N] "
        "[--only roundtrip|modern|call|warm|large|memory] [--cpu N]");
  }
  if (config.cpu >= CPU_SETSIZE) die("no CPU " + std::to_string(config.cpu));
  if (config.cpu >= 0) {
    // Every process started later inherits the mask. On a machine with few
    // virtual CPUs, which one a process wakes up on can move a whole round by
    // a third; on one CPU each run meets the same switches.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(config.cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) die("cannot keep to CPU " + std::to_string(config.cpu));
    std::printf("== the driver and every process it starts on CPU %d\n", config.cpu);
  }
  signal(SIGPIPE, SIG_IGN);
  auto wanted = [&](const char* name) { return config.only.empty() || config.only == name; };

  if (wanted("roundtrip")) {
    roundTrips(config, false);
    roundTrips(config, true);
  }
  if (wanted("modern")) modernRoundTrips(config);
  if (wanted("call")) callProcesses(config);
  if (wanted("warm")) warmSessions(config);
  if (wanted("large")) {
    largeFrame(config, "1 MiB frame", oneMiBFrame(), kSmallMark, "report", 0);
    largeFrame(config, "4 MiB frame, 8 MiB reply", fourMiBFrame(), kBigMark, "<= 1.5x", 1.5);
  }
  if (wanted("memory")) memoryAfterLarge(config);
  printTable();
  bool met = true;
  for (const Row& row : rows) met = met && row.met;
  return met ? 0 : 3;
}
