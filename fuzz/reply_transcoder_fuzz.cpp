// Every road an app's reply line can take gives the tree's own result: the
// line as it stands, transcoded, or read into a tree and written out again.
// Compared byte for byte where it shows: the raw result's text, call mode's
// line and the MCP reply that carries it. No pipe: the roads alone, so the
// fuzzer spends its time on the transcoder. The request's arguments, which a
// reply the program cannot use copies its requestId from, vary with the size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "bridge/app_reply.h"
#include "mcp/mcp_reply.h"
#include "mcp/stdio_framing.h"
#include "reply_text.h"

namespace {

std::string callModeLine(const wendrel::RawResult& result) {
  std::ostringstream out;
  wendrel::writeLine(out, {result.text()});
  return out.str();
}

std::string mcpLine(const wendrel::RawResult& result) {
  static const wendrel::ResultMembers members(wendrel::json{{"_meta", {{"k", 1}}}});
  return wendrel::testing::replyText(wendrel::McpReply::toolCall(wendrel::json("id"), result, members));
}

void sameAsTheTree(const wendrel::RawResult& result, const wendrel::RawResult& byTree) {
  if (result.text() != byTree.text() || result.isError() != byTree.isError() ||
      callModeLine(result) != callModeLine(byTree) || mcpLine(result) != mcpLine(byTree)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wendrel::json callers[] = {wendrel::json::object(), wendrel::json{{"requestId", "r-1"}},
                                          wendrel::json{{"requestId", 7}, {"text", "x"}}};
  const wendrel::json& arguments = callers[size % 3];
  const std::string line(reinterpret_cast<const char*>(data), size);
  const wendrel::RawResult byTree = wendrel::readAppReplyByTree(line, arguments);
  if (const auto transcoded = wendrel::transcodeAppReply(line)) sameAsTheTree(*transcoded, byTree);
  sameAsTheTree(wendrel::readAppReply(line, arguments), byTree);
  return 0;
}
