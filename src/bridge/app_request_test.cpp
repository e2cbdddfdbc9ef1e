#include "bridge/app_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/endpoint.h"
#include "json/strict_reader.h"
#include "json/writer.h"
#include "standin_app.h"

namespace wendrel {
namespace {

using standin::Conversation;
using standin::StandinApp;

// The app answered each of these, so each says the request was submitted.
const std::string kInvalidEnvelope =
    R"({"error":{"code":"invalid_response","message":"Local app returned an invalid envelope"},"submitted":true})";
const std::string kNonObject =
    R"({"error":{"code":"invalid_response","message":"Local app returned a non-object result"},"submitted":true})";
const std::string kCannotDecode =
    R"({"error":{"code":"invalid_response","message":"Cannot decode the local app response"},"submitted":true})";

// Besides returning the text, this checks on every call that the result is a strict JSON object
// and that isError agrees with a top-level "error" member, so the tests need to compare only text.
std::string send(const std::string& endpoint, const std::string& method, const json& arguments) {
  const RawResult result = sendAppRequest(endpoint, method, arguments);
  const json value = parseStrictJson(result.text());
  EXPECT_TRUE(value.is_object());
  EXPECT_EQ(result.isError(), value.contains("error"));
  return std::string(result.text());
}

// The arguments are given with "text" before "b" and with an escaped e-acute. The expected line
// has the names sorted, the letter as raw UTF-8 and the line feed still escaped, so the only real
// newline is the one that ends the request.
TEST(SendAppRequest, WritesTheEnvelopeAsOneCompactLine) {
  StandinApp app(Conversation::replyWith("{\"version\":1,\"result\":{\"ok\":true}}\n"));
  const json arguments = json::parse(R"({"text":"caf\u00e9 \n","b":[1,2]})");
  EXPECT_EQ(send(app.endpoint(), "wendrel_message_send", arguments), R"({"ok":true})");
  EXPECT_EQ(app.requests(), std::vector<std::string>{"{\"arguments\":{\"b\":[1,2],\"text\":\"caf\xC3\xA9 \\n\"},"
                                                     "\"method\":\"wendrel_message_send\",\"version\":1}\n"});
}

// The version is compared with 1 as a whole number: 1.9 and true count as 1, while -0.5 drops to 0
// and is refused. A version that is a string, null or an array cannot be converted, which gives
// the decode error rather than the invalid envelope. An "error" member wins over a "result" next
// to it, whatever its type, whereas a result has to be an object.
TEST(SendAppRequest, ReadsTheReplyEnvelope) {
  // 70 arrays inside the result inside the envelope make 72 nested containers, past the reader's
  // nesting limit.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "[";
  for (int i = 0; i < 70; ++i) deep += "]";
  const struct {
    std::string reply;
    std::string result;
  } cases[] = {
      {R"({"version":1,"result":{"a":1},"other":2})", R"({"a":1})"},
      {R"({"result":{},"version":1.0})", "{}"},
      {R"({"result":{},"version":1.9})", "{}"},
      {R"({"result":{},"version":true})", "{}"},
      {R"({"result":{},"version":4294967297})", "{}"},  // the low 32 bits are 1
      {"{\"version\":1,\"result\":{}}\r", "{}"},
      {R"({"version":1,"result":{"error":"x"}})", R"({"error":"x"})"},
      {R"({"version":1,"result":{"x":1},"error":{"code":"busy"}})", R"({"error":{"code":"busy"}})"},
      {R"({"version":1,"error":"text"})", R"({"error":"text"})"},
      {R"({"version":1,"error":null})", R"({"error":null})"},
      {R"({"version":1,"error":[1,2]})", R"({"error":[1,2]})"},
      {R"({"version":2,"result":{}})", kInvalidEnvelope},
      {R"({"version":false,"result":{}})", kInvalidEnvelope},
      {R"({"version":-0.5,"result":{}})", kInvalidEnvelope},
      {R"({"version":1e10,"result":{}})", kInvalidEnvelope},
      {R"({"version":-1e300,"result":{}})", kInvalidEnvelope},
      {R"({"result":{}})", kInvalidEnvelope},
      {R"({"version":1})", kInvalidEnvelope},
      {R"([{"version":1,"result":{}}])", kInvalidEnvelope},
      {R"("text")", kInvalidEnvelope},
      {R"({"version":1,"result":null})", kNonObject},
      {R"({"version":1,"result":[]})", kNonObject},
      {R"({"version":1,"result":"ok"})", kNonObject},
      {R"({"version":1,"result":3})", kNonObject},
      {R"({"version":"1","result":{}})", kCannotDecode},
      {R"({"version":null,"result":{}})", kCannotDecode},
      {R"({"version":[1],"result":{}})", kCannotDecode},
      {"", kCannotDecode},
      {"{\"version\":1,\"result\":{}} x", kCannotDecode},
      {"{\"version\":1,\"result\":{}} // note", kCannotDecode},
      {R"({"version":1,"result":{},"result":{}})", kCannotDecode},
      {R"({"version":1,"result":{"a":{"b":1,"b":2}}})", kCannotDecode},
      {R"({"version":1,"result":{"a":)" + deep + "}}", kCannotDecode},
      {"{\"version\":1,\"result\":{\"a\":\"\xFF\"}}", kCannotDecode},
  };
  // One conversation for each case, in table order: the loop below relies on the nth request
  // getting the nth reply, so both must walk the same table.
  std::vector<Conversation> replies;
  for (const auto& c : cases) replies.push_back(Conversation::replyWith(c.reply + "\n"));
  StandinApp app(replies);
  for (const auto& c : cases) {
    EXPECT_EQ(send(app.endpoint(), "wendrel_status", json::object()), c.result) << c.reply;
  }
}

TEST(SendAppRequest, AcceptsAReplyOfExactly8MiB) {
  const std::string head = R"({"result":{"s":")";
  const std::string tail = R"("},"version":1})";
  // Head and tail take 16 and 15 bytes, which leaves 8,388,577 for the string. The newline comes
  // on top of the 8 MiB, so the line end does not count towards the limit.
  const std::size_t filler = 8'388'608 - head.size() - tail.size();
  StandinApp app(Conversation::replyWith(head + std::string(filler, 'x') + tail + "\n"));
  const json result = parseStrictJson(sendAppRequest(app.endpoint(), "wendrel_status", json::object()).text());
  // Stops before the lookup below if an error envelope came back, and prints at most 200
  // characters rather than the whole reply.
  ASSERT_TRUE(result.contains("s")) << toCompactText(result).substr(0, 200);
  EXPECT_EQ(result["s"].get_ref<const std::string&>().size(), filler);
}

