// The MCP session over an arbitrary byte stream, with no app behind the
// endpoint or with a stand-in app that answers every tool and whose status
// offers a different set of tools each time it is asked. It must never crash
// and must write only complete lines, each the library's compact text of the
// JSON value it holds: exactly one reply per request and per unreadable or
// invalid frame, in order and carrying that request's id (for a subscription,
// the acknowledgement that stands for the reply). A tool-list notification
// may only come right before the reply to a status call, to a client that can
// be told: the handshake client once it is ready, or an open subscription.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "json/strict_reader.h"
#include "mcp/mcp_session.h"
#include "mcp/stdio_framing.h"
#include "standin_app.h"

namespace {

using wendrel::json;

const char* const kSubscriptionKey = "io.modelcontextprotocol/subscriptionId";

std::string answer(const std::string& request) {
  static std::atomic<unsigned> asked{0};
  try {
    const json message = wendrel::parseStrictJson(request);
    if (message.at("method") == "wendrel_status") {
      // Every catalog tool, every other one, or none, in turn.
      const unsigned turn = asked++ % 3;
      json names = json::array();
      std::size_t index = 0;
      for (const json& tool : wendrel::loadToolCatalog()) {
        if (turn == 0 || (turn == 1 && index % 2 == 0)) names.push_back(tool["name"]);
        ++index;
      }
      return json{{"version", 1}, {"result", {{"capabilities", names}}}}.dump() + "\n";
    }
    return json{{"version", 1}, {"result", {{"echo", message.at("arguments")}}}}.dump() + "\n";
  } catch (const std::exception&) {
    return "not json\n";
  }
}

// What a frame must get.
struct Expected {
  int replies = 1;      // 0 for a well-formed notification
  json id;              // the id the reply carries
  bool listen = false;  // answered by an acknowledgement when it succeeds
  bool statusCall = false;
  bool handshakeDone = false;  // a notifications/initialized notification
  bool cancels = false;        // a notifications/cancelled notification
  json cancelled;              // the requestId it names
};

Expected expectFor(const std::string& frame) {
  Expected expected;
  try {
    const json message = wendrel::parseStrictJson(frame);
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0" || !message.contains("method") ||
        !message["method"].is_string()) {
      return expected;
    }
    const auto id = message.find("id");
    if (id != message.end() && !id->is_string() && !id->is_number()) return expected;
    const std::string& method = message["method"].get_ref<const std::string&>();
    const auto params = message.find("params");
    const bool modern = params != message.end() && params->is_object() && params->contains("_meta") &&
                        (*params)["_meta"].is_object() &&
                        (*params)["_meta"].contains("io.modelcontextprotocol/protocolVersion");
    if (id == message.end()) {
      expected.replies = 0;
      expected.handshakeDone = method == "notifications/initialized" && !modern;
      if (method == "notifications/cancelled" && params != message.end() && params->is_object() &&
          params->contains("requestId")) {
        expected.cancels = true;
        expected.cancelled = (*params)["requestId"];
      }
      return expected;
    }
    expected.id = *id;
    expected.listen = method == "subscriptions/listen";
    expected.statusCall = method == "tools/call" && params != message.end() && params->is_object() &&
                          params->value("name", json()) == "wendrel_status";
  } catch (const std::exception&) {
  }
  return expected;
}

std::vector<Expected> expectedFor(const std::string& input) {
  std::vector<Expected> frames;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t lf = input.find('\n', start);
    const std::size_t end = lf == std::string::npos ? input.size() : lf;
    frames.push_back(end - start > wendrel::kFrameLimit ? Expected{} : expectFor(input.substr(start, end - start)));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return frames;
}

bool sameId(const json& a, const json& b) { return a.type() == b.type() && a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wendrel::ToolCatalog catalog = wendrel::loadToolCatalog();
  static wendrel::standin::StandinApp app(answer);
  static const std::string missing = "\\\\.\\pipe\\Wendrel.Agent.fuzz-nobody-serves-this";
  if (size == 0) return 0;
  // The first byte picks the endpoint; the rest is standard input.
  const std::string& endpoint = (data[0] & 1) ? app.endpoint() : missing;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::istringstream in(input);
  std::ostringstream out;
  // The watch would look at the app whenever a frame is slow to come, which
  // makes lines no input can predict; an hour never passes here.
  wendrel::McpSession(catalog, endpoint, wendrel::WatchTimes{std::chrono::hours(1)}).run(in, out);

  const std::string output = out.str();
  if (!output.empty() && output.back() != '\n') std::abort();
  const std::vector<Expected> frames = expectedFor(input);
  std::size_t next = 0;  // the frame whose reply comes next
  bool handshakeDone = false;
  std::vector<json> subscriptions;
  std::size_t notices = 0;  // notification lines waiting for their reply
  std::size_t start = 0;
  for (std::size_t lf; (lf = output.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string line = output.substr(start, lf - start);
    const json reply = json::parse(line);  // throws, so aborts, if malformed
    // Each line is byte for byte the library's compact text of what it holds.
    if (reply.dump() != line) std::abort();
    if (!reply.is_object() || reply["jsonrpc"] != "2.0") std::abort();

    // Frames without a reply pass first; a notification may still change who can be told.
    while (next < frames.size() && frames[next].replies == 0) {
      const Expected& frame = frames[next++];
      handshakeDone = handshakeDone || frame.handshakeDone;
      if (frame.cancels) std::erase_if(subscriptions, [&](const json& id) { return sameId(id, frame.cancelled); });
    }
    if (reply.value("method", json()) == "notifications/tools/list_changed") {
      if (!reply.contains("params")) {
        if (!handshakeDone) std::abort();
      } else {
        const json& id = reply["params"].at("_meta").at(kSubscriptionKey);
        if (reply["params"].size() != 1 || reply["params"]["_meta"].size() != 1) std::abort();
        if (std::none_of(subscriptions.begin(), subscriptions.end(),
                         [&](const json& kept) { return sameId(kept, id); })) {
          std::abort();
        }
      }
      ++notices;
      continue;
    }
    if (next >= frames.size()) std::abort();
    const Expected& frame = frames[next++];
    if (notices > 0 && !frame.statusCall) std::abort();
    notices = 0;
    if (reply.contains("id")) {
      if (!sameId(reply["id"], frame.id)) std::abort();
    } else {
      if (!frame.listen || reply["method"] != "notifications/subscriptions/acknowledged") std::abort();
      const json& id = reply["params"]["_meta"][kSubscriptionKey];
      if (!sameId(id, frame.id)) std::abort();
      std::erase_if(subscriptions, [&](const json& kept) { return sameId(kept, id); });
      if (reply["params"]["notifications"].value("toolsListChanged", false)) subscriptions.push_back(id);
    }
  }
  while (next < frames.size() && frames[next].replies == 0) ++next;
  if (next != frames.size() || notices != 0) std::abort();
  return 0;
}
