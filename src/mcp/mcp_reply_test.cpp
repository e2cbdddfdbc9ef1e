#include "mcp/mcp_reply.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "json/writer.h"
#include "mcp/stdio_framing.h"
#include "tools/tool_call.h"

namespace wendrel {
namespace {

TEST(McpReply, AnEmptyReplyWritesNothing) {
  std::ostringstream out;
  McpReply().write(out);
  EXPECT_EQ(out.str(), "");
}

TEST(McpReply, AToolCallWritesWhatWriteFrameWritesAndKeepsItsTree) {
  const std::string bulk(70000, 'q');
  std::string quoted;  // escaped twice in the line, across the escaping buffer's end
  for (int i = 0; i < 30000; ++i) quoted += "\"\\\n";
  const json rawResults[] = {
      json::parse(R"({"peers":[{"name":"D\u00e9sk \"1\"\n","id":"p"}],"count":2,"ratio":0.5,"none":null})"),
      json::parse(R"({"error":{"code":"outcome_unknown","message":"m"},"requestId":"r","submitted":true})"),
      json::parse(R"({"a":{"b":[[],{}]},"e":"\ud83d\ude00","z":-1})"),
      json{{"text", bulk}},
      json{{"quoted", quoted}, {"list", json::array({quoted, 1})}},
      json::object(),
  };
  const json ids[] = {json(7), json("id \"x\""), json(1.5)};
  // The stateless revision adds members before and after "isError".
  const json extras[] = {json::object(), json{{"_meta", {{"k", "v"}}}, {"resultType", "complete"}}};
  for (const json& raw : rawResults) {
    for (const json& id : ids) {
      for (const json& extra : extras) {
        json message = json::object();
        message["jsonrpc"] = "2.0";
        message["id"] = id;
        message["result"] = makeToolResult(raw);
        message["result"].update(extra);
        std::ostringstream expected, actual;
        writeFrame(expected, message);
        const McpReply reply = McpReply::toolCall(message);
        reply.write(actual);
        EXPECT_EQ(actual.str(), expected.str());
        EXPECT_EQ(reply.text() + "\n", expected.str());
        EXPECT_EQ(reply.value(), message);
      }
    }
  }
}

}  // namespace
}  // namespace wendrel
