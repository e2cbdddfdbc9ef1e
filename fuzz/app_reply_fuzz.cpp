// Whatever bytes the app sends back, sendAppRequest returns the compact text
// of a JSON object and never throws; and every road a reply line can take
// (as it stands, transcoded, read into a tree) gives the tree's own result,
// byte for byte, in call mode's line and in the MCP reply alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "bridge/app_reply.h"
#include "bridge/app_request.h"
#include "json/strict_reader.h"
#include "mcp/mcp_reply.h"
#include "mcp/stdio_framing.h"
#include "standin_app.h"

namespace {

std::mutex replyLock;
std::string reply;

std::string currentReply(const std::string&) {
  std::lock_guard<std::mutex> hold(replyLock);
  return reply;
}

// What each mode writes for a raw result: call mode's line, the MCP reply.
std::string callModeLine(const wendrel::RawResult& result) {
  std::ostringstream out;
  wendrel::writeLine(out, {result.text()});
  return out.str();
}

std::string mcpLine(const wendrel::RawResult& result) {
  static const wendrel::ResultMembers members(wendrel::json{{"_meta", {{"k", 1}}}});
  return wendrel::McpReply::toolCall(wendrel::json("id"), result, members).text();
}

void sameAsTheTree(const wendrel::RawResult& result, const wendrel::RawResult& byTree) {
  if (result.text() != byTree.text() || result.isError() != byTree.isError() ||
      callModeLine(result) != callModeLine(byTree) || mcpLine(result) != mcpLine(byTree)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static wendrel::standin::StandinApp app(currentReply);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::lock_guard<std::mutex> hold(replyLock);
    reply.assign(bytes);
  }
  const wendrel::RawResult result =
      wendrel::sendAppRequest(app.endpoint(), "wendrel_request_get", wendrel::json{{"requestId", "r-1"}});
  const wendrel::json value = wendrel::parseStrictJson(result.text());
  if (!value.is_object() || value.contains("error") != result.isError()) std::abort();

  // The line as the exchange hands it on: up to its first LF.
  const std::string line(bytes.substr(0, bytes.find('\n')));
  const wendrel::RawResult byTree = wendrel::readAppReplyByTree(line);
  sameAsTheTree(wendrel::readAppReply(line), byTree);
  if (const auto transcoded = wendrel::transcodeAppReply(line)) sameAsTheTree(*transcoded, byTree);
  return 0;
}
