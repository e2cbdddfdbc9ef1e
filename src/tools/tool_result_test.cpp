/*
 * Checks the assembled tool result text against a reference built as a JSON tree and serialised by
 * toCompactText. Each raw result is paired with each set of extra members. Comparing text rather
 * than parsed values makes a stray comma or a misplaced member fail too.
 */
#include "tools/tool_result.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "json/fast_writer.h"
#include "json/strict_reader.h"
#include "json/writer.h"

namespace wendrel {
namespace {

std::string written(const RawResult& raw, const ExtraMembers& extra) {
  const ToolResultText result = makeToolResult(raw, extra);
  std::ostringstream out;
  out << result.head;
  writeEscapedText(raw.text(), out);
  out << result.middle << raw.text() << result.tail;
  return out.str();
}

// One text item with the raw result's compact text, isError for a top-level
// "error" only, the raw result itself as structuredContent; extra members in
// name order among them.
TEST(MakeToolResult, HoldsTheRawResultTwiceAndTellsItsError) {
  const json raws[] = {
      json::parse(R"({"peers":[{"name":"D\u00e9sk \"1\"\n","id":"p"}],"count":2})"),
      json::parse(R"({"error":{"code":"outcome_unknown","message":"m"},"requestId":"r","submitted":true})"),
      json::parse(R"({"x":{"error":1}})"),
      json::object(),
  };
  // The third set puts one name in each gap: a before content, d before isError, j before
  // structuredContent, t after it.
  const json extras[] = {json::object(), json{{"_meta", {{"k", "v"}}}, {"resultType", "complete"}},
                         json{{"a", 1}, {"d", "x"}, {"j", nullptr}, {"t", {1}}}};
  for (const json& raw : raws) {
    for (const json& extra : extras) {
      ExtraMembers members;
      // items() walks the object in name order, which is the order ExtraMembers requires.
      for (const auto& [name, member] : extra.items()) {
        members.emplace_back(name, toCompactText(json(name)) + ":" + toCompactText(member));
      }
      json expected = extra;
      expected["content"] = json::array({{{"text", toCompactText(raw)}, {"type", "text"}}});
      // contains looks at the top level only, so {"x":{"error":1}} expects false.
      expected["isError"] = raw.contains("error");
      expected["structuredContent"] = raw;
      EXPECT_EQ(written(RawResult(raw), members), toCompactText(expected)) << raw << extra;
    }
  }
}

}  // namespace
}  // namespace wendrel
