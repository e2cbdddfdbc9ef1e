// tools/list follows what the running app reports, each time it is asked.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "bridge/app_reply.h"
#include "conversation_script.h"
#include "json/strict_reader.h"
#include "json/writer.h"
#include "mcp/mcp_session.h"
#include "standin_app.h"
#include "reply_text.h"

namespace wendrel {
namespace {

// Carries its protocol version and client capabilities in _meta, which makes it a modern request;
// the last test sends it between legacy ones on a single session.
const std::string kModernList =
    R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":)"
    R"("2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
const std::string kLegacyList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// Wraps the capabilities as a version 1 status reply. The value goes in unchanged, so a case can
// put a string, a number or null where an array belongs.
std::string statusReply(const json& capabilities) {
  return toCompactText(json{{"version", 1}, {"result", {{"capabilities", capabilities}}}}) + "\n";
}

// Sends one list frame and returns the tool names in the order they were listed. No reply gives an
// empty vector, which differs from a list of the status tool alone; an error reply has no
// "result", so at() throws and the test fails.
std::vector<std::string> listedNames(McpSession& session, const std::string& frame) {
  const McpReply reply = session.handleFrame(frame);
  std::vector<std::string> names;
  if (reply.empty()) return names;
  const json message = parseStrictJson(testing::replyText(reply));
  for (const json& tool : message.at("result").at("tools")) names.push_back(tool.at("name").get<std::string>());
  return names;
}

class ToolsList : public ::testing::Test {
 protected:
  ToolCatalog catalog = loadToolCatalog();

  // Completes the legacy handshake and drops the replies. Neither frame asks the app, so the
  // request counts in the tests below equal the number of listings.
  static void makeReady(McpSession& session) {
    session.handleFrame(testing::kInit);
    session.handleFrame(testing::kInitialized);
  }
};

TEST_F(ToolsList, CapabilitiesThatAreNotAnArrayListOnlyTheStatusTool) {
  // The string and both objects contain a real tool name, so a search of the text for names would
  // wrongly list it.
  const json cases[] = {
      "wendrel_peers_list",
      json{{"wendrel_peers_list", true}},
      json{{"0", "wendrel_peers_list"}},
      nullptr,
      42,
  };
  std::vector<standin::Conversation> replies;
  // One scripted reply per case, in the order the loop below lists them.
  for (const json& capabilities : cases) replies.push_back(standin::Conversation::replyWith(statusReply(capabilities)));
  standin::StandinApp app(replies);
  McpSession session(catalog, app.endpoint());
  makeReady(session);
  for (const json& capabilities : cases) {
    EXPECT_EQ(listedNames(session, kLegacyList), std::vector<std::string>{"wendrel_status"}) << capabilities;
  }
  // An app that can't be reached also leaves the status tool alone, so the count is needed to show
  // that the five listings each got their reply from the app.
  EXPECT_EQ(app.requests().size(), std::size(cases));
}

// The capabilities are read from the status result's compact text as the app's
// reply turns into it, whatever the app's order, spacing and escapes.
TEST_F(ToolsList, ReadsTheCapabilitiesFromTheResultsText) {
  const struct {
    std::string reply;
    std::vector<std::string> offered;
  } cases[] = {
      {R"({"version":1,"result":{"capabilities":["wendrel_peers_list",1,null,["wendrel_message_send"],)"
       R"({"x":"wendrel_message_send"},"wendrel_message_send"]}})",
       {"wendrel_status", "wendrel_peers_list", "wendrel_message_send"}},
      {R"({"version":1,"result":{"z":"wendrel_peers_list","capabilities":[ "wendrel\u005fpeers_list" ],)"
       R"("a":{"capabilities":["wendrel_message_send"],"s":"],\"capabilities\":[\"wendrel_message_send"}}})",
       {"wendrel_status", "wendrel_peers_list"}},
      {R"({"version":1,"result":{"capabilities":["Wendrel_peers_list","wendrel_peers_list ","wendrel_peers_lis"]}})",
       {"wendrel_status"}},
      {R"({"version":1,"error":{"capabilities":["wendrel_peers_list"]}})", {"wendrel_status"}},
      {R"({"version":1,"result":{"capabilities":["wendrel_peers_list"],"error":"partial"}})",
       {"wendrel_status", "wendrel_peers_list"}},
      {R"({"version":2,"result":{"capabilities":["wendrel_peers_list"]}})", {"wendrel_status"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    // Feeds the reply straight to the parsing steps, with no session or pipe. The results are
    // positions in the catalog's array, turned back into names here.
    for (std::size_t index : offeredTools(catalog, readAppReply(c.reply, json::object()).text())) {
      names.push_back(catalog.tools()[index].at("name").get<std::string>());
    }
    EXPECT_EQ(names, c.offered) << c.reply;
  }
}

TEST_F(ToolsList, AsksTheAppAfreshEveryTime) {
  // The app gains and loses tools between listings, as it does when the user
  // changes its settings.
  const json offered[] = {
      json::array({"wendrel_peers_list"}),
      json::array({"wendrel_message_send", "wendrel_peers_list"}),
      json::array(),
  };
  std::atomic<std::size_t> asked{0};
  // The handler runs while the test's thread waits in handleFrame, hence the atomic counter. The
  // modulo keeps an unexpected fourth request inside the array, leaving the count at the end to
  // report it.
  standin::StandinApp app([&](const std::string&) { return statusReply(offered[asked++ % std::size(offered)]); });
  McpSession session(catalog, app.endpoint());
  makeReady(session);
  EXPECT_EQ(listedNames(session, kLegacyList), (std::vector<std::string>{"wendrel_status", "wendrel_peers_list"}));
  // The app offers wendrel_message_send first, but the listing keeps the catalog's order.
  EXPECT_EQ(listedNames(session, kModernList),
            (std::vector<std::string>{"wendrel_status", "wendrel_peers_list", "wendrel_message_send"}));
  EXPECT_EQ(listedNames(session, kLegacyList), std::vector<std::string>{"wendrel_status"});
  EXPECT_EQ(asked.load(), 3u);
}

}  // namespace
}  // namespace wendrel
