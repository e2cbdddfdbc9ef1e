/*
 * Plays scripted JSON-RPC frames against a session whose app endpoint nobody serves, and compares
 * the replies with expected text to the character. Each step pairs a frame with its reply, where
 * "" means that none is due, and the steps of a script build on the handshake state that earlier
 * steps left. The shared catalog and endpoint come from one fixture, which also serves two plain
 * tests: one drives handleFrame() to look at the tool list, the other feeds a whole input stream
 * through run(). Since the app is absent, the replies depend only on the session and the catalog.
 */
#include "mcp/mcp_session.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "conversation_script.h"
#include "json/strict_reader.h"
#include "json/writer.h"
#include "mcp/stdio_framing.h"
#include "reply_text.h"

namespace wendrel {
namespace {

// The id 5 is part of the text, so a step that expects this reply must send its request with id 5.
// Members stand in alphabetical order, here and in the other expected replies, because the
// comparison is of text and not of JSON values.
const char* const kNotReady =
    R"({"error":{"code":-32000,"message":"Initialize and send notifications/initialized first"},"id":5,"jsonrpc":"2.0"})";
// The id is null even when the frame held a usable one: {"jsonrpc":2.0,"id":1,"method":"ping"}
// fails on its numeric version and is answered with null, not 1.
const char* const kInvalidRequest = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
// The reply to text that is not exactly one strict JSON value: an empty line, "{} {}", or an
// object that repeats a key. A well-formed value of the wrong shape, such as an array, gets
// kInvalidRequest instead.
const char* const kInvalidFrame = R"({"error":{"code":-32700,"message":"Invalid JSON frame"},"id":null,"jsonrpc":"2.0"})";

using testing::kInit;
using testing::kInitialized;
using testing::kInitResult;
using testing::Script;
using testing::Step;

// Used by TEST_P and TEST_F alike. Only the TEST_P body may call GetParam(), as gtest has no
// parameter to give in a TEST_F.
class Conversation : public ::testing::TestWithParam<Script> {
 protected:
  // gtest constructs the fixture anew for each test, so every script starts with a freshly loaded
  // catalog.
  ToolCatalog catalog = loadToolCatalog();
  // A well-formed pipe name that nothing serves: the app is not running.
  std::string endpoint = "\\\\.\\pipe\\Wendrel.Agent.nobody-serves-this-name";
};

TEST_P(Conversation, RepliesExactly) { testing::expectConversation(catalog, endpoint, GetParam()); }

// Step order matters. In HandshakeAndState an early notifications/initialized is ignored, so
// tools/list is still refused after kInit until the notification is sent again. Params of [] are
// refused with -32602 even once initialized, so that check precedes "Already initialized". In
// InitializeParams the first frame has no id: it is a notification, gets no reply and initializes
// nothing, which is why the next frame is judged by its parameters. After kInit succeeds, an
// initialize without params gets "Already initialized", so the state is checked before the
// required members.
const Script kScripts[] = {
    {"HandshakeAndState",
     {{R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})", kNotReady},
      {kInitialized, ""},
      {kInit, kInitResult},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})", kNotReady},
      {"{", kInvalidFrame},
      {kInitialized, ""},
      {kInit, R"({"error":{"code":-32600,"message":"Already initialized"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":[]})",
       R"({"error":{"code":-32602,"message":"Parameters must be an object"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"nope"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})"}}},
    {"InitializeParams",
     {{R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"x","clientInfo":{},"capabilities":{}}})", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x","clientInfo":"c","capabilities":{}}})",
       R"({"error":{"code":-32602,"message":"Invalid initialize parameters"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x","clientInfo":{}}})",
       R"({"error":{"code":-32602,"message":"Invalid initialize parameters"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"error":{"code":-32602,"message":"Invalid initialize parameters"},"id":1,"jsonrpc":"2.0"})"},
      {kInit, kInitResult},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"error":{"code":-32600,"message":"Already initialized"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})", kNotReady}}},
    {"Envelopes",
     {{"", kInvalidFrame},
      {"{} {}", kInvalidFrame},
      {R"({"a":1,"a":2})", kInvalidFrame},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", kInvalidRequest},
      {R"({"id":1,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.00","method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest},
      {"\"ping\"", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"7","method":"ping"})", R"({"id":"7","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"ping","params":{"x":1}})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"ping","params":[]})",
       R"({"error":{"code":-32602,"message":"Parameters must be an object"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"unknown","params":null})",
       R"({"error":{"code":-32602,"message":"Parameters must be an object"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r", R"({"id":1,"jsonrpc":"2.0","result":{}})"}}},
    {"ToolsWithoutTheApp",
     {{kInit, kInitResult},
      {kInitialized, ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":null}})",
       R"({"error":{"code":-32602,"message":"No pagination cursor is supported for this catalog"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"Tool name is required"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Tool name is required"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"wendrel_nope","arguments":7}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"unknown_tool\",\"message\":\"Unknown Wendrel tool\"}}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"unknown_tool","message":"Unknown Wendrel tool"}}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"wendrel_peer_trust_get"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"invalid_arguments\",\"message\":\"Missing required argument: peerId\"}}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"invalid_arguments","message":"Missing required argument: peerId"}}}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"wendrel_status"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"app_not_running\",\"message\":\"Open Wendrel and enable local Agent integration\"},\"submitted\":false}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"app_not_running","message":"Open Wendrel and enable local Agent integration"},"submitted":false}}})"}}},
};

