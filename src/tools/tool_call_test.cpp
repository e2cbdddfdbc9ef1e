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
  ToolCallContext context{catalog, endpoint};

  std::string codeOf(const json& result) { return result.at("error").at("code").get<std::string>(); }
};

TEST_F(ToolCall, UnknownNamesAreRefusedBeforeTheArguments) {
  for (const char* name : {"Wendrel_status", "wendrel_nope", ""}) {
    EXPECT_EQ(callTool(context, name, json::array()),
              makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool"))
        << name;
  }
}

TEST_F(ToolCall, InvalidArgumentsNeverReachTheApp) {
  EXPECT_EQ(callTool(context, "wendrel_message_send", parseStrictJson(R"({"peerId":"p","text":"t"})")),
            makeErrorEnvelope("invalid_arguments", "Missing required argument: requestId"));
  EXPECT_EQ(callTool(context, "wendrel_status", json(nullptr)),
            makeErrorEnvelope("invalid_arguments", "Expected an object"));
}

TEST_F(ToolCall, SchemaDefectsBecomeInvalidArguments) {
  ToolCatalog broken = json::array({{{"name", "wendrel_x"}, {"inputSchema", {{"type", 3}}}}});
  ToolCallContext brokenContext{broken, endpoint};
  EXPECT_EQ(codeOf(callTool(brokenContext, "wendrel_x", json::object())), "invalid_arguments");
  ToolCatalog noSchema = json::array({{{"name", "wendrel_x"}}});
  ToolCallContext noSchemaContext{noSchema, endpoint};
  EXPECT_EQ(codeOf(callTool(noSchemaContext, "wendrel_x", json::object())), "invalid_arguments");
}

TEST_F(ToolCall, ValidCallsGoToTheApp) {
  json result = callTool(context, "wendrel_request_get", parseStrictJson(R"({"requestId":"r-9"})"));
  EXPECT_EQ(codeOf(result), "invalid_endpoint");
  EXPECT_EQ(result.at("requestId"), "r-9");
  EXPECT_EQ(result.at("submitted"), false);
}

TEST(MakeToolResult, UnknownToolGoldenLine) {
  EXPECT_EQ(
      toCompactText(makeToolResult(makeErrorEnvelope("unknown_tool", "Unknown Wendrel tool"))),
      R"({"content":[{"text":"{\"error\":{\"code\":\"unknown_tool\",\"message\":\"Unknown Wendrel tool\"}}","type":"text"}],)"
      R"("isError":true,"structuredContent":{"error":{"code":"unknown_tool","message":"Unknown Wendrel tool"}}})");
}

TEST(MakeToolResult, SuccessCarriesTheResultTwice) {
  json app = parseStrictJson(R"({"z":"\u00e9","a":[1,2]})");
  json result = makeToolResult(app);
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"], app);
  ASSERT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(result["content"][0]["text"], "{\"a\":[1,2],\"z\":\"\xC3\xA9\"}");
}

TEST(MakeToolResult, OnlyATopLevelErrorMarksFailure) {
  EXPECT_EQ(makeToolResult(parseStrictJson(R"({"error":null,"x":1})"))["isError"], true);
  EXPECT_EQ(makeToolResult(parseStrictJson(R"({"x":{"error":1}})"))["isError"], false);
  EXPECT_EQ(makeToolResult(json::object())["isError"], false);
}

}  // namespace
}  // namespace wendrel
