#include "mcp/mcp_reply.h"

#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "json/fast_writer.h"
#include "json/writer.h"
#include "mcp/stdio_framing.h"
#include "tools/tool_call.h"

namespace wendrel {
namespace {

// In name order "result" is the message's last member and "structuredContent"
// the tool result's last, so with a null in its place the text ends in this.
constexpr std::string_view kNullTail = "null}}";
constexpr std::string_view kEmptyText = R"("text":"")";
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
  json& result = reply.message_.at("result");
  // The trees are set aside, not destroyed, while the rest is serialised: a
  // swap of two values moves no part of either.
  json structured;
  json text = "";
  json& structuredSlot = result.at("structuredContent");
  json& textSlot = result.at("content").at(0).at("text");
  structured.swap(structuredSlot);
  text.swap(textSlot);
  reply.head_ = toCompactText(reply.message_);
  text.swap(textSlot);
  structured.swap(structuredSlot);
  // Only fixed members follow the text item, so its empty string is the last
  // one written.
  const std::size_t emptyText = reply.head_.rfind(kEmptyText);
  if (emptyText == std::string::npos) throw std::logic_error("tool result without its text item");
  reply.textAt_ = emptyText + kEmptyText.size() - 1;
  reply.head_.resize(reply.head_.size() - kNullTail.size());
  reply.present_ = true;
  reply.toolCall_ = true;
  return reply;
}

std::string McpReply::text() const {
  std::ostringstream line;
  write(line);
  std::string text = std::move(line).str();
  if (!text.empty()) text.pop_back();
  return text;
}

std::size_t McpReply::write(std::ostream& out) const {
  if (!present_) return 0;
  if (!toolCall_) {
    writeLine(out, {head_});
    return head_.size();
  }
  const std::string_view head = head_;
  const std::string& text = toolResultText(message_.at("result"));
  out.write(head.data(), static_cast<std::streamsize>(textAt_));
  const std::size_t escaped = writeEscapedText(text, out);
  writeLine(out, {head.substr(textAt_), text, kClose});
  return head.size() + escaped + text.size() + kClose.size();
}

}  // namespace wendrel
