#pragma once

#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "tools/catalog.h"

namespace wendrel {

using json = nlohmann::json;

// The MCP conversation over line-framed JSON-RPC 2.0: the two-step
// initialization, "ping", "tools/list" and "tools/call". One reply per
// request, none per notification; nothing a frame holds ends the loop.
class McpSession {
 public:
  McpSession(const ToolCatalog& catalog, const std::string& endpoint)
      : catalog_(catalog), endpoint_(endpoint) {}

  // Serves frames from in until it ends, writing each reply to out.
  void run(std::istream& in, std::ostream& out);

  // The reply to one frame, or nothing for a notification.
  std::optional<json> handleFrame(std::string frame);

 private:
  // handleFrame, also telling whether the reply is a tools/call success,
  // which writeToolCallReply can write.
  std::optional<json> respond(std::string frame, bool& toolResult);
  json handleMessage(json& message, bool& toolResult);
  json listTools() const;

  const ToolCatalog& catalog_;
  const std::string& endpoint_;
  bool initialized_ = false;
  bool ready_ = false;
};

}  // namespace wendrel