TEST(SendAppRequest, TurnsChannelErrorsIntoEnvelopesWithRequestIdAndSubmitted) {
  // The endpoint used below lacks the pipe prefix, so each case fails before anything is sent and
  // submitted is false.
  const std::string badEndpoint =
      R"({"code":"invalid_endpoint","message":"Use the local Wendrel named pipe shown by the app"})";
  // The requestId is copied with its own type, even 7 or null. An array that holds such an object,
  // or the bare string "requestId", is not an object with that member, so the envelope has none.
  const struct {
    json arguments;
    std::string result;
  } cases[] = {
      {json{{"requestId", "r-1"}, {"x", 1}}, R"({"error":)" + badEndpoint + R"(,"requestId":"r-1","submitted":false})"},
      {json{{"requestId", 7}}, R"({"error":)" + badEndpoint + R"(,"requestId":7,"submitted":false})"},
      {json{{"requestId", nullptr}}, R"({"error":)" + badEndpoint + R"(,"requestId":null,"submitted":false})"},
      {json::object(), R"({"error":)" + badEndpoint + R"(,"submitted":false})"},
      {json::array({json{{"requestId", "r-1"}}}), R"({"error":)" + badEndpoint + R"(,"submitted":false})"},
      {json("requestId"), R"({"error":)" + badEndpoint + R"(,"submitted":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send("Wendrel.Agent.x", "wendrel_status", c.arguments), c.result) << c.arguments;
  }
}

// The flag tells an agent whether sending again could do the work twice. A connection closed after
// the request was read and a reply that cannot be used both give true. An endpoint without a
// server gives false, since no request could leave.
TEST(SendAppRequest, MarksWhatMayHaveReachedTheAppAsSubmitted) {
  const json arguments = {{"requestId", "r-2"}};
  {
    StandinApp app(Conversation::closeAfterReading());
    EXPECT_EQ(send(app.endpoint(), "wendrel_message_send", arguments),
              R"({"error":{"code":"outcome_unknown","message":"The local app connection closed"},)"
              R"("requestId":"r-2","submitted":true})");
    EXPECT_EQ(app.requests().size(), 1u);
  }
  {
    StandinApp app(Conversation::replyWith("{\"version\":1,\"result\":\"sent\"}\n"));
    EXPECT_EQ(send(app.endpoint(), "wendrel_message_send", arguments),
              R"({"error":{"code":"invalid_response","message":"Local app returned a non-object result"},)"
              R"("requestId":"r-2","submitted":true})");
  }
  const std::string nobody = std::string(kPipePrefix) + "nobody-serves-this";
  EXPECT_EQ(send(nobody, "wendrel_message_send", arguments),
            R"({"error":{"code":"app_not_running","message":"Open Wendrel and enable local Agent integration"},)"
            R"("requestId":"r-2","submitted":false})");
}

// The request text is built before the exchange starts, and writing the bad byte as JSON throws
// there. That path uses the plain error envelope, which is why the requestId is absent although
// the arguments hold one.
TEST(SendAppRequest, RefusesToSendAMethodThatIsNotUtf8) {
  StandinApp app(Conversation::replyWith("{\"version\":1,\"result\":{}}\n"));
  // Nothing went out: neither submitted nor a requestId.
  EXPECT_EQ(send(app.endpoint(), "bad\xFF", json{{"requestId", "r-3"}}),
            R"({"error":{"code":"invalid_response","message":"Cannot decode the local app response"}})");
  EXPECT_TRUE(app.requests().empty());
}

TEST(SendAppRequest, ServesAResponderForEveryRequest) {
  // The reply is computed from each request, so the echoed method shows that the second call got
  // its own answer and not the first one's.
  StandinApp app([](const std::string& request) {
    const json envelope = json::parse(request);
    return "{\"version\":1,\"result\":{\"echo\":" + envelope["method"].dump() + "}}\n";
  });
  EXPECT_EQ(send(app.endpoint(), "wendrel_status", json::object()), R"({"echo":"wendrel_status"})");
  EXPECT_EQ(send(app.endpoint(), "wendrel_peer_list", json::object()), R"({"echo":"wendrel_peer_list"})");
  EXPECT_EQ(app.requests().size(), 2u);
}

}  // namespace
}  // namespace wendrel
