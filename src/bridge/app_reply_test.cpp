#include "bridge/app_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "json/strict_reader.h"
#include "json/writer.h"

namespace wendrel {
namespace {

// Stand for the "invalid_response" envelope of a reply the program cannot
// use; the table's loop spells it out for the arguments at hand.
const std::string kInvalidEnvelope = "<invalid envelope>";
const std::string kNonObject = "<non-object result>";
const std::string kCannotDecode = "<cannot decode>";

// The app answered, so the request was submitted, under the arguments'
// requestId when they hold one.
std::string expectedText(const std::string& result, const std::string& requestId) {
  std::string message;
  if (result == kInvalidEnvelope) {
    message = "Local app returned an invalid envelope";
  } else if (result == kNonObject) {
    message = "Local app returned a non-object result";
  } else if (result == kCannotDecode) {
    message = "Cannot decode the local app response";
  } else {
    return result;
  }
  return R"({"error":{"code":"invalid_response","message":")" + message + R"("},)" +
         (requestId.empty() ? "" : R"("requestId":)" + requestId + ",") + R"("submitted":true})";
}

std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Every road gives the tree's text: a compact reply as it stands, any other
// through the transcoder or, where it is not sure, the tree itself. A reply
// the program cannot use says the request was submitted, with its requestId.
TEST(ReadAppReply, EveryRoadGivesTheTreesText) {
  const struct {
    std::string reply;
    std::string result;
    bool transcoded;  // not compact, and the transcoder is sure of it
  } cases[] = {
      // The program's own form.
      {R"({"result":{"a":1,"b":[true,null,"x"]},"version":1})", R"({"a":1,"b":[true,null,"x"]})", true},
      {R"({"result":{"error":{"code":"busy"},"z":0},"version":1})", R"({"error":{"code":"busy"},"z":0})", true},
      // Declaration order, spacing, escapes, numbers in other spellings.
      {R"({"version":1,"result":{"b":1,"a":2}})", R"({"a":2,"b":1})", true},
      {" \t{ \"version\" : 1 ,\r\n \"result\" : { \"z\" : [ 1 , { \"y\":0, \"x\":-0 } ] , \"a\" : { } } }\r",
       R"({"a":{},"z":[1,{"x":0,"y":0}]})", true},
      {"\xEF\xBB\xBF{\"version\":1,\"result\":{}}", "{}", true},
      {"{\"version\":1,\"result\":{\"t\":\"caf\\u00e9 \\u2014 \\ud83d\\ude00 \\/ \\u0022 \\u005c \\u0008 \\u001F\"}}",
       "{\"t\":\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 / \\\" \\\\ \\b \\u001f\"}", true},
      {R"({"version":1,"result":{"n":[1.5,1E2,-0.0,1e-7,18446744073709551615,18446744073709551616,-9223372036854775808]}})",
       R"({"n":[1.5,100.0,-0.0,1e-07,18446744073709551615,1.8446744073709552e+19,-9223372036854775808]})", true},
      // Names ordered and compared unescaped: "\u0062" is "b", "\"" sorts before "#".
      {R"({"version":1,"result":{"c":3,"\u0062":2,"a":1}})", R"({"a":1,"b":2,"c":3})", true},
      {R"({"version":1,"result":{"a#":1,"a\"":2}})", R"({"a\"":2,"a#":1})", true},
      {R"({"version":1,"result":{"\u00e9":1,"z":2}})", "{\"z\":2,\"\xC3\xA9\":1}", true},
      {R"({"version":1,"result":{"x":{"b":{"d":1,"c":2},"a":[{"f":1,"e":2}]}}})",
       R"({"x":{"a":[{"e":2,"f":1}],"b":{"c":2,"d":1}}})", true},
      // The result's own "error" makes an error; one deeper does not.
      {R"({"version":1,"result":{"z":0,"err\u006fr":null}})", R"({"error":null,"z":0})", true},
      {R"({"version":1,"result":{"x":{"error":1}}})", R"({"x":{"error":1}})", true},
      // The envelope: an error wins, other members are checked and dropped.
      {R"({"error":{"b":1,"a":2},"result":{},"version":1})", R"({"error":{"a":2,"b":1}})", true},
      {R"({"version":1,"error":"e"})", R"({"error":"e"})", true},
      {R"({"version":1,"result":{"a":1},"x":{"q":[2]}})", R"({"a":1})", true},
      // Left to the tree, which words the errors.
      {R"({"version":1.0,"result":{}})", "{}", false},
      {R"({"version":4294967297,"result":{}})", "{}", false},
      {R"({"result":[],"version":1})", kNonObject, false},
      {R"({"version":1,"result":{"a":1,"a":2}})", kCannotDecode, false},
      {R"({"version":1,"result":{"b":1,"\u0061":2,"a":3}})", kCannotDecode, false},
      {R"({"version":1,"result":{},"resul\u0074":{}})", kCannotDecode, false},
      {"{\"version\":1,\"result\":{\"a\":\"\xFF\"}}", kCannotDecode, false},
      {"{\"version\":1,\"result\":{\"a\":\"\\ud800\"}}", kCannotDecode, false},
      {"{\"version\":1,\"result\":{\"a\":\"x\0\"}}", kCannotDecode, false},
      {std::string("{\"version\":1,\"result\":{}}\0", 27), kCannotDecode, false},
      {R"({"version":1,"result":{"a":1e400}})", kCannotDecode, false},
      {R"({"version":1,"result":{"a":01}})", kCannotDecode, false},
      {R"({"version":1,"result":{}} x)", kCannotDecode, false},
      // The envelope counts towards the nesting limit: 1 inside 64 containers, then 65.
      {R"({"version":1,"result":{"a":)" + nested(62, "1") + "}}", R"({"a":)" + nested(62, "1") + "}", true},
      {R"({"version":1,"result":{"a":)" + nested(63, "1") + "}}", kCannotDecode, false},
      {R"({"version":1,"result":{"a":)" + nested(63, "") + "}}", R"({"a":)" + nested(63, "") + "}", false},
      // Not an envelope.
      {R"({"version":2,"result":{}})", kInvalidEnvelope, false},
      {R"({"result":{}})", kInvalidEnvelope, false},
      {R"({"version":1})", kInvalidEnvelope, false},
      {R"([{"version":1,"result":{}}])", kInvalidEnvelope, false},
      {R"({"version":"1","result":{}})", kCannotDecode, false},
      // The app's own error of that code passes on as it is, with nothing added.
      {R"({"version":1,"error":{"code":"invalid_response","message":"Cannot decode the local app response"}})",
       R"({"error":{"code":"invalid_response","message":"Cannot decode the local app response"}})", true},
  };
  const struct {
    json arguments;
    std::string requestId;  // its compact text in the envelope; "" for none
  } callers[] = {
      {json::object(), ""},
      {json{{"peerId", "p-1"}, {"requestId", "r-\xC3\xA9 \""}}, "\"r-\xC3\xA9 \\\"\""},
      {json{{"requestId", 7}}, "7"},
      {json{{"requestId", json::array({1})}}, "[1]"},
      {json::array({json{{"requestId", "r-1"}}}), ""},
  };
  for (const auto& caller : callers) {
    for (const auto& c : cases) {
      const std::string expected = expectedText(c.result, caller.requestId);
      const RawResult result = readAppReply(c.reply, caller.arguments);
      EXPECT_EQ(result.text(), expected) << c.reply << " with " << caller.arguments;
      EXPECT_EQ(result.isError(), parseStrictJson(result.text()).contains("error")) << c.reply;
      const RawResult byTree = readAppReplyByTree(c.reply, caller.arguments);
      EXPECT_EQ(byTree.text(), expected) << c.reply << " with " << caller.arguments;
      EXPECT_EQ(byTree.isError(), result.isError()) << c.reply;
      const auto transcoded = transcodeAppReply(c.reply);
      ASSERT_EQ(transcoded.has_value(), c.transcoded) << c.reply;
      if (transcoded) {
        EXPECT_EQ(transcoded->text(), expected) << c.reply;
        EXPECT_EQ(transcoded->isError(), result.isError()) << c.reply;
      }
    }
  }
}

// A record page as frameworks write it: many small objects out of order.
TEST(ReadAppReply, TranscodesALargePageInNameOrder) {
  std::string reply = R"({"version":1,"result":{"messages":[)";
  json messages = json::array();
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) reply += ',';
    const std::string id = "m-" + std::to_string(i);
    reply += R"({"id":")" + id + R"(","text":"Caf\u00e9 \")" + std::to_string(i) + R"(\"","size":)" +
             std::to_string(i * 7) + R"(,"attachments":[]})";
    messages.push_back({{"attachments", json::array()},
                        {"id", id},
                        {"size", i * 7},
                        {"text", "Caf\xC3\xA9 \"" + std::to_string(i) + "\""}});
  }
  reply += "]}}";
  const auto transcoded = transcodeAppReply(reply);
  ASSERT_TRUE(transcoded.has_value());
  EXPECT_EQ(transcoded->text(), toCompactText(json{{"messages", messages}}));
}

}  // namespace
}  // namespace wendrel
