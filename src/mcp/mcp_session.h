#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "mcp/mcp_reply.h"
#include "mcp/server_methods.h"
#include "tools/catalog.h"

namespace wendrel {

// The MCP conversation over line-framed JSON-RPC 2.0, in two protocol eras
// told apart per request: the handshake revision (two-step initialization,
// "ping", "tools/list", "tools/call") and the stateless revision, whose
// requests carry their version in params._meta. One line per request, none
// per notification; nothing a frame holds ends the loop.
class McpSession {
 public:
  McpSession(const ToolCatalog& catalog, const std::string& endpoint) : context_{catalog, endpoint} {}

  // Serves frames from in until it ends, writing each reply to out.
  void run(std::istream& in, std::ostream& out);

  // The reply to one frame; empty for a notification.
  McpReply handleFrame(std::string frame);

 private:
  McpReply answerRequest(const json& id, const std::string& method, const json& params);
  MethodResult answerLegacy(const std::string& method, const json& params);
  MethodResult initialize(const json& params);

  ServerContext context_;
  bool initialized_ = false;
  bool ready_ = false;
};

}  // namespace wendrel
