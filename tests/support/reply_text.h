#pragma once

#include <sstream>
#include <string>
#include <utility>

#include "mcp/mcp_reply.h"

namespace wendrel::testing {

// The lines a reply writes, each but the last with its LF: what the host
// reads, without the final LF.
inline std::string replyText(const McpReply& reply) {
  std::ostringstream lines;
  reply.write(lines);
  std::string text = std::move(lines).str();
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace wendrel::testing
