#include "mcp/mcp_reply.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "json/writer.h"
#include "reply_text.h"
#include "sync_counter.h"

namespace wendrel {
namespace {

TEST(McpReply, AnEmptyReplyWritesNothing) {
  std::ostringstream out;
  McpReply().write(out);
  EXPECT_EQ(out.str(), "");
}

// The tool result's shape spelled out as a tree: one text item holding the
// result's compact text, isError for a top-level "error", the result itself
// as structuredContent.
json toolResultTree(const json& raw) {
  json result = json::object();
  result["content"] = json::array({{{"text", toCompactText(raw)}, {"type", "text"}}});
  result["isError"] = raw.is_object() && raw.contains("error");
  result["structuredContent"] = raw;
  return result;
}

TEST(McpReply, AToolCallWritesTheLineOfItsTree) {
  const json rawResults[] = {
      json::parse(R"({"peers":[{"name":"D\u00e9sk \"1\"\n","id":"p"}],"count":2,"ratio":0.5,"none":null})"),
      json::parse(R"({"error":{"code":"outcome_unknown","message":"m"},"requestId":"r","submitted":true})"),
      json::parse(R"({"error":null,"x":1})"),
      json::parse(R"({"x":{"error":1}})"),
      json::parse(R"({"a":{"b":[[],{}]},"e":"\ud83d\ude00","z":-1})"),
      json::object(),
  };
  const json ids[] = {json(7), json("id \"x\""), json(1.5)};
  // The stateless revision's members, and others sorting before, between and after the fixed ones.
  const json members[] = {json::object(), json{{"_meta", {{"k", "v"}}}, {"resultType", "complete"}},
                          json{{"a", 1}, {"d", "x"}, {"j", nullptr}, {"t", {1}}}};
  std::vector<std::tuple<json, json, json>> cases;
  for (const json& raw : rawResults) {
    for (const json& id : ids) {
      for (const json& extra : members) cases.emplace_back(raw, id, extra);
    }
  }
  // Long texts, escaped twice in the line, across the escaping buffer's end.
  std::string quoted;
  for (int i = 0; i < 22000; ++i) quoted += "\"\\\n";
  cases.emplace_back(json{{"text", std::string(70000, 'q')}}, ids[1], members[1]);
  cases.emplace_back(json{{"quoted", quoted}, {"list", json::array({quoted, 1})}}, ids[0], members[2]);

  for (const auto& [raw, id, extra] : cases) {
    json message = json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["result"] = toolResultTree(raw);
    message["result"].update(extra);
    const std::string expected = toCompactText(message) + "\n";
    std::ostringstream actual;
    const McpReply reply = McpReply::toolCall(id, RawResult(raw), ResultMembers(extra));
    EXPECT_EQ(reply.write(actual) + 1, expected.size());
    EXPECT_EQ(actual.str(), expected);
    EXPECT_EQ(testing::replyText(reply) + "\n", expected);
    // The same result held as its compact text inside a longer line.
    const std::string line = "<" + toCompactText(raw) + ">";
    const bool isError = raw.is_object() && raw.contains("error");
    const McpReply fromText =
        McpReply::toolCall(id, RawResult(line, 1, line.size() - 2, isError), ResultMembers(extra));
    EXPECT_EQ(testing::replyText(fromText) + "\n", expected);
  }
}

TEST(McpReply, UnknownToolGoldenLine) {
  const McpReply reply =
      McpReply::toolCall(3, RawResult(makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool")), ResultMembers());
  EXPECT_EQ(testing::replyText(reply),
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"unknown_tool\",)"
            R"(\"message\":\"Unknown Wendrel tool\"}}","type":"text"}],"isError":true,)"
            R"("structuredContent":{"error":{"code":"unknown_tool","message":"Unknown Wendrel tool"}}}})");
}

// A reply and the notices before it reach the host together, at one flush.
TEST(McpReply, WritesItsNoticesAndItsLineAtOneFlush) {
  testing::SyncCounter buffer;
  std::ostream out(&buffer);
  McpReply reply = McpReply::toolCall(json(1), RawResult(json{{"a", 1}}), ResultMembers());
  reply.precedeBy({"n1", "n2"});
  reply.write(out);
  EXPECT_EQ(buffer.syncs, 1);
  EXPECT_EQ(buffer.str().substr(0, 6), "n1\nn2\n");
}

TEST(McpReply, MembersNamedLikeTheToolResultsOwnAreRefused) {
  for (const char* name : {"content", "isError", "structuredContent"}) {
    EXPECT_THROW(ResultMembers(json{{name, 1}}), std::logic_error) << name;
  }
}

}  // namespace
}  // namespace wendrel
