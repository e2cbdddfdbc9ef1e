// Call mode: one process per call, from spawn to exit.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/measurements.h"

namespace e2e {

// The C client makes the same exchange from the same file; both are spawned
// in turn after a few untimed runs each.
void callProcesses(const Config& config) {
  const std::string endpoint = endpointFor("call");
  App app(config, endpoint, 0);
  // mkstemp replaces the X's in place, so this must be a writable array, and the word lists below
  // can only be built once it holds the real name.
  char path[] = "/tmp/wendrel-e2e-args-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) die("mkstemp");
  const std::string arguments = R"({"peerId":"peer-1","requestId":"r-1","text":"hello from the benchmark"})";
  if (::write(fd, arguments.data(), arguments.size()) != static_cast<ssize_t>(arguments.size())) die("write");
  close(fd);

  const std::vector<std::string> agentWords{config.agent, "--endpoint", endpoint, "call", "wendrel_message_send", path};
  const std::vector<std::string> clientWords{config.client, endpoint, "wendrel_message_send", path};
  std::vector<double> agentMs, clientMs;
  // These five rounds drop their times but insist that both programs work; WIFEXITED comes first
  // because WEXITSTATUS means nothing for a process ended by a signal.
  for (int warm = 0; warm < 5; ++warm) {
    int status = 0;
    timeProcess(agentWords, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("call mode did not exit 0");
    timeProcess(clientWords, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("C client did not exit 0");
  }
  for (int i = 0; i < config.spawns; ++i) {
    int status = 0;
    // Even rounds start with the program and odd ones with the client, so with four spawns each
    // goes first twice.
    if (i % 2 == 0) {
      agentMs.push_back(timeProcess(agentWords, &status));
      clientMs.push_back(timeProcess(clientWords, &status));
    } else {
      clientMs.push_back(timeProcess(clientWords, &status));
      agentMs.push_back(timeProcess(agentWords, &status));
    }
  }
  // The file has to outlast the last spawn, since the client opens it by name on every run.
  unlink(path);
  const double agent = median(agentMs), client = median(clientMs);
  // Medians of 3.0 ms and 2.0 ms give 1.50x, which still passes because the limit is inclusive.
  const double ratio = agent / client;
  rows.push_back({"call-mode process, wall (median of " + std::to_string(agentMs.size()) + ")", fmt("%.2f ms", agent),
                  fmt("%.2f ms C client", client), fmt("%.2fx", ratio), "<= 1.5x", ratio <= 1.5});
}

}  // namespace e2e
