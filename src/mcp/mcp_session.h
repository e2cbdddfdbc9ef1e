#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string>

#include "mcp/mcp_reply.h"
#include "mcp/server_methods.h"
#include "mcp/tool_list_changes.h"
#include "tools/catalog.h"

namespace wendrel {

// How the session watches the app while it waits for input.
struct WatchTimes {
  // The app's status is asked at most this often.
  std::chrono::milliseconds interval{2000};
  // The exchange of one such status request, after the wait for a free
  // instance (at most a second): it holds up a frame that arrives meanwhile.
  std::chrono::milliseconds exchange{1000};
};

// The MCP conversation over line-framed JSON-RPC 2.0, in two protocol eras
// told apart per request: the handshake revision (two-step initialization,
// "ping", "tools/list", "tools/call") and the stateless revision, whose
// requests carry their version in params._meta. One line per request, none
// per notification; nothing a frame holds ends the loop. The only lines of
// the server's own are tool-list change notifications, each written before
// the reply that revealed the change or while the session waits for input.
class McpSession {
 public:
  McpSession(const ToolCatalog& catalog, const std::string& endpoint, WatchTimes watch = {})
      : toolList_(statusToolOnly(catalog)), context_{catalog, endpoint, toolList_}, watch_(watch) {}
  McpSession(McpSession&&) = delete;

  // Serves frames from in until it ends, writing each reply to out.
  void run(std::istream& in, std::ostream& out);

  // The reply to one frame; empty for a notification.
  McpReply handleFrame(std::string frame);

  // Asks the app for its status, as the session does while it waits for
  // input, and returns the notifications a change makes due ("" when none).
  std::string watchApp();

 private:
  McpReply answerRequest(const json& id, const std::string& method, const json& params);
  MethodResult answerLegacy(const std::string& method, const json& params);
  MethodResult initialize(const json& params);
  void handleNotification(const std::string& method, const json& params);
  void watchWhileIdle(std::ostream& out);

  ToolListChanges toolList_;
  ServerContext context_;
  WatchTimes watch_;
  bool initialized_ = false;
  bool ready_ = false;
};

}  // namespace wendrel
