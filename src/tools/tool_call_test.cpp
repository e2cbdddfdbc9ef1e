/*
 * Checks the order in which callTool refuses a call and that only a call passing the name and
 * argument checks is passed on. The endpoint is deliberately no pipe name, so the error code alone
 * shows how far a call got, and no running app is needed.
 */
#include "tools/tool_call.h"

#include <gtest/gtest.h>

#include "json/strict_reader.h"
#include "json/writer.h"

namespace wendrel {
namespace {

class ToolCall : public ::testing::Test {
 protected:
  ToolCatalog catalog = loadToolCatalog();
  // Not a pipe name: a call that got as far as the app would come back as
  // "invalid_endpoint", so any other code proves nothing was sent.
  std::string endpoint = "not-a-pipe";
  // Holds references to the two members above, so it must not outlive them.
  ToolCallContext context{catalog, endpoint};

  static json valueOf(const RawResult& result) { return parseStrictJson(result.text()); }
  static std::string codeOf(const RawResult& result) {
    return valueOf(result).at("error").at("code").get<std::string>();
  }
};

TEST_F(ToolCall, UnknownNamesAreRefusedBeforeTheArguments) {
  // The array is no valid argument object either, so getting "unknown_tool" shows that the name is
  // checked first.
  for (const char* name : {"Wendrel_status", "wendrel_nope", ""}) {
    EXPECT_EQ(valueOf(callTool(context, name, json::array())),
              makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool"))
        << name;
  }
}

TEST_F(ToolCall, InvalidArgumentsNeverReachTheApp) {
  const RawResult missing = callTool(context, "wendrel_message_send", parseStrictJson(R"({"peerId":"p","text":"t"})"));
  EXPECT_EQ(valueOf(missing), makeErrorEnvelope("invalid_arguments", "Missing required argument: requestId"));
  const RawResult notObject = callTool(context, "wendrel_status", json(nullptr));
  EXPECT_EQ(valueOf(notObject), makeErrorEnvelope("invalid_arguments", "Expected an object"));
  EXPECT_FALSE(missing.askedApp());
  EXPECT_FALSE(notObject.askedApp());
}

TEST_F(ToolCall, SchemaDefectsBecomeInvalidArguments) {
  // Here "type" is a number instead of a string; the second catalog has no schema at all. Both end
  // as an error result, not as an exception that reaches the caller.
  ToolCatalog broken(json::array({{{"name", "wendrel_x"}, {"inputSchema", {{"type", 3}}}}}));
  ToolCallContext brokenContext{broken, endpoint};
  EXPECT_EQ(codeOf(callTool(brokenContext, "wendrel_x", json::object())), "invalid_arguments");
  ToolCatalog noSchema(json::array({{{"name", "wendrel_x"}}}));
  ToolCallContext noSchemaContext{noSchema, endpoint};
  EXPECT_EQ(codeOf(callTool(noSchemaContext, "wendrel_x", json::object())), "invalid_arguments");
}

TEST_F(ToolCall, ValidCallsGoToTheApp) {
  const RawResult raw = callTool(context, "wendrel_request_get", parseStrictJson(R"({"requestId":"r-9"})"));
  // The flag is set although the exchange failed: it records that the call passed the checks, not
  // that an app answered.
  EXPECT_TRUE(raw.askedApp());
  const json result = valueOf(raw);
  EXPECT_EQ(result.at("error").at("code"), "invalid_endpoint");
  // A failed exchange still returns the caller's requestId and says that nothing was submitted.
  EXPECT_EQ(result.at("requestId"), "r-9");
  EXPECT_EQ(result.at("submitted"), false);
}

}  // namespace
}  // namespace wendrel
