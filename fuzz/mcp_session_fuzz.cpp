// The MCP session over an arbitrary byte stream, with no app behind the
// endpoint or with a stand-in app that answers every tool. It must never
// crash, must write only complete lines, each the library's compact text of
// the JSON value it holds, and must write exactly one line per request and per
// unreadable or invalid frame: a reply, or for a subscription the
// acknowledgement that stands for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "json/strict_reader.h"
#include "mcp/mcp_session.h"
#include "mcp/stdio_framing.h"
#include "standin_app.h"

namespace {

using wendrel::json;

std::string answer(const std::string& request) {
  try {
    const json message = wendrel::parseStrictJson(request);
    if (message.at("method") == "wendrel_status") {
      json names = json::array();
      for (const json& tool : wendrel::loadToolCatalog()) names.push_back(tool["name"]);
      return json{{"version", 1}, {"result", {{"capabilities", names}}}}.dump() + "\n";
    }
    return json{{"version", 1}, {"result", {{"echo", message.at("arguments")}}}}.dump() + "\n";
  } catch (const std::exception&) {
    return "not json\n";
  }
}

// How many replies a frame must get: none for a well-formed notification.
int expectedReplies(const std::string& frame) {
  try {
    const json message = wendrel::parseStrictJson(frame);
    if (message.is_object() && !message.contains("id") && message.value("jsonrpc", json()) == "2.0" &&
        message.contains("method") && message["method"].is_string()) {
      return 0;
    }
  } catch (const std::exception&) {
  }
  return 1;
}

int expectedRepliesFor(const std::string& input) {
  int total = 0;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t lf = input.find('\n', start);
    const std::size_t end = lf == std::string::npos ? input.size() : lf;
    total += end - start > wendrel::kFrameLimit ? 1 : expectedReplies(input.substr(start, end - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return total;
}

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
  wendrel::McpSession(catalog, endpoint).run(in, out);

  const std::string output = out.str();
  if (!output.empty() && output.back() != '\n') std::abort();
  int replies = 0;
  std::size_t start = 0;
  for (std::size_t lf; (lf = output.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string line = output.substr(start, lf - start);
    const json reply = json::parse(line);  // throws, so aborts, if malformed
    // Each line is byte for byte the library's compact text of what it holds.
    if (reply.dump() != line) std::abort();
    if (!reply.is_object() || reply["jsonrpc"] != "2.0") std::abort();
    if (!reply.contains("id") && reply["method"] != "notifications/subscriptions/acknowledged") std::abort();
    ++replies;
  }
  if (replies != expectedRepliesFor(input)) std::abort();
  return 0;
}
