// wendrel-demo-app: a pretend Wendrel desktop app for the demo and the interop
// test. It serves a fresh endpoint, prints it as its first line of output once
// it listens, answers every tool with a small plausible result, and stops when
// its standard input ends.
//
// No events ever come, so wendrel_events_wait answers once its timeoutMs has
// passed (at once without it). Each wait prints "waiting for events (N ms)"
// when it begins, and "wait abandoned" if it sees the client end the
// connection before it is over, so that a test can see a host give up on a
// call.
//
//   wendrel-demo-app [--capabilities name,name,...] [--name NAME]
//
// Without --capabilities the status reports every catalog tool; with it, the
// names exactly as given (unknown names and repeats included), and tools left
// out are refused with the app error "not_implemented". --name serves
// \\.\pipe\NAME instead of a fresh name, so that a host can be started with
// the endpoint before the app runs.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

#include "json/strict_reader.h"
#include "json/writer.h"
#include "standin_app.h"
#include "tools/catalog.h"

namespace {

using wendrel::json;

struct Peer {
  const char* peerId;
  const char* name;
  bool online;
  const char* trust;
  const char* identity;
};

const Peer kPeers[] = {
    {"peer-3f9c2a", "Office desktop", true, "verified", "SHA256:q3Zl0e9XbJ7m2c4Vt1sR8yKpN6uW5hGdA0fE2iLoMxQ"},
    {"peer-8b41d7", "Kitchen laptop", false, "unverified", "SHA256:Hk2pV9sD3fG7jL1zX5cB8nM4qW6eR0tYuI2oP7aS9dF"},
};

struct Message {
  const char* messageId;
  const char* direction;
  const char* text;
  const char* at;
};

const Message kHistory[] = {
    {"msg-0001", "received", "Are we still on for 3 pm?", "2025-06-18T09:12:04Z"},
    {"msg-0002", "sent", "Yes, see you then.", "2025-06-18T09:13:40Z"},
    {"msg-0003", "received", "I dropped the quarterly report in a transfer.", "2025-06-18T09:20:11Z"},
};

const Peer* findPeer(const std::string& peerId) {
  for (const Peer& peer : kPeers) {
    if (peerId == peer.peerId) return &peer;
  }
  return nullptr;
}

json peerJson(const Peer& peer) {
  return {{"peerId", peer.peerId}, {"name", peer.name}, {"online", peer.online}, {"trust", peer.trust}};
}

json messageJson(const Message& message) {
  return {
      {"messageId", message.messageId}, {"direction", message.direction}, {"text", message.text}, {"at", message.at}};
}

json appError(const std::string& code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// Standard output carries the endpoint first, then a line per wait event;
// connections are served on threads of their own.
void say(const std::string& line) {
  static std::mutex output;
  std::lock_guard<std::mutex> lock(output);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class DemoApp {
 public:
  explicit DemoApp(json capabilities) : capabilities_(std::move(capabilities)) {}

  // One request line in, one reply line out. Anything the app cannot make
  // sense of gets an app error rather than a broken reply.
  std::string answer(const std::string& line, const wendrel::standin::WatchClient& watchClient) {
    json reply = {{"version", 1}};
    try {
      const json request = wendrel::parseStrictJson(line);
      const std::string method = request.at("method").get<std::string>();
      const json arguments = request.value("arguments", json::object());
      json outcome = dispatch(method, arguments, watchClient);
      if (outcome.contains("error")) {
        reply["error"] = std::move(outcome["error"]);
      } else {
        reply["result"] = std::move(outcome);
      }
    } catch (const std::exception&) {
      reply["error"] = appError("bad_request", "The app could not read this request");
    }
    return wendrel::toCompactText(reply) + "\n";
  }

 private:
  bool implements(const std::string& method) const {
    if (method == "wendrel_status") return true;
    for (const json& name : capabilities_) {
      if (name == method) return true;
    }
    return false;
  }

  // A result object, or {"error": value} for an app-side failure.
  json dispatch(const std::string& method, const json& arguments, const wendrel::standin::WatchClient& watchClient) {
    ++served_;
    if (!implements(method)) {
      return {{"error", appError("not_implemented", "This app does not implement " + method)}};
    }
    const Peer* known = nullptr;
    if (arguments.contains("peerId")) {
      const std::string peerId = arguments.at("peerId").get<std::string>();
      known = findPeer(peerId);
      if (known == nullptr) return {{"error", appError("peer_not_found", "No known device has the ID " + peerId)}};
    }
    // Tools that name a peer; a request without one is unreadable (bad_request).
    const auto peer = [known]() -> const Peer& {
      if (known == nullptr) throw std::runtime_error("peerId is missing");
      return *known;
    };
    const json requestId = arguments.value("requestId", json());

    if (method == "wendrel_status") {
      return {{"app", {{"name", "Wendrel"}, {"version", "3.2.0-demo"}, {"deviceName", "Demo desktop"}}},
              {"integration", {{"agentPipe", true}, {"transport", "local pipe"}}},
              {"capabilities", capabilities_}};
    }
    if (method == "wendrel_peers_list") {
      json peers = json::array();
      const auto limit = arguments.value("limit", 100);
      for (const Peer& each : kPeers) {
        if (static_cast<int>(peers.size()) < limit) peers.push_back(peerJson(each));
      }
      return {{"peers", peers}};
    }
    if (method == "wendrel_peer_trust_get") {
      return {{"peerId", peer().peerId}, {"trust", peer().trust}, {"identity", peer().identity}};
    }
    if (method == "wendrel_history_list" || method == "wendrel_history_search") {
      const std::string query = arguments.value("query", std::string());
      const auto limit = arguments.value("limit", 100);
      json messages = json::array();
      for (const Message& message : kHistory) {
        if (static_cast<int>(messages.size()) < limit && std::strstr(message.text, query.c_str()) != nullptr) {
          messages.push_back(messageJson(message));
        }
      }
      json page = {{"peerId", peer().peerId}, {"messages", messages}};
      if (method == "wendrel_history_search") page["query"] = query;
      return page;
    }
    if (method == "wendrel_message_send") {
      return {{"requestId", requestId},
              {"peerId", peer().peerId},
              {"messageId", "msg-" + std::to_string(1000 + ++sent_)},
              {"status", peer().online ? "sent" : "queued"}};
    }
    if (method == "wendrel_transfers_list") {
      return {{"peerId", peer().peerId},
              {"transfers",
               {{{"transferId", "tr-5521"},
                 {"direction", "incoming"},
                 {"state", "waiting"},
                 {"files", 1},
                 {"bytes", 482133}}}}};
    }
    if (method == "wendrel_settings_get") {
      return {{"settings",
               {{"deviceName", "Demo desktop"},
                {"language", "en"},
                {"theme", "system"},
                {"notifications", true},
                {"downloadDirectory", "Downloads/Wendrel"}}}};
    }
    if (method == "wendrel_request_get") {
      return {{"requestId", requestId}, {"state", "completed"}};
    }
    if (method == "wendrel_events_wait") {
      const int timeoutMs = arguments.value("timeoutMs", 0);
      say("waiting for events (" + std::to_string(timeoutMs) + " ms)");
      // Its reply has no one to go to then: the stand-in drops it.
      if (watchClient(std::chrono::milliseconds(timeoutMs)) == wendrel::standin::Watch::clientClosed) {
        say("wait abandoned");
      }
      return {{"events", json::array()}, {"cursor", "ev-0"}};
    }
    if (method == "wendrel_diagnostics_get") {
      return {{"requestsServed", served_.load()}, {"pipeInstances", 1}, {"logLevel", "info"}};
    }
    // Every other tool: accepted, with what it was asked echoed back.
    json accepted = {{"tool", method}, {"status", "accepted"}, {"arguments", arguments}};
    if (!requestId.is_null()) accepted["requestId"] = requestId;
    return accepted;
  }

  const json capabilities_;
  std::atomic<int> sent_{0};
  std::atomic<long long> served_{0};
};

json parseCapabilities(const std::string& list) {
  json names = json::array();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > start) names.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

int usage() {
  std::fputs("usage: wendrel-demo-app [--capabilities name,name,...] [--name NAME]\n", stderr);
  return 2;
}

#ifndef _WIN32
extern "C" void ignoreSignal(int) {}

// A signal interrupts the wait on standard input (no SA_RESTART), so Ctrl-C
// still ends in the normal shutdown that removes the socket. Blocked while the
// server threads start, so that only the main thread ever takes it.
void routeStopSignalsToMainThread(bool block) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (!block) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
  }
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  json capabilities = json::array();
  bool restricted = false;
  wendrel::standin::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--capabilities") == 0 && i + 1 < argc && !restricted) {
      capabilities = parseCapabilities(argv[++i]);
      restricted = true;
    } else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc && options.name.empty() && argv[i + 1][0] != '\0') {
      options.name = argv[++i];
    } else {
      return usage();
    }
  }
  if (!restricted) {
    for (const json& tool : wendrel::loadToolCatalog()) capabilities.push_back(tool.at("name"));
  }

#ifndef _WIN32
  routeStopSignalsToMainThread(true);
#endif
  DemoApp demo(std::move(capabilities));
  wendrel::standin::StandinApp app(
      [&demo](const std::string& line, const wendrel::standin::WatchClient& watch) { return demo.answer(line, watch); },
      options);
#ifndef _WIN32
  routeStopSignalsToMainThread(false);
#endif

  say(app.endpoint());

  // Serve until the parent closes our standard input (or a stop signal).
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}
