// End-to-end benchmarks of the built program against its floors, all in one
// run so that machine noise hits both sides alike: mcp-mode round trips
// against the bare relay, call-mode processes against the C client, and
// large frames (wall time and peak RSS) against the relay and the library's
// own parse of the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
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
  int calls = 2000;
  int rounds = 5;
  int spawns = 400;
  int bigRuns = 7;
  std::string only;  // empty: every scenario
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

  void send(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t count = ::write(in_, data, left);
      if (count <= 0) die("write to child");
      data += count;
      left -= static_cast<std::size_t>(count);
    }
  }

  // The next line, line feed included.
  std::string readLine() {
    for (;;) {
      const std::size_t lf = buffer_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[1 << 16];
      const ssize_t count = ::read(out_, chunk, sizeof chunk);
      if (count <= 0) die("child output ended early");
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

  std::string roundTrip(const std::string& frame) {
    send(frame);
    return readLine();
  }

  // Closes standard input and waits; returns the exit status.
  int finish() {
    if (pid_ <= 0) return 0;
    close(in_);
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

// A fast app serving endpoint until the object goes away.
class App {
 public:
  App(const Config& config, const std::string& endpoint, std::size_t replyBytes)
      : child_(std::make_unique<Child>(std::vector<std::string>{config.app, endpoint, std::to_string(replyBytes)})) {
    child_->readLine();  // "ready"
  }
  // SIGTERM makes the app remove its socket; the child then reaps it.
  ~App() { kill(child_->pid(), SIGTERM); }

 private:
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

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
    "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n";

void startSession(Child& agent) {
  agent.roundTrip(kInitialize);
  agent.send(kInitialized);
}

void expect(bool ok, const std::string& what) {
  if (!ok) die("unexpected reply: " + what.substr(0, 300));
}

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

// 1. Sequential tools/call round trips, mcp mode against the relay.
void roundTrips(const Config& config) {
  const std::string endpoint = endpointFor("small");
  App app(config, endpoint, 0);
  std::vector<std::string> frames;
  for (int i = 1; i <= config.calls; ++i) {
    frames.push_back(toolsCall(
        i, R"({"peerId":"peer-1","requestId":"r-)" + std::to_string(i) + R"(","text":"hello from the benchmark"})"));
  }
  std::vector<double> agentMs, relayMs, roundRatios;
  for (int round = 0; round < config.rounds; ++round) {
    std::vector<double> agentRound, relayRound;
    auto runAgent = [&] {
      Child agent({config.agent, "--endpoint", endpoint, "mcp"});
      startSession(agent);
      for (const std::string& frame : frames) {
        const auto start = Clock::now();
        const std::string reply = agent.roundTrip(frame);
        agentRound.push_back(msSince(start));
        expect(reply.find(R"("isError":false)") != std::string::npos, reply);
      }
    };
    auto runRelay = [&] {
      Child relay({config.relay, endpoint});
      for (const std::string& frame : frames) {
        const auto start = Clock::now();
        const std::string reply = relay.roundTrip(frame);
        relayRound.push_back(msSince(start));
        expect(reply.find(R"("status":"sent")") != std::string::npos, reply);
      }
    };
    // Alternate which goes first, so neither always meets a warmer machine.
    if (round % 2 == 0) {
      runAgent();
      runRelay();
    } else {
      runRelay();
      runAgent();
    }
    roundRatios.push_back(median(agentRound) / median(relayRound));
    agentMs.insert(agentMs.end(), agentRound.begin(), agentRound.end());
    relayMs.insert(relayMs.end(), relayRound.begin(), relayRound.end());
  }
  const double agent = median(agentMs) * 1000, relay = median(relayMs) * 1000;
  const double ratio = agent / relay;
  std::string perRound;
  for (double r : roundRatios) perRound += fmt(" %.2f", r);
  notes.push_back("round trips: ratio per round" + perRound);
  rows.push_back({"tools/call round trip, mcp mode (median of " + std::to_string(agentMs.size()) + ")",
                  fmt("%.1f us", agent), fmt("%.1f us relay", relay), fmt("%.2fx", ratio), "<= 1.25x", ratio <= 1.25});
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
        const std::string reply = agent.roundTrip(isModern ? modern : legacy);
        (isModern ? modernRound : legacyRound).push_back(msSince(start));
        expect(reply.find(R"("isError":false)") != std::string::npos &&
                   (reply.find(R"("resultType":"complete")") != std::string::npos) == isModern,
               reply);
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
  rows.push_back({"tools/call, 2026-07-28 (median of " + std::to_string(modernMs.size()) + ")",
                  fmt("%.1f us", modern), fmt("%.1f us 2025-06-18", legacy), fmt("%.3fx", ratio), "<= 1.05x",
                  ratio <= 1.05});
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

// What /usr/bin/time -v reported for one process: peak RSS in KiB, and CPU
// time (user and system) in ms, which the machine's load disturbs less than
// wall time does.
struct TimeReport {
  double maxRssKiB = 0;
  double cpuMs = 0;
};

TimeReport readTimeReport(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  TimeReport report;
  bool sawRss = false;
  auto valueAfter = [&](const std::string& key, double& into) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return false;
    into = std::stod(line.substr(at + key.size()));
    return true;
  };
  while (std::getline(file, line)) {
    double seconds = 0;
    if (valueAfter("User time (seconds):", seconds) || valueAfter("System time (seconds):", seconds)) {
      report.cpuMs += seconds * 1000;
    }
    sawRss = valueAfter("Maximum resident set size (kbytes):", report.maxRssKiB) || sawRss;
  }
  if (!sawRss) die("no maximum resident set size in " + path);
  return report;
}

// What the library's own parser takes for the bytes the program must parse:
// the frame and the app's reply (median of a few runs).
double lexerFloorMs(const std::vector<std::string>& texts) {
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    const auto start = Clock::now();
    for (const std::string& text : texts) {
      const nlohmann::json value = nlohmann::json::parse(text);
      if (value.is_null()) die("parse");
    }
    runs.push_back(msSince(start));
  }
  return median(runs);
}

// 3. One large frame per process: its round trip and the process's peak RSS.
void largeFrame(const Config& config, const std::string& label, const std::string& frame, std::size_t replyBytes,
                const std::string& replyMark) {
  const std::string endpoint = endpointFor("large");
  App app(config, endpoint, replyBytes);
  char rssPath[] = "/tmp/wendrel-e2e-rss-XXXXXX";
  const int fd = mkstemp(rssPath);
  if (fd < 0) die("mkstemp");
  close(fd);

  std::vector<double> agentMs, relayMs;
  std::vector<double> agentRss, relayRss, agentCpu;
  std::size_t replySize = 0;
  for (int i = 0; i < config.bigRuns; ++i) {
    {
      Child agent({"/usr/bin/time", "-v", "-o", rssPath, config.agent, "--endpoint", endpoint, "mcp"});
      startSession(agent);
      const auto start = Clock::now();
      const std::string reply = agent.roundTrip(frame);
      agentMs.push_back(msSince(start));
      replySize = reply.size();
      expect(reply.find(replyMark) != std::string::npos && reply.find(R"("isError":false)") != std::string::npos,
             reply);
      agent.finish();
      const TimeReport report = readTimeReport(rssPath);
      agentRss.push_back(report.maxRssKiB);
      agentCpu.push_back(report.cpuMs);
    }
    {
      Child relay({"/usr/bin/time", "-v", "-o", rssPath, config.relay, endpoint});
      const auto start = Clock::now();
      const std::string reply = relay.roundTrip(frame);
      relayMs.push_back(msSince(start));
      expect(reply.find(replyMark) != std::string::npos, reply);
      relay.finish();
      relayRss.push_back(readTimeReport(rssPath).maxRssKiB);
    }
  }
  unlink(rssPath);

  // The app's reply as the relay receives it, for the parse floor.
  std::string appReply;
  {
    Child relay({config.relay, endpoint});
    appReply = relay.roundTrip(frame);
  }
  const double floorMs = lexerFloorMs({frame, appReply});
  const double agent = median(agentMs), relay = median(relayMs);
  const double rssMiB = median(agentRss) / 1024;
  char note[320];
  std::snprintf(note, sizeof note,
                "%s: reply line %zu bytes; program CPU (user+sys, whole process) %.1f ms; relay peak RSS %.1f MiB; "
                "library parse of frame and reply %.1f ms",
                label.c_str(), replySize, median(agentCpu), median(relayRss) / 1024, floorMs);
  notes.push_back(note);
  rows.push_back({label + ", wall (median of " + std::to_string(agentMs.size()) + ")", fmt("%.1f ms", agent),
                  fmt("%.1f ms relay", relay) + fmt(" + %.1f ms parse", floorMs),
                  fmt("%.2fx", agent / (relay + floorMs)), "report", true});
  rows.push_back({label + ", peak RSS (median)", fmt("%.1f MiB", rssMiB),
                  fmt("%.1f MiB relay", median(relayRss) / 1024), "", "<= 64 MiB", rssMiB <= 64});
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

void printTable() {
  std::printf("\n%-50s %-12s %-30s %-7s %-10s %s\n", "figure", "measured", "floor (same run)", "ratio", "target",
              "met");
  for (const Row& row : rows) {
    std::printf("%-50s %-12s %-30s %-7s %-10s %s\n", row.figure.c_str(), row.measured.c_str(), row.floor.c_str(),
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
    else if (key == "--calls")
      config.calls = std::stoi(value);
    else if (key == "--rounds")
      config.rounds = std::stoi(value);
    else if (key == "--spawns")
      config.spawns = std::stoi(value);
    else if (key == "--big-runs")
      config.bigRuns = std::stoi(value);
    else if (key == "--only")
      config.only = value;
    else
      die("unknown option " + key);
  }
  if (config.agent.empty() || config.relay.empty() || config.client.empty() || config.app.empty()) {
    die("usage: e2e_driver --agent P --relay P --client P --app P [--calls N] [--rounds N] [--spawns N] "
        "[--big-runs N] [--only roundtrip|modern|call|large]");
  }
  signal(SIGPIPE, SIG_IGN);
  auto wanted = [&](const char* name) { return config.only.empty() || config.only == name; };

  if (wanted("roundtrip")) roundTrips(config);
  if (wanted("modern")) modernRoundTrips(config);
  if (wanted("call")) callProcesses(config);
  if (wanted("large")) {
    // 1 MiB of ASCII text; then 4 MiB whose text is 4-byte characters, since
    // the text limit counts code points (1,048,576).
    largeFrame(config, "1 MiB message_send frame", messageSendFrame(1 << 20, "lorem ipsum "), 0, R"("status":"sent")");
    largeFrame(config, "4 MiB frame, 8 MiB reply", messageSendFrame(4 << 20, "\xF0\x9F\x98\x80"), 8 << 20,
               R"({"text":"xxxx)");
  }
  printTable();
  bool met = true;
  for (const Row& row : rows) met = met && row.met;
  return met ? 0 : 3;
}