// A script added to kScripts runs without further registration. gtest requires the names from the
// generator to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, Conversation, ::testing::ValuesIn(kScripts), testing::scriptName);

// The handshake has to be completed first, or tools/list would be refused as not ready.
// handleFrame() makes the app call before it returns, so the reply can be examined at once; with
// no app to name its capabilities, only the status tool is offered.
TEST_F(Conversation, ToolsListWithoutTheAppOffersTheStatusToolAlone) {
  McpSession session(catalog, endpoint);
  session.handleFrame(kInit);
  session.handleFrame(kInitialized);
  const McpReply reply = session.handleFrame(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_FALSE(reply.empty());
  const json message = parseStrictJson(testing::replyText(reply));
  const json& tools = message["result"]["tools"];
  // An ASSERT rather than an EXPECT, because tools[0] below must not be evaluated on an empty
  // array.
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0], *findTool(catalog, "wendrel_status"));
  EXPECT_FALSE(message["result"].contains("nextCursor"));
  // The comparison above takes the catalog as its reference, so it would follow a change there;
  // this one fixes the text a client receives. A deliberate change to the tool's description or
  // schema has to be repeated here.
  EXPECT_EQ(toCompactText(tools[0]),
            R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":true},)"
            R"("description":"Read the running app identity, version, local integration and implemented capabilities.",)"
            R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},"name":"wendrel_status"})");
}

TEST_F(Conversation, RunAnswersEveryFrameInOrderUntilTheInputEnds) {
  // Five lines go in: an empty one, one a character longer than kFrameLimit, a ping, a
  // notification and a last ping that the end of input closes instead of a newline. The overlong
  // line must yield a single error and leave the ping after it intact.
  std::istringstream in(std::string("\n") + std::string(kFrameLimit + 1, 'x') + "\n" +
                        R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n" + kInitialized + "\n" +
                        R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  std::ostringstream out;
  // Once the input has ended, run() returns only when the requests it read are answered, so out
  // can be read straight away.
  McpSession(catalog, endpoint).run(in, out);
  // Four lines come out for the five that went in, as the notification gets none. Pings work
  // without a handshake, so both succeed although no initialize was sent.
  EXPECT_EQ(out.str(), std::string(kInvalidFrame) + "\n" + kInvalidFrame + "\n" +
                           R"({"id":1,"jsonrpc":"2.0","result":{}})" + "\n" +
                           R"({"id":2,"jsonrpc":"2.0","result":{}})" + "\n");
}

}  // namespace
}  // namespace wendrel
