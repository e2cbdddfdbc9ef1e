#include "mcp/mcp_reply.h"

#include <string_view>
#include <utility>

#include "json/writer.h"
#include "mcp/stdio_framing.h"
#include "tools/tool_call.h"

namespace wendrel {
namespace {

// In name order "result" is the message's last member and "structuredContent"
// the tool result's last, so with a null in its place the text ends in this.
constexpr std::string_view kNullTail = "null}}";
constexpr std::string_view kClose = "}}";

}  // namespace

McpReply McpReply::message(json message) {
  McpReply reply;
  reply.message_ = std::move(message);
  reply.head_ = toCompactText(reply.message_);
  reply.present_ = true;
  return reply;
}

McpReply McpReply::toolCall(json message) {
  McpReply reply;
  reply.message_ = std::move(message);
  // The tree is set aside, not destroyed, while the rest is serialised: a
  // swap of two values moves no part of either.
  json structured;
  json& slot = reply.message_.at("result").at("structuredContent");
  structured.swap(slot);
  reply.head_ = toCompactText(reply.message_);
  structured.swap(slot);
  reply.head_.resize(reply.head_.size() - kNullTail.size());
  reply.present_ = true;
  reply.toolCall_ = true;
  return reply;
}

std::string McpReply::text() const {
  if (!toolCall_) return head_;
  std::string line = head_;
  line += toolResultText(message_.at("result"));
  line += kClose;
  return line;
}

std::size_t McpReply::size() const {
  if (!toolCall_) return head_.size();
  return head_.size() + toolResultText(message_.at("result")).size() + kClose.size();
}

void McpReply::write(std::ostream& out) const {
  if (!present_) return;
  if (toolCall_) {
    writeLine(out, {head_, toolResultText(message_.at("result")), kClose});
  } else {
    writeLine(out, {head_});
  }
}

}  // namespace wendrel
